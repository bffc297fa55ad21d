// SPDX-License-Identifier: MIT
#include "platform/wave/alsa/HwParams.hpp"

#include <new>

namespace quillon::platform::wave::alsa {

// A constructed object always holds a non-null set: when allocation fails the constructor throws,
// so the destructor never runs.
HwParams::HwParams() {
  if (snd_pcm_hw_params_malloc(&params_) < 0) throw std::bad_alloc();
}

HwParams::~HwParams() { snd_pcm_hw_params_free(params_); }

}  // namespace quillon::platform::wave::alsa
