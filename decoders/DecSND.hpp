// SPDX-License-Identifier: MIT
#pragma once
// Sndfile decoder: plays AU/SND, AIFF/AIFC, VOC, VOX and FLAC through libsndfile, bound at run
// time, as interleaved signed 16-bit samples in host byte order whatever the file's own sample
// format. The library converts integer and coded formats while reading; float and double data
// are read as such and converted here by the rule every float source follows (nearest(x *
// 32768), clipped), since the library's own 16-bit read of them does not scale. Its tags come
// from the file's own blocks (FLAC's Vorbis comments, AIFF's text and ID3 chunks, a WAV's INFO
// list and ID3 chunk), under the names "artist", "album", "title", "year", "tracknumber",
// "genre", "comment" and "copyright". All members are called on the control's user-interface
// thread.
//
// The read position is the count of frames delivered (or sought to), so that it is right also
// for the formats the library cannot seek in (VOX, G.721/G.723, DWVW) and for a seek that it
// fails: there a seek decodes forward to its target, from the start (the file opened again)
// when the target lies behind.
//
// Result codes: 0 done; 1 no file open (Read, SeekTo, CloseSource) or the library rejected the
// file (OpenSource); 3 the library is not loaded; 4 seek target out of range (or, for a file
// the library cannot seek in, one that cannot be reached because the file cannot be opened
// again); 5 Read delivered fewer bytes than asked: the end of the stream. Every member that
// calls the library throws Error 1 "Export missing!" when the library lacks the function it
// needs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "decoders/cDLL.hpp"
#include <quillon/platform/mmreg.hpp>
#include <quillon/stream/StrmTags.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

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
inline constexpr int32_t SF_FORMAT_TYPEMASK = 0x0FFF0000;
inline constexpr int32_t SF_FORMAT_WAV = 0x010000;
inline constexpr int32_t SF_FORMAT_AIFF = 0x020000;
inline constexpr int32_t SF_FORMAT_FLAC = 0x170000;
inline constexpr int32_t SF_SEEK_SET = 0;
inline constexpr int32_t SF_SEEK_CUR = 1;
inline constexpr int32_t SF_SEEK_END = 2;
inline constexpr int32_t SF_FORMAT_FLOAT = 0x0006;
inline constexpr int32_t SF_FORMAT_DOUBLE = 0x0007;
inline constexpr int32_t SF_FORMAT_VOX_ADPCM = 0x0021;
inline constexpr int32_t SF_ERR_SYSTEM = 2;  // sf_error: the operating system failed a call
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
  // With a file open: the current frame is at or past the total frames, or a read found the
  // end before them; a seek back clears it. False with no file open.
  bool EndOfStream() override;
  bool Seekable() override { return true; }
  // 16-bit PCM at the file's rate and channel count, cbSize 0; all zero with no file open.
  const platform::WAVEFORMATEX* WFXPointer() override { return &wfx_; }
  // 3 library not loaded; closes an open file first; 1 when the library rejects the file or
  // its rate or channel count is unusable (rate < 1, channels outside 1..kMaxSourceChannels,
  // a byte rate beyond 32 bits), leaving no file open; 0 open at the first frame.
  int32_t OpenSource(const std::string& path) override;
  // 3 library not loaded; 1 no file open; 0 closed, file information and format zeroed.
  int32_t CloseSource() override;
  // Sets delivered to 0 first; 3 library not loaded; 1 no file open. Reads `wanted` rounded
  // down to whole frames (for mono: to an even count; a negative count as 0), never past the
  // frames the file states, and delivers the whole frames read: 0 when all came, 5 when fewer
  // did (the end; the bytes delivered still count) and when `wanted` leaves room for no whole
  // frame. Throws Error 57 "Device I/O error (<reason>)" when the system fails to read the
  // file (a file that merely ends early is the end, 5).
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // 3 library not loaded; 1 no file open; 4 value < 0. Mode 0: percent 0..99 (else 4), to frame
  // nearest(value x total frames / 100). Mode 1: seconds up to Duration / 1000 (else 4), to
  // frame value x rate. Any other mode: frame 0. 0 otherwise. Where the library cannot seek
  // (to that frame), the frames up to the target are decoded (which may throw Error 57 as Read
  // does); 4 when the file cannot be opened again to go back.
  int32_t SeekTo(int32_t value, int32_t& mode) override;

  // cSoundInf
  // The tags of the file opened last (kept after CloseSource).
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
  // Replaces the tags with those of the file just opened.
  void ReadTags(const std::string& path);
  // Frames to milliseconds at the open file's rate.
  int32_t FramesToMs(int64_t frames) const;
  // Reads up to `frames` whole frames into dest; the frames read. Throws Error 57 when the
  // system failed to read the file.
  int64_t ReadFrames(int16_t* dest, int64_t frames);
  // One library read of `samples` 16-bit samples (float data converted); the samples read.
  // Throws Error 57 when the system failed to read the file.
  int32_t LibraryRead(int16_t* dest, int64_t samples);
  // For a file the library cannot seek in: to `target` by decoding, from the start again when
  // it lies behind. False when the file cannot be opened again.
  bool SeekByDecoding(int64_t target);
  void CloseHandle() noexcept;

  cDLL dll_;
  sndfile::SF_INFO info_{};
  void* handle_ = nullptr;  // the library's SNDFILE*; null when no file is open
  std::string path_;        // of the open file, to open it again
  int32_t total_frames_ = 0;
  int64_t frame_ = 0;       // frames delivered or sought to since the start
  bool at_end_ = false;     // a read found the end (or less than the file states)
  bool seekable_ = false;   // the library seeks in the open file (else seeks decode)
  bool float_data_ = false; // float or double samples, read as double and converted here
  // VOX: the library decodes two samples a byte and stores both even when asked for an odd
  // count, one past the end of the caller's buffer. It is asked for even counts only; the
  // second sample of a pair of which one was wanted waits here for the next read.
  bool vox_ = false;
  bool carry_valid_ = false;
  int16_t carry_ = 0;
  int16_t native_bits_ = 0;
  platform::WAVEFORMATEX wfx_{};
  std::vector<double> float_buffer_;
  StrmTags tags_{"comment"};  // the player maps the free comment by this name
};

}  // namespace quillon
