// SPDX-License-Identifier: MIT
#pragma once
// The interface of an object that receives chosen messages of a window through the window
// hook (MSubclass).
//
// Lifetime: the hook holds no reference to its clients, so a client must never be called after
// it is gone. That is made structural here: the hook records each registration in the client
// itself, and this base class's destructor detaches every registration still held. A client
// that forgets to detach (or attaches messages it never handles) is therefore never called
// once destroyed. Derived classes whose own destructors can let messages run (for example by
// pumping the queue) should detach before that point, since the base part is destroyed last.

#include <set>
#include <utility>

#include <quillon/msghook/EMsgResponse.hpp>
#include <quillon/platform/win/win.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

class MSubclass;

// A client of the window hook. Threads: its members are called on the window's owner thread.
// Errors: what WindowProc throws reaches whoever sent or dispatched the message.
class QUILLON_API ISubclass {
 public:
  ISubclass() = default;
  // Registrations belong to one object's address: neither copied nor moved.
  ISubclass(const ISubclass&) = delete;
  ISubclass& operator=(const ISubclass&) = delete;
  // Detaches every message this client is still attached to. Window's owner thread.
  virtual ~ISubclass();

  // Read: how this client's handling combines with the window's previous procedure. Only the
  // first-attached client of a message is asked. Window's owner thread.
  virtual EMsgResponse MsgResponse() const = 0;
  // Write: the client decides what to keep.
  virtual void MsgResponse(EMsgResponse value) = 0;
  // Handles a message the client attached to; answers the value to return for it (unless the
  // previous procedure's is returned, see emrPostProcess). Runs on the window's owner thread;
  // what it throws reaches whoever sent or dispatched the message.
  virtual platform::LRESULT WindowProc(platform::HWND hWnd, platform::UINT iMsg,
                                       platform::WPARAM wParam, platform::LPARAM lParam) = 0;

 private:
  friend class MSubclass;
  // The (window, message) pairs this client is attached to; kept by MSubclass.
  std::set<std::pair<platform::HWND, platform::UINT>> registrations_;
};

}  // namespace quillon
