// The device lists of the real backend and their capability records.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/wave/wave.hpp"
#include "tests/support/AlsaCapture.hpp"

namespace quillon::platform {
namespace {

using testsupport::AlsaCapture;

constexpr uint32_t kAllStandardFormats = 0x000FFFFF;

template <typename Caps>
void ExpectReadableName(const Caps& caps) {
  const void* end = std::memchr(caps.szPname, '\0', sizeof caps.szPname);
  ASSERT_NE(end, nullptr) << "name not terminated within 32 bytes";
  EXPECT_GT(std::strlen(caps.szPname), 0u);
  EXPECT_LE(std::strlen(caps.szPname), 31u);
}

TEST(DeviceList, OutputsStartWithTheDefaultAndEndWithNullOutput) {
  AlsaCapture cap;  // a known default PCM, whatever the machine has
  const UINT n = waveOutGetNumDevs();
  ASSERT_GE(n, 2u);
  for (UINT i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    WAVEOUTCAPS caps;
    std::memset(&caps, 0x5C, sizeof caps);
    ASSERT_EQ(waveOutGetDevCapsA(i, &caps, sizeof caps), MMSYSERR_NOERROR);
    ExpectReadableName(caps);
    EXPECT_GE(caps.wChannels, 1u);
  }
  WAVEOUTCAPS first{}, mapper{}, last{};
  ASSERT_EQ(waveOutGetDevCapsA(0, &first, sizeof first), MMSYSERR_NOERROR);
  EXPECT_STREQ(first.szPname, "Default output");
  // The capture's default (file over null) takes every format: the probe must find them all.
  EXPECT_EQ(first.dwFormats, kAllStandardFormats);
  EXPECT_EQ(first.wChannels, 2u);
  ASSERT_EQ(waveOutGetDevCapsA(WAVE_MAPPER, &mapper, sizeof mapper), MMSYSERR_NOERROR);
  EXPECT_EQ(std::memcmp(&mapper, &first, sizeof first), 0);

  ASSERT_EQ(waveOutGetDevCapsA(n - 1, &last, sizeof last), MMSYSERR_NOERROR);
  EXPECT_STREQ(last.szPname, "Null output");
  EXPECT_EQ(last.dwFormats, kAllStandardFormats);
  EXPECT_EQ(last.wChannels, 2u);
}

TEST(DeviceList, IdEqualToTheCountIsRefusedWithTheRecordUntouched) {
  AlsaCapture cap;
  WAVEOUTCAPS out, outBefore;
  std::memset(&out, 0x5C, sizeof out);
  outBefore = out;
  EXPECT_EQ(waveOutGetDevCapsA(waveOutGetNumDevs(), &out, sizeof out), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(std::memcmp(&out, &outBefore, sizeof out), 0);
  WAVEINCAPS in, inBefore;
  std::memset(&in, 0x5C, sizeof in);
  inBefore = in;
  EXPECT_EQ(waveInGetDevCapsA(waveInGetNumDevs(), &in, sizeof in), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(std::memcmp(&in, &inBefore, sizeof in), 0);
  EXPECT_EQ(waveOutGetDevCapsA(0, nullptr, sizeof out), MMSYSERR_INVALPARAM);
}

TEST(DeviceList, InputCapsFillOnlyTheSizeAskedFor) {
  AlsaCapture cap;  // its default PCM also captures
  ASSERT_GE(waveInGetNumDevs(), 1u);
  // Read without the trailing reserved field, as the player does: 46 of 48 bytes.
  unsigned char raw[sizeof(WAVEINCAPS)];
  std::memset(raw, 0x5C, sizeof raw);
  ASSERT_EQ(waveInGetDevCapsA(0, reinterpret_cast<WAVEINCAPS*>(raw), 46), MMSYSERR_NOERROR);
  EXPECT_EQ(raw[46], 0x5C);
  EXPECT_EQ(raw[47], 0x5C);
  WAVEINCAPS caps{};
  std::memcpy(&caps, raw, 46);
  ExpectReadableName(caps);
  EXPECT_STREQ(caps.szPname, "Default input");
  EXPECT_EQ(caps.dwFormats, kAllStandardFormats);
}

}  // namespace
}  // namespace quillon::platform
