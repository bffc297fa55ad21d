// SPDX-License-Identifier: MIT
// Fuzzes the sndfile decoder with whole files: open, reading to the end in uneven pieces,
// seeks by percent and by seconds with a read after each, and close. The decoder must keep its
// answer codes and delivered counts in range and must reach the end in a bounded number of
// reads. Each input is written to a temporary file, since the decoder opens by path; its
// extension (au, aiff, voc, flac, wav) is chosen by the first byte.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/DecSND.hpp"
#include <quillon/platform/Error.hpp>
#include "tests/fuzz/FuzzFile.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

namespace {

// More reads than any input of libFuzzer's sizes can decode to: beyond this the decoder hangs.
constexpr int kMaxRounds = 200000;

// Reads until the decoder answers non-zero; answers that code.
int32_t ReadToEnd(quillon::DecSND& dec) {
  // Uneven pieces; 1 and 0 are cut to no whole frame and must deliver nothing.
  static const int32_t kPieces[] = {4096, 4093, 65536, 1, 0, 4099, 2048};
  std::vector<uint8_t> buf(65536);
  for (int round = 0; round < kMaxRounds; ++round) {
    const int32_t wanted = kPieces[round % 7];
    int32_t delivered = -1;
    const int32_t r = dec.Read(buf.data(), wanted, delivered);
    Check(delivered >= 0 && delivered <= wanted);
    if (r != 0) {
      Check(r == 5);  // the end, or a frame too large for the piece
      return r;
    }
  }
  FailHere();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kExtensions[] = {".au", ".aiff", ".voc", ".flac", ".wav"};
  const std::string file =
      fuzz::WriteInput(std::string("input") + (size > 0 ? kExtensions[data[0] % 5] : ".wav"), data, size);

  quillon::DecSND dec;
  const int32_t opened = dec.OpenSource(file);
  std::remove(file.c_str());  // the open file stays readable
  Check(opened == 0 || opened == 1);
  if (opened != 0) return 0;
  Check(dec.WFXPointer() != nullptr);
  (void)dec.Duration();
  try {
    (void)dec.Bitrate();
  } catch (const quillon::Error& e) {
    Check(e.number() == quillon::errc::Overflow);  // a stated rate too large to answer
  }

  ReadToEnd(dec);
  const int32_t seconds = dec.Duration() / 1000;
  const struct {
    int32_t value, mode;
  } seeks[] = {{50, 0}, {100, 0}, {0, 0}, {seconds, 1}, {1, 1}, {101, 0}, {-1, 1}};
  for (const auto& s : seeks) {
    int32_t mode = s.mode;
    const int32_t r = dec.SeekTo(s.value, mode);
    Check(r == 0 || r == 4);
    ReadToEnd(dec);
  }
  Check(dec.CloseSource() == 0);
  int32_t delivered = -1;
  uint8_t byte = 0;
  Check(dec.Read(&byte, 1, delivered) != 0 && delivered == 0);
  return 0;
}
