// SPDX-License-Identifier: MIT
#pragma once
// A window that records the wave notifications posted to it, for the wave layer's tests.

#include <chrono>
#include <functional>
#include <vector>

#include <quillon/platform/wave/wave.hpp>
#include <quillon/platform/win/win.hpp>

namespace quillon::platform::wavetest {

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

class MessageLog {
 public:
  MessageLog() : window_(CreateWindow(&Proc)) { current_ = this; }
  ~MessageLog() {
    DestroyWindow(window_);
    current_ = nullptr;
  }
  MessageLog(const MessageLog&) = delete;
  MessageLog& operator=(const MessageLog&) = delete;

  HWND Window() const { return window_; }
  const std::vector<Message>& Messages() const { return messages_; }
  void Clear() { messages_.clear(); }

  size_t Count(UINT message) const {
    size_t n = 0;
    for (const Message& m : messages_) n += m.message == message;
    return n;
  }
  // The headers of the MM_WOM_DONE messages, in arrival order.
  std::vector<WAVEHDR*> Done() const {
    std::vector<WAVEHDR*> done;
    for (const Message& m : messages_)
      if (m.message == MM_WOM_DONE) done.push_back(reinterpret_cast<WAVEHDR*>(m.lParam));
    return done;
  }

  // Dispatches this thread's messages until `until` holds or `timeout` passes (waiting for
  // messages in between, not spinning). Answers whether it held.
  bool PumpUntil(const std::function<bool()>& until,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      PumpMessages();
      if (until()) return true;
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::milliseconds(0)) return false;
      WaitMessage(std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1));
    }
  }
  // Dispatches whatever arrives during `span`.
  void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
  }

 private:
  static LRESULT Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (current_ && h == current_->window_) current_->messages_.push_back({m, w, l});
    return 0;
  }

  static inline MessageLog* current_ = nullptr;
  HWND window_;
  std::vector<Message> messages_;
};

inline WAVEFORMATEX Pcm(uint32_t rate, uint16_t channels, uint16_t bits) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

// A header over its own buffer; the buffer's bytes follow a counter seeded with `seed`, so
// that every header of a test carries different bytes.
struct Buffer {
  std::vector<char> data;
  WAVEHDR hdr{};
  Buffer(size_t bytes, unsigned seed) : data(bytes) {
    for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((seed * 131 + i * 7 + i / 251) & 0xFF);
    hdr.lpData = data.data();
    hdr.dwBufferLength = static_cast<uint32_t>(bytes);
  }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
};

}  // namespace quillon::platform::wavetest
