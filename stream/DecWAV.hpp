// SPDX-License-Identifier: MIT
#pragma once
// The decoder of RIFF/WAVE files ("wav"). It decodes nothing: it finds the "fmt " and "data"
// chunks, exposes the stored format block through WFXPointer and hands out the bytes of the
// data chunk, so PCM and every compressed format the converter knows play the same way. All
// members run on the control's user-interface thread. Codes: OpenSource 0 or 1; Read 0, 1 (not
// open) or 5 (end of data, reported with the chunk's last bytes, or the file ends before the
// chunk does); SeekTo 0 or 3 (out of range). Read throws Error 57 "Device I/O error (<reason>)"
// when the system fails to read the file. Duration, position and Bitrate throw Error 6 when
// the result does not fit 32 bits.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <quillon/platform/mmreg.hpp>
#include <quillon/stream/StrmTags.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon {

class DecWAV final : public cSoundSTRM, public cSoundInf {
 public:
  DecWAV() = default;
  DecWAV(const DecWAV&) = delete;
  DecWAV& operator=(const DecWAV&) = delete;
  ~DecWAV() override;

  // cSoundSTRM
  cSoundInf& Info() override { return *this; }
  std::vector<std::string> Extensions() override { return {"wav"}; }
  // True when the read position is at or past the end of the data, or nothing is open.
  bool EndOfStream() override;
  bool Seekable() override { return true; }
  // The format block exactly as stored (at least 18 bytes, and zero-padded so that its cbSize
  // bytes can always be read); valid until the next OpenSource.
  const platform::WAVEFORMATEX* WFXPointer() override;
  // 1 when the path is not a readable regular file, not RIFF/WAVE, lacks "fmt " (of at least
  // 16 bytes) or "data", states a zero rate, channel count, block align or byte rate, more
  // than kMaxSourceChannels channels or a rate beyond 2^31 - 1. Of a "fmt " chunk longer than
  // 18 + 65,535 bytes (all that cbSize can name) only that much is kept.
  int32_t OpenSource(const std::string& path) override;
  int32_t CloseSource() override;
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // Mode 0: 0..100 percent of the data; mode 1: 0..Duration seconds; other modes: to the
  // start. Moves to a whole block. 0 when closed.
  int32_t SeekTo(int32_t value, int32_t& mode) override;

  // cSoundInf: values of the file opened last, also after CloseSource.
  // The LIST/INFO and "id3 " tags, under the names "artist", "album", "title", "year",
  // "tracknumber", "genre", "comment" and "copyright".
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return false; }
  int32_t SampleRate() override { return static_cast<int32_t>(format_.nSamplesPerSec); }
  int16_t channels() override { return static_cast<int16_t>(format_.nChannels); }
  // wBitsPerSample, or 16 when it is 0.
  int16_t bitspersample() override;
  int32_t Bitrate() override;
  // Milliseconds from the start of the data; 0 when closed.
  int32_t position() override;
  int32_t Duration() override;

 private:
  // An open file descriptor, closed with its holder.
  class File {
   public:
    File() = default;
    explicit File(int fd) noexcept : fd_(fd) {}
    File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    File& operator=(File&& o) noexcept;
    ~File();
    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }

   private:
    int fd_ = -1;
  };

  int64_t Position() const;
  int64_t DataEnd() const { return static_cast<int64_t>(data_offset_) + data_size_; }

  File file_;
  std::string path_;
  uint32_t data_offset_ = 0;
  uint32_t data_size_ = 0;  // as stated, cut to what the file holds
  uint32_t format_offset_ = 0;
  uint32_t format_size_ = 0;
  std::vector<uint8_t> format_block_;
  platform::WAVEFORMATEX format_{};
  StrmTags tags_{"comment"};  // the player maps the free comment by this name
};

}  // namespace quillon
