// SPDX-License-Identifier: MIT
#pragma once
// A hardware parameter set of a PCM (snd_pcm_hw_params_t), freed in the destructor.

#include <alsa/asoundlib.h>

namespace quillon::platform::wave::alsa {

class HwParams {
 public:
  // Throws std::bad_alloc when ALSA cannot allocate one.
  HwParams();
  ~HwParams();
  HwParams(const HwParams&) = delete;
  HwParams& operator=(const HwParams&) = delete;

  // Everything `pcm` can do; 0 or a negative ALSA error code.
  int Any(snd_pcm_t* pcm) { return snd_pcm_hw_params_any(pcm, params_); }
  void CopyFrom(const HwParams& other) { snd_pcm_hw_params_copy(params_, other.params_); }
  snd_pcm_hw_params_t* get() const { return params_; }

 private:
  snd_pcm_hw_params_t* params_ = nullptr;
};

}  // namespace quillon::platform::wave::alsa
