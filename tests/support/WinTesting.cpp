// SPDX-License-Identifier: MIT
#include "tests/support/WinTesting.hpp"

#include <map>
#include <mutex>

#include "platform/win/WinSeams.hpp"

namespace quillon::platform {
namespace {

// Per thread, as the seams promise: another thread's calls never take a failure meant here.
thread_local unsigned failSetProp = 0;
thread_local unsigned failSetWindowLongPtr = 0;

// Guards pids, which every thread shares, unlike the per-thread counters above.
std::mutex pidMutex;
std::map<HWND, uint32_t> pids;

// Counts down and fires once: armed with 3, it answers false, false, true, then stays at 0, which
// is the disarmed state and is never decremented.
bool Fires(unsigned& counter) { return counter != 0 && --counter == 0; }

constexpr detail::WinSeams kSeams{
    [] { return Fires(failSetProp); },
    [] { return Fires(failSetWindowLongPtr); },
    [](HWND h, uint32_t pid) {
      std::lock_guard lock(pidMutex);
      const auto it = pids.find(h);
      // A window with no override keeps the pid passed in.
      return it == pids.end() ? pid : it->second;
    },
};

// Repeating this is harmless: it stores the same pointer to a constant table each time.
void Install() { detail::winSeams.store(&kSeams, std::memory_order_release); }

}  // namespace

void SetWindowProcessForTesting(HWND h, uint32_t pid) {
  Install();
  std::lock_guard lock(pidMutex);
  // Replaces an earlier override for h; entries are never erased.
  pids[h] = pid;
}

void FailSetPropForTesting(unsigned nth) {
  Install();
  failSetProp = nth;
}

void FailSetWindowLongPtrForTesting(unsigned nth) {
  Install();
  failSetWindowLongPtr = nth;
}

}  // namespace quillon::platform
