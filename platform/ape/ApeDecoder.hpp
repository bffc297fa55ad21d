// SPDX-License-Identifier: MIT
#pragma once
// One open Monkey's Audio file, decoded through libavformat's APE demuxer and libavcodec's APE
// decoder: the object behind each c_APEDecompress_* handle. Delivers interleaved PCM in the
// file's own width (8-bit unsigned, 16-bit and 24-bit signed little-endian, 24-bit packed in
// three bytes) and seeks to any block exactly. Not thread-safe: one thread at a time per object.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ape/ffmpeg/AvHolders.hpp"

namespace quillon::platform::ape {

class ApeDecoder {
 public:
  // The decoder for the APE file at `path` (a plain path, never a URL), or nullptr when it is
  // not a regular file, cannot be read, or is not an APE stream FFmpeg decodes (8, 16 or 24
  // bits, at most 2^31 - 1 blocks). Throws std::bad_alloc only.
  static std::unique_ptr<ApeDecoder> Open(const std::string& path);

  int32_t SampleRate() const noexcept { return sample_rate_; }
  int16_t Channels() const noexcept { return channels_; }
  int16_t BitsPerSample() const noexcept { return bits_; }
  // Bytes of one block: channels x bits / 8.
  int32_t BlockAlign() const noexcept { return block_align_; }
  int32_t TotalBlocks() const noexcept { return total_blocks_; }
  // Whole length, milliseconds, rounded down.
  int32_t LengthMs() const noexcept { return length_ms_; }
  // The file's bits per millisecond (= kilobits per second), rounded to nearest; 0 for a
  // file shorter than a millisecond.
  int32_t AverageBitrateKbps() const noexcept { return bitrate_kbps_; }
  // Block number of the next block Read delivers.
  int64_t Position() const noexcept { return position_; }
  // Position in milliseconds, rounded down.
  int32_t PositionMs() const noexcept;

  // Writes up to `blocks` whole blocks to dest and answers how many it wrote. 0 at the end of
  // the audio, and from the first damaged frame on (damaged audio ends the stream; see
  // Damaged()). Throws std::bad_alloc only.
  int64_t Read(uint8_t* dest, int64_t blocks);
  // True once a Read stopped on data the demuxer or decoder rejected.
  bool Damaged() const noexcept { return damaged_; }
  // Positions the next Read at `block` exactly (from the frame that holds it, decoding and
  // discarding up to it). A block beyond the end goes to the end. False, nothing moved, for a
  // negative block; false and at the end when the file cannot seek.
  bool Seek(int64_t block);

  // Interleaves blocks [first, first + count) of a decoded planar frame into dest at `bits`
  // bits per sample: U8P as 8-bit, S16P as 16-bit, S32P (the sample in the high 24 bits) as
  // 24-bit packed. The caller guarantees the range and a frame of one of those formats.
  static void PackBlocks(const AVFrame& frame, int first, int count, int bits, uint8_t* dest) noexcept;

 private:
  ApeDecoder() = default;
  // Makes frame_ the next decoded frame; false at the end or on damage.
  bool NextFrame();

  ffmpeg::Input input_;
  ffmpeg::CodecContext codec_;
  ffmpeg::Packet packet_;
  ffmpeg::Frame frame_;
  int stream_index_ = 0;

  int32_t sample_rate_ = 0;
  int16_t channels_ = 0;
  int16_t bits_ = 0;
  int32_t block_align_ = 0;
  int32_t total_blocks_ = 0;
  int32_t length_ms_ = 0;
  int32_t bitrate_kbps_ = 0;

  int64_t position_ = 0;       // next block handed out
  int64_t target_ = 0;         // block the last seek asked for
  int64_t discard_ = 0;        // decoded blocks still to drop before target_
  bool awaiting_first_packet_ = true;  // the next packet's pts anchors the discard count
  bool have_frame_ = false;
  int frame_offset_ = 0;       // blocks of frame_ already used
  bool draining_ = false;      // no more packets; the decoder is emptying
  bool ended_ = false;
  bool damaged_ = false;
};

}  // namespace quillon::platform::ape
