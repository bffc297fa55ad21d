// SPDX-License-Identifier: MIT
#pragma once
// The output of a real device (ALSA or Null output): a feeder thread, the only thread that
// touches the sink, copies the queued headers in order into a staging block, hands it to the
// sink in whole frames and completes each header once the sink has taken all of it (a part
// frame at a header's end travels on at the front of the next write). Commands (reset, pause,
// restart, close) are carried out by the feeder thread too; the calling thread waits until
// they are done. Every sink call is watched: one that does not return within the sink's
// stall time is given up on, the device fails (its headers come back, later calls answer an
// error) and the stuck thread, which keeps the sink alive, ends on its own if it ever returns.
// The device's volume is applied to a copy as it is handed over, never to the host's buffers;
// a change drops what the device holds and hands the part not heard yet over again, so that
// it is heard at once rather than after the device's buffer.
// The play-out at a close may be left to the thread (CloseLater), which then posts the close
// notice itself once the device has played everything.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/wave/Sink.hpp"
#include "platform/wave/WaveOutput.hpp"

namespace quillon::platform::wave {

class Feeder : public WaveOutput {
 public:
  explicit Feeder(std::unique_ptr<Sink> sink);
  ~Feeder() override;

  void Start(WaveDevice& device) override;
  void Queued() override;
  bool Reset() override;
  bool Pause() override;
  bool Restart() override;
  bool Close(bool drain) override;
  bool CloseLater(std::shared_ptr<WaveDevice> device) override;
  void VolumeChanged() override;
  std::optional<uint64_t> HeardBytes() override;

  // Whether the feeder thread sleeps for want of a header (for tests).
  bool Idle() const { return idle_.load(); }

 private:
  struct Core;
  enum class Command { None, Reset, Pause, Restart, Close, Drain };
  // Hands `command` to the feeder thread and waits until it has been carried out or the
  // device was given up on. False when the device failed in carrying it out.
  bool Run(Command command);
  void Loop(Core& core);
  // Runs `call` on the sink with the locks released and the watchdog armed for `limitMs`.
  // False when the device was given up on meanwhile: the thread must then leave at once,
  // touching nothing but `core`.
  template <typename Call>
  bool Outside(Core& core, std::unique_lock<std::mutex>& gate, std::unique_lock<std::mutex>& lock,
               int limitMs, Call&& call);
  // Carries out a command on the feeder thread (locks held on entry and on a true return).
  // False when the thread must end.
  bool Execute(Command command, Core& core, std::unique_lock<std::mutex>& gate,
               std::unique_lock<std::mutex>& lock);
  // Copies queued headers into staging, up to kStagingBytes not yet written. State lock held.
  void FillLocked(Core& core);
  // Completes the headers whose bytes are all written, or wait as a part frame in staging.
  void CompleteLocked();
  // The device failed: staging is dropped and the device hands every header back.
  void FailLocked(Core& core);
  // Publishes for the heard clock what the sink held at `at`. State lock held.
  void PublishLocked(const Sink::Backlog& held, std::chrono::steady_clock::time_point at);
  // Forgets what staging holds (after a drop or a failure).
  void ClearStaging(Core& core);
  // The watchdog's call: when the feeder thread is still inside a sink call, leaves it there
  // and fails the device.
  void GiveUp();

  static constexpr size_t kStagingBytes = 64 * 1024;
  // The most handed over in one write when the volume is not unity: what is scaled at once.
  static constexpr size_t kScaledBytes = 16 * 1024;
  // A volume change drops what the device holds and hands it over again at the new volume, at
  // most this often: a run of changes (a slider dragged) costs a gap in the sound at most
  // every so often, the changes in between reaching the device with what it is given next.
  static constexpr std::chrono::milliseconds kRewriteEvery{100};

  std::shared_ptr<Core> core_;
  WaveDevice* device_ = nullptr;
  size_t frame_ = 1;
  uint64_t watch_ = 0;  // the watchdog's entry
  // Set (under the device's state lock) while the thread sleeps for want of a header: only
  // then does a newly queued header need a wake-up; a busy thread finds it by itself.
  std::atomic<bool> idle_{false};
  // Guarded by the device's state lock.
  Command command_ = Command::None;
  std::condition_variable done_;
  bool gaveUp_ = false;     // the device was given up on: the thread is left to itself
  bool commandFailed_ = false;  // the device failed in carrying out the last command
  bool closeFailed_ = false;  // the last play-out failed, or the close was given up on
  bool sinkPaused_ = false;
  bool closingLater_ = false;   // the play-out at the close was left to the thread
  // The volume changed since the device was last given its audio again at the new volume,
  // and when that was last done.
  bool volumeChanged_ = false;
  std::chrono::steady_clock::time_point rewrittenAt_;
  bool closeNoticed_ = false;   // ... and its end has been posted
  // The feeder thread's own, in stream bytes since the last drop: staging holds [base_,
  // copied_), of which [base_, written_) has been handed to the sink (at least keepBytes_ of
  // it kept, for a pause that drops what the device holds). ends_ holds where each fully
  // copied header ends, for the headers at the front of the device's queue; copyOffset_
  // counts the bytes copied of the next one.
  uint64_t base_ = 0, written_ = 0, copied_ = 0, keepBytes_ = 0;
  std::deque<uint64_t> ends_;
  size_t copyOffset_ = 0;
  // The heard clock, as the feeder thread last saw the sink (state lock): bytes written, of
  // which `clockHeld_` were still held at `clockAt_`, and whether they were being played.
  uint64_t clockWritten_ = 0, clockHeld_ = 0;
  bool clockPlaying_ = false;
  std::chrono::steady_clock::time_point clockAt_;
  std::thread thread_;
};

}  // namespace quillon::platform::wave
