// SPDX-License-Identifier: MIT
#include "widgets/QtMessagePump.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <mutex>

#include <quillon/platform/win/win.hpp>

namespace quillon::widgets {

// Shared with the wake-up hook, which runs on whichever thread posts a message and may still
// be running after the pump is gone.
struct QtMessagePump::Link : std::enable_shared_from_this<Link> {
  std::mutex mutex;
  QObject* target = nullptr;  // guarded by mutex; null once the pump is gone
  // A drain is queued and has not started yet: one queued call serves any number of posts.
  std::atomic<bool> pending{false};

  void Wake() {
    if (pending.exchange(true)) return;
    std::lock_guard lock(mutex);
    if (!target) return;
    QMetaObject::invokeMethod(
        target,
        [self = shared_from_this()] {
          // Cleared first: a message posted from here on queues the next drain.
          self->pending.store(false);
          platform::PumpMessages();
        },
        Qt::QueuedConnection);
  }
};

namespace {
thread_local std::weak_ptr<QtMessagePump> tPump;
}

std::shared_ptr<QtMessagePump> QtMessagePump::Acquire() {
  if (auto pump = tPump.lock()) return pump;
  std::shared_ptr<QtMessagePump> pump(new QtMessagePump);
  tPump = pump;
  return pump;
}

QtMessagePump::QtMessagePump() : target_(std::make_unique<QObject>()), link_(std::make_shared<Link>()) {
  link_->target = target_.get();
  platform::SetWakeHook([link = link_] { link->Wake(); });
  platform::SetYieldHook([] {
    platform::PumpMessages();
    QCoreApplication::processEvents();
  });
  // Messages queued before the hook existed.
  link_->Wake();
}

QtMessagePump::~QtMessagePump() {
  platform::SetWakeHook({});
  platform::SetYieldHook({});
  std::lock_guard lock(link_->mutex);
  link_->target = nullptr;
}

}  // namespace quillon::widgets
