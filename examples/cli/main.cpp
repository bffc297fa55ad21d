// SPDX-License-Identifier: MIT
// A minimal command-line host: plays one file to its end on an output device and exits
// 0 when it played without an error, 1 when the control reported one, 2 on a usage error.
//
//   quillon-cli-host FILE [DEVICE]      DEVICE: -1 (the default) or a number from the list
//   quillon-cli-host --list-devices

#include <quillon/quillon.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int ListDevices(quillon::cPlayer& player) {
  const int32_t count = player.NumOfAudioDevices(quillon::AUDIOOUT);
  for (int32_t i = 0; i < count; ++i) {
    quillon::AudioDeviceDetails details;
    if (player.GetDetailsDevice(i, quillon::AUDIOOUT, details) == 0)
      std::printf("%d - %s\n", i, details.DeviceName.c_str());
  }
  return 0;
}

int Play(quillon::cPlayer& player, const std::string& file, int32_t device) {
  bool done = false;
  bool failed = false;
  player.SetDonePlayHandler([&] { done = true; });
  // Raised synchronously on this thread, from inside the call or message that failed.
  player.SetErrHandler([&](std::string& where, int32_t& number, std::string& text) {
    std::fprintf(stderr, "error %d in \"%s\": %s\n", number, where.c_str(), text.c_str());
    failed = true;
  });

  const int32_t started = player.PlayStart(file, device);
  if (started != 0) {
    const std::string text = player.ErrorTextOut(started);
    std::fprintf(stderr, "cannot play %s (%d%s%s)\n", file.c_str(), started,
                 text.empty() ? "" : ": ", text.c_str());
    return 1;
  }
  std::printf("%s: %d Hz, %d channels, %d bits, %s\n", file.c_str(), player.Info_Samplerate(),
              player.Info_Channels(), player.Info_BitsPerSample(),
              player.GetSecondsAsTimeString(quillon::nearest(player.Info_Duration())).c_str());

  // The wave device reports back through messages to the player's window: run them until
  // the playback has ended.
  quillon::platform::RunMessageLoop([&] { return done; });
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string first = argc > 1 ? argv[1] : "";
  if (argc < 2 || argc > 3 || (first == "--list-devices" && argc != 2)) {
    std::fprintf(stderr, "usage: %s FILE [DEVICE] | --list-devices\n", argv[0]);
    return 2;
  }
  try {
    quillon::cPlayer player;
    if (player.Init() != 0) return 1;
    const int rc = first == "--list-devices"
                       ? ListDevices(player)
                       : Play(player, first, argc == 3 ? std::atoi(argv[2]) : -1);
    player.DeInit();
    return rc;
  } catch (const quillon::Error& e) {
    std::fprintf(stderr, "error %d: %s\n", e.number(), e.description().c_str());
    return 1;
  }
}
