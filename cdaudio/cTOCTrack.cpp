// SPDX-License-Identifier: MIT
#include <quillon/cdaudio/cTOCTrack.hpp>

namespace quillon {

bool cTOCTrack::IsAudio() const noexcept {
  // Of the CTL bits 3 (four channels), 2 (data), 1 (copy permitted), 0 (pre-emphasis), only a
  // data track without the four-channel bit is not audio.
  const uint8_t ctl = CTL();
  return !((ctl & 0x4) != 0 && (ctl & 0x8) == 0);
}

int32_t cTOCTrack::StartLBA() const noexcept {
  const uint32_t u = static_cast<uint32_t>(d_[4]) << 24 | static_cast<uint32_t>(d_[5]) << 16 |
                     static_cast<uint32_t>(d_[6]) << 8 | d_[7];
  return static_cast<int32_t>(u);
}

}  // namespace quillon
