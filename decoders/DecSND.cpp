#include "decoders/DecSND.hpp"

#include <limits>

#include "platform/Error.hpp"

namespace quillon {

namespace {

using sndfile::sf_count_t;
using sndfile::SF_INFO;

// libsndfile's C signatures, with SNDFILE* as an opaque address.
using sf_open_t = void*(const char*, int, SF_INFO*);
using sf_seek_t = sf_count_t(void*, sf_count_t, int);
using sf_read_short_t = sf_count_t(void*, short*, sf_count_t);
using sf_close_t = int(void*);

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
  if (handle_ != nullptr) {
    try {
      dll_.CallFunc<sf_close_t>("sf_close", handle_);
    } catch (const Error&) {
      // A library without sf_close cannot close it; nothing else can be done here.
    }
  }
  dll_.UnloadDLL();
}

std::vector<std::string> DecSND::Extensions() {
  return {"au", "snd", "aiff", "aifc", "aif", "voc", "vox", "flac"};
}

int32_t DecSND::CurrentFrame() {
  return dll_.CallFunc<sf_seek_t>("sf_seek", handle_, sf_count_t{0}, sndfile::SF_SEEK_CUR);
}

int32_t DecSND::FramesToMs(int32_t frames) const {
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
  if (info_.samplerate < 1 || info_.channels < 1 || info_.channels > 32767 ||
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

  total_frames_ = dll_.CallFunc<sf_seek_t>("sf_seek", handle_, sf_count_t{0}, sndfile::SF_SEEK_END);
  dll_.CallFunc<sf_seek_t>("sf_seek", handle_, sf_count_t{0}, sndfile::SF_SEEK_SET);
  return 0;
}

int32_t DecSND::CloseSource() {
  if (!Loaded()) return 3;
  if (handle_ == nullptr) return 1;
  dll_.CallFunc<sf_close_t>("sf_close", handle_);
  handle_ = nullptr;
  info_ = {};
  wfx_ = {};
  total_frames_ = 0;
  native_bits_ = 0;
  return 0;
}

int32_t DecSND::Read(void* dest, int32_t wanted, int32_t& delivered) {
  delivered = 0;
  if (!Loaded()) return 3;
  if (handle_ == nullptr) return 1;
  // The library reads whole frames only (a count of samples that is not a multiple of the
  // channel count reads nothing at all), so the request is cut to whole frames; for mono that
  // is the even byte count.
  const int32_t frame_bytes = 2 * info_.channels;
  const int32_t n = wanted > 0 ? wanted / frame_bytes * frame_bytes : 0;
  if (n == 0 && wanted >= 2) return 5;  // room for no frame: nothing can ever be delivered
  const int32_t items = dll_.CallFunc<sf_read_short_t>("sf_read_short", handle_,
                                                       static_cast<short*>(dest), sf_count_t{n / 2});
  const int32_t bytes = items > 0 ? 2 * items : 0;
  delivered = bytes;
  return bytes < n ? 5 : 0;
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
  dll_.CallFunc<sf_seek_t>("sf_seek", handle_, target, sndfile::SF_SEEK_SET);
  return 0;
}

bool DecSND::EndOfStream() {
  if (!Loaded() || handle_ == nullptr) return false;
  return CurrentFrame() >= total_frames_;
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
  return FramesToMs(CurrentFrame());
}

int32_t DecSND::Duration() {
  if (handle_ == nullptr) return 0;
  return FramesToMs(static_cast<int32_t>(info_.frames));
}

}  // namespace quillon
