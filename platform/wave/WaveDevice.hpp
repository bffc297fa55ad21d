// SPDX-License-Identifier: MIT
#pragma once
// One open output device: the header flags, the queue of written headers and the result
// codes of every waveOut* call on a handle, shared by all backends so that ALSA, Null output
// and the scripted backend keep exactly the same rules. Notifications go to the callback
// window through PostMessage.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/wave/WaveOutput.hpp"
#include <quillon/platform/wave/wave.hpp>

namespace quillon::platform::wave {

class WaveDevice : public std::enable_shared_from_this<WaveDevice> {
 public:
  // `window` is 0 for a device opened without CALLBACK_WINDOW: nothing is posted then.
  WaveDevice(HWAVEOUT handle, HWND window, const WAVEFORMATEX& format,
             std::unique_ptr<WaveOutput> output);
  ~WaveDevice();
  WaveDevice(const WaveDevice&) = delete;
  WaveDevice& operator=(const WaveDevice&) = delete;

  HWAVEOUT Handle() const { return handle_; }
  const WAVEFORMATEX& Format() const { return format_; }
  // The callback window (0: none); its thread handles the completions.
  HWND Window() const { return window_; }

  // Starts the output and posts MM_WOM_OPEN. Called once by the open.
  void Start();

  // The waveOut* calls on this device, with the Windows result codes. Any thread.
  MMRESULT Prepare(WAVEHDR* hdr, UINT cbHdr);
  MMRESULT Unprepare(WAVEHDR* hdr, UINT cbHdr);
  MMRESULT Write(WAVEHDR* hdr, UINT cbHdr);
  MMRESULT Reset();
  MMRESULT Pause();
  MMRESULT Restart();
  MMRESULT GetPosition(MMTIME& time);
  MMRESULT SetVolume(uint32_t volume);
  MMRESULT GetVolume(uint32_t& volume);
  // 0 when closed; the handle must then leave the registry. Audio the device still holds is
  // played out after the call has returned, on the output's thread, when the output can do
  // so and the device is owned by a shared_ptr (which the output keeps until then): the close
  // notice follows once it has been heard, its lParam MMSYSERR_NODRIVER when the play-out
  // failed or was given up on. Otherwise the play-out happens within the call, MM_WOM_CLOSE
  // is posted before it returns and a failed play-out answers MMSYSERR_NODRIVER (the device
  // is closed all the same).
  MMRESULT Close();

  // For outputs. The state lock guards the queue and the flags; members ending in Locked must be called with it held.
  std::mutex& StateMutex() const { return mutex_; }
  // True while the output may hand audio over: a header is queued and the device is neither
  // paused, resetting, closing nor failed.
  bool CanPlayLocked() const;
  WAVEHDR* FrontLocked() const { return queue_.empty() ? nullptr : queue_.front(); }
  // The i-th queued header (0 is the front), or nullptr past the last.
  WAVEHDR* QueuedLocked(size_t i) const { return i < queue_.size() ? queue_[i] : nullptr; }
  // The front header has been handed over: WHDR_DONE set, WHDR_INQUEUE cleared, MM_WOM_DONE
  // posted. `played`, when given, receives its bytes.
  void CompleteFrontLocked(std::vector<uint8_t>* played = nullptr);
  // The device failed or vanished: every queued header is handed back, and later calls answer
  // MMSYSERR_NODRIVER (close still closes).
  void FailLocked();
  bool FailedLocked() const { return failed_; }
  // The volume the output applies to what it hands over now.
  uint32_t VolumeLocked() const { return volume_; }
  // A close whose play-out was left to the output has ended: posts MM_WOM_CLOSE with
  // `result` as its lParam.
  void ClosedLocked(MMRESULT result);

  // The same, taking the lock.
  bool CompleteFront(std::vector<uint8_t>* played = nullptr);
  void Fail();
  size_t QueuedCount() const;
  bool IsPaused() const;
  // Whether the device has been closed (even by a close that reported a failure).
  bool IsClosed() const;

 private:
  void ReturnAllLocked();
  void PostLocked(UINT message, LPARAM lParam);
  // Checks shared by every call on an open device; 0 when the call may proceed.
  MMRESULT CheckHeader(const WAVEHDR* hdr, UINT cbHdr) const;

  const HWAVEOUT handle_;
  const HWND window_;
  const WAVEFORMATEX format_;
  std::unique_ptr<WaveOutput> output_;

  // Serialises the waveOut* calls on this device (outputs block inside some of them).
  std::mutex callMutex_;

  mutable std::mutex mutex_;
  std::deque<WAVEHDR*> queue_;
  bool paused_ = false;
  bool resetting_ = false;
  bool closed_ = false;
  bool failed_ = false;
  // Bytes of the headers handed back since the last reset (not by a reset or a failure), and
  // the last position answered, which the next may not fall below.
  uint64_t completedBytes_ = 0;
  uint64_t lastPosition_ = 0;
  // Audio was handed over since the last reset: the close plays it out.
  bool drainOnClose_ = false;
  uint32_t volume_ = 0xFFFFFFFFu;
};

}  // namespace quillon::platform::wave
