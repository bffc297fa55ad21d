// SPDX-License-Identifier: MIT
#include "decoders/DecOGG.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>

#include <quillon/platform/Error.hpp>

namespace quillon {

namespace {

// C signatures of the functions bound, with the library's records as opaque addresses.
using fopen_t = std::FILE*(const char*, const char*);
using fclose_t = int(std::FILE*);
using ov_open_t = int(std::FILE*, void*, const char*, long);
using ov_info_t = vorbis::vorbis_info*(void*, int);
using ov_pcm_total_t = int64_t(void*, int);
using ov_comment_t = void*(void*, int);
using vorbis_comment_query_t = char*(void*, const char*, int);
using ov_read_t = long(void*, char*, int, int, int, int, int*);
using ov_time_seek_t = int(void*, double);
using ov_clear_t = int(void*);

// The comment fields that become tags, in this order.
constexpr const char* kCommentFields[] = {"artist", "album", "title", "genre", "tracknumber",
                                          "description"};

// An existing regular file that we may read.
bool IsReadableFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular;
}

}  // namespace

DecOGG::DecOGG(const Libraries& libraries) {
  if (!crt_.LoadDLL(libraries.crt) || !ogg_.LoadDLL(libraries.ogg) ||
      !vorbis_.LoadDLL(libraries.vorbis) || !vorbisfile_.LoadDLL(libraries.vorbisfile))
    return;
  for (cDLL* dll : {&crt_, &ogg_, &vorbis_, &vorbisfile_}) dll->IsCDECL(true);
  loaded_ = true;
}

DecOGG::~DecOGG() {
  try {
    CloseSource();
  } catch (const Error&) {
    // A library without ov_clear or fclose cannot release the file; nothing else can be done.
  }
  vorbisfile_.UnloadDLL();
  vorbis_.UnloadDLL();
  ogg_.UnloadDLL();
  crt_.UnloadDLL();
}

int32_t DecOGG::OpenSource(const std::string& path) {
  if (!loaded_) return 4;
  CloseSource();
  if (!IsReadableFile(path)) return 1;

  std::FILE* file = crt_.CallFunc<fopen_t>("fopen", path.c_str(), "rb");
  if (file == nullptr) return 1;
  file_ = file;
  state_ = FileState::Refused;
  if (vorbisfile_.CallFunc<ov_open_t>("ov_open", file, record(), nullptr, 0L) < 0) return 1;
  state_ = FileState::Open;

  const vorbis::vorbis_info* info = vorbisfile_.CallFunc<ov_info_t>("ov_info", record(), -1);
  // Beyond the channel limit, a rate the format record cannot carry (in 32 bits of bytes per
  // second) is refused too, rather than truncated.
  if (info == nullptr || info->rate <= 0 || info->channels < 1 || info->channels > 2 ||
      int64_t{2} * info->channels * info->rate > std::numeric_limits<uint32_t>::max()) {
    // The stream owns the file now: ov_clear closes it.
    vorbisfile_.CallFunc<ov_clear_t>("ov_clear", record());
    file_ = nullptr;
    state_ = FileState::None;
    return 1;
  }
  info_ = *info;

  const int32_t total = vorbisfile_.CallFunc<ov_pcm_total_t>("ov_pcm_total", record(), -1);
  duration_ms_ = nearest(static_cast<double>(total) / static_cast<double>(info_.rate) * 1000.0);
  end_of_stream_ = false;
  at_end_ = false;
  position_ms_ = 0;
  empty_reads_ = 0;
  tags_.ClearTags();
  ReadComments();

  wfx_ = {};
  wfx_.wFormatTag = platform::WAVE_FORMAT_PCM;
  wfx_.nChannels = static_cast<uint16_t>(info_.channels);
  wfx_.nSamplesPerSec = static_cast<uint32_t>(info_.rate);
  wfx_.wBitsPerSample = 16;
  wfx_.nBlockAlign = static_cast<uint16_t>(2 * info_.channels);
  wfx_.nAvgBytesPerSec = wfx_.nBlockAlign * wfx_.nSamplesPerSec;
  return 0;
}

void DecOGG::ReadComments() {
  for (const char* field : kCommentFields) {
    void* comments = vorbisfile_.CallFunc<ov_comment_t>("ov_comment", record(), -1);
    if (comments == nullptr) continue;
    // The query matches field names without regard to case; the value's bytes are kept as
    // they are (comments are UTF-8).
    const char* value =
        vorbis_.CallFunc<vorbis_comment_query_t>("vorbis_comment_query", comments, field, 0);
    if (value != nullptr && *value != '\0') tags_.AddTag(field, value);
  }
}

int32_t DecOGG::CloseSource() {
  if (state_ == FileState::None) return 0;
  vorbisfile_.CallFunc<ov_clear_t>("ov_clear", record());
  if (state_ == FileState::Refused) crt_.CallFunc<fclose_t>("fclose", file_);
  file_ = nullptr;
  state_ = FileState::None;
  return 0;
}

int32_t DecOGG::Read(void* dest, int32_t wanted, int32_t& delivered) {
  delivered = 0;  // every answer stores the count, the end and failures included
  if (state_ != FileState::Open) return 5;
  if (at_end_) {
    end_of_stream_ = true;
    return 5;
  }
  const int32_t r = vorbisfile_.CallFunc<ov_read_t>("ov_read", record(), static_cast<char*>(dest),
                                                    wanted, 0, 2, 1, &bitstream_);
  if (r > 0) {
    empty_reads_ = 0;
    position_ms_ = nearest(position_ms_ + static_cast<double>(r) * 1000.0 /
                                              static_cast<double>(info_.rate) / 2.0 / info_.channels);
    delivered = r;
    return 0;
  }
  if (r < 0 && ++empty_reads_ <= kMaxEmptyReads) return 0;
  end_of_stream_ = true;
  return 5;
}

int32_t DecOGG::SeekTo(int32_t value, int32_t& mode) {
  double target = 0.0;
  if (mode == 0) {
    if (value < 0 || value > 100) return 3;
    target = duration_ms_ / 1000.0 / 100.0 * value;
  } else if (mode == 1) {
    if (value < 0 || static_cast<double>(value) > duration_ms_ / 1000.0) return 3;
    target = value;
  }
  position_ms_ = nearest(target * 1000.0);
  end_of_stream_ = false;
  empty_reads_ = 0;
  at_end_ = false;
  // With nothing open there is nothing to move (and perhaps no library to ask).
  if (state_ == FileState::Open &&
      vorbisfile_.CallFunc<ov_time_seek_t>("ov_time_seek", record(), target) != 0) {
    // The library refuses a target at the very end (100 %, or the whole Duration in seconds)
    // and stays where it was; the caller asked for the end, so that is what Read gives.
    at_end_ = target >= duration_ms_ / 1000.0;
  }
  return 0;
}

}  // namespace quillon
