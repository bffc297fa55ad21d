// SPDX-License-Identifier: MIT
#include "platform/media/FFmpegSyncReader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
}

#include "platform/media/Utf16.hpp"
#include "platform/media/ffmpeg/Quiet.hpp"
#include "platform/media/taglib/MpegTags.hpp"
#include <quillon/platform/mmreg.hpp>

namespace quillon::platform {

namespace {

constexpr AVRational kHns{1, 10000000};  // 100 ns units
constexpr std::array<uint16_t, 3> kOfferedBits{16, 8, 24};
// Decoding starts this far before a seek target so that the decoder has its history (the MP3
// bit reservoir) by the time the target is reached; the lead-in is decoded and dropped.
constexpr int64_t kSeekLeadIn = 1000000;  // 0.1 s

AVSampleFormat PackedFormat(uint16_t bits) {
  switch (bits) {
    case 8: return AV_SAMPLE_FMT_U8;
    case 24: return AV_SAMPLE_FMT_S32;  // packed to three bytes afterwards
    default: return AV_SAMPLE_FMT_S16;
  }
}

WAVEFORMATEX PcmFormat(int rate, int channels, uint16_t bits) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = static_cast<uint16_t>(channels);
  w.nSamplesPerSec = static_cast<uint32_t>(rate);
  w.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  w.nAvgBytesPerSec = w.nSamplesPerSec * w.nBlockAlign;
  w.wBitsPerSample = bits;
  w.cbSize = 0;
  return w;
}

void SetLayout(AVChannelLayout* dst, const AVChannelLayout& src, int channels) {
  if (src.order != AV_CHANNEL_ORDER_UNSPEC && src.nb_channels == channels)
    av_channel_layout_copy(dst, &src);
  else
    av_channel_layout_default(dst, channels);
}

IWMHeaderInfo3::Attribute TextAttribute(const char16_t* name, std::string_view utf8) {
  return {0, name, WMT_TYPE_STRING, IWMHeaderInfo3::StringValue(Utf8ToUtf16(utf8))};
}

bool AllDigits(std::string_view s) {
  return !s.empty() && s.size() <= 9 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Microseconds (AV_TIME_BASE) to 100 ns, and sums, held inside the 64-bit range: damaged
// files carry any stamp at all.
int64_t Hns(int64_t us) noexcept {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 10;
  return std::clamp(us, -kMax, kMax) * 10;
}
int64_t Add(int64_t a, int64_t b) noexcept {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}
int64_t Sub(int64_t a, int64_t b) noexcept {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

uint32_t BigEndian(const uint8_t* p, int n) noexcept {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t LittleEndian(const uint8_t* p) noexcept {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// What the encoder-delay field of an MP3's first frame makes FFmpeg's demuxer trim.
struct Mp3Trim {
  bool found = false;      // the Xing or Info header was read where the demuxer reads it
  int64_t samples = 0;     // frame count times samples per frame, as the header states
  int64_t start = 0;       // samples dropped at the start (encoder delay + decoder delay)
  int64_t end = 0;         // samples dropped at the end (padding beyond the decoder delay)
};

// Reads the Xing or Info header of the frame that follows the ID3v2 tags, and the encoder
// delays of the LAME extension after it, where FFmpeg's MP3 demuxer reads them (it trims the
// delays only when the extension names LAME or libavformat/libavcodec as the encoder).
Mp3Trim ReadMp3Trim(const std::string& path) {
  Mp3Trim t;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return t;
  std::array<uint8_t, 192> f{};  // frame header, side information, Xing fields, LAME fields
  int64_t off = 0;
  bool read = false;
  for (int tags = 0; tags < 64; ++tags) {
    uint8_t h[10];
    if (::pread(fd, h, sizeof h, off) != static_cast<ssize_t>(sizeof h)) break;
    const bool id3 = h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xFF && h[4] != 0xFF &&
                     ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
    if (!id3) {
      read = ::pread(fd, f.data(), f.size(), off) == static_cast<ssize_t>(f.size());
      break;
    }
    const int64_t size = (h[6] << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
    off += 10 + size + (h[3] == 4 && (h[5] & 0x10) ? 10 : 0);
  }
  ::close(fd);
  if (!read) return t;
  const uint32_t header = BigEndian(f.data(), 4);
  const uint32_t version = (header >> 19) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  if ((header & 0xFFE00000u) != 0xFFE00000u || version == 1 || ((header >> 17) & 3) != 1 || ((header >> 10) & 3) == 3)
    return t;
  const bool lsf = version != 3;
  const bool mono = ((header >> 6) & 3) == 3;
  size_t p = 4 + (lsf ? (mono ? 9 : 17) : (mono ? 17 : 32));
  if (std::memcmp(&f[p], "Xing", 4) != 0 && std::memcmp(&f[p], "Info", 4) != 0) return t;
  const uint32_t flags = BigEndian(&f[p + 4], 4);
  p += 8;
  uint32_t frames = 0;
  if (flags & 1) frames = BigEndian(&f[p], 4), p += 4;
  if (flags & 2) p += 4;
  if (flags & 4) p += 100;
  if (flags & 8) p += 4;
  t.found = true;
  t.samples = static_cast<int64_t>(frames) * (lsf ? 576 : 1152);
  const bool named = std::memcmp(&f[p], "LAME", 4) == 0 || std::memcmp(&f[p], "Lavf", 4) == 0 ||
                     std::memcmp(&f[p], "Lavc", 4) == 0;
  if (!named) return t;
  const uint32_t delays = BigEndian(&f[p + 21], 3);
  constexpr int64_t kDecoderDelay = 529;
  t.start = (delays >> 12) + kDecoderDelay;
  t.end = frames != 0 ? std::max<int64_t>(0, static_cast<int64_t>(delays & 4095) - kDecoderDelay) : 0;
  return t;
}

}  // namespace

struct FFmpegSyncReader::Output {
  int stream = 0;
  AVMediaType kind = AVMEDIA_TYPE_UNKNOWN;
  ffmpeg::CodecContext codec;  // audio outputs that decode
  int rate = 0;
  int channels = 0;
  uint16_t bits = 16;
  ffmpeg::Resampler swr;
  AVSampleFormat swrFormat = AV_SAMPLE_FMT_NONE;
  int swrRate = 0;
  ffmpeg::ChannelLayout swrLayout;
  bool decoderDone = false;
  bool flushResent = false;
  int64_t nextTime = 0;     // 100 ns, for frames without a time stamp
  int64_t trimUntil = -1;   // 100 ns; samples before it are dropped after a seek

  bool Decodes() const noexcept { return codec != nullptr; }
  uint32_t FormatCount() const noexcept {
    if (kind == AVMEDIA_TYPE_AUDIO) return Decodes() ? static_cast<uint32_t>(kOfferedBits.size()) : 0;
    return 1;
  }
  int BlockAlign() const noexcept { return channels * bits / 8; }
};

FFmpegSyncReader::FFmpegSyncReader() : packet_(av_packet_alloc()), frame_(av_frame_alloc()) {
  if (!packet_ || !frame_) throw std::bad_alloc();
}

FFmpegSyncReader::~FFmpegSyncReader() {
  const ffmpeg::QuietScope quiet;
  queued_.clear();
  outputs_.clear();
  input_.reset();
}

HRESULT FFmpegSyncReader::Open(const std::string& path) {
  const ffmpeg::QuietScope quiet;
  if (input_) return NS_E_INVALID_REQUEST;
  // A local file and nothing else: a FIFO or a device would block or never end.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? E_FILE_NOT_FOUND : E_FAIL;
  if (!S_ISREG(st.st_mode)) return E_FAIL;
  // The "file:" prefix keeps FFmpeg from reading a protocol out of the name ("pipe:0.mp3",
  // "http:..."), and the white list holds for the opens of nested demuxers (playlists) too.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw = nullptr;
  const int r = avformat_open_input(&raw, ("file:" + path).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0) return r == AVERROR(ENOENT) ? E_FILE_NOT_FOUND : E_FAIL;
  ffmpeg::InputContext input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams == 0) return E_FAIL;

  std::vector<std::unique_ptr<Output>> outputs;
  bool media = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* st = input->streams[i];
    auto o = std::make_unique<Output>();
    o->stream = static_cast<int>(i);
    o->kind = st->codecpar->codec_type;
    media = media || o->kind == AVMEDIA_TYPE_AUDIO || o->kind == AVMEDIA_TYPE_VIDEO;
    if (o->kind == AVMEDIA_TYPE_AUDIO) {
      if (const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id)) {
        ffmpeg::CodecContext ctx(avcodec_alloc_context3(dec));
        if (ctx && avcodec_parameters_to_context(ctx.get(), st->codecpar) >= 0) {
          ctx->pkt_timebase = st->time_base;
          if (avcodec_open2(ctx.get(), dec, nullptr) >= 0 && ctx->sample_rate > 0 &&
              ctx->ch_layout.nb_channels > 0 && ctx->ch_layout.nb_channels <= 255) {
            o->rate = ctx->sample_rate;
            o->channels = ctx->ch_layout.nb_channels;
            o->codec = std::move(ctx);
          }
        }
      }
    }
    outputs.push_back(std::move(o));
  }
  if (!media) return E_FAIL;

  input_ = std::move(input);
  outputs_ = std::move(outputs);
  startOffset_ = input_->start_time == AV_NOPTS_VALUE ? 0 : Hns(input_->start_time);
  demuxEnded_ = false;
  draining_ = -1;
  flushNext_ = 0;
  rangeEnd_ = -1;
  soundEnd_ = -1;
  rangeDone_ = false;
  atStart_ = true;
  duration_ = input_->duration > 0 ? static_cast<uint64_t>(Hns(input_->duration)) : 0;
  sound_ = -1;
  for (const auto& o : outputs_)
    if (o->Decodes()) {
      sound_ = o->stream;
      break;
    }
  // The rate the sound's stream states (an MP3 frame's, a Windows Media stream's); without one,
  // the container's, which counts the tags and every other stream.
  int64_t rate = sound_ >= 0 ? input_->streams[sound_]->codecpar->bit_rate : 0;
  if (rate <= 0) rate = input_->bit_rate;
  if (rate <= 0) {
    rate = 0;
    for (unsigned i = 0; i < input_->nb_streams; ++i) rate += std::max<int64_t>(0, input_->streams[i]->codecpar->bit_rate);
  }
  bitrate_ = static_cast<uint32_t>(std::clamp<int64_t>(rate, 0, std::numeric_limits<uint32_t>::max()));
  const std::string_view format = input_->iformat->name;
  bool measureApart = false;
  if (format == "mp3" && input_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE && sound_ >= 0)
    TrimMp3Duration(path);
  else if (input_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
    MeasureDuration();
  else if (format == "asf")
    MeasureEnd();
  else if (sound_ >= 0) {
    // An MP4 states the length of its sound in its edit list, and the decoder's padding after
    // it is cut as the priming before it is. Other containers' stated lengths may count the
    // encoder's delay (Ogg Opus) or whole last packets (CAF, Musepack): the end is measured.
    if (format.find("mp4") != std::string_view::npos && duration_ > 0) {
      soundEnd_ = static_cast<int64_t>(duration_);
      // Without an edit list, an encoder's delay and padding are stated only in an iTunSMPB
      // tag: the demuxer trims the delay by it, the length of the sound is cut here.
      if (const int64_t stated = ItunesSoundLength(); stated > 0 && stated < soundEnd_)
        soundEnd_ = stated, duration_ = static_cast<uint64_t>(stated);
    }
    measureApart = !measuring_;
  }
  AlignToSound();
  if (measureApart) MeasureEndApart(path);
  ReadAttributes(path);
  return S_OK;
}

// The length of the sound an iTunSMPB tag states (" 00000000 delay padding samples ...", in
// hex), 100 ns; 0 without a usable tag or when the demuxer did not trim the delay it states.
int64_t FFmpegSyncReader::ItunesSoundLength() const {
  const AVDictionaryEntry* e = av_dict_get(input_->metadata, "iTunSMPB", nullptr, 0);
  if (e == nullptr || sound_ < 0) return 0;
  unsigned delay = 0, padding = 0;
  unsigned long long samples = 0;
  if (std::sscanf(e->value, " %*x %x %x %llx", &delay, &padding, &samples) != 3) return 0;
  const int rate = input_->streams[sound_]->codecpar->sample_rate;
  // The demuxer trims a delay of 1 to 16,383 samples; with another one the stated count
  // would not line up with what is decoded.
  if (rate <= 0 || samples == 0 || delay == 0 || delay >= 16384 || samples > (1ull << 40)) return 0;
  return av_rescale(static_cast<int64_t>(samples), 10000000, rate);
}

// An MP3 with a frame count: its stated length counts the encoder's delay and padding, which
// the demuxer trims from what is decoded. Without the header where it is expected, the packets
// are counted instead.
void FFmpegSyncReader::TrimMp3Duration(const std::string& path) {
  const AVStream* st = input_->streams[sound_];
  const int rate = st->codecpar->sample_rate;
  const Mp3Trim t = ReadMp3Trim(path);
  if (!t.found || rate <= 0 || st->duration == AV_NOPTS_VALUE ||
      av_rescale_q(st->duration, st->time_base, AVRational{1, rate}) != t.samples) {
    MeasureDuration();
    return;
  }
  const int64_t delivered = std::max<int64_t>(0, t.samples - t.start - t.end);
  duration_ = static_cast<uint64_t>(av_rescale(delivered, 10000000, rate));
}

// A length guessed from the bit rate is wrong for variable-rate files without a frame count
// (an MP3 without its info frame): walk the packets once, without decoding, for the real one,
// less what the demuxer marks to be trimmed. An MP3 whose frames all state one bit rate keeps
// it; otherwise the rate is the sound's bytes over its length.
void FFmpegSyncReader::MeasureDuration() {
  if (!input_->pb || !(input_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return;
  int64_t first = AV_NOPTS_VALUE;
  int64_t last = AV_NOPTS_VALUE;
  int64_t bytes = 0;
  int64_t trimmed = 0;  // samples of the sound's stream
  int rateIndex = -1;   // the MPEG bit-rate index all frames share; -2 when they differ
  const bool mp3 = std::string_view(input_->iformat->name) == "mp3";
  while (av_read_frame(input_.get(), packet_.get()) >= 0) {
    const AVStream* st = input_->streams[packet_->stream_index];
    if (sound_ >= 0 && packet_->stream_index != sound_) {
      av_packet_unref(packet_.get());
      continue;
    }
    const int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (pts != AV_NOPTS_VALUE) {
      const int64_t start = av_rescale_q(pts, st->time_base, kHns);
      const int64_t end = av_rescale_q(Add(pts, std::max<int64_t>(0, packet_->duration)), st->time_base, kHns);
      if (first == AV_NOPTS_VALUE || start < first) first = start;
      if (last == AV_NOPTS_VALUE || end > last) last = end;
    }
    size_t size = 0;
    if (const uint8_t* skip = av_packet_get_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, &size); skip && size >= 8)
      trimmed += static_cast<int64_t>(LittleEndian(skip)) + LittleEndian(skip + 4);
    if (mp3 && packet_->size >= 4) {
      const int index = packet_->data[2] >> 4;
      rateIndex = rateIndex == -1 || rateIndex == index ? index : -2;
    }
    bytes += packet_->size;
    av_packet_unref(packet_.get());
  }
  const int64_t back = input_->start_time == AV_NOPTS_VALUE ? 0 : input_->start_time;
  if (av_seek_frame(input_.get(), -1, back, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(input_.get(), -1, std::numeric_limits<int64_t>::min(), back, back, 0) < 0) {
    demuxEnded_ = true;  // cannot go back: the file reads as empty rather than from the middle
    return;
  }
  if (first != AV_NOPTS_VALUE && last > first) {
    const int rate = sound_ >= 0 ? input_->streams[sound_]->codecpar->sample_rate : 0;
    const int64_t cut = rate > 0 ? av_rescale(trimmed, 10000000, rate) : 0;
    duration_ = static_cast<uint64_t>(std::max<int64_t>(0, Sub(Sub(last, first), cut)));
    if (duration_ > 0 && !(mp3 && rateIndex >= 0 && bitrate_ > 0)) {
      const long double bps = static_cast<long double>(bytes) * 8 * 1e7L / static_cast<long double>(duration_);
      bitrate_ = static_cast<uint32_t>(std::min<long double>(bps + 0.5L, std::numeric_limits<uint32_t>::max()));
    }
  }
}

// The end of the last sound a Windows Media file decodes to, found by decoding its last
// seconds: its stated length runs from the container's start to its last packet's time, not
// over what the decoder delivers. The file is then read again from its start.
void FFmpegSyncReader::MeasureEnd() {
  if (sound_ < 0 || duration_ == 0 || !input_->pb || !(input_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return;
  constexpr int64_t kTail = 30000000;  // 3 s
  if (SetRange(static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(duration_) - kTail)), 0) != S_OK) return;
  int64_t end = -1;
  Pending p;
  for (int i = 0; i < 1000000 && NextSample(p) == S_OK; ++i)
    if (static_cast<int>(p.output) == sound_) end = std::max(end, Add(p.time, p.duration));
  if (SetRange(0, 0) != S_OK) {
    demuxEnded_ = true;  // cannot go back: the file reads as empty rather than from its end
    return;
  }
  atStart_ = true;
  if (end > 0) duration_ = static_cast<uint64_t>(end);
}

// The end of the last sound, found by decoding the last seconds in a reader of its own on the
// same file: a seek back to the start does not bring back what the open read in every container
// (the encoder's delay that Matroska and MP4 trim at the start only), so this reader stays
// where it is. Both readers count time from the first decoded sound.
void FFmpegSyncReader::MeasureEndApart(const std::string& path) {
  if (sound_ < 0 || duration_ == 0 || !input_->pb || !(input_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return;
  FFmpegSyncReader other;
  other.measuring_ = true;
  if (other.Open(path) != S_OK || other.sound_ != sound_) return;
  constexpr int64_t kTail = 30000000;  // 3 s
  if (other.SetRange(static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(duration_) - kTail)), 0) != S_OK)
    return;
  int64_t end = -1;
  Pending p;
  for (int i = 0; i < 1000000 && other.NextSample(p) == S_OK; ++i)
    if (static_cast<int>(p.output) == sound_) end = std::max(end, Add(p.time, p.duration));
  if (end > 0) duration_ = static_cast<uint64_t>(end);
}

// Some decoders hold back their first frames (wmav2 gives nothing for two packets), so the
// first sound is stamped later than the container's start. Time 0 is made the first decoded
// sound, so that a position or a seek target means the same point in what is heard. The
// samples read to find it wait in the queue (the decoded frame unconverted, so that a width
// chosen afterwards applies to it).
void FFmpegSyncReader::AlignToSound() {
  int64_t shift = 0;
  holdFrames_ = true;
  for (int i = 0; i < 4096; ++i) {
    Pending p;
    if (NextSample(p) != S_OK) break;
    const bool sound = p.frame != nullptr;
    queued_.push_back(std::move(p));
    if (sound) {
      shift = std::max<int64_t>(0, queued_.back().time);
      break;
    }
  }
  holdFrames_ = false;
  if (shift == 0) return;
  for (auto& q : queued_) q.time = Sub(q.time, shift);
  startOffset_ = Add(startOffset_, shift);
  if (soundEnd_ >= 0) soundEnd_ = std::max<int64_t>(0, Sub(soundEnd_, shift));
  duration_ -= std::min<uint64_t>(duration_, static_cast<uint64_t>(shift));
}

void FFmpegSyncReader::ReadAttributes(const std::string& path) {
  attributes_.clear();
  attributes_.push_back({0, u"Duration", WMT_TYPE_QWORD, IWMHeaderInfo3::QwordValue(duration_)});
  attributes_.push_back({0, u"Bitrate", WMT_TYPE_DWORD, IWMHeaderInfo3::DwordValue(bitrate_)});
  const bool seekable = input_->pb && (input_->pb->seekable & AVIO_SEEKABLE_NORMAL);
  attributes_.push_back({0, u"Seekable", WMT_TYPE_BOOL, IWMHeaderInfo3::DwordValue(seekable ? 1 : 0)});

  // The album's artist comes before the track's: a reader that lets the later of two artists
  // win (the player does) names the performer.
  static constexpr std::array<const char16_t*, 8> kNames{u"Title", u"WM/AlbumArtist", u"Author", u"WM/AlbumTitle",
                                                         u"WM/Genre", u"WM/TrackNumber", u"WM/Year", u"Description"};
  std::array<std::string, kNames.size()> texts;
  std::array<bool, kNames.size()> found{};
  if (std::string_view(input_->iformat->name) == "mp3") {
    // ID3v1 and v2, and APE tags, through TagLib: FFmpeg passes over APE tags in MPEG files and
    // drops comments whose empty description has no byte-order mark.
    const taglib::TextTags t = taglib::ReadMpegTags(path);
    texts = {t.title, t.albumArtist, t.artist, t.album, t.genre, t.track, t.year, t.comment};
    for (size_t i = 0; i < texts.size(); ++i) found[i] = !texts[i].empty();
  }
  // Otherwise FFmpeg's generic keys (ASF items arrive under them) for each attribute, in its
  // order; for an MPEG file, the fields TagLib did not find.
  const AVDictionary* streamTags = sound_ >= 0 ? input_->streams[sound_]->metadata : nullptr;
  static constexpr std::array<std::array<const char*, 2>, kNames.size()> kKeys{{
      {"title", nullptr}, {"album_artist", "album artist"}, {"artist", nullptr}, {"album", nullptr},
      {"genre", nullptr}, {"track", nullptr}, {"date", "year"}, {"comment", nullptr},
  }};
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (found[i]) continue;
    const AVDictionaryEntry* e = nullptr;
    for (const char* key : kKeys[i]) {
      if (key == nullptr || e != nullptr) continue;
      e = av_dict_get(input_->metadata, key, nullptr, 0);
      if (e == nullptr) e = av_dict_get(streamTags, key, nullptr, 0);
    }
    if (e == nullptr || e->value == nullptr) continue;
    texts[i] = e->value;
    found[i] = true;
  }
  const bool asf = std::string_view(input_->iformat->name) == "asf";
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (!found[i]) continue;
    // Windows Media files store a track number as a number.
    if (asf && std::u16string_view(kNames[i]) == u"WM/TrackNumber" && AllDigits(texts[i])) {
      attributes_.push_back({0, kNames[i], WMT_TYPE_DWORD,
                             IWMHeaderInfo3::DwordValue(static_cast<uint32_t>(std::stoul(texts[i])))});
      continue;
    }
    attributes_.push_back(TextAttribute(kNames[i], texts[i]));
  }
}

HRESULT FFmpegSyncReader::Close() {
  const ffmpeg::QuietScope quiet;
  if (!input_) return NS_E_INVALID_REQUEST;
  queued_.clear();
  outputs_.clear();
  attributes_.clear();
  input_.reset();
  av_packet_unref(packet_.get());
  av_frame_unref(frame_.get());
  return S_OK;
}

HRESULT FFmpegSyncReader::GetOutputCount(uint32_t& outputs) {
  const ffmpeg::QuietScope quiet;
  if (!input_) return NS_E_INVALID_REQUEST;
  outputs = static_cast<uint32_t>(outputs_.size());
  return S_OK;
}

HRESULT FFmpegSyncReader::GetOutputFormatCount(uint32_t output, uint32_t& formats) {
  const ffmpeg::QuietScope quiet;
  if (!input_) return NS_E_INVALID_REQUEST;
  if (output >= outputs_.size()) return E_INVALIDARG;
  formats = outputs_[output]->FormatCount();
  return S_OK;
}

HRESULT FFmpegSyncReader::GetOutputFormat(uint32_t output, uint32_t format,
                                          std::unique_ptr<IWMOutputMediaProps>& props) {
  const ffmpeg::QuietScope quiet;
  if (!input_) return NS_E_INVALID_REQUEST;
  if (output >= outputs_.size() || format >= outputs_[output]->FormatCount()) return E_INVALIDARG;
  const Output& o = *outputs_[output];
  WM_MEDIA_TYPE mt{};
  if (o.kind == AVMEDIA_TYPE_AUDIO) {
    const WAVEFORMATEX w = PcmFormat(o.rate, o.channels, kOfferedBits[format]);
    std::vector<uint8_t> block(sizeof w);
    std::memcpy(block.data(), &w, sizeof w);
    mt.majortype = WMMEDIATYPE_Audio;
    mt.subtype = WMMEDIASUBTYPE_PCM;
    mt.bFixedSizeSamples = 1;
    mt.bTemporalCompression = 0;
    mt.lSampleSize = w.nBlockAlign;
    mt.formattype = WMFORMAT_WaveFormatEx;
    props = std::make_unique<IWMOutputMediaProps>(mt, std::move(block));
    return S_OK;
  }
  const AVCodecParameters* par = input_->streams[o.stream]->codecpar;
  mt.majortype = o.kind == AVMEDIA_TYPE_VIDEO      ? WMMEDIATYPE_Video
                 : o.kind == AVMEDIA_TYPE_SUBTITLE ? WMMEDIATYPE_Text
                                                   : GUID_NULL;
  mt.subtype = FourccSubtype(par->codec_tag);
  mt.bTemporalCompression = o.kind == AVMEDIA_TYPE_VIDEO ? 1 : 0;
  mt.formattype = GUID_NULL;
  props = std::make_unique<IWMOutputMediaProps>(mt, std::vector<uint8_t>{});
  return S_OK;
}

HRESULT FFmpegSyncReader::SetOutputProps(uint32_t output, const IWMOutputMediaProps& props) {
  const ffmpeg::QuietScope quiet;
  if (!input_) return NS_E_INVALID_REQUEST;
  if (output >= outputs_.size()) return E_INVALIDARG;
  Output& o = *outputs_[output];
  const WM_MEDIA_TYPE& mt = props.type();
  if (o.kind != AVMEDIA_TYPE_AUDIO) {
    std::unique_ptr<IWMOutputMediaProps> own;
    GetOutputFormat(output, 0, own);
    return own->type().majortype == mt.majortype ? S_OK : E_INVALIDARG;
  }
  if (!o.Decodes() || !(mt.majortype == WMMEDIATYPE_Audio) || !(mt.subtype == WMMEDIASUBTYPE_PCM) ||
      props.format().size() < sizeof(WAVEFORMATEX))
    return E_INVALIDARG;
  WAVEFORMATEX w;
  std::memcpy(&w, props.format().data(), sizeof w);
  const bool offered = std::find(kOfferedBits.begin(), kOfferedBits.end(), w.wBitsPerSample) != kOfferedBits.end();
  if (w.wFormatTag != WAVE_FORMAT_PCM || !offered || w.nChannels != o.channels ||
      w.nSamplesPerSec != static_cast<uint32_t>(o.rate))
    return E_INVALIDARG;
  if (o.bits != w.wBitsPerSample) o.swr.reset();
  o.bits = w.wBitsPerSample;
  return S_OK;
}

HRESULT FFmpegSyncReader::SetRangeByFrame(uint16_t streamNum, uint64_t frame, int64_t count) {
  const ffmpeg::QuietScope quiet;
  if (!input_) return NS_E_INVALID_REQUEST;
  if (streamNum < 1 || streamNum > input_->nb_streams || count < 0) return E_INVALIDARG;
  if (frame == 0 && count == 0) {
    if (atStart_) {
      rangeEnd_ = -1;
      return S_OK;
    }
    return SetRange(0, 0);
  }
  const AVStream* st = input_->streams[streamNum - 1];
  AVRational perFrame{0, 1};  // seconds per frame
  if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->avg_frame_rate.num > 0)
    perFrame = av_inv_q(st->avg_frame_rate);
  else if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->codecpar->frame_size > 0 &&
           st->codecpar->sample_rate > 0)
    perFrame = AVRational{st->codecpar->frame_size, st->codecpar->sample_rate};
  if (perFrame.num <= 0 || frame > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2))
    return NS_E_INVALID_REQUEST;
  const int64_t start = av_rescale_q(static_cast<int64_t>(frame), perFrame, kHns);
  const int64_t length = av_rescale_q(count, perFrame, kHns);
  return SetRange(static_cast<uint64_t>(start), length);
}

HRESULT FFmpegSyncReader::SetRange(uint64_t start, int64_t duration) {
  const ffmpeg::QuietScope quiet;
  if (!input_) return NS_E_INVALID_REQUEST;
  if (duration < 0 || start > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 4))
    return E_INVALIDARG;
  const auto target = static_cast<int64_t>(start);
  const int64_t from = std::max<int64_t>(0, target - kSeekLeadIn);
  const int64_t ts = Add(from, startOffset_) / 10;  // AV_TIME_BASE (microseconds)
  if (av_seek_frame(input_.get(), -1, ts, AVSEEK_FLAG_BACKWARD) < 0 &&
      avformat_seek_file(input_.get(), -1, std::numeric_limits<int64_t>::min(), ts,
                         std::numeric_limits<int64_t>::max(), 0) < 0)
    return E_FAIL;
  for (auto& o : outputs_) {
    if (o->Decodes()) avcodec_flush_buffers(o->codec.get());
    o->swr.reset();
    o->decoderDone = false;
    o->flushResent = false;
    o->nextTime = target;
    o->trimUntil = o->kind == AVMEDIA_TYPE_AUDIO ? target : -1;
  }
  av_frame_unref(frame_.get());
  queued_.clear();
  demuxEnded_ = false;
  draining_ = -1;
  flushNext_ = 0;
  rangeEnd_ = duration > 0 ? Add(target, duration) : -1;
  rangeDone_ = false;
  atStart_ = false;
  return S_OK;
}

int64_t FFmpegSyncReader::RelativeTime(int64_t ts, AVRational tb) const noexcept {
  return Sub(av_rescale_q(ts, tb, kHns), startOffset_);
}

bool FFmpegSyncReader::Convert(Output& o, const AVFrame* frame, std::vector<uint8_t>& bytes) {
  const AVSampleFormat outFormat = PackedFormat(o.bits);
  if (frame != nullptr &&
      (!o.swr || frame->format != o.swrFormat || frame->sample_rate != o.swrRate ||
       av_channel_layout_compare(&frame->ch_layout, o.swrLayout.get()) != 0)) {
    ffmpeg::ChannelLayout in, out;
    SetLayout(in.get(), frame->ch_layout, frame->ch_layout.nb_channels);
    SetLayout(out.get(), frame->ch_layout, o.channels);
    SwrContext* raw = nullptr;
    if (swr_alloc_set_opts2(&raw, out.get(), outFormat, o.rate, in.get(),
                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr) < 0)
      return false;
    ffmpeg::Resampler swr(raw);
    if (swr_init(swr.get()) < 0) return false;
    o.swr = std::move(swr);
    o.swrFormat = static_cast<AVSampleFormat>(frame->format);
    o.swrRate = frame->sample_rate;
    av_channel_layout_uninit(o.swrLayout.get());
    av_channel_layout_copy(o.swrLayout.get(), &frame->ch_layout);
  }
  if (!o.swr) return false;
  const int inSamples = frame ? frame->nb_samples : 0;
  const int room = swr_get_out_samples(o.swr.get(), inSamples);
  if (room <= 0) return false;
  const int wide = av_get_bytes_per_sample(outFormat);
  bytes.resize(static_cast<size_t>(room) * o.channels * wide);
  uint8_t* dst = bytes.data();
  const int got = swr_convert(o.swr.get(), &dst, room,
                              frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, inSamples);
  if (got <= 0) return false;
  const size_t values = static_cast<size_t>(got) * o.channels;
  if (o.bits == 24) {  // the top three bytes of each little-endian 32-bit value
    for (size_t i = 0; i < values; ++i) std::memmove(&bytes[i * 3], &bytes[i * 4 + 1], 3);
    bytes.resize(values * 3);
  } else {
    bytes.resize(values * wide);
  }
  return true;
}

// Applies the seek trim and the range end to a converted block; false when nothing remains.
bool FFmpegSyncReader::Finish(Output& o, std::vector<uint8_t> bytes, int64_t time, Pending& out) {
  const int align = o.BlockAlign();
  int64_t frames = static_cast<int64_t>(bytes.size()) / align;
  if (o.trimUntil >= 0) {
    const int64_t skip = std::clamp<int64_t>(av_rescale(Sub(o.trimUntil, time), o.rate, 10000000), 0, frames);
    if (skip == frames) {
      o.nextTime = Add(time, av_rescale(frames, 10000000, o.rate));
      return false;
    }
    bytes.erase(bytes.begin(), bytes.begin() + skip * align);
    frames -= skip;
    time = skip > 0 ? o.trimUntil : time;
    o.trimUntil = -1;
  }
  int64_t length = av_rescale(frames, 10000000, o.rate);
  int64_t end = rangeEnd_;
  if (soundEnd_ >= 0 && (end < 0 || soundEnd_ < end)) end = soundEnd_;
  if (end >= 0 && Add(time, length) > end) {
    frames = std::clamp<int64_t>(av_rescale(Sub(end, time), o.rate, 10000000), 0, frames);
    bytes.resize(static_cast<size_t>(frames * align));
    length = av_rescale(frames, 10000000, o.rate);
    rangeDone_ = true;
    if (frames == 0) return false;
  }
  o.nextTime = Add(time, length);
  out.bytes = std::move(bytes);
  out.time = time;
  out.duration = length;
  out.flags = WM_SF_CLEANPOINT;
  out.output = static_cast<uint32_t>(o.stream);
  return true;
}

bool FFmpegSyncReader::Decoded(Output& o, const AVFrame& frame, Pending& out) {
  const int64_t ts = frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
  const AVRational tb = input_->streams[o.stream]->time_base;
  int64_t time = ts != AV_NOPTS_VALUE ? RelativeTime(ts, tb) : o.nextTime;
  // Containers with coarse stamps (milliseconds in ASF) jitter around the true time: a frame
  // that follows on from the last one keeps the exact, sample-counted time.
  const int64_t jitter = av_rescale_q(1, tb, kHns) + 10000000 / o.rate + 1;
  if (Sub(time, o.nextTime) <= jitter && Sub(o.nextTime, time) <= jitter) time = o.nextTime;
  std::vector<uint8_t> bytes;
  if (!Convert(o, &frame, bytes)) return false;
  return Finish(o, std::move(bytes), time, out);
}

// Whatever the converter still holds at the end of the stream.
bool FFmpegSyncReader::Flushed(Output& o, Pending& out) {
  if (!o.swr || swr_get_delay(o.swr.get(), o.rate) <= 0) return false;
  std::vector<uint8_t> bytes;
  if (!Convert(o, nullptr, bytes)) return false;
  return Finish(o, std::move(bytes), o.nextTime, out);
}

HRESULT FFmpegSyncReader::NextSample(Pending& out) {
  for (;;) {
    if (rangeDone_) return NS_E_NO_MORE_SAMPLES;
    if (draining_ >= 0) {
      Output& o = *outputs_[static_cast<size_t>(draining_)];
      const int r = avcodec_receive_frame(o.codec.get(), frame_.get());
      if (r == 0 && holdFrames_) {
        const int64_t ts = frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
        out.time = ts != AV_NOPTS_VALUE ? RelativeTime(ts, input_->streams[o.stream]->time_base) : 0;
        out.output = static_cast<uint32_t>(o.stream);
        out.frame.reset(av_frame_alloc());
        if (!out.frame) throw std::bad_alloc();
        av_frame_move_ref(out.frame.get(), frame_.get());
        return S_OK;
      }
      if (r == 0) {
        const bool got = Decoded(o, *frame_, out);
        av_frame_unref(frame_.get());
        if (got) return S_OK;
        continue;
      }
      if (r != AVERROR(EAGAIN)) {  // drained at the end, or a decoder that cannot go on
        o.decoderDone = true;
        draining_ = -1;
        if (demuxEnded_ && Flushed(o, out)) return S_OK;
        continue;
      }
      draining_ = -1;
      // At the end a decoder must drain; one that still wants input gets the end once more,
      // then counts as drained.
      if (demuxEnded_ && (o.flushResent || avcodec_send_packet(o.codec.get(), nullptr) < 0)) o.decoderDone = true;
      o.flushResent = demuxEnded_;
      continue;
    }
    if (!demuxEnded_) {
      if (av_read_frame(input_.get(), packet_.get()) < 0) {
        demuxEnded_ = true;
        for (auto& o : outputs_)
          if (o->Decodes() && !o->decoderDone) avcodec_send_packet(o->codec.get(), nullptr);
        flushNext_ = 0;
        continue;
      }
      const auto index = static_cast<size_t>(packet_->stream_index);
      if (index >= outputs_.size()) {
        av_packet_unref(packet_.get());
        continue;
      }
      Output& o = *outputs_[index];
      if (o.Decodes()) {
        const int r = avcodec_send_packet(o.codec.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (r == 0) draining_ = static_cast<int>(index);  // a damaged packet is passed over
        continue;
      }
      const AVStream* st = input_->streams[index];
      const int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      out.time = ts != AV_NOPTS_VALUE ? RelativeTime(ts, st->time_base) : o.nextTime;
      out.duration = packet_->duration > 0 ? av_rescale_q(packet_->duration, st->time_base, kHns) : 0;
      out.flags = (packet_->flags & AV_PKT_FLAG_KEY) ? WM_SF_CLEANPOINT : 0;
      out.output = static_cast<uint32_t>(index);
      out.bytes.assign(packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_.get());
      if (rangeEnd_ >= 0 && out.time >= rangeEnd_) {
        rangeDone_ = true;
        return NS_E_NO_MORE_SAMPLES;
      }
      o.nextTime = Add(out.time, out.duration);
      return S_OK;
    }
    while (flushNext_ < outputs_.size() &&
           !(outputs_[flushNext_]->Decodes() && !outputs_[flushNext_]->decoderDone))
      ++flushNext_;
    if (flushNext_ == outputs_.size()) return NS_E_NO_MORE_SAMPLES;
    draining_ = static_cast<int>(flushNext_);
  }
}

HRESULT FFmpegSyncReader::GetNextSample(uint16_t streamNum, std::unique_ptr<INSSBuffer>& sample,
                                        uint64_t& sampleTime, uint64_t& sampleDuration,
                                        uint32_t& flags, uint32_t& outputNum, uint16_t* streamNumOut) {
  const ffmpeg::QuietScope quiet;
  if (!input_) return NS_E_INVALID_REQUEST;
  if (streamNum > outputs_.size()) return E_INVALIDARG;
  atStart_ = false;
  Pending p;
  for (;;) {
    if (!queued_.empty()) {
      p = std::move(queued_.front());
      queued_.pop_front();
      if (p.frame) {
        Pending converted;
        if (!Decoded(*outputs_[p.output], *p.frame, converted)) continue;
        p = std::move(converted);
      }
    } else if (const HRESULT hr = NextSample(p); hr != S_OK) {
      return hr;
    }
    if (streamNum == 0 || p.output + 1 == streamNum) break;
  }
  sample = std::make_unique<INSSBuffer>(std::move(p.bytes));
  sampleTime = static_cast<uint64_t>(std::max<int64_t>(0, p.time));
  sampleDuration = static_cast<uint64_t>(std::max<int64_t>(0, p.duration));
  flags = p.flags;
  outputNum = p.output;
  if (streamNumOut != nullptr) *streamNumOut = static_cast<uint16_t>(p.output + 1);
  return S_OK;
}

HRESULT FFmpegSyncReader::QueryInterface(const GUID& iid, std::unique_ptr<IWMHeaderInfo3>& header) {
  const ffmpeg::QuietScope quiet;
  if (!(iid == IID_IWMHeaderInfo3)) return E_NOINTERFACE;
  if (!input_) return NS_E_INVALID_REQUEST;
  header = std::make_unique<IWMHeaderInfo3>(attributes_);
  return S_OK;
}

HRESULT CreateFFmpegSyncReader(std::unique_ptr<IWMSyncReader>& reader) {
  // The libraries found at run time must be the ones this was built against.
  if (avformat_version() >> 16 != LIBAVFORMAT_VERSION_MAJOR || avcodec_version() >> 16 != LIBAVCODEC_VERSION_MAJOR ||
      swresample_version() >> 16 != LIBSWRESAMPLE_VERSION_MAJOR || avutil_version() >> 16 != LIBAVUTIL_VERSION_MAJOR)
    return E_FAIL;
  try {
    reader = std::make_unique<FFmpegSyncReader>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace quillon::platform
