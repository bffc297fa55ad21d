// SPDX-License-Identifier: MIT
// Fuzzes the converter's set-up with hostile formats, as a decoder's header would state them:
// any format record (its cbSize bytes taken from the input, zero-padded where the input ends
// first) handed to cPCM by a source, the converter set up, and, when it is ready, everything
// the source holds pulled through it in the player's 8,000-byte requests. The set-up must
// refuse what no output takes before allocating for it (run_all.sh caps each allocation), and
// a ready converter must describe an output the devices take and deliver within its requests.
// The input holds, in order: a flags byte (bit 0: the source asks for 16 bits; bit 1: the
// caller does; bit 2: the source reports its end with its last bytes rather than after them),
// the 18-byte record, its cbSize extra bytes and the data.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "stream/cPCM.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace quillon;
using platform::WAVEFORMATEX;

namespace {

class Source final : public cSoundSTRM, public cSoundInf {
 public:
  Source(std::vector<uint8_t> format, const uint8_t* data, size_t size, bool force16, bool end_with_last)
      : format_(std::move(format)), data_(data), size_(size), force16_(force16), end_with_last_(end_with_last) {}

  cSoundInf& Info() override { return *this; }
  std::vector<std::string> Extensions() override { return {}; }
  bool EndOfStream() override { return pos_ >= size_; }
  bool Seekable() override { return false; }
  const WAVEFORMATEX* WFXPointer() override { return reinterpret_cast<const WAVEFORMATEX*>(format_.data()); }
  int32_t OpenSource(const std::string&) override { return 0; }
  int32_t CloseSource() override { return 0; }
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override {
    Check(wanted >= 0);
    delivered = 0;
    if (pos_ >= size_) return 5;
    const size_t n = std::min(static_cast<size_t>(wanted), size_ - pos_);
    std::memcpy(dest, data_ + pos_, n);
    pos_ += n;
    delivered = static_cast<int32_t>(n);
    return end_with_last_ && pos_ >= size_ ? 5 : 0;
  }
  int32_t SeekTo(int32_t, int32_t&) override { return 0; }
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return force16_; }
  int32_t SampleRate() override { return 0; }
  int16_t channels() override { return 0; }
  int16_t bitspersample() override { return 0; }
  int32_t Bitrate() override { return 0; }
  int32_t position() override { return 0; }
  int32_t Duration() override { return 0; }

 private:
  std::vector<uint8_t> format_;
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool force16_;
  bool end_with_last_;
  StrmTags tags_;
};

struct Quiet : cCallback {
  void Samples(int16_t*, int32_t datalength, int16_t channels) override {
    Check(datalength > 0 && channels >= 1 && channels <= 8);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + sizeof(WAVEFORMATEX)) return 0;
  const uint8_t flags = data[0];
  WAVEFORMATEX head;
  std::memcpy(&head, data + 1, sizeof head);
  size_t at = 1 + sizeof head;
  // The record with all of its cbSize bytes, as a decoder keeps it.
  std::vector<uint8_t> format(sizeof head + head.cbSize, 0);
  const size_t extra = std::min<size_t>(head.cbSize, size - at);
  std::memcpy(format.data(), data + 1, sizeof head + extra);
  at += extra;

  Source source(std::move(format), data + at, size - at, flags & 1, flags & 4);
  Quiet callback;
  cPCM pcm;
  bool force16 = (flags & 2) != 0;
  if (!pcm.InitConversion(source, callback, force16)) {
    int32_t got = -1;
    uint8_t byte = 0;
    Check(!pcm.GetSamples(&byte, 1, got) && got == -1);
    return 0;
  }
  Check(pcm.OutputChannels() >= 1 && pcm.OutputChannels() <= 8);
  Check(pcm.OutputSamplerate() >= 1000 && pcm.OutputSamplerate() <= 768000);
  Check(pcm.OutputBitsPerSample() == 8 || pcm.OutputBitsPerSample() == 16);
  Check(pcm.OutputChannels() == head.nChannels && static_cast<uint32_t>(pcm.OutputSamplerate()) == head.nSamplesPerSec);

  std::vector<uint8_t> out(8000);
  // Far beyond what the largest input can yield; reaching it means the stream does not end.
  for (int round = 0; round < (1 << 20); ++round) {
    int32_t got = -1;
    Check(pcm.GetSamples(out.data(), 8000, got));
    Check(got >= 0 && got <= 8000);
    if (pcm.Drained()) {
      pcm.CloseConverter();
      return 0;
    }
  }
  FailHere();
}
