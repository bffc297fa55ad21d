// SPDX-License-Identifier: MIT
#pragma once
// The synchronous media reader over FFmpeg: any file libavformat opens; each stream is an
// output. Audio outputs are decoded with libavcodec and converted with libswresample to the
// selected PCM format (16-bit by default); other outputs hand out their packets as stored.
// Times are 100 ns units from the start of the file. Only local regular files are opened: a
// name is never read as an address, and what a file opens in turn (a playlist's entries) must
// be a local file too.
//
// Attributes: "Duration", the length of the sound it decodes to (an MP3's encoder delay and
// padding left out, a Windows Media file's and any other's but an MP4's measured at its end, an MP4's
// as its edit list states, with the padding after it cut); "Bitrate", the rate the sound
// stream states, else its average; the text tags (of MPEG files through TagLib), with
// "WM/AlbumArtist" before "Author" so that a reader letting the later artist win names the
// performer.

#include <deque>
#include <memory>
#include <vector>

#include "platform/media/IWMSyncReader.hpp"
#include "platform/media/ffmpeg/Ptr.hpp"

namespace quillon::platform {

class FFmpegSyncReader final : public IWMSyncReader {
 public:
  FFmpegSyncReader();
  ~FFmpegSyncReader() override;
  FFmpegSyncReader(const FFmpegSyncReader&) = delete;
  FFmpegSyncReader& operator=(const FFmpegSyncReader&) = delete;

  HRESULT Open(const std::string& path) override;
  HRESULT Close() override;
  HRESULT GetOutputCount(uint32_t& outputs) override;
  HRESULT GetOutputFormatCount(uint32_t output, uint32_t& formats) override;
  HRESULT GetOutputFormat(uint32_t output, uint32_t format,
                          std::unique_ptr<IWMOutputMediaProps>& props) override;
  HRESULT SetOutputProps(uint32_t output, const IWMOutputMediaProps& props) override;
  HRESULT SetRangeByFrame(uint16_t streamNum, uint64_t frame, int64_t count) override;
  HRESULT SetRange(uint64_t start, int64_t duration) override;
  HRESULT GetNextSample(uint16_t streamNum, std::unique_ptr<INSSBuffer>& sample,
                        uint64_t& sampleTime, uint64_t& sampleDuration, uint32_t& flags,
                        uint32_t& outputNum, uint16_t* streamNumOut) override;
  HRESULT QueryInterface(const GUID& iid, std::unique_ptr<IWMHeaderInfo3>& header) override;

 private:
  struct Output;
  struct Pending {
    std::vector<uint8_t> bytes;
    int64_t time;
    int64_t duration;
    uint32_t flags;
    uint32_t output;
    ffmpeg::Frame frame;  // read ahead: a decoded frame still to be converted
  };

  HRESULT NextSample(Pending& out);
  bool Decoded(Output& o, const AVFrame& frame, Pending& out);
  bool Flushed(Output& o, Pending& out);
  bool Finish(Output& o, std::vector<uint8_t> bytes, int64_t time, Pending& out);
  bool Convert(Output& o, const AVFrame* frame, std::vector<uint8_t>& bytes);
  int64_t ItunesSoundLength() const;
  void TrimMp3Duration(const std::string& path);
  void MeasureDuration();
  void MeasureEnd();
  void MeasureEndApart(const std::string& path);
  void AlignToSound();
  void ReadAttributes(const std::string& path);
  int64_t RelativeTime(int64_t ts, AVRational tb) const noexcept;

  ffmpeg::InputContext input_;
  ffmpeg::Packet packet_;
  ffmpeg::Frame frame_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::deque<Pending> queued_;  // samples read ahead at the open
  std::vector<IWMHeaderInfo3::Attribute> attributes_;
  uint64_t duration_ = 0;  // 100 ns
  uint32_t bitrate_ = 0;
  int sound_ = -1;           // stream of the first audio output that decodes; -1: none
  int64_t startOffset_ = 0;  // the container's start time, 100 ns
  bool demuxEnded_ = false;
  int draining_ = -1;       // output whose decoder is giving frames
  size_t flushNext_ = 0;    // next output to drain after the end of the file
  int64_t rangeEnd_ = -1;   // 100 ns; -1: to the end
  int64_t soundEnd_ = -1;   // 100 ns; the stated end of the sound (an MP4's edit list); -1: none
  bool rangeDone_ = false;
  bool atStart_ = false;    // nothing read since the open
  bool holdFrames_ = false; // reading ahead: decoded frames are queued unconverted
  bool measuring_ = false;  // a reader made to measure another's end: it measures nothing itself
};

// WMCreateSyncReader's work inside the FFmpeg module: S_OK with a new reader, E_FAIL when the
// FFmpeg libraries found at run time are not those built against, E_OUTOFMEMORY. Any thread.
HRESULT CreateFFmpegSyncReader(std::unique_ptr<IWMSyncReader>& reader);

}  // namespace quillon::platform
