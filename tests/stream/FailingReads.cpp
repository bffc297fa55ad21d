// SPDX-License-Identifier: MIT
#include "tests/stream/FailingReads.hpp"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

namespace {

std::atomic<bool> armed{false};
std::atomic<dev_t> victim_dev{0};
std::atomic<ino_t> victim_ino{0};
std::atomic<int> victim_error{EIO};
std::atomic<int> failed{0};

bool IsVictim(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_dev == victim_dev.load() && st.st_ino == victim_ino.load();
}

}  // namespace

// Takes the place of the C library's read() in this executable and every library it loads
// (visible although the build hides symbols by default).
extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t count) {
  if (armed.load() && IsVictim(fd)) {
    failed.fetch_add(1);
    errno = victim_error.load();
    return -1;
  }
  return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, count));
}

namespace quillon::test {

FailingReads::FailingReads(const std::string& path, int error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("FailingReads: no file " + path);
  victim_dev.store(st.st_dev);
  victim_ino.store(st.st_ino);
  victim_error.store(error);
  failed.store(0);
  armed.store(true);
}

FailingReads::~FailingReads() { armed.store(false); }

int FailingReads::Failed() { return failed.load(); }

}  // namespace quillon::test
