// SPDX-License-Identifier: MIT
#include "platform/ape/ApeDecoder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

namespace quillon::platform::ape {

namespace {

// Decodes APE files through FFmpeg into interleaved little-endian PCM, counted in blocks of one
// sample per channel. Open checks the stream and fixes its parameters; Read then pulls frames
// through NextFrame, which moves packets from the demuxer to the decoder, and has PackBlocks
// interleave the planes. Seek only positions the demuxer: NextFrame works out from the first
// packet afterwards how many blocks Read must drop. Once ended_ is set, Read returns nothing until
// a Seek to an earlier block clears it, and damaged_ tells a failure from a normal end.
constexpr int64_t kMaxBlocks = std::numeric_limits<int32_t>::max();

// FFmpeg logs decode errors of damaged frames at error level; we report damage through our
// results instead, so the decoder's messages are moved down to debug level.
constexpr int kQuietDecoderLog = AV_LOG_DEBUG - AV_LOG_ERROR;

// PackBlocks picks its sample width from the bit count alone, so Open refuses a decoder whose
// planes are laid out differently. 24-bit audio comes in 32-bit samples.
bool format_matches_bits(int format, int bits) {
  switch (format) {
    case AV_SAMPLE_FMT_U8P: return bits == 8;
    case AV_SAMPLE_FMT_S16P: return bits == 16;
    case AV_SAMPLE_FMT_S32P: return bits == 24;
    default: return false;
  }
}

}  // namespace

std::unique_ptr<ApeDecoder> ApeDecoder::Open(const std::string& path) {
  // A FIFO or device would block or never end inside the demuxer: regular files only.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;

  const AVInputFormat* ape_format = av_find_input_format("ape");
  const AVCodec* ape_codec = avcodec_find_decoder(AV_CODEC_ID_APE);
  if (ape_format == nullptr || ape_codec == nullptr) return nullptr;

  // The path names a local file and nothing else: the "file:" prefix stops FFmpeg reading a
  // protocol out of it, and the white list forbids every other protocol.
  const std::string url = "file:" + path;
  AVDictionary* raw_options = nullptr;
  av_dict_set(&raw_options, "protocol_whitelist", "file", 0);
  AVFormatContext* raw_input = nullptr;
  const int opened = avformat_open_input(&raw_input, url.c_str(), ape_format, &raw_options);
  // FFmpeg leaves the options it did not use in the dictionary for the caller to free, so the
  // holder takes it before the failure return.
  const ffmpeg::Dictionary unused_options(raw_options);
  if (opened < 0) return nullptr;  // FFmpeg has freed the context

  std::unique_ptr<ApeDecoder> d(new ApeDecoder());
  d->input_.reset(raw_input);

  AVFormatContext* in = d->input_.get();
  if (in->nb_streams < 1) return nullptr;
  const AVStream* stream = in->streams[0];
  const AVCodecParameters* par = stream->codecpar;
  if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->codec_id != AV_CODEC_ID_APE) return nullptr;

  const int bits = par->bits_per_coded_sample;
  const int channels = par->ch_layout.nb_channels;
  const int rate = par->sample_rate;
  if ((bits != 8 && bits != 16 && bits != 24) || channels < 1 || channels > 8 || rate <= 0) return nullptr;
  // The upper bound makes the later narrowing to 32 bits lossless and keeps the multiplication by
  // 1000 within 64 bits. An unknown duration, AV_NOPTS_VALUE, is negative and refused too.
  if (stream->duration < 0 || stream->duration > kMaxBlocks) return nullptr;
  // The stream's time base is one block; anything else would break block-exact seeking.
  if (stream->time_base.num != 1 || stream->time_base.den != rate) return nullptr;
  // A low rate can push the length past 32 bits although the block count fits: 2,000,000,000
  // blocks at 500 Hz are 4,000,000,000 ms.
  const int64_t length_ms = stream->duration * 1000 / rate;
  if (length_ms > kMaxBlocks) return nullptr;

  d->codec_.reset(avcodec_alloc_context3(ape_codec));
  if (!d->codec_) throw std::bad_alloc();
  AVCodecContext* cc = d->codec_.get();
  if (avcodec_parameters_to_context(cc, par) < 0) return nullptr;
  cc->thread_count = 1;
  cc->log_level_offset = kQuietDecoderLog;
  if (avcodec_open2(cc, ape_codec, nullptr) < 0) return nullptr;
  if (!format_matches_bits(cc->sample_fmt, bits)) return nullptr;

  d->packet_.reset(av_packet_alloc());
  d->frame_.reset(av_frame_alloc());
  if (!d->packet_ || !d->frame_) throw std::bad_alloc();

  d->stream_index_ = 0;
  d->sample_rate_ = rate;
  d->channels_ = static_cast<int16_t>(channels);
  d->bits_ = static_cast<int16_t>(bits);
  d->block_align_ = channels * bits / 8;
  d->total_blocks_ = static_cast<int32_t>(stream->duration);
  d->length_ms_ = static_cast<int32_t>(length_ms);
  const int64_t file_bytes = in->pb != nullptr ? avio_size(in->pb) : -1;
  if (length_ms > 0 && file_bytes > 0) {
    // Bits per millisecond are kilobits per second: 6,000,000 bytes over 240,000 ms give 200. The
    // whole file counts, not just its audio data.
    const double kbps = std::nearbyint(static_cast<double>(file_bytes) * 8.0 / static_cast<double>(length_ms));
    d->bitrate_kbps_ = kbps > static_cast<double>(kMaxBlocks) ? static_cast<int32_t>(kMaxBlocks) : static_cast<int32_t>(kbps);
  }
  return d;
}

int32_t ApeDecoder::PositionMs() const noexcept {
  // Read and Seek keep position_ within total_blocks_, so the result stays within length_ms_,
  // which Open has checked to fit 32 bits.
  return static_cast<int32_t>(position_ * 1000 / sample_rate_);
}

// Each plane fills its own column of the output: in 24-bit stereo, channel 1 starts at byte 3 and
// advances by 6. The caller keeps first + count within the frame and provides room for count
// blocks.
void ApeDecoder::PackBlocks(const AVFrame& frame, int first, int count, int bits, uint8_t* dest) noexcept {
  const int channels = frame.ch_layout.nb_channels;
  switch (bits) {
    case 8:
      for (int c = 0; c < channels; ++c) {
        const uint8_t* src = frame.extended_data[c] + first;
        uint8_t* out = dest + c;
        for (int i = 0; i < count; ++i, out += channels) *out = src[i];
      }
      break;
    case 16:
      if (channels == 2) {  // the common case, in one pass over the output
        const int16_t* left = reinterpret_cast<const int16_t*>(frame.extended_data[0]) + first;
        const int16_t* right = reinterpret_cast<const int16_t*>(frame.extended_data[1]) + first;
        for (int i = 0; i < count; ++i, dest += 4) {
          const auto l = static_cast<uint16_t>(left[i]);
          const auto r = static_cast<uint16_t>(right[i]);
          dest[0] = static_cast<uint8_t>(l);
          dest[1] = static_cast<uint8_t>(l >> 8);
          dest[2] = static_cast<uint8_t>(r);
          dest[3] = static_cast<uint8_t>(r >> 8);
        }
        break;
      }
      for (int c = 0; c < channels; ++c) {
        const int16_t* src = reinterpret_cast<const int16_t*>(frame.extended_data[c]) + first;
        uint8_t* out = dest + 2 * c;
        for (int i = 0; i < count; ++i, out += 2 * channels) {
          const auto v = static_cast<uint16_t>(src[i]);
          out[0] = static_cast<uint8_t>(v);
          out[1] = static_cast<uint8_t>(v >> 8);
        }
      }
      break;
    case 24:
      for (int c = 0; c < channels; ++c) {
        const int32_t* src = reinterpret_cast<const int32_t*>(frame.extended_data[c]) + first;
        uint8_t* out = dest + 3 * c;
        for (int i = 0; i < count; ++i, out += 3 * channels) {
          const auto v = static_cast<uint32_t>(src[i]);
          // The sample sits in the upper 24 bits, so the lowest byte is skipped: 0x12345600 is
          // written as 56 34 12.
          out[0] = static_cast<uint8_t>(v >> 8);
          out[1] = static_cast<uint8_t>(v >> 16);
          out[2] = static_cast<uint8_t>(v >> 24);
        }
      }
      break;
    default:
      break;
  }
}

// Asks the decoder for a frame first and reads another packet only when it answers EAGAIN, since
// one packet may yield several frames or none. False means the end or damage, with no frame held.
bool ApeDecoder::NextFrame() {
  av_frame_unref(frame_.get());
  have_frame_ = false;
  frame_offset_ = 0;
  AVCodecContext* cc = codec_.get();
  for (;;) {
    int r = avcodec_receive_frame(cc, frame_.get());
    if (r == 0) {
      // An empty frame is merely passed over, but a changed format or channel count is damage:
      // PackBlocks would misread the planes or write blocks of another size than block_align_.
      const bool empty = frame_->nb_samples <= 0;
      const bool foreign = frame_->format != cc->sample_fmt || frame_->ch_layout.nb_channels != channels_;
      if (empty || foreign) {
        av_frame_unref(frame_.get());
        if (!foreign) continue;
        damaged_ = true;
        return false;
      }
      have_frame_ = true;
      return true;
    }
    if (r == AVERROR_EOF) return false;
    if (r != AVERROR(EAGAIN)) {
      damaged_ = true;
      return false;
    }
    // After the null packet no more input can follow, so another request for data has to end the
    // loop.
    if (draining_) return false;

    r = av_read_frame(input_.get(), packet_.get());
    if (r < 0) {
      // The demuxer has no more frames (or could not read one): let the decoder empty out.
      if (r != AVERROR_EOF) damaged_ = true;
      draining_ = true;
      // A null packet starts draining: the decoder hands out the frames it still holds, then
      // reports AVERROR_EOF.
      avcodec_send_packet(cc, nullptr);
      continue;
    }
    if (packet_->stream_index != stream_index_) {
      av_packet_unref(packet_.get());
      continue;
    }
    if (awaiting_first_packet_) {
      // The first frame after a seek starts at its pts; blocks before the target are dropped.
      awaiting_first_packet_ = false;
      const int64_t start = packet_->pts;
      // Without a pts the distance to the target is unknown, and a start beyond the target means
      // the wanted blocks were passed over.
      if (start == AV_NOPTS_VALUE || start > target_) {
        av_packet_unref(packet_.get());
        damaged_ = true;
        return false;
      }
      // With the target at 100,000 and the packet starting at 73,728, Read drops 26,272 blocks.
      discard_ = target_ - start;
    }
    r = avcodec_send_packet(cc, packet_.get());
    av_packet_unref(packet_.get());
    if (r < 0 && r != AVERROR(EAGAIN)) {
      damaged_ = true;
      return false;
    }
  }
}

// Returns the blocks written, fewer than asked only once ended_ is set; blocks decoded before a
// failure are still delivered.
int64_t ApeDecoder::Read(uint8_t* dest, int64_t blocks) {
  int64_t done = 0;
  while (done < blocks && !ended_) {
    const int available = have_frame_ ? frame_->nb_samples - frame_offset_ : 0;
    if (available <= 0) {
      if (!NextFrame()) ended_ = true;
      continue;
    }
    if (discard_ > 0) {
      // The drop may span frames: of 5,000 blocks with 4,608 available, 392 remain for the next
      // frame. position_ stays put, as Seek has already set it to the target.
      const int skip = static_cast<int>(std::min<int64_t>(discard_, available));
      frame_offset_ += skip;
      discard_ -= skip;
      continue;
    }
    // Never hand out more than the header promises, so positions stay within the total.
    const int64_t left = total_blocks_ - position_;
    const int n = static_cast<int>(std::min<int64_t>({available, blocks - done, left}));
    if (n <= 0) {
      ended_ = true;
      break;
    }
    PackBlocks(*frame_, frame_offset_, n, bits_, dest + done * block_align_);
    frame_offset_ += n;
    done += n;
    position_ += n;
  }
  return done;
}

bool ApeDecoder::Seek(int64_t block) {
  if (block < 0) return false;
  block = std::min<int64_t>(block, total_blocks_);
  // The old frame and flags are cleared before the early return below, so that a seek to the end
  // leaves nothing stale behind.
  av_frame_unref(frame_.get());
  have_frame_ = false;
  frame_offset_ = 0;
  draining_ = false;
  damaged_ = false;
  discard_ = 0;
  position_ = block;
  target_ = block;
  ended_ = block == total_blocks_;  // nothing follows the last block: no need to decode
  if (ended_) return true;

  // Drops what the decoder holds from the old position, and makes it accept packets again after a
  // drain.
  avcodec_flush_buffers(codec_.get());
  // The backward flag asks for a frame starting at or before the block, which the pts check in
  // NextFrame relies on.
  if (av_seek_frame(input_.get(), stream_index_, block, AVSEEK_FLAG_BACKWARD) < 0) {
    ended_ = true;
    damaged_ = true;
    return false;
  }
  awaiting_first_packet_ = true;
  return true;
}

}  // namespace quillon::platform::ape
