// SPDX-License-Identifier: MIT
// Fuzzes RIFF chunk navigation over any bytes: the searches the WAV decoder makes (form "WAVE",
// then "fmt ", "data" and a LIST inside it), searches for ids taken from the input, and a walk
// over every chunk, nested forms and lists included, with seeks between them. Each answer is
// checked against a plain reading of the same bytes, and a failed search must leave the
// position where it was. Each input becomes the contents of an in-memory file opened by its
// path.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/riff/riff.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace quillon::platform;

namespace {

constexpr FOURCC kRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kList = mmioFOURCC('L', 'I', 'S', 'T');

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// What a search must find: the first chunk header that starts at or after `pos` and lies
// inside `limit`, stepping over each chunk by its even-padded size. A RIFF or LIST chunk counts
// only with its 4-byte type inside the limit too.
struct Expected {
  bool found = false;
  MMCKINFO ck{};
  int64_t next_pos = 0;  // where the file is left: after the type for RIFF and LIST
};

Expected Model(const uint8_t* data, int64_t size, int64_t pos, int64_t limit, bool search, FOURCC id, bool by_type,
               FOURCC type) {
  if (limit > size) limit = size;
  Expected e;
  while (pos + 8 <= limit) {
    const FOURCC cid = Le32(data + pos);
    const uint32_t csize = Le32(data + pos + 4);
    const bool typed = cid == kRiff || cid == kList;
    const bool have_type = typed && pos + 12 <= limit;
    const FOURCC ctype = have_type ? Le32(data + pos + 8) : 0;
    if (!search || (cid == id && (!by_type || (have_type && ctype == type)))) {
      if (typed && !have_type) return e;
      e.found = true;
      e.ck.ckid = cid;
      e.ck.cksize = csize;
      e.ck.fccType = ctype;
      e.ck.dwDataOffset = static_cast<uint32_t>(pos + 8);
      e.next_pos = pos + (typed ? 12 : 8);
      return e;
    }
    pos += 8 + static_cast<int64_t>(csize) + (csize & 1u);
  }
  return e;
}

struct Navigator {
  HMMIO h;
  const uint8_t* data;
  int64_t size;
  int steps = 0;

  int64_t Pos() const { return mmioSeek(h, 0, MMIO_SEEK_CUR); }

  // One mmioDescend, compared with the model. Answers whether a chunk was found.
  bool Descend(MMCKINFO& ck, const MMCKINFO* parent, uint32_t flags) {
    ++steps;
    const int64_t before = Pos();
    Check(before >= 0);
    const int64_t limit = parent ? static_cast<int64_t>(parent->dwDataOffset) + parent->cksize : size;
    const bool search = (flags & (MMIO_FINDRIFF | MMIO_FINDLIST | MMIO_FINDCHUNK)) != 0;
    const FOURCC id = (flags & MMIO_FINDRIFF) ? kRiff : (flags & MMIO_FINDLIST) ? kList : ck.ckid;
    const Expected e =
        Model(data, size, before, limit, search, id, (flags & (MMIO_FINDRIFF | MMIO_FINDLIST)) != 0, ck.fccType);
    const MMRESULT r = mmioDescend(h, &ck, parent, flags);
    if (!e.found) {
      Check(r == MMIOERR_CHUNKNOTFOUND);
      Check(Pos() == before);
      return false;
    }
    Check(r == MMSYSERR_NOERROR);
    Check(ck.ckid == e.ck.ckid && ck.cksize == e.ck.cksize && ck.fccType == e.ck.fccType);
    Check(ck.dwDataOffset == e.ck.dwDataOffset);
    Check(Pos() == e.next_pos);
    return true;
  }

  // Visits every chunk from the current position to `parent`'s end (or the file's), going into
  // RIFF and LIST chunks, and seeks from each chunk to the next.
  void Walk(const MMCKINFO* parent, int depth) {
    while (steps < 4096) {
      MMCKINFO ck{};
      if (!Descend(ck, parent, 0)) return;
      if ((ck.ckid == kRiff || ck.ckid == kList) && depth < 4) Walk(&ck, depth + 1);
      const int64_t next = static_cast<int64_t>(ck.dwDataOffset) + ck.cksize + (ck.cksize & 1u);
      if (next > INT32_MAX) {
        Check(mmioSeek(h, static_cast<int32_t>(ck.dwDataOffset), MMIO_SEEK_SET) ==
              static_cast<int32_t>(ck.dwDataOffset));
        Check(mmioSeek(h, INT32_MAX, MMIO_SEEK_CUR) == -1);
        return;
      }
      Check(mmioSeek(h, static_cast<int32_t>(next), MMIO_SEEK_SET) == next);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("riff-fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  MMIOINFO info{};
  Check(mmioOpenA(path.c_str(), &info, 0x2) == nullptr && info.wErrorRet != 0);  // write access is refused
  info = MMIOINFO{};
  MmioHandle file(mmioOpenA(path.c_str(), &info, MMIO_READ));
  Check(file != nullptr && info.wErrorRet == 0 && info.hmmio == file.get());
  const int64_t fsize = static_cast<int64_t>(size);
  Navigator nav{file.get(), data, fsize};

  // Seeks: to the end, relative moves, and refusals that leave the position alone.
  Check(mmioSeek(file.get(), 0, MMIO_SEEK_END) == fsize);
  Check(mmioSeek(file.get(), -1, MMIO_SEEK_SET) == -1 && nav.Pos() == fsize);
  Check(mmioSeek(file.get(), 0, 7) == -1 && nav.Pos() == fsize);
  Check(mmioSeek(file.get(), 0, MMIO_SEEK_SET) == 0);

  // The WAV decoder's searches: the form, then its chunks, each from just after the form type.
  MMCKINFO form{};
  form.fccType = mmioStringToFOURCCA("WAVE", 0);
  if (nav.Descend(form, nullptr, MMIO_FINDRIFF)) {
    const int32_t inside = static_cast<int32_t>(form.dwDataOffset + 4);
    FOURCC ids[3] = {mmioStringToFOURCCA("fmt ", 0), mmioStringToFOURCCA("data", 0), 0};
    // An id taken from the input lets the search reach chunks of any name.
    ids[2] = size >= 4 ? Le32(data + size - 4) : 0;
    for (const FOURCC id : ids) {
      Check(mmioSeek(file.get(), inside, MMIO_SEEK_SET) == inside);
      MMCKINFO ck{};
      ck.ckid = id;
      nav.Descend(ck, &form, MMIO_FINDCHUNK);
    }
    Check(mmioSeek(file.get(), inside, MMIO_SEEK_SET) == inside);
    MMCKINFO list{};
    list.fccType = mmioStringToFOURCCA("info", MMIO_TOUPPER);
    if (nav.Descend(list, &form, MMIO_FINDLIST)) {
      MMCKINFO ck{};
      ck.ckid = size >= 8 ? Le32(data + size - 8) : 0;
      nav.Descend(ck, &list, MMIO_FINDCHUNK);
    }
  }

  // Every chunk of the file, nested ones included.
  Check(mmioSeek(file.get(), 0, MMIO_SEEK_SET) == 0);
  nav.Walk(nullptr, 0);

  MMCKINFO ck{};
  Check(mmioDescend(nullptr, &ck, nullptr, 0) == MMSYSERR_INVALHANDLE);
  Check(mmioDescend(file.get(), nullptr, nullptr, 0) == MMSYSERR_INVALPARAM);
  return 0;
}
