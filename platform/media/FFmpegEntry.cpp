// SPDX-License-Identifier: MIT
// The entry point of libQuillonFFmpeg.so: the factories of the FFmpeg-backed layers.

#include "platform/acm/CodecConverter.hpp"
#include "platform/ape/ApeImpl.hpp"
#include "platform/media/FFmpegModule.hpp"
#include "platform/media/FFmpegSyncReader.hpp"
#include "platform/media/ffmpeg/Quiet.hpp"

namespace {

using quillon::platform::MMRESULT;
using quillon::platform::ffmpeg::QuietScope;

// The codec converter with FFmpeg's messages kept off the host's streams while it works.
class QuietConverter final : public quillon::platform::acm::Converter {
 public:
  explicit QuietConverter(std::unique_ptr<quillon::platform::acm::Converter> real) noexcept : real_(std::move(real)) {}
  // Members are destroyed after the destructor's body, when `quiet` would already be gone, so the
  // converter is released by hand while messages are still held back.
  ~QuietConverter() override {
    const QuietScope quiet;
    real_.reset();
  }
  MMRESULT Size(uint32_t input, uint32_t& output, bool from_destination) override {
    const QuietScope quiet;
    return real_->Size(input, output, from_destination);
  }
  MMRESULT Convert(const uint8_t* src, uint32_t src_len, uint32_t& src_used, uint8_t* dst, uint32_t dst_len,
                   uint32_t& dst_used, uint32_t flags) override {
    const QuietScope quiet;
    return real_->Convert(src, src_len, src_used, dst, dst_len, dst_used, flags);
  }

 private:
  // Not null while the object is in use: create_codec_converter wraps only a converter that was
  // made, and the methods call through it unchecked.
  std::unique_ptr<quillon::platform::acm::Converter> real_;
};

// Creation runs under its own quiet scope, since the wrapper that silences later calls does not
// exist yet.
std::unique_ptr<quillon::platform::acm::Converter> create_codec_converter(const quillon::platform::WAVEFORMATEX& src) {
  const QuietScope quiet;
  auto real = quillon::platform::acm::CodecConverter::Create(src);
  if (!real) return nullptr;
  return std::make_unique<QuietConverter>(std::move(real));
}

// The values are matched to FFmpegEntry's fields by position, so their order must follow the
// struct. The loader compares the first two with its own build before it uses a factory.
constexpr quillon::platform::FFmpegEntry kEntry{
    quillon::platform::kFFmpegEntryVersion,
    sizeof(quillon::platform::FFmpegEntry),
    &quillon::platform::CreateFFmpegSyncReader,
    &create_codec_converter,
    &quillon::platform::ape_impl::Create,
    &quillon::platform::ape_impl::GetInfo,
    &quillon::platform::ape_impl::GetData,
    &quillon::platform::ape_impl::Seek,
    &quillon::platform::ape_impl::Destroy,
};

}  // namespace

// C linkage keeps the name unmangled, so that dlsym finds it by the plain string, and default
// visibility exports it even when the build hides symbols.
extern "C" __attribute__((visibility("default"))) const quillon::platform::FFmpegEntry* quillon_ffmpeg_entry() {
  return &kEntry;
}
