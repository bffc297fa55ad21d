// SPDX-License-Identifier: MIT
#pragma once
// The window hook: routes chosen messages of a window of this process to the ISubclass
// objects attached to them, before, after or instead of the window's previous procedure.
//
// All bookkeeping lives in properties of the hooked window (names are decimal numbers; values
// pointer-sized, 0 never stored):
//   h          the procedure the window had before it was hooked
//   "C" h      the number of (client, message) registrations on the window
//   h#m"C"     the number of clients attached to message m
//   h#m#n      client n (1-based) of message m: the address of its ISubclass
// so the module itself keeps no tables: everything goes when the window goes.
//
// Threads: every member runs on the thread that owns the window.

#include <quillon/msghook/ISubclass.hpp>
#include <quillon/platform/win/win.hpp>

namespace quillon {

class MSubclass {
 public:
  MSubclass() = delete;

  // "Start subclassing for a particular message." Appends iwp to the clients of iMsg on hWnd
  // and hooks the window on its first registration. Throws Error 0x80040000 + 13083 "Invalid
  // window" when hWnd is not a window, + 13084 "Can't modify external window" when it belongs
  // to another process, + 13082 "Message already handled by another class" when iwp is already
  // attached to iMsg there, + 13081 "Can't subclass window" when the procedure cannot be
  // replaced, and Error 5 when a window property cannot be stored; every change made before
  // the failure is undone, so the window is exactly as before.
  static void AttachMessage(ISubclass& iwp, platform::HWND hWnd, platform::UINT iMsg);
  // "Stop subclassing for a particular message." Removes iwp from the clients of iMsg; the
  // last registration on the window puts its previous procedure back. Does nothing when hWnd
  // is not a window of this process or iwp is not attached to iMsg. Never throws.
  static void DetachMessage(ISubclass& iwp, platform::HWND hWnd, platform::UINT iMsg) noexcept;
  // "Returns the message currently being worked on.  Only valid in the MsgResponse and
  // WindowProc items of your implemented interface." One value for the whole module: a
  // nested message overwrites it.
  static platform::UINT CurrentMessage() noexcept;
  // "Calls the window procedure for this handle which was installed before you added the
  // subclass." Answers its result, or 0 when the window is not hooked.
  static platform::LRESULT CallOldWindowProc(platform::HWND hWnd, platform::UINT iMsg,
                                             platform::WPARAM wParam, platform::LPARAM lParam);
  // The procedure installed on every hooked window. Serves the clients of the message, the
  // last attached first; the first attached decides whether and when the previous procedure
  // runs and whose result is returned. WM_DESTROY with no client unhooks the window before
  // passing it on. What a client throws passes through.
  static platform::LRESULT HookWindowProc(platform::HWND hWnd, platform::UINT iMsg,
                                          platform::WPARAM wParam, platform::LPARAM lParam);

 private:
  friend class ISubclass;
  // DetachMessage without the ownership test: a client being destroyed removes what it
  // registered, whoever the window appears to belong to now.
  static void Forget(ISubclass& iwp, platform::HWND hWnd, platform::UINT iMsg) noexcept;
  static void Detach(ISubclass& iwp, platform::HWND hWnd, platform::UINT iMsg,
                     bool check_owner) noexcept;
};

}  // namespace quillon
