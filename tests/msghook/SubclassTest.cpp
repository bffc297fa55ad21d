// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "msghook/GSubclass.hpp"
#include "msghook/MSubclass.hpp"
#include <quillon/platform/Error.hpp>
#include "tests/support/WinTesting.hpp"

using namespace quillon;
using namespace quillon::platform;

namespace {

constexpr UINT kDone = 957, kClose = 956, kData = 960;
constexpr LRESULT kOldResult = 555;

// Everything the window's own procedure and the clients did, in order. Procedures are plain
// function pointers, so the record is global; the fixture resets it.
std::vector<std::string> trace;
std::function<void(UINT)> old_proc_action;  // optional extra work of the window's procedure

LRESULT OldProc(HWND, UINT m, WPARAM, LPARAM) {
  trace.push_back("old");
  if (old_proc_action) old_proc_action(m);
  return kOldResult;
}

class Client : public ISubclass {
 public:
  Client(std::string name, EMsgResponse response, LRESULT result = 0)
      : name_(std::move(name)), response_(response), result_(result) {}

  EMsgResponse MsgResponse() const override {
    ++asked;
    return response_;
  }
  void MsgResponse(EMsgResponse value) override { response_ = value; }
  LRESULT WindowProc(HWND, UINT, WPARAM, LPARAM) override {
    trace.push_back(name_);
    current = MSubclass::CurrentMessage();
    if (on_message) on_message();
    return result_;
  }

  mutable int asked = 0;
  UINT current = 0;
  std::function<void()> on_message;

 private:
  std::string name_;
  EMsgResponse response_;
  LRESULT result_;
};

// A window's procedure and properties: what a failed or undone operation must leave intact.
struct WindowState {
  LONG_PTR proc;
  std::vector<std::pair<std::string, LONG_PTR>> props;
  bool operator==(const WindowState&) const = default;
};

WindowState state_of(HWND h) { return {GetWindowLongPtr(h, GWLP_WNDPROC), EnumProps(h)}; }

const LONG_PTR kOldProc = reinterpret_cast<LONG_PTR>(&OldProc);
const LONG_PTR kHook = reinterpret_cast<LONG_PTR>(&MSubclass::HookWindowProc);

class Subclass : public ::testing::Test {
 protected:
  void SetUp() override {
    trace.clear();
    old_proc_action = nullptr;
    h = CreateWindow(OldProc);
  }
  void TearDown() override {
    FailSetPropForTesting(0);
    FailSetWindowLongPtrForTesting(0);
    old_proc_action = nullptr;
    DestroyWindow(h);
  }
  LRESULT Send(UINT m) {
    trace.clear();
    return SendMessage(h, m, 1, 2);
  }

  HWND h = 0;
};

void ExpectError(const std::function<void()>& call, int32_t number, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no error, expected " << number;
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), number);
    EXPECT_EQ(e.description(), text);
    EXPECT_EQ(e.source(), "Quillon.WindowProc");
  }
}

constexpr int32_t hook_error(int32_t n) { return errc::InterfaceBase + n; }

TEST_F(Subclass, AttachRefusesNonWindowsForeignWindowsAndSecondAttachOfAMessage) {
  Client a("a", emrConsume);
  MSubclass::AttachMessage(a, h, kDone);
  const HWND foreign = CreateWindow(OldProc);
  SetWindowProcessForTesting(foreign, GetCurrentProcessId() + 1);

  const struct {
    HWND target;
    UINT message;
    int32_t number;
    const char* text;
  } refusals[] = {
      {h + 1000, kClose, hook_error(13083), "Invalid window"},
      {foreign, kClose, hook_error(13084), "Can't modify external window"},
      {h, kDone, hook_error(13082), "Message already handled by another class"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    const WindowState before = state_of(r.target);
    ExpectError([&] { MSubclass::AttachMessage(a, r.target, r.message); }, r.number, r.text);
    EXPECT_EQ(state_of(r.target), before);
  }
  EXPECT_EQ(GetWindowLongPtr(foreign, GWLP_WNDPROC), kOldProc);

  // The same client may take other messages, and the same message of another window.
  const HWND second = CreateWindow(OldProc);
  MSubclass::AttachMessage(a, h, kClose);
  MSubclass::AttachMessage(a, second, kDone);
  EXPECT_EQ(Send(kClose), 0);
  EXPECT_EQ(trace, (std::vector<std::string>{"a"}));
  DestroyWindow(foreign);
  DestroyWindow(second);
}

TEST_F(Subclass, LastAttachedIsServedFirstAndOnlyTheFirstAttachedDecides) {
  const struct {
    EMsgResponse first;
    std::vector<std::string> order;
    LRESULT result;
  } cases[] = {
      {emrConsume, {"second", "first"}, 11},
      {emrPostProcess, {"second", "first", "old"}, kOldResult},
      {emrPreprocess, {"second", "old", "first"}, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The second client answers something else, so reading it would change the outcome.
    Client first("first", c.first, 11);
    Client second("second", static_cast<EMsgResponse>((c.first + 1) % 3), 22);
    MSubclass::AttachMessage(first, h, kDone);
    MSubclass::AttachMessage(second, h, kDone);

    EXPECT_EQ(Send(kDone), c.result);
    EXPECT_EQ(trace, c.order);
    EXPECT_EQ(second.asked, 0);
    EXPECT_EQ(first.current, kDone);
    EXPECT_EQ(second.current, kDone);

    // A posted message takes the same path.
    trace.clear();
    PostMessage(h, kDone, 0, 0);
    EXPECT_EQ(PumpMessages(), 1u);
    EXPECT_EQ(trace, c.order);

    // A message without clients goes straight to the window's own procedure.
    EXPECT_EQ(Send(kData), kOldResult);
    EXPECT_EQ(trace, (std::vector<std::string>{"old"}));
  }
  // Both clients of every round were destroyed: the window is plain again.
  EXPECT_EQ(state_of(h), (WindowState{kOldProc, {}}));
}

TEST_F(Subclass, ManyClientsAreAllServedInOrderAndOneDetachedMidwayIsSkipped) {
  // More clients than any small fixed table would hold.
  constexpr int kClients = 12;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 1; i <= kClients; ++i) {
    clients.push_back(std::make_unique<Client>("c" + std::to_string(i), emrConsume, i));
    MSubclass::AttachMessage(*clients.back(), h, kDone);
  }
  // The ninth, served fourth, detaches the third, which is then not called for this message.
  clients[8]->on_message = [&] { MSubclass::DetachMessage(*clients[2], h, kDone); };
  EXPECT_EQ(Send(kDone), 1);
  EXPECT_EQ(trace, (std::vector<std::string>{"c12", "c11", "c10", "c9", "c8", "c7", "c6", "c5", "c4", "c2", "c1"}));

  clients[8]->on_message = nullptr;
  EXPECT_EQ(Send(kDone), 1);
  EXPECT_EQ(trace.size(), static_cast<size_t>(kClients - 1));
  clients.clear();
  EXPECT_EQ(state_of(h), (WindowState{kOldProc, {}}));
}

TEST_F(Subclass, DetachIgnoresUnknownClientsAndTheLastOneRestoresTheWindow) {
  Client a("a", emrConsume), b("b", emrConsume), c("c", emrConsume), stranger("x", emrConsume);
  GSubclass hook;
  hook.AttachMessage(a, h, kDone);
  hook.AttachMessage(b, h, kDone);
  hook.AttachMessage(c, h, kDone);
  hook.AttachMessage(a, h, kClose);
  const WindowState hooked = state_of(h);
  EXPECT_EQ(hooked.proc, kHook);

  hook.DetachMessage(stranger, h, kDone);
  hook.DetachMessage(b, h, kClose);    // attached, but not to this message
  hook.DetachMessage(a, h + 1000, kDone);  // not a window
  EXPECT_EQ(state_of(h), hooked);

  // Removing one from the middle keeps the others' order.
  hook.DetachMessage(b, h, kDone);
  Send(kDone);
  EXPECT_EQ(trace, (std::vector<std::string>{"c", "a"}));

  hook.DetachMessage(a, h, kDone);
  hook.DetachMessage(c, h, kDone);
  EXPECT_EQ(GetWindowLongPtr(h, GWLP_WNDPROC), kHook) << "a is still attached to another message";
  hook.DetachMessage(a, h, kClose);
  EXPECT_EQ(state_of(h), (WindowState{kOldProc, {}}));
  EXPECT_EQ(Send(kDone), kOldResult);
  EXPECT_EQ(trace, (std::vector<std::string>{"old"}));
}

TEST_F(Subclass, DestroyWithoutAClientRestoresTheWindowBeforePassingItOn) {
  Client a("a", emrPreprocess);
  MSubclass::AttachMessage(a, h, kDone);
  LONG_PTR proc_during_destroy = 0;
  LONG_PTR count_during_destroy = -1;
  old_proc_action = [&](UINT m) {
    if (m != WM_DESTROY) return;
    proc_during_destroy = GetWindowLongPtr(h, GWLP_WNDPROC);
    count_during_destroy = GetProp(h, "C" + std::to_string(h));
  };
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_EQ(trace, (std::vector<std::string>{"old"}));
  EXPECT_EQ(proc_during_destroy, kOldProc);
  EXPECT_EQ(count_during_destroy, 0);
}

TEST_F(Subclass, ADestroyedClientIsNeverCalled) {
  Client keep("keep", emrPostProcess, 3);
  MSubclass::AttachMessage(keep, h, kDone);
  {
    auto gone = std::make_unique<Client>("gone", emrConsume);
    MSubclass::AttachMessage(*gone, h, kDone);
    MSubclass::AttachMessage(*gone, h, kData);  // attached and never detached
    PostMessage(h, kDone, 0, 0);
    PostMessage(h, kData, 0, 0);
  }
  PumpMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"keep", "old", "old"}));
  MSubclass::DetachMessage(keep, h, kDone);
  EXPECT_EQ(state_of(h), (WindowState{kOldProc, {}}));
}

TEST_F(Subclass, AClientDetachedDuringAMessageIsNotCalledForIt) {
  // Whoever runs before the first-attached client takes it away: the client served last,
  // or the window's own procedure under emrPreprocess.
  for (const bool by_old_proc : {false, true}) {
    SCOPED_TRACE(by_old_proc ? "by the window's procedure" : "by another client");
    auto first = std::make_unique<Client>("first", emrPreprocess, 11);
    Client second("second", emrConsume, 22);
    MSubclass::AttachMessage(*first, h, kDone);
    MSubclass::AttachMessage(second, h, kDone);
    auto take_away = [&] { first.reset(); };
    if (by_old_proc)
      old_proc_action = [&](UINT) { take_away(); };
    else
      second.on_message = take_away;

    const LRESULT result = Send(kDone);
    EXPECT_EQ(result, 22);
    if (by_old_proc)
      EXPECT_EQ(trace, (std::vector<std::string>{"second", "old"}));
    else
      EXPECT_EQ(trace, (std::vector<std::string>{"second"}));
    old_proc_action = nullptr;
  }
}

TEST_F(Subclass, FailedAttachLeavesTheWindowExactlyAsItWas) {
  // Each row makes one step of the attach fail: the nth property store, or the replacement of
  // the window's procedure. On a plain window the stores are: client count, client, previous
  // procedure, registration count; on a hooked one the previous procedure is not stored again.
  const struct {
    bool hooked;
    unsigned prop_store;
    bool procedure;
  } failures[] = {
      {false, 1, false}, {false, 2, false}, {false, 3, false}, {false, 4, false},
      {false, 0, true},  {true, 1, false},  {true, 2, false},  {true, 3, false},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(std::string(f.hooked ? "hooked" : "plain") + " store " +
                 std::to_string(f.prop_store) + (f.procedure ? " procedure" : ""));
    const HWND w = CreateWindow(OldProc);
    Client other("other", emrConsume), c("c", emrConsume);
    if (f.hooked) MSubclass::AttachMessage(other, w, kDone);
    const WindowState before = state_of(w);

    if (f.procedure) {
      FailSetWindowLongPtrForTesting(1);
      ExpectError([&] { MSubclass::AttachMessage(c, w, kDone); }, hook_error(13081),
                  "Can't subclass window");
    } else {
      FailSetPropForTesting(f.prop_store);
      ExpectError([&] { MSubclass::AttachMessage(c, w, kDone); }, 5,
                  "Invalid procedure call or argument");
    }
    FailSetPropForTesting(0);
    FailSetWindowLongPtrForTesting(0);
    EXPECT_EQ(state_of(w), before);

    trace.clear();
    SendMessage(w, kDone, 0, 0);
    EXPECT_EQ(trace, (std::vector<std::string>{f.hooked ? "other" : "old"}));

    // Nothing half-registered is left behind: the same attach now succeeds and is served.
    MSubclass::AttachMessage(c, w, kDone);
    trace.clear();
    SendMessage(w, kDone, 0, 0);
    EXPECT_EQ(trace.front(), "c");
    DestroyWindow(w);
  }
}

TEST_F(Subclass, CallOldWindowProcReachesThePreviousProcedureOnlyWhenHooked) {
  GSubclass hook;
  EXPECT_EQ(hook.CallOldWindowProc(h, kDone, 0, 0), 0);
  EXPECT_TRUE(trace.empty());

  Client a("a", emrConsume, 4);
  LRESULT from_inside = 0;
  a.on_message = [&] { from_inside = hook.CallOldWindowProc(h, kDone, 0, 0); };
  hook.AttachMessage(a, h, kDone);
  EXPECT_EQ(Send(kDone), 4);
  EXPECT_EQ(from_inside, kOldResult);
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "old"}));
  EXPECT_EQ(hook.CurrentMessage(), kDone);
}

}  // namespace
