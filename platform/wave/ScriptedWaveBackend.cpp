// SPDX-License-Identifier: MIT
// The scripted backend: devices whose headers stay queued until the test hands them back.
// The header flags and result codes are WaveDevice's, as for the real devices.

#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "platform/wave/WaveBackend.hpp"
#include "platform/wave/WaveDevice.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>

namespace quillon::platform {
namespace {

using wave::WaveDevice;

// State shared by the backend and the outputs of its devices (which may outlive it).
struct ScriptState {
  mutable std::mutex mutex;
  // One code per kind of call: arming the same kind again before it is used replaces the earlier
  // code.
  std::map<ScriptedWaveBackend::Call, MMRESULT> failNext;
  std::optional<MMRESULT> playOutFails;
  // Raised by the outputs and compared by the backend with its own count of opens.
  size_t closes = 0;

  // Looks up and erases under one lock, so an armed code is answered once; nullopt means nothing
  // was armed for this kind.
  std::optional<MMRESULT> Take(ScriptedWaveBackend::Call call) {
    std::lock_guard lock(mutex);
    auto it = failNext.find(call);
    if (it == failNext.end()) return std::nullopt;
    MMRESULT code = it->second;
    failNext.erase(it);
    return code;
  }
};

class ScriptedOutput : public wave::WaveOutput {
 public:
  explicit ScriptedOutput(std::shared_ptr<ScriptState> state) : state_(std::move(state)) {}
  void Start(WaveDevice&) override {}
  std::optional<MMRESULT> Intercept(ScriptedWaveBackend::Call call) override { return state_->Take(call); }
  void Queued() override {}
  bool Reset() override { return true; }
  bool Pause() override { return true; }
  bool Restart() override { return true; }
  // The drain flag makes no difference, since this output buffers no audio; only the count that
  // IsOpen relies on changes.
  bool Close(bool) override {
    std::lock_guard lock(state_->mutex);
    ++state_->closes;
    return true;
  }
  // Takes the close on only when a play-out failure is armed. Otherwise it returns false with the
  // close not counted and no notice given.
  bool CloseLater(std::shared_ptr<WaveDevice> device) override {
    MMRESULT code;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->playOutFails) return false;
      code = *state_->playOutFails;
      state_->playOutFails.reset();
      ++state_->closes;
    }
    // The script's mutex is released by now, so the two locks are not held together here;
    // ClosedLocked runs under the device's state lock.
    std::lock_guard lock(device->StateMutex());
    device->ClosedLocked(code);
    return true;
  }

 private:
  std::shared_ptr<ScriptState> state_;
};

class ScriptedImpl : public ScriptedWaveBackend, public wave::WaveBackend {
 public:
  ScriptedImpl(UINT outputs, UINT inputs) : outputs_(outputs), inputs_(inputs) {}

  // ScriptedWaveBackend
  void FailNext(Call call, MMRESULT code) override {
    std::lock_guard lock(state_->mutex);
    state_->failNext[call] = code;
  }
  void FailPlayOutNext(MMRESULT code) override {
    std::lock_guard lock(state_->mutex);
    state_->playOutFails = code;
  }
  void Vanish() override {
    // The shared pointer from Current keeps the device alive through the call, and the script's
    // mutex is already free again.
    if (auto d = Current()) d->Fail();
  }
  size_t Queued() const override {
    auto d = Current();
    return d ? d->QueuedCount() : 0;
  }
  bool ReturnNext() override {
    auto d = Current();
    if (!d) return false;
    // Held across the whole call because the device is given played_ itself to write to.
    std::lock_guard lock(playedMutex_);
    return d->CompleteFront(&played_);
  }
  size_t ReturnAll() override {
    // Locks anew for each header. With three queued, ReturnNext succeeds three times, the fourth
    // call ends the loop and the answer is 3.
    size_t n = 0;
    while (ReturnNext()) ++n;
    return n;
  }
  bool IsOpen() const override {
    std::lock_guard lock(state_->mutex);
    // Derived from the counts: two opens and one close mean open, two and two mean closed.
    return opens_ > state_->closes;
  }
  bool IsPaused() const override {
    auto d = Current();
    return d && d->IsPaused();
  }
  size_t OpenCount() const override {
    std::lock_guard lock(state_->mutex);
    return opens_;
  }
  size_t CloseCount() const override {
    std::lock_guard lock(state_->mutex);
    return state_->closes;
  }
  OpenRecord LastOpen() const override {
    std::lock_guard lock(state_->mutex);
    return last_;
  }
  const std::vector<uint8_t>& Played() const override { return played_; }

  // WaveBackend
  UINT OutputCount() override { return outputs_; }
  MMRESULT OutputCaps(UINT id, WAVEOUTCAPS& caps) override {
    // The mapper stands for device 0. With no devices it stays WAVE_MAPPER, the largest UINT, and
    // the range check below refuses it.
    if (id == WAVE_MAPPER && outputs_ > 0) id = 0;
    if (id >= outputs_) return MMSYSERR_BADDEVICEID;
    caps = {};
    Name("Scripted output ", id, caps.szPname);
    caps.vDriverVersion = 0x0100;
    caps.dwFormats = 0x000FFFFF;
    caps.wChannels = 2;
    return MMSYSERR_NOERROR;
  }
  UINT InputCount() override { return inputs_; }
  MMRESULT InputCaps(UINT id, WAVEINCAPS& caps) override {
    if (id == WAVE_MAPPER && inputs_ > 0) id = 0;
    if (id >= inputs_) return MMSYSERR_BADDEVICEID;
    caps = {};
    Name("Scripted input ", id, caps.szPname);
    caps.vDriverVersion = 0x0100;
    caps.dwFormats = 0x000FFFFF;
    caps.wChannels = 2;
    return MMSYSERR_NOERROR;
  }
  // An open has no output yet that could intercept it, so the backend itself takes the code, from
  // the same map.
  std::optional<MMRESULT> InterceptOpen() override { return state_->Take(Call::Open); }
  MMRESULT OpenOutput(UINT id, const WAVEFORMATEX&, bool, std::unique_ptr<wave::WaveOutput>& output) override {
    if (id != WAVE_MAPPER && id >= outputs_) return MMSYSERR_BADDEVICEID;
    output = std::make_unique<ScriptedOutput>(state_);
    return MMSYSERR_NOERROR;
  }
  void Opened(UINT id, const WAVEFORMATEX& format, std::uintptr_t callback, uint32_t flags,
              const std::shared_ptr<WaveDevice>& device) override {
    // One lock covers the count, the record and the device, so a reader sees no half-recorded
    // open. A later open replaces the device that the test's controls act on.
    std::lock_guard lock(state_->mutex);
    ++opens_;
    last_ = {id, format, callback, flags};
    current_ = device;
  }

 private:
  // Taking the array by reference keeps its size: sizeof is 32, not that of a pointer, and
  // snprintf cuts a longer name short with its terminator in place.
  static void Name(const char* prefix, UINT id, char (&to)[32]) {
    std::snprintf(to, sizeof to, "%s%u", prefix, id);
  }
  // Null before the first open and once the device's last owner has let go, so callers must check.
  std::shared_ptr<WaveDevice> Current() const {
    std::lock_guard lock(state_->mutex);
    return current_.lock();
  }

  const UINT outputs_, inputs_;
  // Shared with each output, so that one outliving the backend can still count its close.
  std::shared_ptr<ScriptState> state_ = std::make_shared<ScriptState>();
  // Guarded by state_->mutex.
  size_t opens_ = 0;
  OpenRecord last_{};
  // Weak, so that the backend does not prolong the device's life.
  std::weak_ptr<WaveDevice> current_;
  std::mutex playedMutex_;
  std::vector<uint8_t> played_;
};

}  // namespace

std::shared_ptr<ScriptedWaveBackend> ScriptedWaveBackend::Install(UINT outputDevices, UINT inputDevices) {
  auto impl = std::make_shared<ScriptedImpl>(outputDevices, inputDevices);
  wave::InstallBackend(impl);
  return impl;
}

}  // namespace quillon::platform
