// SPDX-License-Identifier: MIT
#pragma once
// Runs a call that may block inside a device for ever (opening a sound server's PCM while the
// server is stopped) on a thread of its own, and waits for it for a limited time only. A call
// that does not return in time is left to finish on its thread, which then destroys what it
// produced: nothing is waited for, and nothing leaks while the process lives.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace quillon::platform::wave {

// One such call, started by the constructor; several may run side by side.
template <typename T>
class BoundedCall {
 public:
  using Clock = std::chrono::steady_clock;

  template <typename Fn>
  explicit BoundedCall(Fn fn) : state_(std::make_shared<State>()) {
    try {
      std::thread([state = state_, fn = std::move(fn)]() mutable {
        std::optional<T> value;
        try {
          value.emplace(fn());
        } catch (...) {  // reported as no answer
        }
        std::lock_guard lock(state->mutex);
        state->value = std::move(value);
        state->finished = true;
        state->done.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      state_->finished = true;  // no thread: no answer
    }
  }

  // fn()'s result, or nullopt when it has not returned by `deadline`, threw, or got no thread.
  std::optional<T> Wait(Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    if (!state_->done.wait_until(lock, deadline, [this] { return state_->finished; })) return std::nullopt;
    return std::move(state_->value);
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<T> value;
  };
  std::shared_ptr<State> state_;
};

// fn() on another thread; its result, or nullopt when it takes longer than `limit` (or throws,
// or no thread can be made for it).
template <typename T, typename Fn>
std::optional<T> RunBounded(std::chrono::milliseconds limit, Fn fn) {
  BoundedCall<T> call(std::move(fn));
  return call.Wait(BoundedCall<T>::Clock::now() + limit);
}

}  // namespace quillon::platform::wave
