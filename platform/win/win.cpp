#include "platform/win/win.hpp"

#include <sys/eventfd.h>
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

namespace {

struct Message {
  HWND h;
  UINT m;
  WPARAM w;
  LPARAM l;
};

// A descriptor wait that a looping thread has taken over (WatchWhileLooping).
struct Watch {
  std::vector<pollfd> fds;
  WatchFn fn;
  void* ctx;
  uint64_t id;  // tells a watch apart from one that replaced it while the owner polled
};

// One thread's posted messages. Guarded by the registry's mutex; the condition variable, or
// the eventfd while the owner polls its watches too, wakes the owner thread's WaitMessage and
// RunMessageLoop.
struct ThreadQueue {
  std::deque<Message> messages;
  std::condition_variable arrived;
  unsigned waiting = 0;  // owner threads blocked on `arrived`: only they need a notify
  bool notified = false; // ... and one has been sent since they blocked: more would be wasted
  std::shared_ptr<const std::function<void()>> wake;
  // Calls put off by DeferWhileDispatching, each once, and how many messages were taken since
  // the oldest of them was put off.
  std::vector<std::pair<void (*)(void*), void*>> deferred;
  unsigned deferred_age = 0;
  void* running_deferred = nullptr;  // ctx of the put-off call or watch running now, unlocked
  std::vector<Watch> watches;
  bool watches_changed = false;  // since the owner began to wait: it must wait anew
  unsigned looping = 0;          // RunMessageLoop calls under way on the owner thread
  bool polling = false;          // the owner waits in poll(): wake it through `event`
  int event = -1;                // eventfd, made when the owner first polls
  // The owner's poll set (the eventfd, then each watch's descriptors) and where each watch's
  // descriptors start in it: kept between sleeps, so none allocates.
  std::vector<pollfd> poll_fds;
  std::vector<std::pair<uint64_t, size_t>> polled;

  ThreadQueue() = default;
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;
  ~ThreadQueue() {
    if (event >= 0) ::close(event);
  }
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
  std::condition_variable deferred_ended;  // a put-off call has returned (for CancelDeferred)
  HWND next = 0x10000;  // small integers are never windows, which makes stray values obvious
};

Registry& registry() {
  static Registry r;
  return r;
}

// See PropsVersion. Changed under the registry's mutex, read without it.
std::atomic<uint64_t> props_version{1};

std::atomic<uint64_t> next_thread_id{1};
uint64_t next_watch_id = 1;  // under the registry's mutex

// Per-thread state. Thread ids are a counter rather than the kernel's, so an id is never
// reused by a later thread that could then inherit a dead thread's windows.
struct ThreadState {
  uint64_t id = next_thread_id.fetch_add(1, std::memory_order_relaxed);
  std::shared_ptr<ThreadQueue> queue;  // registered on first use
  std::function<void()> yield;
  uint32_t last_error = 0;
  unsigned fail_set_prop = 0;
  unsigned fail_set_wndproc = 0;
  unsigned dispatching = 0;  // PumpMessages and RunMessageLoop calls under way on this thread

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

// Counts down a failure seam; true when this call is the one to fail.
bool seam_fires(unsigned& counter) { return counter != 0 && --counter == 0; }

Window* find(Registry& r, HWND h) {
  auto it = r.windows.find(h);
  return it == r.windows.end() ? nullptr : &it->second;
}

uint32_t this_process() { return static_cast<uint32_t>(::getpid()); }

// Runs call() for ctx with the lock released (it may post messages and call the runtime),
// marked as running for CancelDeferred. The caller holds `lock` on entry and on return.
template <typename Call>
void run_unlocked(Registry& r, ThreadQueue& q, std::unique_lock<std::mutex>& lock, void* ctx,
                  Call&& call) {
  q.running_deferred = ctx;
  lock.unlock();
  struct Relock {
    Registry& r;
    ThreadQueue& q;
    std::unique_lock<std::mutex>& lock;
    ~Relock() {
      lock.lock();
      q.running_deferred = nullptr;
      r.deferred_ended.notify_all();
    }
  } relock{r, q, lock};
  call();
}

// Runs the calls put off on this queue, oldest first, each with the lock released. The caller
// holds `lock` on entry and on return. Calls put off while these run wait for the next
// occasion, so none can keep this going.
void run_deferred(Registry& r, ThreadQueue& q, std::unique_lock<std::mutex>& lock) {
  if (q.deferred.empty()) return;
  q.deferred_age = 0;
  for (size_t n = q.deferred.size(); n > 0 && !q.deferred.empty(); --n) {
    const auto call = q.deferred.front();
    q.deferred.erase(q.deferred.begin());
    run_unlocked(r, q, lock, call.second, [call] { call.first(call.second); });
  }
}

// Runs the watches taken off the queue, in order, each with the lock released.
void run_watches(Registry& r, ThreadQueue& q, std::unique_lock<std::mutex>& lock,
                 std::vector<Watch>& ran) {
  for (Watch& w : ran)
    run_unlocked(r, q, lock, w.ctx, [&w] { w.fn(w.ctx, std::span<pollfd>(w.fds)); });
}

// Wakes the owner thread of q if it waits for messages and has not been woken since it began.
// Caller holds the registry's mutex. Answers the queue to notify, after the lock is released,
// through notify_sleeper.
std::shared_ptr<ThreadQueue> sleeper_to_wake(const std::shared_ptr<ThreadQueue>& q) {
  if (q->waiting == 0 || q->notified) return nullptr;
  q->notified = true;
  return q;
}

// `polling` is read under the lock by the caller and passed here: the eventfd stays open for
// the life of the queue, which the shared pointer keeps.
void notify_sleeper(const std::shared_ptr<ThreadQueue>& q, bool polling) {
  if (!q) return;
  if (polling) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(q->event, &one, sizeof one);
  } else {
    q->arrived.notify_all();
  }
}

// A deferred call waits while messages it will likely be joined by are still queued: it runs
// once the queue has been dispatched, or after this many messages whatever the queue holds.
constexpr unsigned kDeferredMaxAge = 8;

// Takes the oldest message of the calling thread and the procedure to run it with; proc is
// null when its window is gone. Caller holds `lock` and has checked the queue is not empty.
// Calls put off on the queue run here when their time has come (see above).
std::pair<Message, WNDPROC> take(Registry& r, ThreadQueue& q, std::unique_lock<std::mutex>& lock) {
  const Message msg = q.messages.front();
  q.messages.pop_front();
  if (!q.deferred.empty() && ++q.deferred_age >= kDeferredMaxAge) run_deferred(r, q, lock);
  const Window* w = find(r, msg.h);
  return {msg, w ? w->proc : nullptr};
}

using Clock = std::chrono::steady_clock;

// Waits in poll() for a message (the eventfd) and for the thread's watches until `deadline`
// (none: no limit), then runs the watches whose descriptors reported an event. Answers whether
// any ran. Caller holds `lock`.
bool poll_for_message(Registry& r, ThreadQueue& q, std::unique_lock<std::mutex>& lock,
                      std::optional<Clock::time_point> deadline) {
  // Only this thread uses these, also while the lock is released.
  std::vector<pollfd>& fds = q.poll_fds;
  std::vector<std::pair<uint64_t, size_t>>& polled = q.polled;
  fds.assign(1, {q.event, POLLIN, 0});
  polled.clear();
  for (const Watch& w : q.watches) {
    polled.emplace_back(w.id, fds.size());
    fds.insert(fds.end(), w.fds.begin(), w.fds.end());
  }
  int timeout_ms = -1;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
  }
  ++q.waiting;
  q.polling = true;
  lock.unlock();
  int n;
  do {
    n = ::poll(fds.data(), fds.size(), timeout_ms);
  } while (n < 0 && errno == EINTR && timeout_ms < 0);
  if (n > 0 && (fds[0].revents & POLLIN)) {
    uint64_t count;
    [[maybe_unused]] const ssize_t got = ::read(q.event, &count, sizeof count);
  }
  lock.lock();
  --q.waiting;
  q.polling = false;
  q.notified = false;
  if (n <= 0) return false;
  // The watches that fired and are still the ones polled (not replaced or dropped meanwhile)
  // come off the queue with their revents, and run.
  std::vector<Watch> ran;
  for (const auto& [polledId, first] : polled) {
    const auto id = polledId;  // a lambda cannot capture a structured binding (C++20 before clang 16)
    auto it = std::find_if(q.watches.begin(), q.watches.end(), [id](const Watch& w) { return w.id == id; });
    if (it == q.watches.end()) continue;
    const auto begin = fds.begin() + static_cast<std::ptrdiff_t>(first);
    const auto end = begin + static_cast<std::ptrdiff_t>(it->fds.size());
    if (std::none_of(begin, end, [](const pollfd& p) { return p.revents != 0; })) continue;
    std::copy(begin, end, it->fds.begin());
    ran.push_back(std::move(*it));
    q.watches.erase(it);
  }
  run_watches(r, q, lock, ran);
  return !ran.empty();
}

// Runs what is put off, then blocks the owner thread until a message is queued, `timeout`
// passes (none: no limit) or a watch has run. Answers whether a message is queued. Posters
// notify a thread asleep here once per sleep. Caller holds `lock`.
bool sleep_for_message(Registry& r, ThreadQueue& q, std::unique_lock<std::mutex>& lock,
                       std::optional<std::chrono::milliseconds> timeout) {
  run_deferred(r, q, lock);  // nothing is put off while this thread sleeps
  std::optional<Clock::time_point> deadline;
  if (timeout) deadline = Clock::now() + *timeout;
  const auto woken = [&q] { return !q.messages.empty() || q.watches_changed; };
  while (q.messages.empty()) {
    q.watches_changed = false;
    if (!q.watches.empty()) {  // the queue has its eventfd: the watch made it
      if (poll_for_message(r, q, lock, deadline)) break;
    } else {
      ++q.waiting;
      if (deadline)
        q.arrived.wait_until(lock, *deadline, woken);
      else
        q.arrived.wait(lock, woken);
      --q.waiting;
      q.notified = false;
    }
    if (deadline && Clock::now() >= *deadline) break;
  }
  return !q.messages.empty();
}

// Marks the calling thread as dispatching for the life of a pump; the outermost one runs what
// is still put off when it ends, however it ends.
class Dispatching {
 public:
  Dispatching() { ++tls.dispatching; }
  ~Dispatching() {
    if (--tls.dispatching != 0) return;
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    run_deferred(r, own_queue(r), lock);
  }
  Dispatching(const Dispatching&) = delete;
  Dispatching& operator=(const Dispatching&) = delete;
};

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
  if (w->pid != this_process()) {
    tls.last_error = ERROR_ACCESS_DENIED;
    return 0;
  }
  if (seam_fires(tls.fail_set_wndproc)) {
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
  if (seam_fires(tls.fail_set_prop)) {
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
  if (pid) *pid = w ? w->pid : 0;
  return w ? w->thread : 0;
}

uint32_t GetCurrentProcessId() { return this_process(); }

uint64_t GetCurrentThreadId() { return tls.id; }

void SetWindowProcessForTesting(HWND h, uint32_t pid) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (Window* w = find(r, h)) w->pid = pid;
}

void FailSetPropForTesting(unsigned nth) { tls.fail_set_prop = nth; }

void FailSetWindowLongPtrForTesting(unsigned nth) { tls.fail_set_wndproc = nth; }

bool PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) {
  std::shared_ptr<const std::function<void()>> wake;
  std::shared_ptr<ThreadQueue> sleeper;  // the queue to notify, when its owner is blocked
  bool polling = false;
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
    polling = q->second->polling;
    wake = q->second->wake;
  }
  // Outside the lock, so that the woken thread does not block at once on the mutex; a
  // receiver that is awake will find the message without being told.
  notify_sleeper(sleeper, polling);
  // Outside the lock: the hook typically hands a task to another event loop.
  if (wake) (*wake)();
  return true;
}

size_t PumpMessages() {
  Registry& r = registry();
  const Dispatching dispatching;
  size_t dispatched = 0;
  for (;;) {
    std::pair<Message, WNDPROC> next;
    {
      std::unique_lock lock(r.mutex);
      ThreadQueue& q = own_queue(r);
      // What the calls put off post waits for the next pump: one pump never runs on with
      // messages that keep coming, so the host's own events get their turn.
      if (q.messages.empty()) {
        run_deferred(r, q, lock);
        return dispatched;
      }
      next = take(r, q, lock);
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
  return sleep_for_message(r, own_queue(r), lock, timeout);
}

namespace {

// Marks the calling thread as inside RunMessageLoop, where it may take over descriptor waits;
// when the outermost loop ends, the watches still set run with no events, so that whoever set
// them waits for their descriptors again.
class Looping {
 public:
  Looping() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++own_queue(r).looping;
  }
  ~Looping() {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    ThreadQueue& q = own_queue(r);
    if (--q.looping != 0) return;
    std::vector<Watch> left = std::move(q.watches);
    q.watches.clear();
    for (Watch& w : left)
      for (pollfd& p : w.fds) p.revents = 0;
    run_watches(r, q, lock, left);
  }
  Looping(const Looping&) = delete;
  Looping& operator=(const Looping&) = delete;
};

}  // namespace

void RunMessageLoop(const std::function<bool()>& done) {
  Registry& r = registry();
  const Dispatching dispatching;
  const Looping looping;
  while (!done()) {
    std::pair<Message, WNDPROC> next;
    {
      std::unique_lock lock(r.mutex);
      ThreadQueue& q = own_queue(r);
      // A watch that ran may have changed what done() answers: look again.
      if (q.messages.empty() && !sleep_for_message(r, q, lock, std::nullopt)) continue;
      next = take(r, q, lock);
    }
    if (next.second) {
      const Message& msg = next.first;
      next.second(msg.h, msg.m, msg.w, msg.l);
    }
  }
}

bool DeferWhileDispatching(void (*fn)(void*), void* ctx) {
  if (tls.dispatching == 0) return false;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  ThreadQueue& q = own_queue(r);
  for (const auto& entry : q.deferred)
    if (entry.first == fn && entry.second == ctx) return true;
  q.deferred.emplace_back(fn, ctx);
  return true;
}

bool WatchWhileLooping(HWND h, std::span<const pollfd> fds, WatchFn fn, void* ctx) {
  std::shared_ptr<ThreadQueue> sleeper;
  bool polling = false;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const Window* win = find(r, h);
    if (!win) return false;
    auto it = r.queues.find(win->thread);
    if (it == r.queues.end() || it->second->looping == 0) return false;
    ThreadQueue& q = *it->second;
    if (q.event < 0) q.event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (q.event < 0) return false;  // the owner could not wait for the descriptors
    std::erase_if(q.watches, [ctx](const Watch& w) { return w.ctx == ctx; });
    q.watches.push_back({std::vector<pollfd>(fds.begin(), fds.end()), fn, ctx, next_watch_id++});
    for (pollfd& p : q.watches.back().fds) p.revents = 0;
    // An owner asleep already waits for other descriptors, or none: it must wait anew.
    q.watches_changed = true;
    sleeper = sleeper_to_wake(it->second);
    polling = q.polling;
  }
  notify_sleeper(sleeper, polling);
  return true;
}

void CancelDeferred(void* ctx) {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  for (auto& [id, q] : r.queues) {
    std::erase_if(q->deferred, [ctx](const auto& entry) { return entry.second == ctx; });
    std::erase_if(q->watches, [ctx](const Watch& w) { return w.ctx == ctx; });
  }
  // One running on another thread is waited for; one running on this thread is the caller.
  const ThreadQueue* own = tls.queue.get();
  r.deferred_ended.wait(lock, [&] {
    return std::none_of(r.queues.begin(), r.queues.end(), [&](const auto& entry) {
      return entry.second.get() != own && entry.second->running_deferred == ctx;
    });
  });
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
