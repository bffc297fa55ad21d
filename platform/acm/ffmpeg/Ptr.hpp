// SPDX-License-Identifier: MIT
#pragma once
// Owning holders for the libavcodec objects a codec stream keeps; each frees its object with
// the matching call when it goes out of scope.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace quillon::platform::acm::ffmpeg {

struct CodecFreer {
  void operator()(AVCodecContext* p) const noexcept { avcodec_free_context(&p); }
};
struct ParserCloser {
  void operator()(AVCodecParserContext* p) const noexcept { av_parser_close(p); }
};
struct FrameFreer {
  void operator()(AVFrame* p) const noexcept { av_frame_free(&p); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using Parser = std::unique_ptr<AVCodecParserContext, ParserCloser>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

}  // namespace quillon::platform::acm::ffmpeg
