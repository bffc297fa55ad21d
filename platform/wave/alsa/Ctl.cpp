// SPDX-License-Identifier: MIT
#include "platform/wave/alsa/Ctl.hpp"

#include <memory>

namespace quillon::platform::wave::alsa {

Ctl::~Ctl() {
  if (ctl_) snd_ctl_close(ctl_);
}

// Card 0 opens as "hw:0". Non-blocking mode makes a busy device an error instead of a wait.
// Returns ALSA's code, negative on failure.
int Ctl::Open(int card) {
  const std::string name = "hw:" + std::to_string(card);
  return snd_ctl_open(&ctl_, name.c_str(), SND_CTL_NONBLOCK);
}

std::string Ctl::CardName() const {
  snd_ctl_card_info_t* raw = nullptr;
  if (!ctl_ || snd_ctl_card_info_malloc(&raw) < 0) return {};
  // Owns the ALSA allocation, so each return below frees it.
  std::unique_ptr<snd_ctl_card_info_t, decltype(&snd_ctl_card_info_free)> info(raw, snd_ctl_card_info_free);
  if (snd_ctl_card_info(ctl_, info.get()) < 0) return {};
  const char* name = snd_ctl_card_info_get_name(info.get());
  return name ? name : "";
}

std::vector<Ctl::PcmDevice> Ctl::Devices(snd_pcm_stream_t stream) const {
  std::vector<PcmDevice> found;
  snd_pcm_info_t* raw = nullptr;
  if (!ctl_ || snd_pcm_info_malloc(&raw) < 0) return found;
  std::unique_ptr<snd_pcm_info_t, decltype(&snd_pcm_info_free)> info(raw, snd_pcm_info_free);
  // -1 asks ALSA for the first device, and it answers -1 again after the last, which ends the
  // loop.
  int device = -1;
  while (snd_ctl_pcm_next_device(ctl_, &device) >= 0 && device >= 0) {
    // The info block is request and reply in one: device, subdevice and stream must be set before
    // the query fills in the rest.
    snd_pcm_info_set_device(info.get(), static_cast<unsigned>(device));
    snd_pcm_info_set_subdevice(info.get(), 0);
    snd_pcm_info_set_stream(info.get(), stream);
    if (snd_ctl_pcm_info(ctl_, info.get()) < 0) continue;  // no such direction
    const char* name = snd_pcm_info_get_name(info.get());
    found.push_back({device, name ? name : ""});
  }
  return found;
}

std::vector<int> Cards() {
  std::vector<int> cards;
  // Same -1 convention as for devices. Card numbers can have gaps, so callers need the values, not
  // just the count.
  int card = -1;
  while (snd_card_next(&card) >= 0 && card >= 0) cards.push_back(card);
  return cards;
}

}  // namespace quillon::platform::wave::alsa
