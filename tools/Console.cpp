// SPDX-License-Identifier: MIT
#include "tools/Console.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace quillonplay {

namespace {

// The terminal's settings before the keys were read. Kept outside any object because the
// crash handler, which may run at any time, puts them back.
struct termios g_saved;
std::atomic<bool> g_raw{false};

void RestoreTerminal() noexcept {
  if (g_raw.exchange(false)) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
}

void RawTerminal() noexcept {
  struct termios t = g_saved;
  t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &t) == 0) g_raw = true;
}

// Only from the foreground: a background process that sets the terminal is stopped for it.
bool InForeground() { return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp(); }

extern "C" void OnCrash(int sig) {
  RestoreTerminal();  // tcsetattr is async-signal-safe
  ::raise(sig);       // the handler was reset: the default action follows
}

sigset_t ConsoleSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) sigaddset(&set, s);
  return set;
}

}  // namespace

void BlockConsoleSignals() {
  const sigset_t set = ConsoleSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction crash {};
  crash.sa_handler = OnCrash;
  crash.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
  sigemptyset(&crash.sa_mask);
  for (const int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(s, &crash, nullptr);
  std::atexit([] { RestoreTerminal(); });
}

Console::Console(pf::HWND window, bool keys, bool ticks) : window_(window), keys_(keys), ticks_(ticks) {}

Console::~Console() { Stop(); }

void Console::Start() {
  if (keys_ && ::tcgetattr(STDIN_FILENO, &g_saved) != 0) keys_ = false;
  if (keys_ && InForeground()) RawTerminal();
  if ((keys_ || ticks_) && ::pipe(wake_) == 0) reader_ = std::thread([this] { KeyLoop(); });
  signals_ = std::thread([this] { SignalLoop(); });
}

void Console::Stop() {
  if (stopping_.exchange(true)) return;
  if (reader_.joinable()) {
    (void)!::write(wake_[1], "x", 1);
    reader_.join();
  }
  if (signals_.joinable()) {
    pthread_kill(signals_.native_handle(), SIGCONT);
    signals_.join();
  }
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  RestoreTerminal();
}

void Console::KeyLoop() {
  pthread_setname_np(pthread_self(), "qp-keys");
  // Bytes of an escape sequence read so far (arrows come as ESC [ A..D or ESC O A..D).
  unsigned char seq[3];
  size_t have = 0;
  bool readKeys = keys_;
  const auto post = [this](Key k) { pf::PostMessage(window_, kMsgKey, static_cast<pf::WPARAM>(k), 0); };
  auto nextTick = std::chrono::steady_clock::now();
  for (;;) {
    struct pollfd fds[2] = {{wake_[0], POLLIN, 0}, {readKeys ? STDIN_FILENO : -1, POLLIN, 0}};
    int timeout = -1;
    if (ticks_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    // A lone ESC is a key of its own once nothing follows it for a moment.
    if (have > 0 && (timeout < 0 || timeout > 50)) timeout = 50;
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (ticks_ && std::chrono::steady_clock::now() >= nextTick) {
      pf::PostMessage(window_, kMsgTick, 0, 0);
      nextTick = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    }
    if (n == 0) {
      have = 0;  // an unfinished sequence is dropped
      continue;
    }
    if ((fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[1].revents & POLLIN) == 0) {
      readKeys = false;  // the terminal went away: no more keys
      continue;
    }
    if ((fds[1].revents & POLLIN) == 0) continue;
    unsigned char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got <= 0) {
      if (got == 0 || (errno != EINTR && errno != EAGAIN)) readKeys = false;
      continue;
    }
    if (have == 0 && c == 0x1B) {
      seq[have++] = c;
      continue;
    }
    if (have > 0) {
      seq[have++] = c;
      if (have == 2 && c != '[' && c != 'O') have = 0;
      if (have < 3) continue;
      have = 0;
      switch (seq[2]) {
        case 'A': post(Key::Forward30); break;
        case 'B': post(Key::Back30); break;
        case 'C': post(Key::Forward5); break;
        case 'D': post(Key::Back5); break;
        default: break;
      }
      continue;
    }
    switch (c) {
      case ' ': post(Key::Pause); break;
      case 'n': case 'N': case '\n': case '\r': post(Key::Next); break;
      case 'q': case 'Q': post(Key::Quit); break;
      case '+': post(Key::VolumeUp); break;
      case '-': post(Key::VolumeDown); break;
      case 'm': case 'M': post(Key::Mute); break;
      default: break;
    }
  }
}

void Console::SignalLoop() {
  pthread_setname_np(pthread_self(), "qp-signals");
  const sigset_t set = ConsoleSignals();
  bool interrupted = false;
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    if (stopping_) return;
    switch (sig) {
      case SIGTSTP: {
        // Stop as the shell expects, with the terminal as it was; continue where it left off.
        const bool raw = g_raw;
        RestoreTerminal();
        if (raw || ticks_) (void)!::write(STDERR_FILENO, "\r\033[K", 4);
        ::kill(::getpid(), SIGSTOP);
        break;
      }
      case SIGCONT:
        if (keys_ && !g_raw && InForeground()) RawTerminal();
        if (ticks_) pf::PostMessage(window_, kMsgTick, 0, 0);
        break;
      default:
        // A second request while the first is still being served ends the program at once.
        if (interrupted) {
          RestoreTerminal();
          ::_exit(130);
        }
        interrupted = true;
        pf::PostMessage(window_, kMsgInterrupt, static_cast<pf::WPARAM>(sig), 0);
    }
  }
}

}  // namespace quillonplay
