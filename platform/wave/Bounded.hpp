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

// fn() on another thread; its result, or nullopt when it takes longer than `limit`, throws,
// or no thread can be made for it.
template <typename T, typename Fn>
std::optional<T> RunBounded(std::chrono::milliseconds limit, Fn fn) {
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<T> value;
  };
  auto state = std::make_shared<State>();
  try {
    std::thread([state, fn = std::move(fn)]() mutable {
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
    return std::nullopt;
  }
  std::unique_lock lock(state->mutex);
  if (!state->done.wait_for(lock, limit, [&] { return state->finished; })) return std::nullopt;
  return std::move(state->value);
}

}  // namespace quillon::platform::wave
