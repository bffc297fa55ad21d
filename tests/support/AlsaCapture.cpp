// SPDX-License-Identifier: MIT
#include "tests/support/AlsaCapture.hpp"
#include "tests/support/TestPaths.hpp"

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quillon::testsupport {
namespace {

// ALSA configuration strings are double-quoted; the scratch paths we make never need escapes.
std::string Quoted(const std::string& s) {
  if (s.find_first_of("\"\\\n") != std::string::npos)
    throw std::runtime_error("AlsaCapture: unusable path " + s);
  return "\"" + s + "\"";
}

}  // namespace

AlsaCapture::AlsaCapture(Faults faults, const std::string& moreConfig) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-alsa-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("AlsaCapture: no scratch folder");
  dir_ = pattern;
  path_ = dir_ + "/capture.raw";
  config_ = dir_ + "/asound.conf";

  std::string slave = "{ type null }";
  std::string text;
  // Any fault needs our test PCM, which can never pause, in place of null.
  if (faults.failAfterFrames != kNever || faults.underrunAtFrames != kNever || !faults.canPause ||
      faults.paced || faults.openDelayMs != 0) {
    text += "pcm_type.qnfail { lib " + Quoted(testpaths::Library("libqn_failpcm.so")) +
            " open \"_snd_pcm_qnfail_open\" }\n";
    slave = "{ type qnfail";
    if (faults.failAfterFrames != kNever) slave += " frames " + std::to_string(faults.failAfterFrames);
    if (faults.underrunAtFrames != kNever) slave += " xrun " + std::to_string(faults.underrunAtFrames);
    if (faults.underrunForever) slave += " xrun_repeat 1";
    if (faults.paced) slave += " paced 1";
    if (faults.openDelayMs != 0) slave += " open_delay " + std::to_string(faults.openDelayMs);
    slave += " }";
  }
  text += "pcm.!default {\n  type file\n  slave.pcm " + slave + "\n  file " + Quoted(path_) +
          "\n  format \"raw\"\n  truncate true\n}\n" + moreConfig;
  {
    std::ofstream out(config_);
    out << text;
    if (!out) throw std::runtime_error("AlsaCapture: cannot write " + config_);
  }

  if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
    hadPrevious_ = true;
    previous_ = old;
  }
  // Ours alone: the tests then depend on nothing of the machine's sound set-up (no sound
  // server is contacted, no card is opened).
  setenv("ALSA_CONFIG_PATH", config_.c_str(), 1);
  snd_config_update_free_global();
}

AlsaCapture::~AlsaCapture() {
  if (hadPrevious_)
    setenv("ALSA_CONFIG_PATH", previous_.c_str(), 1);
  else
    unsetenv("ALSA_CONFIG_PATH");
  snd_config_update_free_global();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<uint8_t> AlsaCapture::Bytes() const {
  std::ifstream in(path_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quillon::testsupport
