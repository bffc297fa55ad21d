// SPDX-License-Identifier: MIT
#pragma once
// A disc's table of contents as a backend read it: slots 1 to TrackCount, slot n holding track
// n and the last slot the lead-out, so the playable tracks are 1 to TrackCount - 1 and track n
// lasts track(n + 1).StartLBA() - track(n).StartLBA() sectors. Plain value type; any thread.

#include <cstdint>
#include <vector>

#include <quillon/cdaudio/cTOCTrack.hpp>

namespace quillon {

// A disc's table of contents. Threads: a plain value, any thread. Errors: TrackCount(n) throws
// quillon::Error 9 out of range; the other members never throw.
class cTOC {
 public:
  // More slots than a track number byte can address (255 tracks and the lead-out) are refused.
  static constexpr int32_t kMaxSlots = 256;

  // The number of slots; 0 for a table never sized.
  int32_t TrackCount() const noexcept { return static_cast<int32_t>(tracks_.size()); }
  // Discards every slot and makes slots 1 to n, all zero. Throws Error 9 when n is below 0 or
  // above kMaxSlots.
  void TrackCount(int32_t n);
  // The track in slot n, or nullptr outside 1 to TrackCount(). Valid until the table is resized.
  const cTOCTrack* track(int32_t n) const noexcept;

  // Library side: copies `d` into the slot of its track number, or the last slot for the
  // lead-out (0xAA); a descriptor whose slot does not exist changes nothing.
  void AddTrack(const TrackDescriptor& d) noexcept;

 private:
  std::vector<cTOCTrack> tracks_;
};

}  // namespace quillon
