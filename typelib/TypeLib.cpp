// SPDX-License-Identifier: MIT
// Compile-time checks of the published types: hosts and the dispatch tables rely on these widths.

#include <quillon/typelib/TypeLib.hpp>

#include <type_traits>

namespace quillon {
namespace {

template <typename E>
constexpr bool Is32Bit = sizeof(E) == 4 && std::is_same_v<std::underlying_type_t<E>, int32_t>;

static_assert(Is32Bit<InOut> && Is32Bit<MPEGMode> && Is32Bit<VBRMode> && Is32Bit<OGG_MODE> &&
              Is32Bit<eRecordTo> && Is32Bit<eTagsMode> && Is32Bit<EMsgResponse> &&
              Is32Bit<AudioGraphStyle> && Is32Bit<BorderStyle>);

static_assert(std::is_same_v<decltype(AudioDeviceDetails::DeviceChannels), int16_t> &&
              std::is_same_v<decltype(AudioDeviceDetails::DeviceFormat), int32_t>);
static_assert(std::is_same_v<decltype(WAV_Properties::nChannels), int16_t> &&
              std::is_same_v<decltype(WAV_Properties::nBitsPerSample), int16_t>);

}  // namespace
}  // namespace quillon
