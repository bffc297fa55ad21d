// SPDX-License-Identifier: MIT
#pragma once
// Where a test program reaches into the window runtime: the failure paths of SetProp and
// SetWindowLongPtr, and the process a window belongs to. The runtime only consults what a
// test-only library installs; a program that installs nothing takes none of these paths.

#include <atomic>
#include <cstdint>

#include <quillon/platform/win/win.hpp>

namespace quillon::platform::detail {

struct WinSeams {
  bool (*failSetProp)();  // true: this SetProp fails with ERROR_NOT_ENOUGH_MEMORY
  bool (*failSetWindowLongPtr)();  // the same for SetWindowLongPtr
  uint32_t (*processOf)(HWND h, uint32_t pid);  // the process h is to appear in
};

// Null unless a test installed its seams.
extern std::atomic<const WinSeams*> winSeams;

}  // namespace quillon::platform::detail
