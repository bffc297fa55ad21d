// SPDX-License-Identifier: MIT
#pragma once
// How a hook client's handling combines with the window's previous procedure.

#include <cstdint>

namespace quillon {

// The order of a hook client and the window's previous procedure, and whose result counts.
enum EMsgResponse : int32_t {
  emrConsume = 0,      // the clients handle the message; the previous procedure is not called
  emrPostProcess = 1,  // the clients run first, then the previous procedure; its result is returned
  emrPreprocess = 2,   // the previous procedure runs first, then the clients; theirs is returned
};

}  // namespace quillon
