// SPDX-License-Identifier: MIT
#pragma once
// One entry of a disc's table of contents: the 8-byte track descriptor of a READ TOC answer
// (format 0, LBA form): reserved, ADR/CTL, track number (0xAA = lead-out), reserved, start
// LBA big-endian. A new track is all zero. Plain value type; any thread.

#include <array>
#include <cstdint>

namespace quillon {

using TrackDescriptor = std::array<uint8_t, 8>;  // one 8-byte track descriptor as the drive answers it

// One track descriptor and what it says. Threads: a plain value, any thread. Errors: none; no
// member throws.
class cTOCTrack {
 public:
  // False only for a data track in two-channel form (CTL bit 2 set, bit 3 clear); the copy and
  // pre-emphasis bits and ADR play no part.
  bool IsAudio() const noexcept;
  // Bytes 4 to 7, big-endian, signed (lead-in addresses are negative).
  int32_t StartLBA() const noexcept;
  uint8_t TrackNumber() const noexcept { return d_[2]; }
  uint8_t ADR() const noexcept { return static_cast<uint8_t>(d_[1] >> 4); }
  uint8_t CTL() const noexcept { return static_cast<uint8_t>(d_[1] & 0x0F); }

  // Library side: replaces the descriptor.
  void SetDescriptor(const TrackDescriptor& d) noexcept { d_ = d; }
  const TrackDescriptor& Descriptor() const noexcept { return d_; }

 private:
  TrackDescriptor d_{};
};

}  // namespace quillon
