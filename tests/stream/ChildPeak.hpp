// SPDX-License-Identifier: MIT
#pragma once
// Runs a piece of a test in a child process and measures how far the child's peak resident
// memory rose while it ran, so that a test can show that hostile input is refused without
// memory sized by it (an allocation that is only reserved, never touched, does not count; the
// converter zeroes what it allocates). Where no sanitizer reserves address space, the child's
// address space is capped, so that the fault shows as a measurement rather than a machine
// driven into swap.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

namespace quillon::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
inline constexpr bool kSanitized =
    __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer);
#else
inline constexpr bool kSanitized = false;
#endif

// A bound on a child's peak memory: `kib`, or twice that under a sanitizer, whose shadow memory
// and redzones grow with every allocation. Hostile headers asked for gigabytes before they were
// refused, so either bound still tells them apart.
inline constexpr int64_t PeakBoundKiB(int64_t kib) { return kSanitized ? 2 * kib : kib; }

struct ChildRun {
  bool finished = false;        // the child ran to its end
  std::string answer;           // what the body returned
  int64_t peak_growth_kib = -1; // rise of its peak resident memory while the body ran
};

// The peak resident memory of this process so far, KiB.
inline int64_t PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

inline ChildRun RunInChild(const std::function<std::string()>& body) {
  ChildRun run;
  int fds[2];
  if (::pipe(fds) != 0) return run;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    if (!kSanitized) {
      const rlimit cap{rlim_t{4} << 30, rlim_t{4} << 30};
      ::setrlimit(RLIMIT_AS, &cap);
    }
    // Resets the peak to the memory in use now.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const int64_t before = PeakResidentKiB();
    std::string answer;
    try {
      answer = body();
    } catch (...) {
      answer = "exception";
    }
    const std::string report = std::to_string(PeakResidentKiB() - before) + "\n" + answer;
    size_t done = 0;
    while (done < report.size()) {
      const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  const size_t eol = report.find('\n');
  run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0 && eol != std::string::npos;
  if (run.finished) {
    run.peak_growth_kib = std::stoll(report.substr(0, eol));
    run.answer = report.substr(eol + 1);
  }
  return run;
}

}  // namespace quillon::test
