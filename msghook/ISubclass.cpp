// SPDX-License-Identifier: MIT
#include <quillon/msghook/ISubclass.hpp>

#include "msghook/MSubclass.hpp"

namespace quillon {

// Detaches a dying client from every message it still has registered, so no window keeps its
// address.
ISubclass::~ISubclass() {
  while (!registrations_.empty()) {
    // Copied, because Forget erases this element.
    const auto [h, m] = *registrations_.begin();
    MSubclass::Forget(*this, h, m);
    registrations_.erase({h, m});
  }
}

}  // namespace quillon
