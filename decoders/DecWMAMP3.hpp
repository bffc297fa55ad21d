// SPDX-License-Identifier: MIT
#pragma once
// Decoder for WMA and MP3 files and the sound of WMV files, through the synchronous media
// reader. It asks the reader for 16-bit PCM, keeps the last decoded sample in a buffer of its
// own and serves reads of any size from it. Duration, bit rate and tags come from the file's
// header attributes. All members run on the control's user-interface thread.
//
// Result codes: OpenSource 0 open, 1 the reader could not open the file, 3 no reader, 12 no
// 16-bit PCM audio output (or the range or the attributes were refused; the file is closed
// again). Read 0 filled, 5 no further sample. SeekTo 0 done, 4 out of range or refused.
// CloseSource 0 closed, 1 nothing open, 3 no reader.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/media/IWMSyncReader.hpp"
#include <quillon/platform/mmreg.hpp>
#include <quillon/stream/StrmTags.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon {

class DecWMAMP3 : public cSoundSTRM, public cSoundInf {
 public:
  // Makes the reader that serves every file of this decoder; a failure (non-zero result, or
  // no reader) leaves the decoder without one.
  using ReaderFactory = std::function<platform::HRESULT(std::unique_ptr<platform::IWMSyncReader>&)>;

  // With the FFmpeg reader. Does not throw except std::bad_alloc.
  DecWMAMP3();
  // With the reader `factory` makes (tests put their own readers here).
  explicit DecWMAMP3(const ReaderFactory& factory);
  ~DecWMAMP3() override;
  DecWMAMP3(const DecWMAMP3&) = delete;
  DecWMAMP3& operator=(const DecWMAMP3&) = delete;

  // cSoundSTRM
  cSoundInf& Info() override { return *this; }
  // "wma", "mp3", "wmv".
  std::vector<std::string> Extensions() override;
  // True once the reader reported that no samples remain.
  bool EndOfStream() override { return endOfStream_; }
  bool Seekable() override { return true; }
  // The selected output's format: 16-bit PCM while a file is open.
  const platform::WAVEFORMATEX* WFXPointer() override { return &wfx_; }
  int32_t OpenSource(const std::string& path) override;
  int32_t CloseSource() override;
  // 0 when filled; 5 when no further sample came (`delivered` counts what was copied).
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // Mode 0: percent, 0 to 99; mode 1: seconds, 0 to Duration; other modes: the start. 4 when
  // out of range or the reader refuses; then the first sample at the new place is fetched.
  int32_t SeekTo(int32_t value, int32_t& mode) override;

  // cSoundInf
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return true; }
  int32_t SampleRate() override { return static_cast<int32_t>(wfx_.nSamplesPerSec); }
  int16_t channels() override { return static_cast<int16_t>(wfx_.nChannels); }
  int16_t bitspersample() override { return static_cast<int16_t>(wfx_.wBitsPerSample); }
  int32_t Bitrate() override { return static_cast<int32_t>(bitrate_); }
  // Start of the last sample fetched, milliseconds. Throws Error 6 beyond the 32-bit range.
  int32_t position() override;
  // Milliseconds. Throws Error 6 beyond the 32-bit range.
  int32_t Duration() override;

 protected:
  // The stated length, 100 ns units (0 when nothing is open or the file states none).
  uint64_t DurationHns() const { return duration_; }
  // Moves the reader to `target` (100 ns) and fetches the first sample there: 0, or 4 when
  // the reader refuses.
  int32_t SeekToTime(uint64_t target);

 private:
  bool SelectOutput();
  bool ReadAttributes();
  bool FetchSample();

  std::unique_ptr<platform::IWMSyncReader> reader_;
  bool open_ = false;
  bool endOfStream_ = false;
  platform::WAVEFORMATEX wfx_{};
  uint32_t selectedOutput_ = 0;
  uint64_t duration_ = 0;    // 100 ns
  uint32_t bitrate_ = 0;     // bits per second
  uint64_t sampleTime_ = 0;  // 100 ns
  std::vector<uint8_t> sample_;
  uint32_t available_ = 0;
  uint32_t readOffset_ = 0;
  StrmTags tags_{"comment"};  // the player maps the free comment by this name
};

}  // namespace quillon
