// SPDX-License-Identifier: MIT
#pragma once
// An open ALSA PCM, closed in the destructor.

#include <alsa/asoundlib.h>

#include <string>

namespace quillon::platform::wave::alsa {

class Pcm {
 public:
  Pcm() = default;
  ~Pcm();
  Pcm(Pcm&& other) noexcept : pcm_(other.pcm_) { other.pcm_ = nullptr; }
  Pcm& operator=(Pcm&& other) noexcept;
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;

  // Opens `name` (for example "default" or "plughw:0,0") non-blocking: a busy device answers
  // at once instead of waiting. Answers 0 or a negative ALSA error code.
  int Open(const std::string& name, snd_pcm_stream_t stream);
  bool IsOpen() const { return pcm_ != nullptr; }
  snd_pcm_t* get() const { return pcm_; }

 private:
  snd_pcm_t* pcm_ = nullptr;
};

}  // namespace quillon::platform::wave::alsa
