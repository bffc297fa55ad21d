// SPDX-License-Identifier: MIT
#pragma once
// The fuzz targets' checks: one that fails names its place and aborts, which libFuzzer reports
// as a crash together with the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace fuzz {

[[noreturn]] inline void Fail(const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed\n", file, line);
  std::abort();
}

}  // namespace fuzz

#define Check(ok) ((ok) ? void() : ::fuzz::Fail(__FILE__, __LINE__))
#define FailHere() ::fuzz::Fail(__FILE__, __LINE__)
