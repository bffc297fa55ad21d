// SPDX-License-Identifier: MIT
#pragma once
// An open ALSA control device of one sound card, closed in the destructor, with what the
// device list reads from it.

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

namespace quillon::platform::wave::alsa {

class Ctl {
 public:
  Ctl() = default;
  ~Ctl();
  Ctl(const Ctl&) = delete;
  Ctl& operator=(const Ctl&) = delete;

  // Opens the control device of card `card` ("hw:N"); 0 or a negative ALSA error code.
  int Open(int card);
  // The card's readable name ("" when it cannot be read).
  std::string CardName() const;

  struct PcmDevice {
    int device;
    std::string name;  // the device's own name, for example "ALC892 Analog"
  };
  // The card's PCM devices that offer `stream`, in device order.
  std::vector<PcmDevice> Devices(snd_pcm_stream_t stream) const;

 private:
  snd_ctl_t* ctl_ = nullptr;
};

// The card numbers present, in order (snd_card_next).
std::vector<int> Cards();

}  // namespace quillon::platform::wave::alsa
