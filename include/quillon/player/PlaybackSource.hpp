// SPDX-License-Identifier: MIT
#pragma once
// The stream a playback's converter reads: the player's current decoder, until the player
// opens another file. Opening a file closes the playing one, and the next file may well go to
// the same decoder; the converter must then meet the end of its source rather than go on
// reading the new file in the old one's format. Once detached, this stream reads as ended.
//
// UI thread only, like the decoders it forwards to.

#include <cstdint>
#include <string>
#include <vector>

#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon {

// The converter's view of the current decoder. Threads: the UI thread only. Errors: what the
// decoder answers or throws, forwarded unchanged; detached, it reads as ended. Info throws
// Error 91 before the first Attach.
class PlaybackSource : public cSoundSTRM {
 public:
  // Forwards to `stream` from now on.
  void Attach(cSoundSTRM& stream) noexcept {
    stream_ = &stream;
    attached_ = true;
  }
  // Reads end from now on; Info still describes the decoder.
  void Detach() noexcept { attached_ = false; }
  // True while it forwards to `stream`.
  bool IsAttachedTo(const cSoundSTRM& stream) const noexcept {
    return attached_ && stream_ == &stream;
  }
  // How many reads were forwarded to the decoder so far: the player tells by it where the
  // converter's output starts to come from a place the stream was moved to.
  uint64_t Reads() const noexcept { return reads_; }

  // Throw Error 91 before the first Attach.
  cSoundInf& Info() override;
  std::vector<std::string> Extensions() override;
  // Detached: true.
  bool EndOfStream() override;
  // Detached: false.
  bool Seekable() override;
  // Detached: null.
  const platform::WAVEFORMATEX* WFXPointer() override;
  // Detached: 1, nothing opened.
  int32_t OpenSource(const std::string& path) override;
  // Detached: 0, nothing to close.
  int32_t CloseSource() override;
  // Detached: 1 (the end), 0 bytes delivered.
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // Detached: 1, nothing moved.
  int32_t SeekTo(int32_t value, int32_t& mode) override;

 private:
  cSoundSTRM& Stream();

  cSoundSTRM* stream_ = nullptr;
  bool attached_ = false;
  uint64_t reads_ = 0;
};

}  // namespace quillon
