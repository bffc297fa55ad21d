// SPDX-License-Identifier: MIT
#pragma once
// Owning holders for the FFmpeg objects the APE layer uses: each frees its object in its
// destructor, so no code path has to remember a close call.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <memory>

namespace quillon::platform::ape::ffmpeg {

struct InputCloser {
  void operator()(AVFormatContext* ctx) const noexcept { avformat_close_input(&ctx); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* ctx) const noexcept { avcodec_free_context(&ctx); }
};
struct PacketFreer {
  void operator()(AVPacket* pkt) const noexcept { av_packet_free(&pkt); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct DictionaryFreer {
  void operator()(AVDictionary* dict) const noexcept { av_dict_free(&dict); }
};

// An opened input (avformat_open_input succeeded); closed with avformat_close_input.
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Dictionary = std::unique_ptr<AVDictionary, DictionaryFreer>;

}  // namespace quillon::platform::ape::ffmpeg
