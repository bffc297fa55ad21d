// SPDX-License-Identifier: MIT
#include "stream/cPCM.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include <quillon/platform/Error.hpp>

namespace quillon {

using namespace platform;

cPCM::~cPCM() = default;

void cPCM::BuildOutput(uint16_t bits) {
  out_ = WAVEFORMATEX{};
  out_.wFormatTag = WAVE_FORMAT_PCM;
  out_.nChannels = src_.nChannels;
  out_.nSamplesPerSec = src_.nSamplesPerSec;
  out_.wBitsPerSample = bits;
  // Exact for 8 and 16 bits; a block that does not fit 16 bits makes the open fail.
  out_.nBlockAlign = static_cast<uint16_t>(static_cast<uint32_t>(bits / 8) * src_.nChannels);
  const uint64_t rate = static_cast<uint64_t>(out_.nBlockAlign) * out_.nSamplesPerSec;
  out_.nAvgBytesPerSec = static_cast<uint32_t>(std::min<uint64_t>(rate, UINT32_MAX));
  out_.cbSize = 0;
}

bool cPCM::Playable(const WAVEFORMATEX& out) {
  return out.nChannels >= kMinChannels && out.nChannels <= kMaxChannels && out.nSamplesPerSec >= kMinRate &&
         out.nSamplesPerSec <= kMaxRate;
}

bool cPCM::OpenStream() {
  HACMSTREAM h = nullptr;
  const MMRESULT r = acmStreamOpen(&h, nullptr, source_->WFXPointer(), &out_, nullptr, 0, 0, 0);
  stream_.reset(r == MMSYSERR_NOERROR ? h : nullptr);
  return stream_ != nullptr;
}

bool cPCM::MakeBuffers() {
  // Half a second of output.
  output_size_ = static_cast<uint32_t>(nearest(500.0 / 1000.0 * out_.nAvgBytesPerSec));
  uint32_t input = 0;
  // The input for half a second of output is bounded as well: a compressed format's stated
  // byte rate could otherwise ask for any amount.
  const bool sized = acmStreamSize(stream_.get(), output_size_, &input, ACM_STREAMSIZEF_DESTINATION) == 0 &&
                     input <= kMaxInputBytes;
  input_size_ = sized ? input : 0;
  // At least output_size_ bytes: the conversion is told it may fill that many (the element
  // count alone falls a byte short for some 8-bit formats).
  const auto elements = static_cast<size_t>(nearest(output_size_ / 2.0 - 1) + 1);
  output_.assign(std::max<size_t>(elements, (static_cast<size_t>(output_size_) + 1) / 2), 0);
  passthrough_ = sized && Passthrough();
  input_.assign(passthrough_ ? 0 : input_size_, 0);
  return sized;
}

bool cPCM::Passthrough() const {
  // PCM of the output's own width and layout: converting would copy it byte for byte.
  const WAVEFORMATEX* wfx = source_->WFXPointer();
  return wfx != nullptr && wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->wBitsPerSample == out_.wBitsPerSample &&
         wfx->nChannels == out_.nChannels && wfx->nBlockAlign == out_.nBlockAlign &&
         wfx->nSamplesPerSec == out_.nSamplesPerSec && input_size_ <= output_size_;
}

uint8_t* cPCM::ReadTarget() {
  if (!passthrough_) return input_.data();
  // The bytes of a part block left over last time go first, now that the block is used up.
  auto* out = reinterpret_cast<uint8_t*>(output_.data());
  if (leftover_ > 0 && carry_at_ > 0) std::memmove(out, out + carry_at_, leftover_);
  carry_at_ = 0;
  return out;
}

bool cPCM::InitConversion(cSoundSTRM& source, cCallback& callback, bool& Force16Bit) {
  CloseConverter();
  const WAVEFORMATEX* wfx = source.WFXPointer();
  if (!wfx) return false;
  std::memcpy(&src_, wfx, sizeof src_);
  if (src_.wBitsPerSample < 8) src_.wBitsPerSample = 8;
  else if (src_.wBitsPerSample > 8) src_.wBitsPerSample = 16;
  if (source.Info().Force16Bit() || Force16Bit) src_.wBitsPerSample = 16;

  source_ = &source;
  callback_ = &callback;
  BuildOutput(src_.wBitsPerSample);
  // A format no output device takes is refused before anything is sized by it: a hostile
  // header would otherwise have gigabytes allocated and zeroed for a playback that cannot be.
  if (!Playable(out_)) {
    source_ = nullptr;
    return false;
  }
  // Buffers are sized from the file's format: one too big to allocate is a format we cannot play.
  try {
    return SetUp(Force16Bit);
  } catch (const std::bad_alloc&) {
    CloseConverter();
    source_ = nullptr;
    return false;
  }
}

bool cPCM::SetUp(bool force16) {
  bool opened = OpenStream();
  if (!opened && !force16) {
    BuildOutput(out_.wBitsPerSample == 16 ? 8 : 16);
    opened = OpenStream();
  }
  if (!opened || !MakeBuffers()) {
    CloseConverter();
    source_ = nullptr;
    return false;
  }
  end_ = false;
  first_ = true;
  leftover_ = 0;
  carry_at_ = 0;
  output_count_ = 0;
  read_offset_ = 0;
  empty_rounds_ = 0;
  held_ = false;
  return true;
}

bool cPCM::GetSamples(void* dest, int32_t wanted, int32_t& delivered) {
  if (!source_) return false;
  auto* out = static_cast<uint8_t*>(dest);
  const auto* block = reinterpret_cast<const uint8_t*>(output_.data());
  delivered = 0;
  while (delivered < wanted) {
    if (output_count_ == 0) {
      if (!RefillOutput()) break;
      continue;
    }
    const uint32_t need = static_cast<uint32_t>(wanted - delivered);
    const uint32_t available = output_count_ - read_offset_;
    if (available >= need) {
      std::memcpy(out + delivered, block + read_offset_, need);
      read_offset_ += need;
      delivered = wanted;
    } else {
      if (available > 0) {
        std::memcpy(out + delivered, block + read_offset_, available);
        delivered += static_cast<int32_t>(available);
        read_offset_ += available;
      }
      if (!RefillOutput()) break;
    }
  }
  // The block used up exactly after the end: whether the conversion holds more is only known
  // by converting, and Drained() must be right before the next request.
  if (end_ && held_ && read_offset_ >= output_count_) RefillOutput();
  return true;
}

bool cPCM::RefillOutput() {
  if (end_) {
    // The source has ended, but the conversion may still hold output: source bytes it left
    // unused and samples the codec keeps back. Rounds with the end flag go on until one yields
    // nothing (a failed one included, so this cannot run on without end).
    if (held_) {
      const uint32_t produced = ConvertBlock(leftover_);
      if (produced > 0) {
        StartBlock(produced);
        return true;
      }
    }
    held_ = false;
    output_count_ = 0;
    read_offset_ = 0;
    std::fill(input_.begin(), input_.end(), 0);
    std::fill(output_.begin(), output_.end(), 0);
    return false;
  }
  const int32_t wanted = static_cast<int32_t>(input_size_ - leftover_);
  int32_t got = 0;
  if (source_->Read(ReadTarget() + leftover_, wanted, got) != 0) end_ = true;
  // A source that claims more than it was asked for is not believed.
  got = std::clamp(got, 0, wanted);
  const uint32_t produced = ConvertBlock(leftover_ + static_cast<uint32_t>(got));
  StartBlock(produced);
  if (got == 0 && produced == 0 && !end_) {
    if (++empty_rounds_ >= kMaxEmptyRounds) end_ = true;
  } else {
    empty_rounds_ = 0;
  }
  return true;
}

void cPCM::StartBlock(uint32_t produced) {
  read_offset_ = 0;
  output_count_ = produced;
  // After the end, only a round that yields nothing shows that the conversion is empty.
  held_ = end_ && produced > 0;
  NotifySamples();
}

uint32_t cPCM::ConvertBlock(uint32_t n) {
  if (passthrough_) {
    // The source was read straight into the output: whole blocks are the converted bytes, a
    // part block waits behind them for the rest of its bytes (and is dropped at the end, as
    // the conversion drops it). After the end no read precedes this round, so the part block
    // left over is moved to the start here.
    ReadTarget();
    const uint32_t used = n - n % out_.nBlockAlign;
    leftover_ = n - used;
    carry_at_ = used;
    first_ = false;
    return used;
  }
  uint32_t flags = ACM_STREAMCONVERTF_BLOCKALIGN;
  if (first_) flags |= ACM_STREAMCONVERTF_START;
  if (end_) flags |= ACM_STREAMCONVERTF_END;

  ACMSTREAMHEADER header{};
  header.cbStruct = sizeof header;
  header.pbSrc = input_.data();
  header.cbSrcLength = n;
  header.pbDst = reinterpret_cast<uint8_t*>(output_.data());
  header.cbDstLength = output_size_;
  acmStreamPrepareHeader(stream_.get(), &header, 0);
  first_ = false;

  uint32_t produced = 0;
  if (acmStreamConvert(stream_.get(), &header, flags) == MMSYSERR_NOERROR) {
    produced = std::min(header.cbDstLengthUsed, output_size_);
    const uint32_t used = std::min(header.cbSrcLengthUsed, n);
    leftover_ = n - used;
    if (leftover_ > 0) std::memmove(input_.data(), input_.data() + used, leftover_);
  }
  acmStreamUnprepareHeader(stream_.get(), &header, 0);
  return produced;
}

void cPCM::NotifySamples() {
  if (output_count_ != 0 && OutputBitsPerSample() >= 16)
    callback_->Samples(output_.data(), static_cast<int32_t>(output_count_), OutputChannels());
}

bool cPCM::CloseConverter() {
  stream_.reset();
  std::fill(input_.begin(), input_.end(), 0);
  std::fill(output_.begin(), output_.end(), 0);
  end_ = false;
  held_ = false;
  output_count_ = 0;
  read_offset_ = 0;
  input_size_ = 0;
  output_size_ = 0;
  leftover_ = 0;
  carry_at_ = 0;
  passthrough_ = false;
  return true;
}

void cPCM::ResetACM() {
  if (!stream_) return;
  CloseConverter();
  OpenStream();
  MakeBuffers();
  end_ = false;
  first_ = true;
  leftover_ = 0;
  carry_at_ = 0;
  empty_rounds_ = 0;
}

}  // namespace quillon
