// SPDX-License-Identifier: MIT
// The device lists of the real backend and their capability records.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <quillon/platform/wave/wave.hpp>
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

// Sets an environment variable for the life of the object (unset when `value` is null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    Set(name, value);
  }
  ~ScopedEnv() { Set(name_, previous_ ? previous_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  const char* name_;
  std::optional<std::string> previous_;
};

// A sound server's PCM is listed, second, where ALSA defines it and the server's socket is in
// the runtime folder; it is probed for formats only when they are asked for.
TEST(DeviceList, SoundServerIsListedWhereItsPluginAndSocketAre) {
  struct Case {
    const char* name;
    bool defined, socket;
  };
  const Case cases[] = {{"running", true, true}, {"no_socket", true, false}, {"no_plugin", false, true}};
  const std::string runtime = (std::filesystem::temp_directory_path() /
                              ("quillon-runtime-" + std::to_string(getpid()))).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(runtime);
    std::filesystem::create_directories(runtime + "/pulse");
    if (c.socket) std::ofstream(runtime + "/pulse/native") << "";
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.c_str()), server("PULSE_SERVER", nullptr),
        path("PULSE_RUNTIME_PATH", nullptr), remote("PIPEWIRE_REMOTE", nullptr),
        pwdir("PIPEWIRE_RUNTIME_DIR", nullptr);
    AlsaCapture cap({}, c.defined ? "pcm.pulse { type null }\n" : "");
    const UINT n = waveOutGetNumDevs();
    WAVEOUTCAPS second{};
    ASSERT_EQ(waveOutGetDevCapsA(1, &second, sizeof second), MMSYSERR_NOERROR);
    if (c.defined && c.socket) {
      EXPECT_STREQ(second.szPname, "PulseAudio");
      EXPECT_EQ(second.dwFormats, kAllStandardFormats);
    } else {
      EXPECT_STRNE(second.szPname, "PulseAudio");
    }
    WAVEOUTCAPS last{};
    ASSERT_EQ(waveOutGetDevCapsA(n - 1, &last, sizeof last), MMSYSERR_NOERROR);
    EXPECT_STREQ(last.szPname, "Null output");
  }
  std::filesystem::remove_all(runtime);
}

}  // namespace
}  // namespace quillon::platform
