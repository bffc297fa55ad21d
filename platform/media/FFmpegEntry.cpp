// The entry point of libQuillonFFmpeg.so: the factories of the FFmpeg-backed layers.

#include "platform/acm/CodecConverter.hpp"
#include "platform/ape/ApeImpl.hpp"
#include "platform/media/FFmpegModule.hpp"
#include "platform/media/FFmpegSyncReader.hpp"

namespace {

std::unique_ptr<quillon::platform::acm::Converter> create_codec_converter(const quillon::platform::WAVEFORMATEX& src) {
  return quillon::platform::acm::CodecConverter::Create(src);
}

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

extern "C" __attribute__((visibility("default"))) const quillon::platform::FFmpegEntry* quillon_ffmpeg_entry() {
  return &kEntry;
}
