// SPDX-License-Identifier: MIT
#include "msghook/GSubclass.hpp"

namespace quillon {

// GSubclass objects hold no state: clients and previous procedures live in the window's properties
// and the current message in one module-wide value, so one instance can detach what another
// attached, and destroying an instance detaches nothing.
void GSubclass::AttachMessage(ISubclass& iwp, platform::HWND hWnd, platform::UINT iMsg) {
  MSubclass::AttachMessage(iwp, hWnd, iMsg);
}

void GSubclass::DetachMessage(ISubclass& iwp, platform::HWND hWnd, platform::UINT iMsg) noexcept {
  MSubclass::DetachMessage(iwp, hWnd, iMsg);
}

platform::UINT GSubclass::CurrentMessage() const noexcept { return MSubclass::CurrentMessage(); }

platform::LRESULT GSubclass::CallOldWindowProc(platform::HWND hWnd, platform::UINT iMsg,
                                               platform::WPARAM wParam, platform::LPARAM lParam) {
  return MSubclass::CallOldWindowProc(hWnd, iMsg, wParam, lParam);
}

}  // namespace quillon
