#pragma once
// Sndfile decoder: plays AU/SND, AIFF/AIFC, VOC, VOX and FLAC through libsndfile, bound at run
// time, as interleaved signed 16-bit samples in host byte order whatever the file's own sample
// format (the library converts while reading). Produces no tags. All members are called on the
// control's user-interface thread.
//
// Result codes: 0 done; 1 no file open (Read, SeekTo, CloseSource) or the library rejected the
// file (OpenSource); 3 the library is not loaded; 4 seek target out of range; 5 Read delivered
// fewer bytes than asked: the end of the stream. Every member that calls the library throws
// Error 1 "Export missing!" when the library lacks the function it needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/cDLL.hpp"
#include "platform/mmreg.hpp"
#include "stream/StrmTags.hpp"
#include "stream/cSoundSTRM.hpp"

namespace quillon {

// The few libsndfile records and constants the decoder uses, as the library defines them.
namespace sndfile {
using sf_count_t = int64_t;

struct SF_INFO {
  sf_count_t frames;
  int32_t samplerate;
  int32_t channels;
  int32_t format;
  int32_t sections;
  int32_t seekable;
};
// 28 bytes of fields; the 64-bit count pads the record to 32 on this platform.
static_assert(offsetof(SF_INFO, samplerate) == 8 && offsetof(SF_INFO, channels) == 12 &&
              offsetof(SF_INFO, format) == 16 && offsetof(SF_INFO, sections) == 20 &&
              offsetof(SF_INFO, seekable) == 24 && sizeof(SF_INFO) == 32);

inline constexpr int32_t SFM_READ = 0x10;
inline constexpr int32_t SF_FORMAT_SUBMASK = 0x0000FFFF;
inline constexpr int32_t SF_SEEK_SET = 0;
inline constexpr int32_t SF_SEEK_CUR = 1;
inline constexpr int32_t SF_SEEK_END = 2;
}  // namespace sndfile

class DecSND final : public cSoundSTRM, public cSoundInf {
 public:
  static constexpr const char* kLibrary = "libsndfile.so.1";

  // Loads the library (`library`; tests name a missing one to see the decoder without it).
  // A failed load is not reported here: every operation then answers 3. Does not throw.
  explicit DecSND(const std::string& library = kLibrary);
  // Closes a file that is still open, then releases the library. Does not throw.
  ~DecSND() override;
  DecSND(const DecSND&) = delete;
  DecSND& operator=(const DecSND&) = delete;

  // cSoundSTRM
  cSoundInf& Info() override { return *this; }
  // {"au", "snd", "aiff", "aifc", "aif", "voc", "vox", "flac"}.
  std::vector<std::string> Extensions() override;
  // With a file open: the current frame is at or past the total frames (asked afresh, so a
  // seek back clears it). False with no file open.
  bool EndOfStream() override;
  bool Seekable() override { return true; }
  // 16-bit PCM at the file's rate and channel count, cbSize 0; all zero with no file open.
  const platform::WAVEFORMATEX* WFXPointer() override { return &wfx_; }
  // 3 library not loaded; closes an open file first; 1 when the library rejects the file or
  // its rate or channel count is unusable (rate < 1, channels outside 1..32767), leaving no
  // file open; 0 open at the first frame.
  int32_t OpenSource(const std::string& path) override;
  // 3 library not loaded; 1 no file open; 0 closed, file information and format zeroed.
  int32_t CloseSource() override;
  // Sets delivered to 0 first; 3 library not loaded; 1 no file open. Reads `wanted` rounded
  // down to whole frames (for mono: to an even count; a negative count as 0) and delivers the
  // bytes read: 0 when all came, 5 when fewer did (the end; the bytes delivered still count)
  // and when `wanted` leaves room for no whole frame.
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // 3 library not loaded; 1 no file open; 4 value < 0. Mode 0: percent 0..99 (else 4), to frame
  // nearest(value x total frames / 100). Mode 1: seconds up to Duration / 1000 (else 4), to
  // frame value x rate. Any other mode: frame 0. 0 otherwise (a failed seek is not reported).
  int32_t SeekTo(int32_t value, int32_t& mode) override;

  // cSoundInf
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return true; }
  int32_t SampleRate() override { return info_.samplerate; }
  int16_t channels() override { return static_cast<int16_t>(info_.channels); }
  int16_t bitspersample() override { return 16; }
  // Bytes per second at the file's native width: nearest(native bits / 8 x channels) x rate
  // (ADPCM and other coded formats count 4 bits). Throws Error 6 when that exceeds 32 bits.
  int32_t Bitrate() override;
  // Milliseconds of the current frame; 0 with no file open. Throws Error 6 beyond 32 bits.
  int32_t position() override;
  // Milliseconds of the file's frames (low 32 bits of the count); 0 with no file open.
  // Throws Error 6 beyond 32 bits.
  int32_t Duration() override;

 private:
  bool Loaded() const noexcept { return dll_.ModuleHandle() != 0; }
  // Low 32 bits of the current frame.
  int32_t CurrentFrame();
  // Frames to milliseconds at the open file's rate.
  int32_t FramesToMs(int32_t frames) const;

  cDLL dll_;
  sndfile::SF_INFO info_{};
  void* handle_ = nullptr;  // the library's SNDFILE*; null when no file is open
  int32_t total_frames_ = 0;
  int16_t native_bits_ = 0;
  platform::WAVEFORMATEX wfx_{};
  StrmTags tags_;
};

}  // namespace quillon
