// SPDX-License-Identifier: MIT
#include "platform/acm/CodecConverter.hpp"

#include <algorithm>
#include <cstring>

#include "platform/acm/Samples.hpp"
#include "platform/acm/acm.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace quillon::platform::acm {

namespace {

constexpr uint32_t kMpegFallbackBytesPerSec = 40000;  // 320 kbit/s, for a record that states none
// No MPEG audio stream runs faster than 640 kbit/s (free-format layer III at its highest): a
// record stating more would only have the converter read, and hold, more source per round.
constexpr uint32_t kMpegMaxBytesPerSec = 80000;
// MPEG source fed per step while the destination has room: a few frames at most bit rates.
constexpr uint32_t kMpegPieceBytes = 1024;

bool sample_kind(AVSampleFormat fmt, SampleKind& kind) {
  switch (av_get_packed_sample_fmt(fmt)) {
    case AV_SAMPLE_FMT_U8: kind = SampleKind::U8; return true;
    case AV_SAMPLE_FMT_S16: kind = SampleKind::S16; return true;
    case AV_SAMPLE_FMT_S32: kind = SampleKind::S32; return true;
    case AV_SAMPLE_FMT_FLT: kind = SampleKind::F32; return true;
    case AV_SAMPLE_FMT_DBL: kind = SampleKind::F64; return true;
    default: return false;
  }
}

}  // namespace

std::unique_ptr<Converter> CodecConverter::Create(const WAVEFORMATEX& src) {
  std::unique_ptr<CodecConverter> c(new CodecConverter);
  if (!c->Open(src)) return nullptr;
  return c;
}

bool CodecConverter::Open(const WAVEFORMATEX& src) {
  const uint32_t ch = src.nChannels;
  const uint32_t block = src.nBlockAlign;
  AVCodecID id = AV_CODEC_ID_NONE;
  switch (src.wFormatTag) {
    case WAVE_FORMAT_ADPCM:
      if (ch > 2 || block < 7 * ch) return false;
      id = AV_CODEC_ID_ADPCM_MS;
      frames_per_block_ = (block - 6 * ch) * 2 / ch;
      break;
    case WAVE_FORMAT_IMA_ADPCM: {
      const uint32_t bits = src.wBitsPerSample;
      if (bits < 2 || bits > 5 || block <= 4 * ch) return false;
      id = AV_CODEC_ID_ADPCM_IMA_WAV;
      frames_per_block_ = bits == 4 ? 1 + (block - 4 * ch) * 2 / ch : 1 + (block - 4 * ch) / (bits * ch) * 8;
      break;
    }
    case WAVE_FORMAT_ALAW:
    case WAVE_FORMAT_MULAW:
      if (block % ch != 0) return false;
      id = src.wFormatTag == WAVE_FORMAT_ALAW ? AV_CODEC_ID_PCM_ALAW : AV_CODEC_ID_PCM_MULAW;
      frames_per_block_ = block / ch;
      break;
    case WAVE_FORMAT_GSM610:
      if (ch != 1 || block != 65) return false;
      id = AV_CODEC_ID_GSM_MS;
      frames_per_block_ = 320;
      break;
    case WAVE_FORMAT_MPEG:
    case WAVE_FORMAT_MPEGLAYER3:
      // One decoder reads every layer; the tag only names the usual one.
      id = src.wFormatTag == WAVE_FORMAT_MPEG ? AV_CODEC_ID_MP2 : AV_CODEC_ID_MP3;
      mpeg_ = true;
      break;
    default: return false;
  }
  channels_ = src.nChannels;
  rate_ = src.nSamplesPerSec;
  block_ = block;
  src_bytes_per_sec_ = src.nAvgBytesPerSec != 0 ? std::min(src.nAvgBytesPerSec, kMpegMaxBytesPerSec)
                                                : kMpegFallbackBytesPerSec;
  if (rate_ > INT32_MAX) return false;

  id_ = id;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&src);
  record_.assign(bytes, bytes + sizeof(WAVEFORMATEX) + src.cbSize);
  frame_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!frame_ || !packet_) return false;
  return OpenCodec();
}

bool CodecConverter::OpenCodec() {
  const AVCodec* codec = avcodec_find_decoder(id_);
  if (!codec) return false;
  WAVEFORMATEX src;
  std::memcpy(&src, record_.data(), sizeof src);
  ffmpeg::CodecContext ctx(avcodec_alloc_context3(codec));
  if (!ctx) return false;
  ctx->sample_rate = static_cast<int>(rate_);
  av_channel_layout_default(&ctx->ch_layout, channels_);
  ctx->block_align = static_cast<int>(src.nBlockAlign);
  ctx->bits_per_coded_sample = src.wBitsPerSample;
  ctx->bit_rate = static_cast<int64_t>(src.nAvgBytesPerSec) * 8;
  if (src.cbSize > 0) {
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(src.cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) return false;
    std::memcpy(ctx->extradata, record_.data() + sizeof(WAVEFORMATEX), src.cbSize);
    ctx->extradata_size = src.cbSize;
  }
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return false;
  ctx_ = std::move(ctx);
  return !mpeg_ || MakeParser();
}

bool CodecConverter::MakeParser() {
  parser_.reset(av_parser_init(ctx_->codec_id));
  return parser_ != nullptr;
}

MMRESULT CodecConverter::Size(uint32_t input, uint32_t& output, bool from_destination) {
  const uint64_t dst_frame = 2u * channels_;
  uint64_t bytes = 0;
  if (from_destination) {
    if (input < dst_frame) return ACMERR_NOTPOSSIBLE;
    uint64_t blocks;
    if (mpeg_) {
      // Three quarters of the stated rate, so that a constant-rate stream never overfills.
      const uint64_t src = static_cast<uint64_t>(input / dst_frame) * src_bytes_per_sec_ * 3 / (4 * uint64_t{rate_});
      blocks = src / block_;
    } else {
      blocks = input / (dst_frame * frames_per_block_);
    }
    // A block bigger than the destination is still converted, its rest waiting for the next call.
    bytes = std::max<uint64_t>(blocks, 1) * block_;
  } else {
    const uint64_t blocks = input / block_;
    if (blocks == 0) return ACMERR_NOTPOSSIBLE;
    if (mpeg_) {
      // The rate can only be estimated; allow for a third more and one frame of 1,152 samples.
      const uint64_t frames = blocks * block_ * uint64_t{rate_} * 4 / (3 * uint64_t{src_bytes_per_sec_}) + 1152;
      bytes = frames * dst_frame;
    } else {
      bytes = blocks * frames_per_block_ * dst_frame;
    }
  }
  if (bytes > UINT32_MAX) return ACMERR_NOTPOSSIBLE;
  output = static_cast<uint32_t>(bytes);
  return MMSYSERR_NOERROR;
}

void CodecConverter::Reset() {
  // A flush does not clear all of the MPEG decoder's state (after damaged frames the same data
  // would decode differently), so MPEG gets a codec opened afresh; the block codecs flush.
  if (!mpeg_ || !OpenCodec()) {
    avcodec_flush_buffers(ctx_.get());
    if (mpeg_) MakeParser();
  }
  pending_.clear();
  pending_pos_ = 0;
}

void CodecConverter::Drain(uint8_t* dst, uint32_t capacity, uint32_t& used) {
  const size_t n = std::min<size_t>(pending_.size() - pending_pos_, capacity - used);
  if (n == 0) return;
  std::memcpy(dst + used, pending_.data() + pending_pos_, n);
  used += static_cast<uint32_t>(n);
  pending_pos_ += n;
  if (pending_pos_ == pending_.size()) {
    pending_.clear();
    pending_pos_ = 0;
  }
}

void CodecConverter::Append(const AVFrame& frame) {
  SampleKind kind{};
  // A frame that does not match the stream's layout cannot be placed in its output: dropped.
  if (frame.ch_layout.nb_channels != channels_ || frame.nb_samples <= 0 || !sample_kind(static_cast<AVSampleFormat>(frame.format), kind))
    return;
  const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame.format)) != 0;
  const size_t count = static_cast<size_t>(frame.nb_samples) * channels_;
  uint8_t* out;
  if (pending_.empty() && out_ != nullptr && count * 2 <= out_capacity_ - *out_used_) {
    // Nothing waits before these samples and they fit: straight into the destination.
    out = out_ + *out_used_;
    *out_used_ += static_cast<uint32_t>(count * 2);
  } else {
    const size_t at = pending_.size();
    pending_.resize(at + count * 2);
    out = pending_.data() + at;
  }
  if (planar)
    InterleaveToS16(kind, frame.extended_data, channels_, static_cast<size_t>(frame.nb_samples), out);
  else
    ConvertSamples(kind, frame.extended_data[0], count, out, 16);
}

void CodecConverter::Receive() {
  while (avcodec_receive_frame(ctx_.get(), frame_.get()) >= 0) {
    Append(*frame_);
    av_frame_unref(frame_.get());
  }
}

void CodecConverter::Decode(const uint8_t* data, int n) {
  packet_->data = const_cast<uint8_t*>(data);
  packet_->size = n;
  // A damaged packet is refused here or when its frame is received; either way it yields nothing.
  if (avcodec_send_packet(ctx_.get(), data ? packet_.get() : nullptr) >= 0) Receive();
  packet_->data = nullptr;
  packet_->size = 0;
}

void CodecConverter::Feed(const uint8_t* data, size_t n) {
  staging_.assign(data, data + n);
  staging_.resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  if (!mpeg_) {
    Decode(staging_.data(), static_cast<int>(n));
    return;
  }
  const uint8_t* p = staging_.data();
  int left = static_cast<int>(n);
  while (left > 0) {
    uint8_t* out = nullptr;
    int out_size = 0;
    const int used = av_parser_parse2(parser_.get(), ctx_.get(), &out, &out_size, p, left, AV_NOPTS_VALUE,
                                      AV_NOPTS_VALUE, 0);
    if (used < 0) break;
    p += used;
    left -= used;
    if (out_size > 0) Decode(out, out_size);
    if (used == 0 && out_size == 0) break;
  }
}

void CodecConverter::Flush() {
  if (mpeg_) {
    uint8_t* out = nullptr;
    int out_size = 0;
    av_parser_parse2(parser_.get(), ctx_.get(), &out, &out_size, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (out_size > 0) Decode(out, out_size);
  }
  Decode(nullptr, 0);
  avcodec_flush_buffers(ctx_.get());
  if (mpeg_) MakeParser();
}

MMRESULT CodecConverter::Convert(const uint8_t* src, uint32_t src_len, uint32_t& src_used, uint8_t* dst,
                                 uint32_t dst_len, uint32_t& dst_used, uint32_t flags) {
  if (flags & ACM_STREAMCONVERTF_START) Reset();
  const bool end = (flags & ACM_STREAMCONVERTF_END) != 0;
  const uint32_t capacity = dst_len - dst_len % (2u * channels_);
  src_used = 0;
  dst_used = 0;
  Drain(dst, capacity, dst_used);
  // Decoded frames go straight to dst while nothing waits and they fit (see Append).
  out_ = dst;
  out_capacity_ = capacity;
  out_used_ = &dst_used;
  while (dst_used < capacity) {
    const uint32_t left = src_len - src_used;
    const uint32_t blocks = left / block_;
    if (blocks > 0) {
      // One packet of as many blocks as the room asks for. A block codec consumes a packet
      // block by block. MPEG frames do not follow the blocks and the stated byte rate may be
      // wrong, so MPEG goes in small pieces until the room is filled: what is not needed stays
      // unused source, and at most one piece's samples wait beyond the destination.
      // Packets stay well inside libavcodec's int sizes.
      uint32_t take = std::min<uint32_t>(blocks, std::max<uint32_t>(1, (1u << 26) / block_));
      if (mpeg_) {
        take = std::min<uint32_t>(take, std::max<uint32_t>(1, kMpegPieceBytes / block_));
      } else {
        const uint32_t per_block = frames_per_block_ * 2u * channels_;
        take = std::clamp<uint32_t>((capacity - dst_used) / per_block, 1, take);
      }
      Feed(src + src_used, static_cast<size_t>(take) * block_);
      src_used += take * block_;
    } else if (mpeg_ && end && left > 0) {
      // The last stretch of an MPEG stream need not fill a block.
      Feed(src + src_used, left);
      src_used = src_len;
    } else {
      break;
    }
    Drain(dst, capacity, dst_used);
  }
  if (end && src_len - src_used < (mpeg_ ? 1u : block_)) {
    Flush();
    Drain(dst, capacity, dst_used);
  }
  out_ = nullptr;
  out_used_ = nullptr;
  return MMSYSERR_NOERROR;
}

}  // namespace quillon::platform::acm
