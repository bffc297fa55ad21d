// SPDX-License-Identifier: MIT
// How far the samples a host draws lie ahead of what is heard. Plays a file whose every frame
// carries its own index on ALSA's default device (run it through a sound server: see
// lead_of_audio_data.sh), and every 20 ms reads the frame being heard (PositionHeard) and the
// index of the first frame at AudioDataOut (the buffer refilled last) and at AudioDataHeard.
// Prints, per format, the median and 95th percentile of each lead in milliseconds.
//
// Usage: HeardLead [seconds]     (default 6)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Format {
  const char* name;
  uint16_t channels;
  uint32_t rate;
};

// 16-bit frames whose first two channels hold the frame index (low and high 16 bits; a mono
// file holds the low bits only).
void WriteIndexed(const std::string& path, const Format& f, double seconds) {
  const auto frames = static_cast<uint32_t>(seconds * f.rate);
  const uint16_t align = static_cast<uint16_t>(f.channels * 2);
  std::vector<uint8_t> v;
  auto put16 = [&](uint32_t x) {
    v.push_back(static_cast<uint8_t>(x));
    v.push_back(static_cast<uint8_t>(x >> 8));
  };
  auto put32 = [&](uint32_t x) {
    put16(x & 0xFFFF);
    put16(x >> 16);
  };
  auto id = [&](const char* s) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(s[i]));
  };
  id("RIFF");
  put32(36 + frames * align);
  id("WAVE");
  id("fmt ");
  put32(16);
  put16(1);
  put16(f.channels);
  put32(f.rate);
  put32(f.rate * align);
  put16(align);
  put16(16);
  id("data");
  put32(frames * align);
  for (uint32_t i = 0; i < frames; ++i) {
    put16(i & 0xFFFF);
    if (f.channels > 1) put16(i >> 16);
    for (uint16_t c = 2; c < f.channels; ++c) put16(0);
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
}

int64_t IndexAt(std::intptr_t address, const Format& f) {
  const auto* b = reinterpret_cast<const uint8_t*>(address);
  int64_t i = b[0] | b[1] << 8;
  if (f.channels > 1) i |= int64_t{b[2] | b[3] << 8} << 16;
  return i;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
  const Format formats[] = {{"48 kHz stereo", 2, 48000}, {"44.1 kHz stereo", 2, 44100}, {"8 kHz mono", 1, 8000}};
  const std::string path = "/tmp/quillon-heard-lead-" + std::to_string(::getpid()) + ".wav";
  int failures = 0;
  for (const Format& f : formats) {
    WriteIndexed(path, f, seconds);
    quillon::cPlayer player;
    bool done = false;
    player.SetDonePlayHandler([&] { done = true; });
    player.SetErrHandler([&](std::string& where, int32_t& n, std::string& text) {
      std::fprintf(stderr, "Err %s %d %s\n", where.c_str(), n, text.c_str());
    });
    if (player.Init() != 0 || player.PlayStart(path) != 0) {
      std::fprintf(stderr, "%s: the playback did not start\n", f.name);
      ++failures;
      continue;
    }
    std::vector<double> outLead, heardLead;
    Clock::time_point next = Clock::now() + 300ms;  // past the start
    while (!done) {
      quillon::platform::WaitMessage(5ms);
      quillon::platform::PumpMessages();
      if (Clock::now() < next || done) continue;
      next = std::max(next + 20ms, Clock::now());
      const double heard = player.PositionHeard() * f.rate;
      // The last half second is left out: the ring empties there and its lead with it.
      if (heard <= 0 || heard > (seconds - 0.5) * f.rate) continue;
      outLead.push_back((static_cast<double>(IndexAt(player.AudioDataOut(), f)) - heard) * 1000.0 / f.rate);
      heardLead.push_back((static_cast<double>(IndexAt(player.AudioDataHeard(), f)) - heard) * 1000.0 / f.rate);
    }
    player.DeInit();
    std::printf("%-16s %4zu samples  AudioDataOut leads by median %7.1f ms (95th %7.1f)   "
                "AudioDataHeard by median %5.1f ms (95th %5.1f)\n",
                f.name, outLead.size(), Percentile(outLead, 0.5), Percentile(outLead, 0.95),
                Percentile(heardLead, 0.5), Percentile(heardLead, 0.95));
  }
  std::remove(path.c_str());
  return failures == 0 ? 0 : 1;
}
