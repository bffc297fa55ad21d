// SPDX-License-Identifier: MIT
#include <quillon/cdaudio/cTOC.hpp>

#include <quillon/platform/Error.hpp>

namespace quillon {

void cTOC::TrackCount(int32_t n) {
  if (n < 0 || n > kMaxSlots) throw Error(errc::SubscriptOutOfRange);
  tracks_.assign(static_cast<size_t>(n), cTOCTrack{});
}

const cTOCTrack* cTOC::track(int32_t n) const noexcept {
  if (n < 1 || n > TrackCount()) return nullptr;
  return &tracks_[static_cast<size_t>(n - 1)];
}

void cTOC::AddTrack(const TrackDescriptor& d) noexcept {
  // Slots go by track number alone; the answer's first-track number is not consulted, so a
  // disc starting above track 1 leaves the lower slots zero.
  const int32_t slot = d[2] == 0xAA ? TrackCount() : d[2];
  if (slot < 1 || slot > TrackCount()) return;
  tracks_[static_cast<size_t>(slot - 1)].SetDescriptor(d);
}

}  // namespace quillon
