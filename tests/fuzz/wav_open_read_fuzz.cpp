// SPDX-License-Identifier: MIT
// Fuzzes the WAV decoder with whole files: open, the format block, reading the data chunk to its
// end in uneven pieces, seeks by percent and by seconds with reads after each, and the calls
// after close. The open decision, the format bytes and every byte delivered are checked
// against a plain reading of the same file: exactly the data chunk's bytes that the file
// holds, nothing after it, the end reported with the last of them. Each input becomes the
// contents of an in-memory file opened by its path.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <quillon/platform/Error.hpp>
#include "stream/DecWAV.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using quillon::DecWAV;
using quillon::platform::WAVEFORMATEX;

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
uint32_t Id(const char* s) { return Le32(reinterpret_cast<const uint8_t*>(s)); }

struct Spot {
  bool found = false;
  int64_t offset = 0;  // of the contents
  uint32_t size = 0;   // as stated
};

// The first chunk `id` from `pos` whose header lies inside `limit`; RIFF and LIST headers
// count with their type. Chunks are stepped over by their even-padded size.
Spot Find(const uint8_t* data, int64_t pos, int64_t limit, uint32_t id, bool by_type, uint32_t type) {
  while (pos + 8 <= limit) {
    const uint32_t cid = Le32(data + pos);
    const uint32_t csize = Le32(data + pos + 4);
    const bool typed = cid == Id("RIFF") || cid == Id("LIST");
    const bool have_type = typed && pos + 12 <= limit;
    if (cid == id && (!by_type || (have_type && Le32(data + pos + 8) == type))) {
      if (typed && !have_type) return {};
      return {true, pos + 8, csize};
    }
    pos += 8 + static_cast<int64_t>(csize) + (csize & 1u);
  }
  return {};
}

// What the decoder must make of the file.
struct Layout {
  bool opens = false;
  int64_t fmt_offset = 0, fmt_avail = 0;
  int64_t data_offset = 0, data_avail = 0;
  WAVEFORMATEX wfx{};
};

Layout Expect(const uint8_t* data, int64_t size) {
  Layout l;
  const Spot form = Find(data, 0, size, Id("RIFF"), true, Id("WAVE"));
  if (!form.found) return l;
  const int64_t end = std::min<int64_t>(size, form.offset + form.size);
  const Spot fmt = Find(data, form.offset + 4, end, Id("fmt "), false, 0);
  const Spot dat = Find(data, form.offset + 4, end, Id("data"), false, 0);
  if (!fmt.found || !dat.found || fmt.size < 16) return l;
  l.fmt_offset = fmt.offset;
  l.fmt_avail = std::clamp<int64_t>(size - fmt.offset, 0, fmt.size);
  if (l.fmt_avail < 16) return l;
  std::memcpy(&l.wfx, data + fmt.offset, static_cast<size_t>(std::min<int64_t>(l.fmt_avail, sizeof l.wfx)));
  if (l.wfx.nSamplesPerSec == 0 || l.wfx.nChannels == 0 || l.wfx.nBlockAlign == 0 || l.wfx.nAvgBytesPerSec == 0)
    return l;
  // Counts and rates that the information members could not show are refused.
  if (l.wfx.nChannels > quillon::kMaxSourceChannels || l.wfx.nSamplesPerSec > INT32_MAX) return l;
  l.data_offset = dat.offset;
  l.data_avail = std::clamp<int64_t>(size - dat.offset, 0, dat.size);
  l.opens = true;
  return l;
}

// Reads to the end of the data in pieces of varying size; every call keeps the decoder's
// promises. Answers the bytes delivered.
std::vector<uint8_t> ReadToEnd(DecWAV& dec, uint32_t block) {
  static const int32_t kPieces[] = {1, 4093, 0, 65536, 3, -1};
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(65536 + 16);
  for (size_t call = 0;; ++call) {
    int32_t wanted = kPieces[call % 6];
    if (call % 7 == 6) wanted = static_cast<int32_t>(block);
    int32_t delivered = -1;
    const int32_t r = dec.Read(buf.data(), wanted, delivered);
    Check(r == 0 || r == 5);
    Check(delivered >= 0 && delivered <= std::max(wanted, 0));
    got.insert(got.end(), buf.begin(), buf.begin() + delivered);
    if (r == 5) {
      Check(dec.EndOfStream());
      Check(dec.Read(buf.data(), 16, delivered) == 5 && delivered == 0);
      return got;
    }
    // Short of the end, a read of one byte or more delivers all it asked for.
    Check(wanted <= 0 || delivered == wanted);
    Check(!dec.EndOfStream());
  }
}

// The data from offset t to the end, as the file holds it; t lies on a block boundary.
void CheckTail(const std::vector<uint8_t>& got, const uint8_t* data, const Layout& l, bool at_start) {
  Check(static_cast<int64_t>(got.size()) <= l.data_avail);
  const int64_t t = l.data_avail - static_cast<int64_t>(got.size());
  if (at_start) Check(t == 0);
  if (!got.empty()) Check(t % l.wfx.nBlockAlign == 0);
  Check(std::equal(got.begin(), got.end(), data + l.data_offset + t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("wav-fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  const Layout l = Expect(data, static_cast<int64_t>(size));
  DecWAV dec;
  const int32_t opened = dec.OpenSource(path);
  Check(opened == (l.opens ? 0 : 1));
  if (!l.opens) return 0;

  // The format block: the stored bytes, zero-padded to the record and to its cbSize bytes.
  const WAVEFORMATEX* wfx = dec.WFXPointer();
  Check(wfx != nullptr);
  const auto* block = reinterpret_cast<const uint8_t*>(wfx);
  // Of a longer chunk, only what cbSize can name is kept.
  const size_t stored = static_cast<size_t>(std::min<int64_t>(l.fmt_avail, sizeof(WAVEFORMATEX) + UINT16_MAX));
  const size_t whole = sizeof(WAVEFORMATEX) + wfx->cbSize;
  for (size_t i = 0; i < std::max(whole, stored); ++i)
    Check(block[i] == (i < stored ? data[l.fmt_offset + static_cast<int64_t>(i)] : 0));
  Check(dec.SampleRate() == static_cast<int32_t>(l.wfx.nSamplesPerSec));
  Check(dec.EndOfStream() == (l.data_avail == 0));

  (void)dec.Duration();
  (void)dec.position();
  try {
    (void)dec.Bitrate();
  } catch (const quillon::Error& e) {
    Check(e.number() == quillon::errc::Overflow);
  }

  CheckTail(ReadToEnd(dec, l.wfx.nBlockAlign), data, l, true);

  // Seeks by percent, by seconds and to the start; a refused seek leaves the position alone.
  struct Seek {
    int32_t value, mode, result;
  };
  const int32_t seconds = dec.Duration() / 1000;
  const Seek seeks[] = {{50, 0, 0},      {100, 0, 0}, {0, 0, 0},           {1, 1, dec.Duration() >= 1000 ? 0 : 3},
                        {seconds, 1, 0}, {77, 9, 0},  {seconds + 1, 1, 3}, {101, 0, 3},
                        {-1, 0, 3}};
  for (const Seek& s : seeks) {
    int32_t start = 0;
    Check(dec.SeekTo(0, start) == 0);
    int32_t mode = s.mode;
    const int32_t r = dec.SeekTo(s.value, mode);
    Check(r == s.result);
    const bool at_start = r != 0 || s.value == 0 || (s.mode != 0 && s.mode != 1);
    const std::vector<uint8_t> tail = ReadToEnd(dec, l.wfx.nBlockAlign);
    CheckTail(tail, data, l, at_start);
    if (s.mode == 0 && s.value == 50) {
      const int64_t t = l.data_avail - static_cast<int64_t>(tail.size());
      Check(t <= l.data_avail / 2 + 1 && l.data_avail / 2 - t <= l.wfx.nBlockAlign);
    }
  }

  dec.CloseSource();
  int32_t delivered = -1;
  uint8_t byte = 0;
  Check(dec.Read(&byte, 1, delivered) == 1 && delivered == 0);
  Check(dec.EndOfStream());
  int32_t mode = 0;
  Check(dec.SeekTo(50, mode) == 0);
  return 0;
}
