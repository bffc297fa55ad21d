// SPDX-License-Identifier: MIT
#pragma once
// Monkey's Audio decoder: plays .ape files through the APE decompression layer, delivering PCM
// at the file's own width (8, 16 or 24 bits) and leaving any width change to the converter, and
// reads the APE tag that ends the file into its tag collection. All members are called on the
// control's user-interface thread.
//
// Result codes: OpenSource 0 open, 1 file missing or unreadable or not decodable; Read 0 blocks
// delivered, 5 end of stream or nothing open; SeekTo 0 done, 3 target out of range; CloseSource 0.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ape/ape.hpp"
#include <quillon/platform/mmreg.hpp>
#include <quillon/stream/StrmTags.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon {

class DecAPE final : public cSoundSTRM, public cSoundInf {
 public:
  DecAPE();
  ~DecAPE() override;
  DecAPE(const DecAPE&) = delete;
  DecAPE& operator=(const DecAPE&) = delete;

  // cSoundSTRM
  cSoundInf& Info() override { return *this; }
  // {"ape"}.
  std::vector<std::string> Extensions() override;
  // True from the Read that got no blocks until the next OpenSource (a seek does not clear it).
  bool EndOfStream() override { return end_of_stream_; }
  bool Seekable() override { return true; }
  // PCM record of the open file: tag 1, its rate, channels and width, cbSize 0.
  const platform::WAVEFORMATEX* WFXPointer() override { return &wfx_; }
  // 0 = open at block 0 with the file's APE tag items as tags; 1 = not a readable regular file
  // (a file already open stays open) or not decodable (nothing open then); tags unchanged. Throws quillon::Error for a damaged
  // APE tag: 9 (subscript out of range) when an item or the tag runs outside the tag area, 6
  // (overflow) for an item count or parse position beyond 32767; the file then stays open
  // (until the next OpenSource or CloseSource) with no tags.
  int32_t OpenSource(const std::string& path) override;
  // Releases the file; always 0.
  int32_t CloseSource() override;
  // Delivers whole blocks only (wanted / block align of them). 0 with bytes; 5 with none at
  // the end (EndOfStream becomes true), with nothing open, or when `wanted` is less than one
  // block (the end flag is not touched then).
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // Mode 0: percent 0..100; mode 1: whole seconds 0..Duration/1000; 3 outside, nothing moved.
  // Any other mode goes to block 0. Lands on block nearest(total blocks / 100 x percent).
  // 0 with nothing open (nothing done). Does not change EndOfStream.
  int32_t SeekTo(int32_t value, int32_t& mode) override;

  // cSoundInf: the values of the file opened last.
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return false; }
  int32_t SampleRate() override { return sample_rate_; }
  int16_t channels() override { return channels_; }
  int16_t bitspersample() override { return bits_per_sample_; }
  // Bits per second. Throws Error 6 when that does not fit 32 bits.
  int32_t Bitrate() override;
  // Milliseconds of the next block to be read; 0 with nothing open.
  int32_t position() override;
  int32_t Duration() override { return duration_ms_; }

  // How many bytes of the item area ParseTagItems needs at most: no item may reach past
  // parse position 32767.
  static constexpr size_t kTagHeadBytes = 32768;

  // The items of an APE tag, in file order, each key and value cut at its first zero byte.
  // `head` holds the first min(areaSize, kTagHeadBytes) bytes of the item area (the tag less
  // its 32-byte footer), areaSize its full size. Throws Error 9 for an item that runs past the
  // area, Error 6 for itemCount above 32767 or an item that runs past position 32767, Error 5
  // when `head` is shorter than stated. Never reads outside `head`.
  static std::vector<StrmTag> ParseTagItems(std::span<const uint8_t> head, uint64_t areaSize,
                                            uint32_t itemCount);
  // The APE tag items at the very end of the file at `path`; none when the file does not end
  // with an APE tag footer or cannot be read. Throws as ParseTagItems, and Error 9 when the
  // stated tag size is smaller than its footer or larger than the file.
  static std::vector<StrmTag> ReadTag(const std::string& path);

 private:
  platform::UniqueAPEDecompress handle_;
  StrmTags tags_{"comment"};  // the player maps the free comment by this name
  platform::WAVEFORMATEX wfx_{};
  int32_t sample_rate_ = 0;
  int16_t channels_ = 0;
  int16_t bits_per_sample_ = 0;
  int32_t bitrate_kbps_ = 0;
  int32_t duration_ms_ = 0;
  int32_t total_blocks_ = 0;
  bool end_of_stream_ = false;
};

}  // namespace quillon
