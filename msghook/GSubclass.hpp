// SPDX-License-Identifier: MIT
#pragma once
// The window hook as an object: every member forwards to MSubclass, with the same results,
// errors and threads.

#include "msghook/MSubclass.hpp"

namespace quillon {

class GSubclass {
 public:
  // "Start subclassing for a particular message." Throws as MSubclass::AttachMessage.
  void AttachMessage(ISubclass& iwp, platform::HWND hWnd, platform::UINT iMsg);
  // "Stop subclassing for a particular message." Never throws.
  void DetachMessage(ISubclass& iwp, platform::HWND hWnd, platform::UINT iMsg) noexcept;
  // The message currently being worked on (see MSubclass::CurrentMessage).
  platform::UINT CurrentMessage() const noexcept;
  // The window's procedure from before the hook; 0 when not hooked.
  platform::LRESULT CallOldWindowProc(platform::HWND hWnd, platform::UINT iMsg,
                                      platform::WPARAM wParam, platform::LPARAM lParam);
};

}  // namespace quillon
