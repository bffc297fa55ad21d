// SPDX-License-Identifier: MIT
#include "platform/wave/WaveDevice.hpp"

#include <algorithm>
#include <utility>

namespace quillon::platform::wave {

using Call = ScriptedWaveBackend::Call;

WaveDevice::WaveDevice(HWAVEOUT handle, HWND window, const WAVEFORMATEX& format,
                       std::unique_ptr<WaveOutput> output)
    : handle_(handle), window_(window), format_(format), output_(std::move(output)) {}

WaveDevice::~WaveDevice() {
  // A device dropped without a close (process end) still stops its output first.
  std::lock_guard call(callMutex_);
  if (!closed_ && output_) output_->Close(false);
}

void WaveDevice::Start() {
  output_->Start(*this);
  std::lock_guard lock(mutex_);
  PostLocked(MM_WOM_OPEN, 0);
}

MMRESULT WaveDevice::CheckHeader(const WAVEHDR* hdr, UINT cbHdr) const {
  if (hdr == nullptr || cbHdr < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  if (hdr->lpData == nullptr && hdr->dwBufferLength != 0) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Prepare(WAVEHDR* hdr, UINT cbHdr) {
  std::lock_guard call(callMutex_);
  if (auto r = output_->Intercept(Call::Prepare)) return *r;
  if (MMRESULT r = CheckHeader(hdr, cbHdr)) return r;
  std::lock_guard lock(mutex_);
  if (closed_) return MMSYSERR_INVALHANDLE;
  if (failed_) return MMSYSERR_NODRIVER;
  // Preparing a prepared header has no effect, as on Windows.
  hdr->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Unprepare(WAVEHDR* hdr, UINT cbHdr) {
  std::lock_guard call(callMutex_);
  if (auto r = output_->Intercept(Call::Unprepare)) return *r;
  if (MMRESULT r = CheckHeader(hdr, cbHdr)) return r;
  std::lock_guard lock(mutex_);
  if (closed_) return MMSYSERR_INVALHANDLE;
  if (failed_) return MMSYSERR_NODRIVER;
  if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  hdr->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Write(WAVEHDR* hdr, UINT cbHdr) {
  std::lock_guard call(callMutex_);
  if (auto r = output_->Intercept(Call::Write)) return *r;
  if (MMRESULT r = CheckHeader(hdr, cbHdr)) return r;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (failed_) return MMSYSERR_NODRIVER;
    if (!(hdr->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (hdr->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    hdr->dwFlags = (hdr->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    queue_.push_back(hdr);
    drainOnClose_ = true;
  }
  output_->Queued();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Reset() {
  std::lock_guard call(callMutex_);
  if (auto r = output_->Intercept(Call::Reset)) return *r;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (failed_) return MMSYSERR_NODRIVER;
    resetting_ = true;
  }
  const bool ok = output_->Reset();
  std::lock_guard lock(mutex_);
  resetting_ = false;
  drainOnClose_ = false;
  ReturnAllLocked();
  completedBytes_ = 0;
  lastPosition_ = 0;
  // A device that did not answer the reset in time has failed meanwhile.
  return ok ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

MMRESULT WaveDevice::Pause() {
  std::lock_guard call(callMutex_);
  if (auto r = output_->Intercept(Call::Pause)) return *r;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (failed_) return MMSYSERR_NODRIVER;
    if (paused_) return MMSYSERR_NOERROR;
    paused_ = true;
  }
  return output_->Pause() ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

MMRESULT WaveDevice::Restart() {
  std::lock_guard call(callMutex_);
  if (auto r = output_->Intercept(Call::Restart)) return *r;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (failed_) return MMSYSERR_NODRIVER;
    if (!paused_) return MMSYSERR_NOERROR;
    paused_ = false;
  }
  return output_->Restart() ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

MMRESULT WaveDevice::GetPosition(MMTIME& time) {
  std::lock_guard call(callMutex_);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (failed_) return MMSYSERR_NODRIVER;
  }
  // Asked of the output outside the state lock, which the output takes itself.
  const std::optional<uint64_t> heard = output_->HeardBytes();
  std::lock_guard lock(mutex_);
  lastPosition_ = std::max(lastPosition_, heard ? *heard : completedBytes_);
  const uint64_t frames = lastPosition_ / std::max<uint16_t>(1, format_.nBlockAlign);
  if (time.wType == TIME_SAMPLES) {
    time.u.sample = static_cast<uint32_t>(frames);
  } else {
    time.wType = TIME_BYTES;
    time.u.cb = static_cast<uint32_t>(frames * std::max<uint16_t>(1, format_.nBlockAlign));
  }
  return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::SetVolume(uint32_t volume) {
  std::lock_guard call(callMutex_);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (failed_) return MMSYSERR_NODRIVER;
    if (volume_ == volume) return MMSYSERR_NOERROR;
    volume_ = volume;
  }
  output_->VolumeChanged();
  return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::GetVolume(uint32_t& volume) {
  std::lock_guard lock(mutex_);
  if (closed_) return MMSYSERR_INVALHANDLE;
  if (failed_) return MMSYSERR_NODRIVER;
  volume = volume_;
  return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Close() {
  std::lock_guard call(callMutex_);
  if (auto r = output_->Intercept(Call::Close)) return *r;
  bool drain, failedBefore;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return MMSYSERR_INVALHANDLE;
    if (!queue_.empty()) return WAVERR_STILLPLAYING;
    closed_ = true;
    failedBefore = failed_;
    drain = drainOnClose_ && !failed_ && !paused_;
  }
  // The last audio plays out off the caller's thread where the output can do that: a host's
  // UI thread is not held for the depth of the device's buffer.
  if (drain) {
    if (std::shared_ptr<WaveDevice> self = weak_from_this().lock()) {
      if (output_->CloseLater(std::move(self))) return MMSYSERR_NOERROR;
    }
  }
  // Outside the state lock: the output's thread may still need it while it ends.
  const bool clean = output_->Close(drain);
  std::lock_guard lock(mutex_);
  PostLocked(MM_WOM_CLOSE, 0);
  // Closed either way; a device that fails only now, while it plays out the last audio or
  // does not answer the close, says so here, so that its end is not taken for a clean one. A
  // device that had failed before has said so to the calls made since.
  return clean || failedBefore ? MMSYSERR_NOERROR : MMSYSERR_NODRIVER;
}

void WaveDevice::ClosedLocked(MMRESULT result) { PostLocked(MM_WOM_CLOSE, static_cast<LPARAM>(result)); }

bool WaveDevice::CanPlayLocked() const {
  return !queue_.empty() && !paused_ && !resetting_ && !closed_ && !failed_;
}

void WaveDevice::CompleteFrontLocked(std::vector<uint8_t>* played) {
  if (queue_.empty()) return;
  WAVEHDR* hdr = queue_.front();
  queue_.pop_front();
  completedBytes_ += hdr->dwBufferLength;
  if (played && hdr->lpData)
    played->insert(played->end(), hdr->lpData, hdr->lpData + hdr->dwBufferLength);
  hdr->dwFlags = (hdr->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
  PostLocked(MM_WOM_DONE, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(hdr)));
}

void WaveDevice::ReturnAllLocked() {
  // Handed back unplayed: the position does not count them.
  const uint64_t completed = completedBytes_;
  while (!queue_.empty()) CompleteFrontLocked();
  completedBytes_ = completed;
}

void WaveDevice::FailLocked() {
  failed_ = true;
  ReturnAllLocked();
}

bool WaveDevice::CompleteFront(std::vector<uint8_t>* played) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return false;
  CompleteFrontLocked(played);
  return true;
}

void WaveDevice::Fail() {
  std::lock_guard lock(mutex_);
  FailLocked();
}

size_t WaveDevice::QueuedCount() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

bool WaveDevice::IsClosed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

bool WaveDevice::IsPaused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void WaveDevice::PostLocked(UINT message, LPARAM lParam) {
  // Posted under the state lock so that notifications keep the order of the state changes,
  // whichever thread makes them.
  if (window_ != 0) PostMessage(window_, message, static_cast<WPARAM>(handle_), lParam);
}

}  // namespace quillon::platform::wave
