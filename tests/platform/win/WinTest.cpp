// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/WinTesting.hpp"
#include <quillon/platform/win/win.hpp>

using namespace quillon::platform;

namespace {

// Exercises windows, message queues, properties, window procedures and hooks, mostly by watching
// what a recording procedure receives. A posted message waits in the queue of the thread that owns
// the window until that thread pumps, and then the procedure appends a Seen to a global list.
// Tests read copies of that list, and loops use its size to decide when to stop. SetUp empties the
// list, and TearDown switches off the failure seams and hooks so that nothing carries over to the
// next test.
struct Seen {
  HWND h;
  UINT m;
  WPARAM w;
  LPARAM l;
  uint64_t thread;
  bool alive;  // IsWindow(h) while the procedure ran
};

// What the recording procedures saw. Procedures are plain function pointers, so the record
// is global; each test starts it empty.
std::mutex seen_mutex;
// Read and changed only with seen_mutex held, in Record, seen_copy and SetUp.
std::vector<Seen> seen;

// Hands out a copy so that callers can look through it, or pump again, without holding the lock
// that Record needs.
std::vector<Seen> seen_copy() {
  std::lock_guard lock(seen_mutex);
  return seen;
}

LRESULT Record(HWND h, UINT m, WPARAM w, LPARAM l) {
  // Filled in before the lock is taken, so no window call is made while seen_mutex is held.
  const Seen s{h, m, w, l, GetCurrentThreadId(), IsWindow(h)};
  std::lock_guard lock(seen_mutex);
  seen.push_back(s);
  // The result shows which procedure answered: message 7 gives 1007, while Other gives -7.
  return static_cast<LRESULT>(m) + 1000;
}

LRESULT Other(HWND, UINT, WPARAM, LPARAM) { return -7; }

class Win : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(seen_mutex);
    seen.clear();
  }
  // A test that stops early can leave a seam armed or a hook installed. The hooks capture the
  // test's locals by reference, so they must not outlive it.
  void TearDown() override {
    FailSetPropForTesting(0);
    FailSetWindowLongPtrForTesting(0);
    SetWakeHook({});
    SetYieldHook({});
  }
};

TEST_F(Win, PostsFromManyThreadsArriveOnTheOwnerThreadEachInOrder) {
  const HWND h = CreateWindow(Record);
  constexpr int kThreads = 4, kEach = 300;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([h, t] {
      // The poster's number travels in wParam and its own running count in lParam, which is what
      // the order check below relies on.
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(PostMessage(h, WM_USER + 1, t, i));
    });
  // The owner blocks in the loop while the posters run: nothing arrives by polling.
  RunMessageLoop([] { return seen_copy().size() == kThreads * kEach; });
  for (auto& p : posters) p.join();

  // A new entry starts at 0 and goes up with each message, so every poster must be seen counting
  // 0, 1, 2 up to 299. How the posters interleave is left open.
  std::map<WPARAM, LPARAM> next;
  for (const Seen& s : seen_copy()) {
    EXPECT_EQ(s.thread, GetCurrentThreadId());
    EXPECT_EQ(s.h, h);
    EXPECT_EQ(s.l, next[s.w]++) << "poster " << s.w << " out of order";
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kEach);
  // The loop stopped at 1200 messages, 4 times 300, and nothing may be left over.
  EXPECT_EQ(PumpMessages(), 0u);
  DestroyWindow(h);
}

TEST_F(Win, RunMessageLoopChecksDoneAfterEachDispatchAndLeavesTheRest) {
  const HWND h = CreateWindow(Record);
  for (int i = 0; i < 4; ++i) PostMessage(h, WM_USER, i, 0);
  // Of the messages 0 to 3, the loop takes 0 and 1 and stops, so 2 and 3 must still be queued.
  RunMessageLoop([] { return seen_copy().size() == 2; });
  EXPECT_EQ(seen_copy().size(), 2u);
  // With no time to wait, this only reports that something is queued.
  EXPECT_TRUE(WaitMessage(std::chrono::milliseconds(0)));
  EXPECT_EQ(PumpMessages(), 2u);
  EXPECT_EQ(seen_copy().back().w, 3u);
  // Already done: returns at once without waiting.
  RunMessageLoop([] { return true; });
  // The queue is empty now, so the wait runs out and answers false.
  EXPECT_FALSE(WaitMessage(std::chrono::milliseconds(20)));
  DestroyWindow(h);
}

TEST_F(Win, WaitMessageWakesWhenAnotherThreadPosts) {
  const HWND h = CreateWindow(Record);
  std::thread poster([h] { PostMessage(h, WM_USER, 1, 2); });
  // The post may land before or during the wait, and both must answer true. The minute is only an
  // upper limit.
  EXPECT_TRUE(WaitMessage(std::chrono::minutes(1)));
  poster.join();
  EXPECT_TRUE(seen_copy().empty()) << "WaitMessage must not dispatch";
  EXPECT_EQ(PumpMessages(), 1u);
  DestroyWindow(h);
}

// On message 1 it posts 3 behind the waiting 2 and pumps from inside the procedure. The nested
// calls carry 2 and 3, so they do not pump again.
LRESULT PumpsInside(HWND h, UINT m, WPARAM w, LPARAM l) {
  Record(h, m, w, l);
  if (w == 1) {
    PostMessage(h, m, 3, 0);
    EXPECT_EQ(PumpMessages(), 2u);  // 2, then 3 posted just now
  }
  return 0;
}

TEST_F(Win, PumpIsReentrantAndKeepsOrder) {
  const HWND h = CreateWindow(PumpsInside);
  PostMessage(h, WM_USER, 1, 0);
  PostMessage(h, WM_USER, 2, 0);
  // A pump counts only what it dispatched itself, here message 1.
  EXPECT_EQ(PumpMessages(), 1u);  // the nested pump took the other two
  std::vector<WPARAM> order;
  for (const Seen& s : seen_copy()) order.push_back(s.w);
  EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3}));
  DestroyWindow(h);
}

TEST_F(Win, PropertiesStoreReadAndRemovePointerSizedValues) {
  const HWND h = CreateWindow();
  // Wider than 32 bits, so a value cut short on the way would be noticed.
  const LONG_PTR big = static_cast<LONG_PTR>(0x7654321012345678LL);
  EXPECT_TRUE(SetProp(h, "b", big));
  EXPECT_TRUE(SetProp(h, "a", -1));
  EXPECT_TRUE(SetProp(h, "a", 5));  // overwrites
  EXPECT_EQ(GetProp(h, "b"), big);
  EXPECT_EQ(GetProp(h, "a"), 5);
  EXPECT_EQ(GetProp(h, "missing"), 0);
  // The list comes back in name order, although b was set first.
  EXPECT_EQ(EnumProps(h), (std::vector<std::pair<std::string, LONG_PTR>>{{"a", 5}, {"b", big}}));
  // Several at once, in the order asked, missing ones 0; a non-window answers false and zeros.
  const std::string_view names[] = {"missing", "b", "a"};
  // Filled with 7 so that a zero afterwards must have been written by the call.
  LONG_PTR values[3] = {7, 7, 7};
  EXPECT_TRUE(GetProps(h, names, values));
  EXPECT_EQ(std::vector<LONG_PTR>(values, values + 3), (std::vector<LONG_PTR>{0, big, 5}));
  std::fill(values, values + 3, 7);
  EXPECT_FALSE(GetProps(12345, names, values));
  EXPECT_EQ(std::vector<LONG_PTR>(values, values + 3), (std::vector<LONG_PTR>{0, 0, 0}));
  EXPECT_EQ(RemoveProp(h, "b"), big);
  EXPECT_EQ(RemoveProp(h, "b"), 0);
  EXPECT_EQ(GetProp(h, "b"), 0);

  // Properties belong to one window.
  const HWND other = CreateWindow();
  EXPECT_EQ(GetProp(other, "a"), 0);

  SetLastError(0);
  EXPECT_FALSE(SetProp(12345, "a", 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(GetProp(12345, "a"), 0);
  EXPECT_TRUE(EnumProps(12345).empty());
  DestroyWindow(h);
  DestroyWindow(other);
}

TEST_F(Win, SetPropSeamFailsExactlyTheNthCallAndChangesNothing) {
  const HWND h = CreateWindow();
  SetProp(h, "x", 1);
  // Counts calls from here: y is the first and succeeds, x is the second and fails, and z goes
  // through because the seam fires once. The failed call leaves x at 1.
  FailSetPropForTesting(2);
  EXPECT_TRUE(SetProp(h, "y", 2));
  EXPECT_FALSE(SetProp(h, "x", 3));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(SetProp(h, "z", 4));
  EXPECT_EQ(EnumProps(h), (std::vector<std::pair<std::string, LONG_PTR>>{{"x", 1}, {"y", 2}, {"z", 4}}));

  // The seam is the calling thread's: another thread's stores are unaffected.
  FailSetPropForTesting(1);
  // Joined before the next line, so the other thread's store is complete and the seam is still
  // armed for this one.
  std::thread([h] { EXPECT_TRUE(SetProp(h, "t", 1)); }).join();
  EXPECT_FALSE(SetProp(h, "t", 2));
  EXPECT_EQ(GetProp(h, "t"), 1);
  DestroyWindow(h);
}

TEST_F(Win, WindowProcedureIsReplacedAndRefusalsChangeNothing) {
  const HWND h = CreateWindow(Record);
  const HWND foreign = CreateWindow(Record);
  // Marks the window as belonging to another process, which the access refusal below depends on.
  SetWindowProcessForTesting(foreign, GetCurrentProcessId() + 1);
  const LONG_PTR other = reinterpret_cast<LONG_PTR>(&Other);
  const LONG_PTR record = reinterpret_cast<LONG_PTR>(&Record);

  EXPECT_EQ(SetWindowLongPtr(h, GWLP_WNDPROC, other), record);
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), other);
  EXPECT_EQ(SendMessage(h, WM_USER, 0, 0), -7);
  // Calls the procedure it is given and not the window's current one, which is Other by now.
  EXPECT_EQ(CallWindowProc(Record, h, 7, 0, 0), 1007);
  EXPECT_EQ(CallWindowProc(nullptr, h, 7, 0, 0), 0);

  // Armed ahead of the whole table, yet it must fire only in the last row. The four earlier
  // refusals are therefore made before the seam counts a call, and the row using the seam has to
  // stay last.
  FailSetWindowLongPtrForTesting(1);
  const struct {
    HWND h;
    int index;
    LONG_PTR value;
    uint32_t error;
  } refusals[] = {
      {h, -16, record, ERROR_INVALID_INDEX},
      {h, GWLP_WNDPROC, 0, ERROR_INVALID_PARAMETER},
      {99, GWLP_WNDPROC, record, ERROR_INVALID_WINDOW_HANDLE},
      {foreign, GWLP_WNDPROC, other, ERROR_ACCESS_DENIED},
      {h, GWLP_WNDPROC, record, ERROR_NOT_ENOUGH_MEMORY},  // the seam
  };
  for (const auto& c : refusals) {
    SetLastError(0);
    EXPECT_EQ(SetWindowLongPtr(c.h, c.index, c.value), 0) << c.error;
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), other);
  EXPECT_EQ(GetWindowLongPtr(foreign, GWLP_WNDPROC), record);
  EXPECT_EQ(SendMessage(99, WM_USER, 0, 0), 0);

  uint32_t pid = 0;
  EXPECT_EQ(GetWindowThreadProcessId(foreign, &pid), GetCurrentThreadId());
  EXPECT_EQ(pid, GetCurrentProcessId() + 1);
  // An unknown window gives thread 0 and also overwrites the process id left by the call before.
  EXPECT_EQ(GetWindowThreadProcessId(99, &pid), 0u);
  EXPECT_EQ(pid, 0u);
  DestroyWindow(h);
  DestroyWindow(foreign);
}

TEST_F(Win, DestroyWindowSendsDestroyToTheCurrentProcedureAndDropsItsMessages) {
  const HWND h = CreateWindow(Other);
  const HWND keep = CreateWindow(Record);
  // The window was created with Other, so a recorded WM_DESTROY proves that the current procedure
  // gets it.
  SetWindowLongPtr(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Record));
  SetProp(h, "p", 1);
  PostMessage(h, WM_USER, 1, 0);
  PostMessage(keep, WM_USER, 2, 0);

  EXPECT_TRUE(DestroyWindow(h));
  auto s = seen_copy();
  // One entry only: the message posted to h was not delivered on the way out. Stopping here also
  // protects the s[0] below.
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].m, WM_DESTROY);
  EXPECT_TRUE(s[0].alive) << "the window is still valid during WM_DESTROY";

  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(GetProp(h, "p"), 0);
  EXPECT_FALSE(DestroyWindow(h));
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(PumpMessages(), 1u);  // only the other window's message is left
  EXPECT_EQ(seen_copy().back().h, keep);
  DestroyWindow(keep);
}

LRESULT DestroysAgain(HWND h, UINT m, WPARAM w, LPARAM l) {
  Record(h, m, w, l);
  if (m == WM_DESTROY) {
    // The window still exists at this point, but a second destroy is refused while the first is
    // under way.
    EXPECT_FALSE(DestroyWindow(h));
  }
  return 0;
}

TEST_F(Win, DestroyInsideDestroySendsOnce) {
  const HWND h = CreateWindow(DestroysAgain);
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_EQ(seen_copy().size(), 1u);
  EXPECT_FALSE(IsWindow(h));
}

TEST_F(Win, WakeHookRunsOnThePostingThreadForEachMessageUntilRemoved) {
  const HWND h = CreateWindow(Record);
  // Guards calls while the hook runs on the poster. After the join no other thread uses it, so the
  // checks read it without the lock.
  std::mutex m;
  std::vector<uint64_t> calls;
  SetWakeHook([&] {
    std::lock_guard lock(m);
    calls.push_back(GetCurrentThreadId());
  });
  uint64_t poster_id = 0;
  std::thread poster([&] {
    poster_id = GetCurrentThreadId();
    for (int i = 0; i < 3; ++i) PostMessage(h, WM_USER, i, 0);
  });
  poster.join();
  EXPECT_EQ(calls, (std::vector<uint64_t>(3, poster_id)));
  EXPECT_NE(poster_id, GetCurrentThreadId());

  SetWakeHook({});
  PostMessage(h, WM_USER, 9, 0);
  EXPECT_EQ(calls.size(), 3u);
  // The three posts from the thread and the one made without a hook: removing the hook stops the
  // wake-up, not the queueing.
  EXPECT_EQ(PumpMessages(), 4u);
  DestroyWindow(h);
}

TEST_F(Win, PostToAWindowWhoseThreadEndedIsRefused) {
  HWND h = 0;
  // The join makes sure that the owning thread has ended before the post.
  std::thread([&h] { h = CreateWindow(Record); }).join();
  SetLastError(0);
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
  // The window outlasts its thread and can still be destroyed from another one.
  EXPECT_TRUE(DestroyWindow(h));
}

TEST_F(Win, YieldPumpsByDefaultOrRunsTheHook) {
  const HWND h = CreateWindow(Record);
  PostMessage(h, WM_USER, 0, 0);
  int hook_calls = 0;
  SetYieldHook([&] { ++hook_calls; });
  // With a hook set the yield runs only the hook, so the message stays queued until the second
  // yield below.
  YieldToMessages();
  EXPECT_EQ(hook_calls, 1);
  EXPECT_TRUE(seen_copy().empty());
  SetYieldHook({});
  YieldToMessages();
  EXPECT_EQ(seen_copy().size(), 1u);
  DestroyWindow(h);
}

TEST_F(Win, LastErrorIsPerThread) {
  SetLastError(42);
  uint32_t there = 1;
  // A new thread starts with error 0, and the 7 it sets must not reach this one. Starting there at
  // 1 shows that the 0 was really read.
  std::thread([&there] { there = GetLastError(); SetLastError(7); }).join();
  EXPECT_EQ(there, 0u);
  EXPECT_EQ(GetLastError(), 42u);
}

}  // namespace
