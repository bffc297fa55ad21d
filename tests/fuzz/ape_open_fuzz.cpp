// SPDX-License-Identifier: MIT
// Fuzzes whole APE files through DecAPE: open (header, seek table, APE tag), read, seek and
// read again. Each input becomes the contents of an in-memory file opened by its path.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "decoders/DecAPE.hpp"
#include <quillon/platform/Error.hpp>

namespace {

// Reads at most `blocks_limit` blocks; bounds the work an input that claims hours of audio
// can cause.
void ReadSome(quillon::DecAPE& dec, int64_t blocks_limit) {
  std::vector<uint8_t> buf(16384);
  const int32_t align = dec.WFXPointer()->nBlockAlign;
  int64_t blocks = 0;
  for (int calls = 0; calls < 4096 && blocks < blocks_limit; ++calls) {
    int32_t delivered = -1;
    const int32_t r = dec.Read(buf.data(), static_cast<int32_t>(buf.size()), delivered);
    if (delivered < 0 || delivered > static_cast<int32_t>(buf.size()) || (align > 0 && delivered % align != 0))
      std::abort();
    if (r != 0) {
      if (delivered != 0 || !dec.EndOfStream()) std::abort();
      return;
    }
    if (align > 0) blocks += delivered / align;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("ape-fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  quillon::DecAPE dec;
  try {
    if (dec.OpenSource(path) != 0) return 0;
  } catch (const quillon::Error& e) {
    if (e.number() != quillon::errc::Overflow && e.number() != quillon::errc::SubscriptOutOfRange) std::abort();
    return 0;
  }
  for (const quillon::StrmTag& t : dec.Tags()) (void)t.TagValue().size();
  (void)dec.Duration();
  (void)dec.position();
  try {
    (void)dec.Bitrate();
  } catch (const quillon::Error& e) {
    if (e.number() != quillon::errc::Overflow) std::abort();
  }
  ReadSome(dec, 16384);
  for (const auto& [value, mode] : {std::pair{50, 0}, std::pair{1, 1}, std::pair{100, 0}, std::pair{0, 9}}) {
    int32_t m = mode;
    const int32_t r = dec.SeekTo(value, m);
    if (r != 0 && r != 3) std::abort();
    ReadSome(dec, 4096);
  }
  dec.CloseSource();
  return 0;
}
