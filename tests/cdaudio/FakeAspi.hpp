// SPDX-License-Identifier: MIT
#pragma once
// The script of the fake ASPI layer (libqn_fakeaspi.so, built from FakeAspi.cpp): what it
// answers, and what it was asked. A test reaches it through the library's FakeAspiScript
// export, on the handle cdASPI loaded.

#include <array>
#include <cstdint>
#include <map>
#include <thread>
#include <vector>

namespace quillon::fakeaspi {

struct Device {
  uint8_t ha, target, lun, type;
};

struct Script {
  uint32_t supportInfo = 0x0100;
  std::vector<Device> devices;
  std::map<uint8_t, uint8_t> targets;  // byte 3 of HA_Unique per adapter (0 when not given)
  // Commands answered SS_PENDING at first and completed later from another thread.
  int pending = 0;
  uint8_t execStatus = 1;         // the status of commands other than INQUIRY and READ TOC
  std::vector<uint8_t> tocAnswer;  // the READ TOC data, cut to the buffer

  // What was asked.
  std::vector<std::array<uint8_t, 3>> typeQueries;  // adapter, target, LUN
  std::vector<std::vector<uint8_t>> cdbs;
  std::vector<uint8_t> flags;
  std::vector<std::thread> completers;

  // Waits for every late completion; call before the script is replaced or released.
  void Join() {
    for (std::thread& t : completers) t.join();
    completers.clear();
  }
};

}  // namespace quillon::fakeaspi
