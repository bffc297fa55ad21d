// SPDX-License-Identifier: MIT
#pragma once
// Runs the window messages of the GUI thread (the controls' wave-device notifications) from
// the Qt event loop. While an instance is held, the thread's wake-up hook posts a queued call
// to the GUI thread that dispatches what is queued (platform::PumpMessages), and "let pending
// messages run" processes both our queue and Qt's events. Every widget that hosts a control
// holds the thread's instance, so the hooks live exactly as long as some control does.

#include <QObject>
#include <memory>

namespace quillon::widgets {

class QtMessagePump {
 public:
  // The calling thread's pump, installed on first use. A QCoreApplication must exist.
  // GUI thread.
  static std::shared_ptr<QtMessagePump> Acquire();
  // Removes both hooks; queued calls not yet run are dropped with their target.
  ~QtMessagePump();
  QtMessagePump(const QtMessagePump&) = delete;
  QtMessagePump& operator=(const QtMessagePump&) = delete;

 private:
  struct Link;
  QtMessagePump();

  std::unique_ptr<QObject> target_;
  std::shared_ptr<Link> link_;
};

}  // namespace quillon::widgets
