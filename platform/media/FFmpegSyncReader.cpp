#include "platform/media/FFmpegSyncReader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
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
#include "platform/mmreg.hpp"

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

FFmpegSyncReader::~FFmpegSyncReader() = default;

HRESULT FFmpegSyncReader::Open(const std::string& path) {
  if (input_) return NS_E_INVALID_REQUEST;
  AVFormatContext* raw = nullptr;
  const int r = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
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
  rangeDone_ = false;
  atStart_ = true;
  duration_ = input_->duration > 0 ? static_cast<uint64_t>(Hns(input_->duration)) : 0;
  int64_t rate = input_->bit_rate;
  if (rate <= 0) {
    rate = 0;
    for (unsigned i = 0; i < input_->nb_streams; ++i) rate += std::max<int64_t>(0, input_->streams[i]->codecpar->bit_rate);
  }
  bitrate_ = static_cast<uint32_t>(std::min<int64_t>(rate, std::numeric_limits<uint32_t>::max()));
  if (input_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) MeasureDuration();
  AlignToSound();
  ReadAttributes();
  return S_OK;
}

// A length guessed from the bit rate is wrong for variable-rate files without a frame count
// (an MP3 without its info frame): walk the packets once, without decoding, for the real one.
void FFmpegSyncReader::MeasureDuration() {
  if (!input_->pb || !(input_->pb->seekable & AVIO_SEEKABLE_NORMAL)) return;
  int64_t first = AV_NOPTS_VALUE;
  int64_t last = AV_NOPTS_VALUE;
  int64_t bytes = 0;
  while (av_read_frame(input_.get(), packet_.get()) >= 0) {
    const AVStream* st = input_->streams[packet_->stream_index];
    const int64_t pts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
    if (pts != AV_NOPTS_VALUE) {
      const int64_t start = av_rescale_q(pts, st->time_base, kHns);
      const int64_t end = av_rescale_q(Add(pts, std::max<int64_t>(0, packet_->duration)), st->time_base, kHns);
      if (first == AV_NOPTS_VALUE || start < first) first = start;
      if (last == AV_NOPTS_VALUE || end > last) last = end;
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
    duration_ = static_cast<uint64_t>(Sub(last, first));
    const long double bps = static_cast<long double>(bytes) * 8 * 1e7L / static_cast<long double>(duration_);
    bitrate_ = static_cast<uint32_t>(std::min<long double>(bps + 0.5L, std::numeric_limits<uint32_t>::max()));
  }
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
  duration_ -= std::min<uint64_t>(duration_, static_cast<uint64_t>(shift));
}

void FFmpegSyncReader::ReadAttributes() {
  attributes_.clear();
  attributes_.push_back({0, u"Duration", WMT_TYPE_QWORD, IWMHeaderInfo3::QwordValue(duration_)});
  attributes_.push_back({0, u"Bitrate", WMT_TYPE_DWORD, IWMHeaderInfo3::DwordValue(bitrate_)});
  const bool seekable = input_->pb && (input_->pb->seekable & AVIO_SEEKABLE_NORMAL);
  attributes_.push_back({0, u"Seekable", WMT_TYPE_BOOL, IWMHeaderInfo3::DwordValue(seekable ? 1 : 0)});

  const AVDictionary* streamTags = nullptr;
  for (const auto& o : outputs_)
    if (o->kind == AVMEDIA_TYPE_AUDIO) {
      streamTags = input_->streams[o->stream]->metadata;
      break;
    }
  // The container's tag names (ID3, APE and ASF items all arrive under FFmpeg's generic keys;
  // APE items keep their own, matched without regard to case) to the attribute names.
  struct Mapping {
    const char16_t* name;
    std::array<const char*, 2> keys;
  };
  static constexpr std::array<Mapping, 8> kMap{{
      {u"Title", {"title", nullptr}},
      {u"Author", {"artist", nullptr}},
      {u"WM/AlbumTitle", {"album", nullptr}},
      {u"WM/AlbumArtist", {"album_artist", "album artist"}},
      {u"WM/Genre", {"genre", nullptr}},
      {u"WM/TrackNumber", {"track", nullptr}},
      {u"WM/Year", {"date", "year"}},
      {u"Description", {"comment", nullptr}},
  }};
  const bool asf = std::string_view(input_->iformat->name) == "asf";
  for (const auto& m : kMap) {
    const AVDictionaryEntry* e = nullptr;
    for (const char* key : m.keys) {
      if (key == nullptr || e != nullptr) continue;
      e = av_dict_get(input_->metadata, key, nullptr, 0);
      if (e == nullptr) e = av_dict_get(streamTags, key, nullptr, 0);
    }
    if (e == nullptr || e->value == nullptr) continue;
    // Windows Media files store a track number as a number.
    if (asf && std::u16string_view(m.name) == u"WM/TrackNumber" && AllDigits(e->value)) {
      attributes_.push_back({0, m.name, WMT_TYPE_DWORD,
                             IWMHeaderInfo3::DwordValue(static_cast<uint32_t>(std::stoul(e->value)))});
      continue;
    }
    attributes_.push_back(TextAttribute(m.name, e->value));
  }
}

HRESULT FFmpegSyncReader::Close() {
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
  if (!input_) return NS_E_INVALID_REQUEST;
  outputs = static_cast<uint32_t>(outputs_.size());
  return S_OK;
}

HRESULT FFmpegSyncReader::GetOutputFormatCount(uint32_t output, uint32_t& formats) {
  if (!input_) return NS_E_INVALID_REQUEST;
  if (output >= outputs_.size()) return E_INVALIDARG;
  formats = outputs_[output]->FormatCount();
  return S_OK;
}

HRESULT FFmpegSyncReader::GetOutputFormat(uint32_t output, uint32_t format,
                                          std::unique_ptr<IWMOutputMediaProps>& props) {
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
  if (rangeEnd_ >= 0 && Add(time, length) > rangeEnd_) {
    frames = std::clamp<int64_t>(av_rescale(Sub(rangeEnd_, time), o.rate, 10000000), 0, frames);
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
  // The system shows no messages: FFmpeg's go quiet unless the host has set a level itself.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_QUIET);
  try {
    reader = std::make_unique<FFmpegSyncReader>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace quillon::platform
