// SPDX-License-Identifier: MIT
#pragma once
// The converter: turns what a decoder delivers (any format its WFXPointer describes) into PCM
// of 8 or 16 bits at the source's rate and channel count through a conversion stream. It pulls
// source data on demand, half a second of output at a time, and hands each converted 16-bit
// block to the owner's cCallback before any of it is delivered. All members run on the
// control's user-interface thread; the callback runs inside GetSamples. Nothing is thrown but
// std::bad_alloc from ResetACM, and what the source's Read throws (Error 57 when its file
// cannot be read), which GetSamples lets through unchanged; the converter stays usable.

#include <cstdint>
#include <vector>

#include "platform/acm/acm.hpp"
#include <quillon/platform/mmreg.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon {

class cPCM {
 public:
  cPCM() = default;
  cPCM(const cPCM&) = delete;
  cPCM& operator=(const cPCM&) = delete;
  ~cPCM();

  // Sets the conversion up from the source's current format. The output is 16 bits when the
  // source is wider than 8 bits or the source or the argument asks for it, else 8 bits; when
  // that width cannot be opened the other is tried, unless Force16Bit is true. True = ready.
  // False, before anything is allocated, for a source of a channel count or rate that no
  // output device takes (1..8 channels, 1,000..768,000 Hz), and when half a second of output
  // would need more than kMaxInputBytes of source. The source and the callback must outlive
  // the conversion.
  bool InitConversion(cSoundSTRM& source, cCallback& callback, bool& Force16Bit);

  // Delivers up to `wanted` converted bytes at dest and stores their count in `delivered`;
  // fewer only at the end of the stream. False only when no source was set up.
  bool GetSamples(void* dest, int32_t wanted, int32_t& delivered);

  // True once the source has reported its end (converted bytes may still be waiting).
  bool EndOfStream() const noexcept { return end_; }
  // True once the source has ended and every converted byte has been delivered, including
  // what the conversion still held at the end (unused source bytes, samples a codec keeps back).
  bool Drained() const noexcept { return end_ && !held_ && read_offset_ >= output_count_; }

  int32_t OutputSamplerate() const noexcept { return static_cast<int32_t>(out_.nSamplesPerSec); }
  int16_t OutputChannels() const noexcept { return static_cast<int16_t>(out_.nChannels); }
  int16_t OutputBitsPerSample() const noexcept { return static_cast<int16_t>(out_.wBitsPerSample); }

  // Releases the conversion and empties the buffers. Always true.
  bool CloseConverter();
  // Reopens the conversion with the same formats and empty buffers; nothing when none is open.
  void ResetACM();

 private:
  // What the output devices take (the wave layer refuses anything else).
  static constexpr uint16_t kMinChannels = 1;
  static constexpr uint16_t kMaxChannels = 8;
  static constexpr uint32_t kMinRate = 1000;
  static constexpr uint32_t kMaxRate = 768000;
  // Source bytes one conversion may take: half a second of the widest source the devices can
  // play (768,000 Hz, 8 channels of 64-bit float) is 24.6 MB.
  static constexpr uint32_t kMaxInputBytes = 32u << 20;

  // Source rounds that bring neither a byte nor a sample, in a row, after which the source is
  // taken as ended: a decoder that keeps answering success with nothing must not hang the UI.
  static constexpr int kMaxEmptyRounds = 64;

  // InitConversion from the open on: the stream, the retry with the other width, the buffers.
  static bool Playable(const platform::WAVEFORMATEX& out);
  bool SetUp(bool force16);
  bool OpenStream();
  bool MakeBuffers();
  bool RefillOutput();
  // Whether the source's format is the output's own, so that no conversion is needed.
  bool Passthrough() const;
  // Where the source's next bytes go: the input buffer, or for a passthrough the output
  // block, after the part block left over (moved to its start first).
  uint8_t* ReadTarget();
  uint32_t ConvertBlock(uint32_t n);
  // Makes `produced` converted bytes the current block and shows them to the callback.
  void StartBlock(uint32_t produced);
  void NotifySamples();
  void BuildOutput(uint16_t bits);

  platform::WAVEFORMATEX src_{};
  platform::WAVEFORMATEX out_{};
  platform::AcmStreamHandle stream_;
  std::vector<uint8_t> input_;
  std::vector<int16_t> output_;
  uint32_t input_size_ = 0;
  uint32_t output_size_ = 0;
  uint32_t output_count_ = 0;
  uint32_t read_offset_ = 0;
  uint32_t leftover_ = 0;
  // Passthrough: the source is read straight into the output block, the conversion stream
  // being kept open but not used; leftover bytes then wait in the output at carry_at_.
  bool passthrough_ = false;
  uint32_t carry_at_ = 0;
  bool end_ = false;
  // After the end: the last conversion yielded output, so the conversion may hold more.
  bool held_ = false;
  bool first_ = false;
  int empty_rounds_ = 0;
  cSoundSTRM* source_ = nullptr;
  cCallback* callback_ = nullptr;
};

}  // namespace quillon
