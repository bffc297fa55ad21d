// SPDX-License-Identifier: MIT
#pragma once
// Decoder for the formats the media reader decodes beyond WMA and MP3: Opus, AAC and ALAC
// (raw, MP4, M4A, M4B), WavPack, Matroska and WebM audio, AC-3 and E-AC-3, TTA, Musepack, CAF
// and a few more. It plays them exactly as DecWMAMP3 plays its files (16-bit PCM from the
// reader, the same result codes, tags under the same names), with two differences: its own
// extension list, and a seek in seconds that lands on the exact frame of that time. Encoder
// delay and padding the file declares (Opus pre-skip, an MP4 edit list, Matroska's codec delay)
// are trimmed by the reader, so what plays and Duration cover the sound alone. All members run
// on the control's user-interface thread.

#include <string>
#include <vector>

#include "decoders/DecWMAMP3.hpp"

namespace quillon {

class DecMedia final : public DecWMAMP3 {
 public:
  // With the FFmpeg reader. Does not throw except std::bad_alloc.
  DecMedia() = default;
  // With the reader `factory` makes (tests put their own readers here).
  explicit DecMedia(const ReaderFactory& factory) : DecWMAMP3(factory) {}

  // "opus", "oga", "aac", "m4a", "m4b", "mp4", "wv", "mka", "webm", "weba", "ac3", "eac3",
  // "tta", "mpc", "caf", "amr", "dts", "spx", "w64", "3gp". None is a part of an earlier
  // decoder's list, and none of the earlier names is a part of this one.
  std::vector<std::string> Extensions() override;
  int32_t OpenSource(const std::string& path) override;
  // As DecWMAMP3's; the bytes delivered are counted for the seeks that decode to their frame.
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // Mode 0: percent, 0 to 99 of the stated length; mode 1: whole seconds, 0 to Duration,
  // landing on the first frame at that time; other modes: the start. 4 when out of range or
  // the reader refuses; then the first sample at the new place is fetched. The start is read
  // afresh, as at the open (some containers trim the encoder's delay only there), and a place
  // the container cannot find is reached by decoding from the start. Matroska and WebM stamp
  // milliseconds, raw AC-3 and E-AC-3 and Musepack streams carry no stamps at all: there the
  // frames up to the target are decoded and dropped (from where the last read stopped when
  // the target lies ahead, else from the start), so that the seek lands on its frame.
  int32_t SeekTo(int32_t value, int32_t& mode) override;
  // Milliseconds: as DecWMAMP3's, except in the files whose seeks decode to their frame, where
  // it is the frame the next read delivers.
  int32_t position() override;

 private:
  // Drops the decoded bytes up to `target` bytes from the start (delivered_ must not be past
  // it). 0, or 4 when the file ends first.
  int32_t SkipTo(uint64_t target);

  std::string path_;         // of the open file
  bool decodeToSeek_ = false;  // the container cannot place a seek on its frame
  uint64_t delivered_ = 0;   // bytes delivered since the open or the last seek that decoded
};

}  // namespace quillon
