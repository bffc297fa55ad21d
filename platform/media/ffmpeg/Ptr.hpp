// SPDX-License-Identifier: MIT
#pragma once
// Owning holders for the FFmpeg objects the reader keeps: each frees its object with the
// matching FFmpeg call when it goes out of scope.

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace quillon::platform::ffmpeg {

struct InputCloser {
  void operator()(AVFormatContext* p) const noexcept { avformat_close_input(&p); }
};
struct CodecFreer {
  void operator()(AVCodecContext* p) const noexcept { avcodec_free_context(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* p) const noexcept { av_frame_free(&p); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct SwrFreer {
  void operator()(SwrContext* p) const noexcept { swr_free(&p); }
};

using InputContext = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Resampler = std::unique_ptr<SwrContext, SwrFreer>;

// A channel layout that uninitialises itself.
class ChannelLayout {
 public:
  ChannelLayout() noexcept = default;
  ChannelLayout(const ChannelLayout&) = delete;
  ChannelLayout& operator=(const ChannelLayout&) = delete;
  ~ChannelLayout() { av_channel_layout_uninit(&layout_); }
  AVChannelLayout* get() noexcept { return &layout_; }
  const AVChannelLayout* get() const noexcept { return &layout_; }

 private:
  AVChannelLayout layout_{};
};

}  // namespace quillon::platform::ffmpeg
