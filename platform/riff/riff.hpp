// SPDX-License-Identifier: MIT
#pragma once
// RIFF chunk navigation: the mmio calls the WAV decoder uses to find the first RIFF form of a
// type and the first chunk of an id inside it. Read access only. Every call is safe on any
// file contents: sizes that run past the end of the file or of the enclosing chunk, odd sizes
// (padded to even when skipped) and truncated headers end the search, never a read out of
// bounds or an endless loop. A handle may be used by one thread at a time.

#include <cstdint>
#include <memory>

#include <quillon/platform/mmreg.hpp>

namespace quillon::platform {

using FOURCC = uint32_t;

struct MmioFile;
// An open RIFF file; nullptr = none.
using HMMIO = MmioFile*;

inline constexpr uint32_t MMIO_READ = 0x00000000;
inline constexpr uint32_t MMIO_FINDCHUNK = 0x0010;  // search for a chunk of a given id
inline constexpr uint32_t MMIO_FINDRIFF = 0x0020;   // search for a "RIFF" chunk of a given form type
inline constexpr uint32_t MMIO_FINDLIST = 0x0040;   // search for a "LIST" chunk of a given list type
inline constexpr uint32_t MMIO_TOUPPER = 0x0010;    // mmioStringToFOURCCA: upper-case the code

inline constexpr MMRESULT MMIOERR_BASE = 256;
inline constexpr MMRESULT MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1;
inline constexpr MMRESULT MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3;
inline constexpr MMRESULT MMIOERR_CANNOTREAD = MMIOERR_BASE + 5;
inline constexpr MMRESULT MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7;
inline constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;

inline constexpr int MMIO_SEEK_SET = 0;
inline constexpr int MMIO_SEEK_CUR = 1;
inline constexpr int MMIO_SEEK_END = 2;

// Open parameters and the error of a failed open (wErrorRet). Callers pass it zeroed.
struct MMIOINFO {
  uint32_t dwFlags;
  FOURCC fccIOProc;
  void* pIOProc;
  uint32_t wErrorRet;
  void* htask;
  int32_t cchBuffer;
  char* pchBuffer;
  char* pchNext;
  char* pchEndRead;
  char* pchEndWrite;
  int32_t lBufOffset;
  int32_t lDiskOffset;
  uint32_t adwInfo[3];
  uint32_t dwReserved1;
  uint32_t dwReserved2;
  HMMIO hmmio;
};

// One chunk: its id, the size its header states, its form or list type ("RIFF"/"LIST" only)
// and the file offset of its contents (just after the 8-byte header).
struct MMCKINFO {
  FOURCC ckid;
  uint32_t cksize;
  FOURCC fccType;
  uint32_t dwDataOffset;
  uint32_t dwFlags;
};

// Four characters, little-endian, as they appear in a file.
constexpr FOURCC mmioFOURCC(char a, char b, char c, char d) noexcept {
  return static_cast<FOURCC>(static_cast<uint8_t>(a)) | static_cast<FOURCC>(static_cast<uint8_t>(b)) << 8 |
         static_cast<FOURCC>(static_cast<uint8_t>(c)) << 16 | static_cast<FOURCC>(static_cast<uint8_t>(d)) << 24;
}

// Opens `path` for reading (flags MMIO_READ; any other flag is refused). Returns the handle, or
// nullptr with the reason in info->wErrorRet when info is given. Positioned at offset 0.
HMMIO mmioOpenA(const char* path, MMIOINFO* info, uint32_t flags) noexcept;

// The code of the first four characters of `sz`, padded with blanks; MMIO_TOUPPER upper-cases.
FOURCC mmioStringToFOURCCA(const char* sz, uint32_t flags) noexcept;

// Searches from the current position for a chunk and, when found, fills `ck` and leaves the
// file at its contents (after the form type for "RIFF" and "LIST"). With a parent the search
// stays inside the parent's contents. MMIO_FINDRIFF: id "RIFF" and form type ck->fccType;
// MMIO_FINDLIST: id "LIST" and list type ck->fccType; MMIO_FINDCHUNK: id ck->ckid; no flag:
// the chunk at the current position. Returns 0, MMIOERR_CHUNKNOTFOUND, MMSYSERR_INVALHANDLE or
// MMSYSERR_INVALPARAM; a failed search leaves the position where it was.
MMRESULT mmioDescend(HMMIO hmmio, MMCKINFO* ck, const MMCKINFO* parent, uint32_t flags) noexcept;

// Moves the position (MMIO_SEEK_SET/CUR/END) and returns the new offset, or -1 when the handle
// is invalid or the result would be negative or beyond 32 bits.
int32_t mmioSeek(HMMIO hmmio, int32_t offset, int origin) noexcept;

// Closes the file and frees the handle. 0, or MMSYSERR_INVALHANDLE for nullptr.
MMRESULT mmioClose(HMMIO hmmio, uint32_t flags) noexcept;

// Owning holder of an open handle: closes it with mmioClose.
struct MmioCloser {
  void operator()(MmioFile* f) const noexcept { mmioClose(f, 0); }
};
using MmioHandle = std::unique_ptr<MmioFile, MmioCloser>;

}  // namespace quillon::platform
