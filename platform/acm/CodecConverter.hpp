// SPDX-License-Identifier: MIT
#pragma once
// Compressed sources decoded by libavcodec to 16-bit PCM: MS ADPCM, IMA ADPCM, A-law, mu-law,
// GSM 6.10 and MPEG layers 1-3. Codec parameters come from the format record, its extra bytes
// included. Block codecs are fed whole nBlockAlign blocks, as many as the destination has room
// for (at least one); MPEG data is a byte stream split into frames by a parser, fed a small piece
// at a time only while the destination has room, so a byte rate stated too high leaves the rest
// unused instead of piling decoded samples up. Decoded samples that do not fit the destination
// wait for the next conversion; with the end flag, the codec's held-back samples are flushed
// once all the source is taken, and handed out over as many conversions as they need.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/acm/Converter.hpp"
#include "platform/acm/ffmpeg/Ptr.hpp"

namespace quillon::platform::acm {

class CodecConverter final : public Converter {
 public:
  // The converter for `src` (which must be followed by its cbSize bytes), or nullptr when the
  // tag is not one of ours, its parameters are not usable or the codec does not open.
  static std::unique_ptr<Converter> Create(const WAVEFORMATEX& src);

  MMRESULT Size(uint32_t input, uint32_t& output, bool from_destination) override;
  MMRESULT Convert(const uint8_t* src, uint32_t src_len, uint32_t& src_used, uint8_t* dst, uint32_t dst_len,
                   uint32_t& dst_used, uint32_t flags) override;

 private:
  CodecConverter() = default;
  bool Open(const WAVEFORMATEX& src);
  // Opens a new codec context from the kept format record; the old one stays on failure.
  bool OpenCodec();
  bool MakeParser();
  // Back to the state of a new stream: codec and parser reset, waiting samples dropped.
  void Reset();
  // Decodes n bytes (whole blocks, or any stretch of an MPEG stream) into pending_.
  void Feed(const uint8_t* data, size_t n);
  // Decodes what the codec still holds, then makes it ready for more data.
  void Flush();
  void Decode(const uint8_t* data, int n);
  void Receive();
  void Append(const AVFrame& frame);
  // Moves waiting samples into dst up to `capacity` bytes.
  void Drain(uint8_t* dst, uint32_t capacity, uint32_t& used);

  std::vector<uint8_t> record_;  // the source format record with its extra bytes
  AVCodecID id_ = AV_CODEC_ID_NONE;
  ffmpeg::CodecContext ctx_;
  ffmpeg::Parser parser_;  // MPEG only
  ffmpeg::Frame frame_;
  ffmpeg::Packet packet_;
  std::vector<uint8_t> staging_;  // input copy with the padding libavcodec reads past the end
  std::vector<uint8_t> pending_;  // decoded 16-bit samples not yet handed out
  size_t pending_pos_ = 0;
  // The destination of the conversion under way, which Append fills directly when it can.
  uint8_t* out_ = nullptr;
  uint32_t out_capacity_ = 0;
  uint32_t* out_used_ = nullptr;
  uint16_t channels_ = 0;
  uint32_t rate_ = 0;
  uint32_t block_ = 0;
  uint32_t frames_per_block_ = 0;  // 0 for MPEG, whose frames do not follow the block size
  uint32_t src_bytes_per_sec_ = 0;
  bool mpeg_ = false;
};

}  // namespace quillon::platform::acm
