// SPDX-License-Identifier: MIT
#pragma once
// A file whose reads fail while the test says so, as on a disk that has gone bad: the test
// executable that links FailingReads.cpp takes over read() for the whole process, and while a
// FailingReads object is alive every read() of the named file, through any descriptor and by
// any library of the process, fails with the given error. Everything else reads as usual.
// The executable must export read() (FailingReads.cmake) so that libraries loaded at run time
// reach it too.

#include <cerrno>
#include <string>

namespace quillon::test {

class FailingReads {
 public:
  // The file must exist; only one object may be alive at a time.
  explicit FailingReads(const std::string& path, int error = EIO);
  ~FailingReads();
  FailingReads(const FailingReads&) = delete;
  FailingReads& operator=(const FailingReads&) = delete;
  // Reads failed so far.
  static int Failed();
};

}  // namespace quillon::test
