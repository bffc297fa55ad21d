// SPDX-License-Identifier: MIT
#include "platform/riff/riff.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

namespace quillon::platform {

// Walks RIFF chunk headers through a handle that holds the descriptor, the size at open and a
// position. mmioOpenA creates it, mmioDescend and mmioSeek move the position, and mmioClose
// deletes it, which closes the descriptor. Reads use pread at explicit offsets, so `pos` is the
// only position that counts. After a match it lies inside the chunk found, so a caller must seek
// before searching for a sibling.
struct MmioFile {
  int fd = -1;
  int64_t size = 0;  // file size at open: the bound of every search
  int64_t pos = 0;
  ~MmioFile() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

constexpr FOURCC kRiff = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC kList = mmioFOURCC('L', 'I', 'S', 'T');

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Reads exactly n bytes at `offset`; false on a short read or an error.
bool read_at(const MmioFile& f, int64_t offset, uint8_t* dest, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(f.fd, dest + got, n - got, static_cast<off_t>(offset + static_cast<int64_t>(got)));
    // A signal may interrupt the read before any byte arrives; that is retried, while 0 (end of
    // file) and other errors fail.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

HMMIO mmioOpenA(const char* path, MMIOINFO* info, uint32_t flags) noexcept {
  auto fail = [info](MMRESULT code) -> HMMIO {
    if (info) info->wErrorRet = code;
    return nullptr;
  };
  if (!path) return fail(MMIOERR_FILENOTFOUND);
  if (flags != MMIO_READ) return fail(MMSYSERR_INVALFLAG);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno == ENOENT ? MMIOERR_FILENOTFOUND : MMIOERR_CANNOTOPEN);
  struct stat st {};
  // Only a regular file has a size that can bound the searches.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(MMIOERR_CANNOTOPEN);
  }
  // The function is noexcept, so a throwing new would end the program. Until fd is stored below,
  // the descriptor must be closed by hand.
  auto* file = new (std::nothrow) MmioFile;
  if (!file) {
    ::close(fd);
    return fail(MMSYSERR_NOMEM);
  }
  file->fd = fd;
  file->size = static_cast<int64_t>(st.st_size);
  if (info) {
    info->wErrorRet = 0;
    info->hmmio = file;
  }
  return file;
}

FOURCC mmioStringToFOURCCA(const char* sz, uint32_t flags) noexcept {
  char c[4] = {' ', ' ', ' ', ' '};
  // A short string keeps its blanks: "fmt" gives the code of "fmt ". A null one gives four blanks.
  for (int i = 0; sz && i < 4 && sz[i] != '\0'; ++i) {
    c[i] = sz[i];
    if (flags & MMIO_TOUPPER) c[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c[i])));
  }
  return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

MMRESULT mmioDescend(HMMIO hmmio, MMCKINFO* ck, const MMCKINFO* parent, uint32_t flags) noexcept {
  if (!hmmio) return MMSYSERR_INVALHANDLE;
  if (!ck) return MMSYSERR_INVALPARAM;
  MmioFile& f = *hmmio;

  // The search ends at the parent's end or the file's end, whichever comes first.
  int64_t limit = f.size;
  if (parent) {
    // Computed in 64 bits: contents at 12 with a stated size of 0xFFFFFFFF would wrap in 32 and
    // cut the search short.
    const int64_t parent_end = static_cast<int64_t>(parent->dwDataOffset) + parent->cksize;
    if (parent_end < limit) limit = parent_end;
  }

  // MMIO_FINDRIFF takes precedence over MMIO_FINDLIST, and either one over the caller's ckid.
  const FOURCC want_id = (flags & MMIO_FINDRIFF) ? kRiff : (flags & MMIO_FINDLIST) ? kList : ck->ckid;
  const bool by_type = (flags & (MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
  const bool search = (flags & (MMIO_FINDRIFF | MMIO_FINDLIST | MMIO_FINDCHUNK)) != 0;
  const FOURCC want_type = ck->fccType;

  // Each step moves at least 8 bytes forward, so the loop ends at the limit.
  int64_t pos = f.pos;
  while (pos + 8 <= limit) {
    uint8_t head[12];
    if (!read_at(f, pos, head, 8)) return MMIOERR_CHUNKNOTFOUND;
    const FOURCC id = le32(head);
    const uint32_t size = le32(head + 4);
    const int64_t data = pos + 8;
    const bool typed = id == kRiff || id == kList;
    FOURCC type = 0;
    bool have_type = false;
    if (typed && data + 4 <= limit && read_at(f, data, head + 8, 4)) {
      type = le32(head + 8);
      have_type = true;
    }
    // Without a search flag the first header read matches whatever its id. By type, a chunk whose
    // type could not be read never matches.
    const bool match = !search || (id == want_id && (!by_type || (have_type && type == want_type)));
    if (match) {
      if (typed && !have_type) return MMIOERR_CHUNKNOTFOUND;  // header cut off before its type
      // dwDataOffset has 32 bits, so contents starting beyond them cannot be reported.
      if (data > UINT32_MAX) return MMIOERR_CHUNKNOTFOUND;
      ck->ckid = id;
      ck->cksize = size;
      ck->fccType = typed ? type : 0;
      ck->dwDataOffset = static_cast<uint32_t>(data);
      ck->dwFlags = 0;
      // Past the type the position is at the first inner chunk, ready for a search with this chunk
      // as parent.
      f.pos = typed ? data + 4 : data;
      return MMSYSERR_NOERROR;
    }
    // Chunks are padded to an even size.
    pos = data + static_cast<int64_t>(size) + (size & 1u);
  }
  return MMIOERR_CHUNKNOTFOUND;
}

int32_t mmioSeek(HMMIO hmmio, int32_t offset, int origin) noexcept {
  if (!hmmio) return -1;
  int64_t base = 0;
  switch (origin) {
    case MMIO_SEEK_SET: base = 0; break;
    case MMIO_SEEK_CUR: base = hmmio->pos; break;
    case MMIO_SEEK_END: base = hmmio->size; break;
    default: return -1;
  }
  // The 64-bit sum cannot overflow. A target past the end of the file is accepted; a later
  // mmioDescend then finds nothing.
  const int64_t target = base + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  hmmio->pos = target;
  return static_cast<int32_t>(target);
}

MMRESULT mmioClose(HMMIO hmmio, uint32_t /*flags*/) noexcept {
  if (!hmmio) return MMSYSERR_INVALHANDLE;
  delete hmmio;
  return MMSYSERR_NOERROR;
}

}  // namespace quillon::platform
