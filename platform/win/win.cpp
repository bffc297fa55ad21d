// SPDX-License-Identifier: MIT
#include <quillon/platform/win/win.hpp>
#include "platform/win/WinSeams.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillon::platform {

namespace detail {
constinit std::atomic<const WinSeams*> winSeams{nullptr};
}  // namespace detail
using detail::WinSeams;
using detail::winSeams;

namespace {

struct Message {
  HWND h;
  UINT m;
  WPARAM w;
  LPARAM l;
};

// One thread's posted messages. Guarded by the registry's mutex; the condition variable wakes
// the owner thread's WaitMessage and RunMessageLoop.
struct ThreadQueue {
  std::deque<Message> messages;
  std::condition_variable arrived;
  unsigned waiting = 0;  // owner threads blocked on `arrived`: only they need a notify
  bool notified = false; // ... and one has been sent since they blocked: more would be wasted
  std::shared_ptr<const std::function<void()>> wake;

  ThreadQueue() = default;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
};

struct Window {
  WNDPROC proc;
  std::map<std::string, LONG_PTR, std::less<>> props;  // looked up by string_view too
  uint64_t thread;
  uint32_t pid;
  bool destroying = false;
};

// The library's one global. A single mutex guards windows and queues alike, so no lock order
// exists to get wrong; it is never held while a procedure or hook runs.
struct Registry {
  std::mutex mutex;
  std::unordered_map<HWND, Window> windows;
  std::unordered_map<uint64_t, std::shared_ptr<ThreadQueue>> queues;
  HWND next = 0x10000;  // small integers are never windows, which makes stray values obvious
};

Registry& registry() {
  static Registry r;
  return r;
}

// See PropsVersion. Changed under the registry's mutex, read without it.
std::atomic<uint64_t> props_version{1};

std::atomic<uint64_t> next_thread_id{1};

// Per-thread state. Thread ids are a counter rather than the kernel's, so an id is never
// reused by a later thread that could then inherit a dead thread's windows.
struct ThreadState {
  uint64_t id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<ThreadQueue> queue;  // registered on first use
  std::function<void()> yield;
  uint32_t last_error = 0;

  ThreadState() = default;
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
  ~ThreadState() {
    if (!queue) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.queues.erase(id);
  }
};

thread_local ThreadState tls;

// The calling thread's queue, registered on first use. Caller holds the registry mutex.
ThreadQueue& own_queue(Registry& r) {
  if (!tls.queue) {
    tls.queue = std::make_shared<ThreadQueue>();
    r.queues.emplace(tls.id, tls.queue);
  }
  return *tls.queue;
}

// A test's seam, when one is installed and this call is the one it fails.
bool seam_fires(bool (*const WinSeams::*seam)()) {
  const WinSeams* s = winSeams.load(std::memory_order_acquire);
  return s && (s->*seam)();
}

// The process window h belongs to, as a test's seam may have it appear.
uint32_t process_of(HWND h, const Window& w) {
  const WinSeams* s = winSeams.load(std::memory_order_acquire);
  return s ? s->processOf(h, w.pid) : w.pid;
}

Window* find(Registry& r, HWND h) {
  auto it = r.windows.find(h);
  return it == r.windows.end() ? nullptr : &it->second;
}

uint32_t this_process() { return static_cast<uint32_t>(::getpid()); }

// Wakes the owner thread of q if it waits for messages and has not been woken since it began.
// Caller holds the registry's mutex. Answers the queue to notify, after the lock is released,
// through notify_sleeper.
std::shared_ptr<ThreadQueue> sleeper_to_wake(const std::shared_ptr<ThreadQueue>& q) {
  if (q->waiting == 0 || q->notified) return nullptr;
  q->notified = true;
  return q;
}

void notify_sleeper(const std::shared_ptr<ThreadQueue>& q) {
  if (q) q->arrived.notify_all();
}

// Takes the oldest message of the calling thread and the procedure to run it with; proc is
// null when its window is gone. Caller holds the lock and has checked the queue is not empty.
std::pair<Message, WNDPROC> take(Registry& r, ThreadQueue& q) {
  const Message msg = q.messages.front();
  q.messages.pop_front();
  const Window* w = find(r, msg.h);
  return {msg, w ? w->proc : nullptr};
}

using Clock = std::chrono::steady_clock;

// Blocks the owner thread until a message is queued or `timeout` passes (none: no limit).
// Answers whether a message is queued. Posters notify a thread asleep here once per sleep.
// Caller holds `lock`.
bool sleep_for_message(ThreadQueue& q, std::unique_lock<std::mutex>& lock,
                       std::optional<std::chrono::milliseconds> timeout) {
  const auto woken = [&q] { return !q.messages.empty(); };
  ++q.waiting;
  if (timeout)
    q.arrived.wait_for(lock, *timeout, woken);
  else
    q.arrived.wait(lock, woken);
  --q.waiting;
  q.notified = false;
  return !q.messages.empty();
}

}  // namespace

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

HWND CreateWindow(WNDPROC proc) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  own_queue(r);
  const HWND h = r.next++;
  r.windows.emplace(h, Window{proc ? proc : DefWindowProc, {}, tls.id, this_process()});
  return h;
}

bool DestroyWindow(HWND h) {
  Registry& r = registry();
  WNDPROC proc;
  {
    std::lock_guard lock(r.mutex);
    Window* w = find(r, h);
    if (!w || w->destroying) {
      tls.last_error = ERROR_INVALID_WINDOW_HANDLE;
      return false;
    }
    w->destroying = true;
    proc = w->proc;
  }
  proc(h, WM_DESTROY, 0, 0);
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(h);
  if (it == r.windows.end()) return true;
  const uint64_t owner = it->second.thread;
  r.windows.erase(it);
  props_version.fetch_add(1);  // its properties are gone
  if (auto q = r.queues.find(owner); q != r.queues.end()) {
    auto& msgs = q->second->messages;
    msgs.erase(std::remove_if(msgs.begin(), msgs.end(), [h](const Message& m) { return m.h == h; }),
               msgs.end());
  }
  return true;
}

bool IsWindow(HWND h) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return find(r, h) != nullptr;
}

LONG_PTR SetWindowLongPtr(HWND h, int index, LONG_PTR value) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Window* w = find(r, h);
  if (!w) {
    tls.last_error = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  if (index != GWLP_WNDPROC) {
    tls.last_error = ERROR_INVALID_INDEX;
    return 0;
  }
  if (value == 0) {
    tls.last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (process_of(h, *w) != this_process()) {
    tls.last_error = ERROR_ACCESS_DENIED;
    return 0;
  }
  if (seam_fires(&WinSeams::failSetWindowLongPtr)) {
    tls.last_error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  const WNDPROC old = w->proc;
  w->proc = reinterpret_cast<WNDPROC>(value);
  return reinterpret_cast<LONG_PTR>(old);
}

LONG_PTR GetWindowLongPtr(HWND h, int index) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const Window* w = find(r, h);
  if (!w) {
    tls.last_error = ERROR_INVALID_WINDOW_HANDLE;
    return 0;
  }
  if (index != GWLP_WNDPROC) {
    tls.last_error = ERROR_INVALID_INDEX;
    return 0;
  }
  return reinterpret_cast<LONG_PTR>(w->proc);
}

LRESULT CallWindowProc(WNDPROC proc, HWND h, UINT m, WPARAM w, LPARAM l) {
  return proc ? proc(h, m, w, l) : 0;
}

LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) {
  WNDPROC proc;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const Window* win = find(r, h);
    if (!win) {
      tls.last_error = ERROR_INVALID_WINDOW_HANDLE;
      return 0;
    }
    proc = win->proc;
  }
  return proc(h, m, w, l);
}

bool SetProp(HWND h, const std::string& name, LONG_PTR value) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Window* w = find(r, h);
  if (!w) {
    tls.last_error = ERROR_INVALID_WINDOW_HANDLE;
    return false;
  }
  if (seam_fires(&WinSeams::failSetProp)) {
    tls.last_error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  w->props[name] = value;
  props_version.fetch_add(1);
  return true;
}

LONG_PTR GetProp(HWND h, const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const Window* w = find(r, h);
  if (!w) return 0;
  auto it = w->props.find(name);
  return it == w->props.end() ? 0 : it->second;
}

bool GetProps(HWND h, std::span<const std::string_view> names, LONG_PTR* values) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const Window* w = find(r, h);
  for (size_t i = 0; i < names.size(); ++i) {
    if (!w) {
      values[i] = 0;
      continue;
    }
    auto it = w->props.find(names[i]);
    values[i] = it == w->props.end() ? 0 : it->second;
  }
  return w != nullptr;
}

LONG_PTR RemoveProp(HWND h, const std::string& name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  Window* w = find(r, h);
  if (!w) return 0;
  auto node = w->props.extract(name);
  if (!node) return 0;
  props_version.fetch_add(1);
  return node.mapped();
}

uint64_t PropsVersion() { return props_version.load(); }

std::vector<std::pair<std::string, LONG_PTR>> EnumProps(HWND h) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const Window* w = find(r, h);
  if (!w) return {};
  return {w->props.begin(), w->props.end()};
}

uint64_t GetWindowThreadProcessId(HWND h, uint32_t* pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  const Window* w = find(r, h);
  if (pid) *pid = w ? process_of(h, *w) : 0;
  return w ? w->thread : 0;
}

uint32_t GetCurrentProcessId() { return this_process(); }

uint64_t GetCurrentThreadId() { return tls.id; }

bool PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) {
  std::shared_ptr<const std::function<void()>> wake;
  std::shared_ptr<ThreadQueue> sleeper;  // the queue to notify, when its owner is blocked
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const Window* win = find(r, h);
    if (!win) {
      tls.last_error = ERROR_INVALID_WINDOW_HANDLE;
      return false;
    }
    auto q = r.queues.find(win->thread);
    if (q == r.queues.end()) {
      tls.last_error = ERROR_INVALID_THREAD_ID;
      return false;
    }
    q->second->messages.push_back({h, m, w, l});
    sleeper = sleeper_to_wake(q->second);
    wake = q->second->wake;
  }
  // Outside the lock, so that the woken thread does not block at once on the mutex; a
  // receiver that is awake will find the message without being told.
  notify_sleeper(sleeper);
  // Outside the lock: the hook typically hands a task to another event loop.
  if (wake) (*wake)();
  return true;
}

size_t PumpMessages() {
  Registry& r = registry();
  size_t dispatched = 0;
  for (;;) {
    std::pair<Message, WNDPROC> next;
    {
      std::lock_guard lock(r.mutex);
      ThreadQueue& q = own_queue(r);
      if (q.messages.empty()) return dispatched;
      next = take(r, q);
    }
    if (!next.second) continue;
    const Message& msg = next.first;
    next.second(msg.h, msg.m, msg.w, msg.l);
    ++dispatched;
  }
}

bool WaitMessage(std::chrono::milliseconds timeout) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  ThreadQueue& q = own_queue(r);
  return !q.messages.empty() || sleep_for_message(q, lock, timeout);
}

void RunMessageLoop(const std::function<bool()>& done) {
  Registry& r = registry();
  while (!done()) {
    std::pair<Message, WNDPROC> next;
    {
      std::unique_lock lock(r.mutex);
      ThreadQueue& q = own_queue(r);
      if (q.messages.empty()) sleep_for_message(q, lock, std::nullopt);
      next = take(r, q);
    }
    if (next.second) {
      const Message& msg = next.first;
      next.second(msg.h, msg.m, msg.w, msg.l);
    }
  }
}

void SetWakeHook(std::function<void()> hook) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  own_queue(r).wake = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

void SetYieldHook(std::function<void()> hook) { tls.yield = std::move(hook); }

void YieldToMessages() {
  if (!tls.yield) {
    PumpMessages();
    return;
  }
  // A copy, so that a hook may replace itself while it runs.
  const std::function<void()> hook = tls.yield;
  hook();
}

uint32_t GetLastError() { return tls.last_error; }

void SetLastError(uint32_t code) { tls.last_error = code; }

}  // namespace quillon::platform
