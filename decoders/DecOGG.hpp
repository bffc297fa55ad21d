// SPDX-License-Identifier: MIT
#pragma once
// Ogg Vorbis decoder: plays .ogg files through libvorbisfile (with libvorbis and libogg), bound
// at run time together with the C runtime's fopen and fclose, as interleaved signed 16-bit
// little-endian samples, and reports the file's comments as tags. All members are called on
// the control's user-interface thread.
//
// Result codes: OpenSource 0 open, 1 file missing or unreadable, refused by the library, without
// stream information, a rate below 1 (or too high for the format record) or more than two
// channels, 4 the libraries are not all loaded; Read 0 bytes delivered (possibly none after a
// damaged stretch), 5 end of stream or no file open; SeekTo 0 done (also when the library's
// seek fails), 3 target out of range; CloseSource 0 always. Members that call a library throw Error 1 "Export missing!" when it
// lacks the function they need.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "decoders/cDLL.hpp"
#include <quillon/platform/mmreg.hpp>
#include <quillon/stream/StrmTags.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon {

// The one libvorbis record the decoder reads, as the library defines it.
namespace vorbis {
struct vorbis_info {
  int version;
  int channels;
  long rate;
  long bitrate_upper;
  long bitrate_nominal;
  long bitrate_lower;
  long bitrate_window;
  void* codec_setup;
};
}  // namespace vorbis

class DecOGG final : public cSoundSTRM, public cSoundInf {
 public:
  // The libraries, by soname, in loading order. Tests name a missing one to see the decoder
  // without it.
  struct Libraries {
    std::string crt = "libc.so.6";  // fopen, fclose
    std::string ogg = "libogg.so.0";
    std::string vorbis = "libvorbis.so.0";  // vorbis_comment_query
    std::string vorbisfile = "libvorbisfile.so.3";  // ov_*
  };

  // Room kept for the library's stream record (OggVorbis_File, under 1 KB on 64-bit Linux).
  static constexpr size_t kStreamRecordSize = 65537;
  // Reads in a row that the library answers with an error and no bytes before the stream is
  // taken as ended: the library moves on after a damaged stretch in one or a few calls, but
  // some errors repeat for ever, and the converter would ask again for ever.
  static constexpr int kMaxEmptyReads = 100;

  // Loads the four libraries in order, stopping at the first that fails; the decoder is usable
  // only when all four loaded (otherwise OpenSource answers 4). Does not throw.
  DecOGG() : DecOGG(Libraries{}) {}
  explicit DecOGG(const Libraries& libraries);
  // Closes what is open, then releases the libraries last-first. Does not throw.
  ~DecOGG() override;
  DecOGG(const DecOGG&) = delete;
  DecOGG& operator=(const DecOGG&) = delete;

  // cSoundSTRM
  cSoundInf& Info() override { return *this; }
  // {"ogg"}.
  std::vector<std::string> Extensions() override { return {"ogg"}; }
  // True from the Read that met the end until the next seek or open.
  bool EndOfStream() override { return end_of_stream_; }
  bool Seekable() override { return true; }
  // 16-bit PCM at the stream's rate and channel count, cbSize 0.
  const platform::WAVEFORMATEX* WFXPointer() override { return &wfx_; }
  // Closes what is open first. On 0 the position is 0 and the tags are the comments artist,
  // album, title, genre, tracknumber, description, in that order, those present only. A file
  // the library refuses stays recorded and is closed by the next CloseSource, OpenSource or
  // the destructor.
  int32_t OpenSource(const std::string& path) override;
  // Releases the stream and closes its file (once); 0, also when nothing is open.
  int32_t CloseSource() override;
  // One decoding step of the library: 0 with the bytes it gave (often fewer than wanted);
  // 0 without touching `delivered` after a damaged stretch; 5 at the end (EndOfStream becomes
  // true), with no file open, and after kMaxEmptyReads such damaged answers in a row.
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // Mode 0: percent 0..100 of Duration; mode 1: whole seconds 0..Duration / 1000; 3 outside,
  // nothing moved. Any other mode: the start. Sets position to the target, clears EndOfStream.
  // A target at the very end leaves nothing to read: the next Read reports the end.
  int32_t SeekTo(int32_t value, int32_t& mode) override;

  // cSoundInf
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return true; }
  int32_t SampleRate() override { return static_cast<int32_t>(info_.rate); }
  int16_t channels() override { return static_cast<int16_t>(info_.channels); }
  int16_t bitspersample() override { return 16; }
  // The nominal bit rate the file states, bits per second.
  int32_t Bitrate() override { return static_cast<int32_t>(info_.bitrate_nominal); }
  // Milliseconds, kept by Read and SeekTo.
  int32_t position() override { return position_ms_; }
  // Milliseconds, computed at open.
  int32_t Duration() override { return duration_ms_; }

 private:
  enum class FileState {
    None,     // no file
    Refused,  // fopen gave a file the library refused: ours to close
    Open,     // the stream owns the file
  };
  // Aligned for the library's record, which holds pointers and 64-bit fields.
  struct alignas(std::max_align_t) StreamRecord {
    unsigned char bytes[kStreamRecordSize];
  };

  void* record() noexcept { return record_->bytes; }
  void ReadComments();

  cDLL crt_;
  cDLL ogg_;
  cDLL vorbis_;
  cDLL vorbisfile_;
  bool loaded_ = false;
  std::unique_ptr<StreamRecord> record_ = std::make_unique<StreamRecord>();  // zero-filled
  std::FILE* file_ = nullptr;
  FileState state_ = FileState::None;
  int bitstream_ = 0;  // written by the library, never read
  vorbis::vorbis_info info_{};
  platform::WAVEFORMATEX wfx_{};
  int32_t duration_ms_ = 0;
  int32_t position_ms_ = 0;
  bool end_of_stream_ = false;
  int empty_reads_ = 0;
  bool at_end_ = false;  // sought to the very end: Read gives nothing more
  StrmTags tags_{"description"};  // the player maps the free comment by this name
};

}  // namespace quillon
