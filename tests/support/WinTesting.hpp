// SPDX-License-Identifier: MIT
#pragma once
// The window runtime's test seams, for test programs only: they live in qn_win_testing, which
// the shipped libraries never link.

#include <cstdint>

#include <quillon/platform/win/win.hpp>

namespace quillon::platform {

// Makes h appear to belong to process pid.
void SetWindowProcessForTesting(HWND h, uint32_t pid);
// Failure paths: the nth next SetProp (or SetWindowLongPtr) call of the calling thread that
// would otherwise succeed fails instead, changing nothing (1 = the next one); 0 cancels. Only
// that one call fails.
void FailSetPropForTesting(unsigned nth);
void FailSetWindowLongPtrForTesting(unsigned nth);

}  // namespace quillon::platform
