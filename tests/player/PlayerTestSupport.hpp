// SPDX-License-Identifier: MIT
#pragma once
// Helpers for the player suites: a decoder whose content the test sets, a WAV writer, an event
// recorder and message loops that never wait without bound.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <quillon/platform/win/win.hpp>
#include <quillon/player/cPlayer.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon::playertest {

// A decoder serving bytes of a fixed PCM format from memory.
class FakeStream : public cSoundSTRM, public cSoundInf {
 public:
  explicit FakeStream(std::vector<std::string> extensions) : extensions_(std::move(extensions)) {
    format_.wFormatTag = platform::WAVE_FORMAT_PCM;
    SetFormat(2, 44100, 16);
  }

  void SetFormat(uint16_t channels, uint32_t rate, uint16_t bits) {
    format_.nChannels = channels;
    format_.nSamplesPerSec = rate;
    format_.wBitsPerSample = bits;
    format_.nBlockAlign = static_cast<uint16_t>(channels * bits / 8);
    format_.nAvgBytesPerSec = rate * format_.nBlockAlign;
  }

  std::vector<uint8_t> data;
  int32_t openResult = 0;
  int32_t positionMs = 0;
  int32_t durationMs = 0;
  StrmTags tags;
  std::vector<std::string> opened;  // paths given to OpenSource
  bool isOpen = false;

  // cSoundSTRM
  cSoundInf& Info() override { return *this; }
  std::vector<std::string> Extensions() override { return extensions_; }
  bool EndOfStream() override { return offset_ >= data.size(); }
  bool Seekable() override { return true; }
  const platform::WAVEFORMATEX* WFXPointer() override { return &format_; }
  int32_t OpenSource(const std::string& path) override {
    opened.push_back(path);
    if (openResult != 0) return openResult;
    isOpen = true;
    offset_ = 0;
    return 0;
  }
  int32_t CloseSource() override {
    isOpen = false;
    return 0;
  }
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override {
    delivered = 0;
    if (!isOpen) return 1;
    const size_t n = std::min<size_t>(static_cast<size_t>(wanted), data.size() - offset_);
    std::memcpy(dest, data.data() + offset_, n);
    offset_ += n;
    delivered = static_cast<int32_t>(n);
    return offset_ >= data.size() ? 5 : 0;
  }
  int32_t SeekTo(int32_t, int32_t&) override { return 3; }

  // cSoundInf
  StrmTags& Tags() override { return tags; }
  bool Force16Bit() override { return false; }
  int32_t SampleRate() override { return static_cast<int32_t>(format_.nSamplesPerSec); }
  int16_t channels() override { return static_cast<int16_t>(format_.nChannels); }
  int16_t bitspersample() override { return static_cast<int16_t>(format_.wBitsPerSample); }
  int32_t Bitrate() override { return static_cast<int32_t>(format_.nAvgBytesPerSec * 8); }
  int32_t position() override { return positionMs; }
  int32_t Duration() override { return durationMs; }

 private:
  std::vector<std::string> extensions_;
  platform::WAVEFORMATEX format_{};
  size_t offset_ = 0;
};

// What a player raised.
struct Events {
  struct Err {
    std::string function;
    int32_t number;
    std::string description;
  };
  int donePlay = 0;
  std::vector<Err> errs;
  // The order of events: 'E' for Err, 'D' for DonePlay.
  std::string order;
  std::function<void(const Err&)> onErr;  // runs inside the handler
  std::function<void()> onDonePlay;

  void Attach(cPlayer& p) {
    p.SetDonePlayHandler([this] {
      ++donePlay;
      order += 'D';
      if (onDonePlay) onDonePlay();
    });
    p.SetErrHandler([this](std::string& f, int32_t& n, std::string& d) {
      errs.push_back({f, n, d});
      order += 'E';
      // A copy: the handler may raise further events, which grow the list.
      if (onErr) onErr(Err(errs.back()));
    });
  }
  int Count(const std::string& function) const {
    return static_cast<int>(std::count_if(errs.begin(), errs.end(),
                                          [&](const Err& e) { return e.function == function; }));
  }
  std::string ErrList() const {
    std::string s;
    for (const Err& e : errs)
      s += "[" + e.function + " " + std::to_string(e.number) + " " + e.description + "]";
    return s;
  }
};

// A scratch folder removed with the object.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/quillon-player-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = File(name);
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  std::string path_;
};

// Little-endian byte building.
inline void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
inline void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
inline void PutId(std::vector<uint8_t>& v, const char* id) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(id[i]));
}
inline void PutChunk(std::vector<uint8_t>& v, const char* id, const std::vector<uint8_t>& body) {
  PutId(v, id);
  Put32(v, static_cast<uint32_t>(body.size()));
  v.insert(v.end(), body.begin(), body.end());
  if (body.size() % 2) v.push_back(0);
}

struct WavLayout {
  uint16_t tag = 1;  // 1 PCM, 3 float, 0xFFFE extensible
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  uint16_t subTag = 1;  // extensible: 1 PCM, 3 float
  bool dataBeforeFmt = false;
  bool chunkAfterData = false;  // a LIST chunk follows the data
};

inline std::vector<uint8_t> FmtBody(const WavLayout& w) {
  std::vector<uint8_t> f;
  const uint16_t align = static_cast<uint16_t>(w.channels * w.bits / 8);
  Put16(f, w.tag);
  Put16(f, w.channels);
  Put32(f, w.rate);
  Put32(f, w.rate * align);
  Put16(f, align);
  Put16(f, w.bits);
  if (w.tag == 0xFFFE) {
    Put16(f, 22);
    Put16(f, w.bits);                   // valid bits
    Put32(f, w.channels == 1 ? 4 : 3);  // channel mask
    // Sub-format GUID: the tag, then the fixed tail 00000000-0010-8000-00AA00389B71.
    Put32(f, w.subTag);
    const uint8_t tail[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    f.insert(f.end(), std::begin(tail), std::end(tail));
  } else if (w.tag != 1) {
    Put16(f, 0);
  }
  return f;
}

inline std::vector<uint8_t> MakeWav(const WavLayout& w, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> body;
  PutId(body, "WAVE");
  if (w.dataBeforeFmt) {
    PutChunk(body, "data", data);
    PutChunk(body, "fmt ", FmtBody(w));
  } else {
    PutChunk(body, "fmt ", FmtBody(w));
    PutChunk(body, "data", data);
  }
  if (w.chunkAfterData) {
    std::vector<uint8_t> list;
    PutId(list, "INFO");
    PutChunk(list, "ICMT", std::vector<uint8_t>(37, 0x5A));
    PutChunk(body, "LIST", list);
  }
  std::vector<uint8_t> file;
  PutId(file, "RIFF");
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Bytes that differ from one position to the next, so a lost or repeated stretch shows.
inline std::vector<uint8_t> Pattern(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : v) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return v;
}

// Dispatches this thread's messages until `done` or until nothing is left to do. Answers
// whether `done` became true.
template <typename Done>
bool PumpUntil(Done done, int idleRounds = 1) {
  for (int idle = 0; !done();) {
    if (platform::PumpMessages() == 0 && ++idle >= idleRounds) return done();
  }
  return true;
}

// Waits for messages posted by other threads (the real device's feeder) and dispatches them
// until `done`; fails after `limit` without any message.
template <typename Done>
bool RunUntil(Done done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  while (!done()) {
    if (platform::PumpMessages() == 0 && !done() && !platform::WaitMessage(limit)) return false;
  }
  return true;
}

}  // namespace quillon::playertest
