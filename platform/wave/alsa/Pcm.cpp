// SPDX-License-Identifier: MIT
#include "platform/wave/alsa/Pcm.hpp"

namespace quillon::platform::wave::alsa {

// Keeps at most one PCM handle, null when closed; opening again or move-assigning closes the held
// one first.
Pcm::~Pcm() {
  if (pcm_) snd_pcm_close(pcm_);
}

Pcm& Pcm::operator=(Pcm&& other) noexcept {
  if (this != &other) {
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = other.pcm_;
    other.pcm_ = nullptr;
  }
  return *this;
}

int Pcm::Open(const std::string& name, snd_pcm_stream_t stream) {
  if (pcm_) {
    snd_pcm_close(pcm_);
    // Cleared before the new open, so that a failure below leaves the object closed, not holding a
    // dead handle.
    pcm_ = nullptr;
  }
  snd_pcm_t* pcm = nullptr;
  const int r = snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (r < 0) return r;
  pcm_ = pcm;
  return 0;
}

}  // namespace quillon::platform::wave::alsa
