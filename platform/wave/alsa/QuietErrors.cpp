// SPDX-License-Identifier: MIT
#include "platform/wave/alsa/QuietErrors.hpp"

// libasound 1.2.8 declares snd_lib_error_set_local outside its extern "C" block; including
// its error header inside one gives the declaration the linkage the library exports.
extern "C" {
#include <alsa/error.h>
}

namespace quillon::platform::wave::alsa {
namespace {
extern "C" void Discard(const char*, int, const char*, int, const char*, va_list) {}
}  // namespace

QuietErrors::QuietErrors() : previous_(snd_lib_error_set_local(&Discard)) {}

QuietErrors::~QuietErrors() { snd_lib_error_set_local(previous_); }

}  // namespace quillon::platform::wave::alsa
