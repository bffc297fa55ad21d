// SPDX-License-Identifier: MIT
// Preloaded into QuillonPlay by its tests: reads of the file named by QN_EIO_PATH fail with EIO
// once they reach QN_EIO_AFTER bytes into it, as a disc with a bad sector does.

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

namespace {

bool Failing(int fd, off_t from, size_t count) {
  const char* path = getenv("QN_EIO_PATH");
  const char* after = getenv("QN_EIO_AFTER");
  if (path == nullptr || after == nullptr || count == 0) return false;
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return strcmp(target, path) == 0 && from + static_cast<off_t>(count) > atoll(after);
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Exported whatever the build's default visibility, or they would not stand in for the C
// library's.
#define SHIM_EXPORT __attribute__((visibility("default")))

extern "C" {

SHIM_EXPORT ssize_t read(int fd, void* buf, size_t count) {
  static const auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
  if (Failing(fd, lseek(fd, 0, SEEK_CUR), count)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count);
}

SHIM_EXPORT ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static const auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
  if (Failing(fd, offset, count)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count, offset);
}

SHIM_EXPORT ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  static const auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  if (Failing(fd, offset, count)) {
    errno = EIO;
    return -1;
  }
  return real(fd, buf, count, offset);
}

}  // extern "C"
