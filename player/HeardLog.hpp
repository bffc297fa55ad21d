// SPDX-License-Identifier: MIT
#pragma once
// What a player has handed its device since the device opened or was last reset: the bytes
// themselves, for the last second or two, and for each stretch written the stream frame its
// first frame came from. The device's heard clock counts frames of that same sequence, so a
// frame it names can be shown (its bytes) and placed in the stream (its position), whatever
// the size of the buffers that carried it.
//
// UI thread only, like the player that owns it. Nothing here throws but std::bad_alloc.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace quillon {

class HeardLog {
 public:
  // Starts afresh for a device of this layout: nothing written yet, the stream at
  // `streamFrame`. `silence` is the byte value of a silent sample (0x80 for 8-bit).
  void Open(uint16_t blockAlign, uint32_t bytesPerSecond, uint8_t silence, int64_t streamFrame);
  // Forgets everything: nothing is heard any more.
  void Close() noexcept;
  bool IsOpen() const noexcept { return blockAlign_ != 0; }

  // The device dropped what it held and counts from 0 again; the stream goes on at
  // `streamFrame`.
  void Restart(int64_t streamFrame);

  // `bytes` bytes at `data` were handed to the device; their first frame is stream frame
  // `streamFrame`, and the first `audioFrames` frames are stream audio (the rest pads the
  // buffer with silence and stands at the stream position reached).
  void Written(const uint8_t* data, size_t bytes, int64_t streamFrame, uint64_t audioFrames);

  // Frames handed to the device since it opened or restarted.
  uint64_t WrittenFrames() const noexcept { return written_ / blockAlignOr1(); }
  // A 32-bit frame count of the heard clock, widened against what was written: the clock
  // never runs ahead of it by design, and lags it by far less than 2^32 frames.
  uint64_t Widen(uint32_t heardFrames) const noexcept;

  // The stream frame being heard when the device has played `heardFrames` frames.
  int64_t StreamFrameAt(uint64_t heardFrames) const noexcept;
  // Copies `n` bytes of what the device plays from frame `heardFrames` on into dest: the
  // bytes written, silence past them and before what is still kept.
  void CopyFrom(uint64_t heardFrames, uint8_t* dest, size_t n) const noexcept;

  uint8_t Silence() const noexcept { return silence_; }

 private:
  struct Stretch {
    uint64_t deviceFrame;  // its first frame, counted as the device counts
    uint64_t frames;       // frames written
    int64_t streamFrame;   // the stream frame of its first frame
    uint64_t audioFrames;  // of `frames`, those that carry stream audio
  };

  uint16_t blockAlignOr1() const noexcept { return blockAlign_ == 0 ? 1 : blockAlign_; }
  void Forget() noexcept;

  uint16_t blockAlign_ = 0;
  uint8_t silence_ = 0;
  // Bytes handed to the device since the open or the last restart.
  uint64_t written_ = 0;
  // Where the stream stands before anything (more) is written.
  int64_t restartFrame_ = 0;
  // The last bytes written, as a ring: byte `o` of the sequence, while kept, is at o % size.
  std::vector<uint8_t> bytes_;
  std::deque<Stretch> stretches_;
};

}  // namespace quillon
