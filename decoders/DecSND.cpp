// SPDX-License-Identifier: MIT
#include "decoders/DecSND.hpp"

#include "platform/riff/FileTags.hpp"

#include <algorithm>
#include <limits>

#include <quillon/platform/Error.hpp>
#include "platform/acm/Samples.hpp"

namespace quillon {

namespace {

using sndfile::sf_count_t;
using sndfile::SF_INFO;

// libsndfile's C signatures, with SNDFILE* as an opaque address.
using sf_open_t = void*(const char*, int, SF_INFO*);
using sf_seek_t = sf_count_t(void*, sf_count_t, int);
using sf_read_short_t = sf_count_t(void*, short*, sf_count_t);
using sf_read_double_t = sf_count_t(void*, double*, sf_count_t);
using sf_close_t = int(void*);
using sf_error_t = int(void*);
using sf_strerror_t = const char*(void*);

// Samples read per library call where the decoder reads on its own behalf (float data, frames
// skipped by a seek): enough to keep the calls few, small enough to keep the buffer small.
constexpr int64_t kChunkSamples = 8192;

// The system's text in the library's report of a failed system call ("System error : <text>.").
std::string SystemReason(const char* report) {
  std::string text = report != nullptr ? report : "";
  static constexpr const char kPrefix[] = "System error : ";
  if (text.rfind(kPrefix, 0) == 0) text.erase(0, sizeof kPrefix - 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text.empty() ? "read failed" : text;
}

// Native bits per sample by the subformat code; only Bitrate uses it.
int16_t NativeBits(int32_t format) {
  switch (format & sndfile::SF_FORMAT_SUBMASK) {
    case 1: return 8;   // signed 8-bit PCM
    case 2: return 16;
    case 3: return 24;
    case 4: return 32;
    case 5: return 8;   // unsigned 8-bit PCM
    case 6: return 32;  // float
    case 7: return 64;  // double
    default: return 4;  // ADPCM, u-law, GSM and the other coded formats
  }
}

}  // namespace

DecSND::DecSND(const std::string& library) {
  if (dll_.LoadDLL(library)) dll_.IsCDECL(true);
}

DecSND::~DecSND() {
  // A file left open would keep its descriptor and the library's state for good.
  CloseHandle();
  dll_.UnloadDLL();
}

void DecSND::CloseHandle() noexcept {
  if (handle_ == nullptr) return;
  try {
    dll_.CallFunc<sf_close_t>("sf_close", handle_);
  } catch (const Error&) {
    // A library without sf_close cannot close it; nothing else can be done here.
  }
  handle_ = nullptr;
}

std::vector<std::string> DecSND::Extensions() {
  return {"au", "snd", "aiff", "aifc", "aif", "voc", "vox", "flac"};
}

int32_t DecSND::FramesToMs(int64_t frames) const {
  if (info_.samplerate <= 0) return 0;
  return nearest(static_cast<double>(frames) / info_.samplerate * 1000.0);
}

int32_t DecSND::OpenSource(const std::string& path) {
  if (!Loaded()) return 3;
  CloseSource();

  // The library reads a header-less file (VOX) by what the record holds; it must be empty.
  info_ = {};
  handle_ = dll_.CallFunc<sf_open_t>("sf_open", path.c_str(), sndfile::SFM_READ, &info_);
  if (handle_ == nullptr) {
    info_ = {};
    return 1;
  }
  // The format record carries the channel count in 16 bits and the byte rate in 32; a file
  // outside that (or without a rate) cannot be described, so it is refused rather than
  // divided by or truncated later.
  const int64_t byte_rate = int64_t{2} * info_.channels * info_.samplerate;
  if (info_.samplerate < 1 || info_.channels < 1 || info_.channels > kMaxSourceChannels ||
      byte_rate > std::numeric_limits<uint32_t>::max()) {
    CloseSource();
    return 1;
  }

  native_bits_ = NativeBits(info_.format);
  wfx_.wFormatTag = platform::WAVE_FORMAT_PCM;
  wfx_.nChannels = static_cast<uint16_t>(info_.channels);
  wfx_.nSamplesPerSec = static_cast<uint32_t>(info_.samplerate);
  wfx_.wBitsPerSample = 16;
  wfx_.nBlockAlign = static_cast<uint16_t>(2 * info_.channels);
  wfx_.nAvgBytesPerSec = static_cast<uint32_t>(byte_rate);
  wfx_.cbSize = 0;

  const int32_t sub = info_.format & sndfile::SF_FORMAT_SUBMASK;
  float_data_ = sub == sndfile::SF_FORMAT_FLOAT || sub == sndfile::SF_FORMAT_DOUBLE;
  vox_ = sub == sndfile::SF_FORMAT_VOX_ADPCM;
  carry_valid_ = false;
  path_ = path;
  frame_ = 0;
  at_end_ = false;
  // Some codecs cannot seek although the file says it can (DWVW goes back to the start only):
  // a failed seek to the end shows it.
  seekable_ = info_.seekable != 0;
  if (seekable_) {
    total_frames_ = dll_.CallFunc<sf_seek_t>("sf_seek", handle_, sf_count_t{0}, sndfile::SF_SEEK_END);
    seekable_ = total_frames_ != -1;
    dll_.CallFunc<sf_seek_t>("sf_seek", handle_, sf_count_t{0}, sndfile::SF_SEEK_SET);
  }
  // Where the library cannot seek (it answers -1 even for the end), the frames it states.
  if (!seekable_) total_frames_ = static_cast<int32_t>(info_.frames);
  ReadTags(path);
  return 0;
}

// The tags of the file just opened, read from its own blocks by the container the library
// found (not by the file's name): FLAC's Vorbis comments, AIFF's text and ID3 chunks, and a
// WAV's INFO list and ID3 chunk when the library plays one.
void DecSND::ReadTags(const std::string& path) {
  tags_.ClearTags();
  platform::FileTags found;
  switch (info_.format & sndfile::SF_FORMAT_TYPEMASK) {
    case sndfile::SF_FORMAT_FLAC:
      found = platform::ReadFlacTags(path);
      break;
    case sndfile::SF_FORMAT_AIFF:
      found = platform::ReadAiffTags(path);
      break;
    case sndfile::SF_FORMAT_WAV:
      found = platform::ReadWaveTags(path);
      break;
    default:
      return;
  }
  for (auto& [name, value] : platform::NamedTags(found)) tags_.AddTag(name, std::move(value));
}

int32_t DecSND::CloseSource() {
  if (!Loaded()) return 3;
  if (handle_ == nullptr) return 1;
  dll_.CallFunc<sf_close_t>("sf_close", handle_);
  handle_ = nullptr;
  info_ = {};
  wfx_ = {};
  path_.clear();
  total_frames_ = 0;
  frame_ = 0;
  at_end_ = false;
  seekable_ = false;
  float_data_ = false;
  vox_ = false;
  carry_valid_ = false;
  native_bits_ = 0;
  return 0;
}

int32_t DecSND::LibraryRead(int16_t* dest, int64_t samples) {
  int32_t got = 0;
  if (!float_data_) {
    got = dll_.CallFunc<sf_read_short_t>("sf_read_short", handle_, static_cast<short*>(dest), sf_count_t{samples});
  } else {
    // The library hands float data to a 16-bit read unscaled (every sample -1, 0 or 1): the
    // values themselves are read and converted as every float source is converted.
    float_buffer_.resize(static_cast<size_t>(samples));
    got = dll_.CallFunc<sf_read_double_t>("sf_read_double", handle_, float_buffer_.data(), sf_count_t{samples});
    for (int32_t i = 0; i < got; ++i) dest[i] = platform::acm::FloatToS16(float_buffer_[static_cast<size_t>(i)]);
  }
  // Not the end of the file: the system could not read it. The block codecs (IMA ADPCM,
  // G.721/G.723) then answer the full count in silence, so every read is checked, not only a
  // short one; each read call clears the library's last error first.
  if (dll_.CallFunc<sf_error_t>("sf_error", handle_) == sndfile::SF_ERR_SYSTEM)
    throw DeviceIOError(SystemReason(dll_.CallFunc<sf_strerror_t>("sf_strerror", handle_)));
  return static_cast<int32_t>(std::clamp<int64_t>(got, 0, samples));
}

int64_t DecSND::ReadFrames(int16_t* dest, int64_t frames) {
  const int64_t channels = info_.channels;
  const int64_t wanted = frames * channels;
  int64_t samples = 0;
  if (carry_valid_ && wanted > 0) {
    dest[samples++] = carry_;
    carry_valid_ = false;
  }
  // In pieces of a bounded size: float data passes through a buffer of that size.
  const int64_t piece = std::max<int64_t>(kChunkSamples / channels, 1) * channels;
  while (samples < wanted) {
    int64_t ask = std::min(piece, wanted - samples);
    if (vox_) ask -= ask % 2;
    if (ask == 0) {
      // One VOX sample wanted: the pair is read, its second sample kept for the next read.
      int16_t pair[2] = {};
      const int32_t two = LibraryRead(pair, 2);
      if (two >= 1) dest[samples++] = pair[0];
      if (two >= 2) {
        carry_ = pair[1];
        carry_valid_ = true;
      }
      break;
    }
    const int32_t got = LibraryRead(dest + samples, ask);
    samples += got;
    if (got < ask) break;
  }
  // A part frame at the end (the library reads a VOC file's terminator as one more sample)
  // is no audio.
  return samples / channels;
}

int32_t DecSND::Read(void* dest, int32_t wanted, int32_t& delivered) {
  delivered = 0;
  if (!Loaded()) return 3;
  if (handle_ == nullptr) return 1;
  // The library reads whole frames only (a count of samples that is not a multiple of the
  // channel count reads nothing at all), so the request is cut to whole frames; for mono that
  // is the even byte count.
  const int32_t frame_bytes = 2 * info_.channels;
  const int64_t frames = wanted > 0 ? wanted / frame_bytes : 0;
  if (frames == 0) return wanted >= 2 ? 5 : 0;  // room for no frame: nothing can ever be delivered
  // Never past the frames the file states: what the library reads beyond them is no audio.
  int64_t allowed = frames;
  if (total_frames_ >= 0) allowed = std::clamp<int64_t>(total_frames_ - frame_, 0, frames);
  const int64_t got = allowed > 0 ? ReadFrames(static_cast<int16_t*>(dest), allowed) : 0;
  frame_ += got;
  delivered = static_cast<int32_t>(got * frame_bytes);
  if (got < frames) {
    at_end_ = true;
    return 5;
  }
  return 0;
}

bool DecSND::SeekByDecoding(int64_t target) {
  if (target < frame_) {
    // Back to the start: the library cannot seek, so the file is opened afresh; the open file
    // stays in use when that fails.
    SF_INFO fresh{};
    void* again = dll_.CallFunc<sf_open_t>("sf_open", path_.c_str(), sndfile::SFM_READ, &fresh);
    if (again == nullptr) return false;
    carry_valid_ = false;
    if (fresh.channels != info_.channels || fresh.samplerate != info_.samplerate) {
      dll_.CallFunc<sf_close_t>("sf_close", again);
      return false;
    }
    CloseHandle();
    handle_ = again;
    frame_ = 0;
  }
  at_end_ = false;
  if (target > frame_) {
    std::vector<int16_t> scratch(static_cast<size_t>(std::max<int64_t>(kChunkSamples / info_.channels, 1) *
                                                     info_.channels));
    const int64_t chunk = static_cast<int64_t>(scratch.size()) / info_.channels;
    while (frame_ < target) {
      const int64_t want = std::min(chunk, target - frame_);
      const int64_t got = ReadFrames(scratch.data(), want);
      frame_ += got;
      if (got < want) {
        at_end_ = true;
        break;
      }
    }
  }
  return true;
}

int32_t DecSND::SeekTo(int32_t value, int32_t& mode) {
  if (!Loaded()) return 3;
  if (handle_ == nullptr) return 1;
  if (value < 0) return 4;
  sf_count_t target = 0;
  if (mode == 0) {
    if (value > 99) return 4;
    // value x frames needs up to 39 bits; the quotient is exact enough in a double to round
    // halves to even.
    target = nearest(static_cast<double>(int64_t{value} * total_frames_) / 100.0);
  } else if (mode == 1) {
    if (static_cast<double>(value) > Duration() / 1000.0) return 4;
    target = sf_count_t{value} * info_.samplerate;
  }
  // Never beyond the frames the file states, which reads never pass either (a whole second
  // may lie a little past them, Duration being rounded).
  if (total_frames_ >= 0) target = std::min<sf_count_t>(target, total_frames_);
  if (seekable_) {
    // The library answers the frame reached (its low 32 bits here) or -1 when it cannot seek.
    const int32_t landed = dll_.CallFunc<sf_seek_t>("sf_seek", handle_, target, sndfile::SF_SEEK_SET);
    if (landed != -1) {
      frame_ = target;
      at_end_ = false;
      carry_valid_ = false;
      return 0;
    }
  }
  // The library cannot seek there: the target is reached by decoding.
  return SeekByDecoding(target) ? 0 : 4;
}

bool DecSND::EndOfStream() {
  if (!Loaded() || handle_ == nullptr) return false;
  return at_end_ || frame_ >= total_frames_;
}

int32_t DecSND::Bitrate() {
  const int64_t frame_bytes = nearest(native_bits_ / 8.0 * info_.channels);
  const int64_t rate = frame_bytes * info_.samplerate;
  if (rate > std::numeric_limits<int32_t>::max() || rate < std::numeric_limits<int32_t>::min())
    throw Error(errc::Overflow);
  return static_cast<int32_t>(rate);
}

int32_t DecSND::position() {
  if (!Loaded() || handle_ == nullptr) return 0;
  return FramesToMs(frame_);
}

int32_t DecSND::Duration() {
  if (handle_ == nullptr) return 0;
  return FramesToMs(static_cast<int32_t>(info_.frames));
}

}  // namespace quillon
