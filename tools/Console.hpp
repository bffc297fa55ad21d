// SPDX-License-Identifier: MIT
#pragma once
// QuillonPlay's terminal: keys read without echo while playing, a clock that asks for the
// progress line to be redrawn, and signals turned into window messages, so that everything
// the player is asked to do happens on the UI thread. The terminal's own settings come back on
// every way out: a normal exit, Ctrl-C, a stop (Ctrl-Z, given back on continue), a
// termination or a crash.

#include <atomic>
#include <thread>

#include <quillon/platform/win/win.hpp>

namespace quillonplay {

namespace pf = quillon::platform;

// Messages posted to the host's window. kMsgKey carries a Key in wParam.
inline constexpr pf::UINT kMsgKey = pf::WM_USER + 1;
inline constexpr pf::UINT kMsgTick = pf::WM_USER + 2;
inline constexpr pf::UINT kMsgInterrupt = pf::WM_USER + 3;

enum class Key : pf::WPARAM { Pause = 1, Back5, Forward5, Back30, Forward30, Next, Quit, VolumeUp, VolumeDown, Mute };

// Blocks SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP and SIGCONT in the calling thread (and every
// thread it starts from then on, the wave devices' feeders included). Call first in main.
void BlockConsoleSignals();

class Console {
 public:
  // Posts to `window`. With `keys`, standard input (a terminal) is read in non-canonical mode
  // without echo from Start on; with `ticks`, kMsgTick is posted four times a second.
  Console(pf::HWND window, bool keys, bool ticks);
  ~Console();  // Stop
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void Start();
  // Ends the threads and gives the terminal its settings back. Idempotent.
  void Stop();

 private:
  void KeyLoop();
  void SignalLoop();

  pf::HWND window_;
  bool keys_, ticks_;
  int wake_[2] = {-1, -1};
  std::thread reader_, signals_;
  std::atomic<bool> stopping_{false};
};

}  // namespace quillonplay
