// SPDX-License-Identifier: MIT
#pragma once
// The Monkey's Audio decompression interface the APE decoder drives: create a decompressor
// for a file, ask its information fields, pull whole blocks of PCM, seek to a block, destroy
// it. Backed by FFmpeg (see ApeDecoder). Every call may be made from any thread, but one
// handle must be used by one thread at a time. No call throws.

#include <cstdint>
#include <memory>

namespace quillon::platform {

namespace ape {
class ApeDecoder;
}

// A decompressor; nullptr (0) stands for none.
using APE_DECOMPRESS_HANDLE = ape::ApeDecoder*;

// Information fields of c_APEDecompress_GetInfo.
enum ApeInfoField : int32_t {
  ApeInfoSampleRate = 1003,      // Hz
  ApeInfoBitsPerSample = 1004,   // 8, 16 or 24
  ApeInfoChannels = 1006,
  ApeInfoTotalBlocks = 1016,     // sample frames in the file
  ApeInfoLengthMs = 1017,        // length, milliseconds, rounded down
  ApeInfoAverageBitrate = 1018,  // kilobits per second over the whole file
  ApeInfoCurrentMs = 2001,       // position of the next block to be decoded, milliseconds
};

// Result codes of the calls that answer one.
inline constexpr int32_t APE_SUCCESS = 0;
inline constexpr int32_t APE_ERROR_OPEN = 1;         // file missing, not a regular file, unreadable
inline constexpr int32_t APE_ERROR_FORMAT = 2;       // not an APE stream that can be decoded
inline constexpr int32_t APE_ERROR_HANDLE = 3;       // no decompressor (null handle)
inline constexpr int32_t APE_ERROR_PARAMETER = 4;    // negative block count or position, null buffer
inline constexpr int32_t APE_ERROR_DECODE = 5;       // the audio data is damaged: decoding stopped
inline constexpr int32_t APE_ERROR_MEMORY = 6;

// A decompressor for the file at pFilename (a plain path, passed to the OS unchanged), or 0
// when it cannot be decoded. *pErrorCode, when given, receives APE_SUCCESS or the reason.
APE_DECOMPRESS_HANDLE c_APEDecompress_Create(const char* pFilename, int32_t* pErrorCode) noexcept;

// The value of an information field (ApeInfoField); 0 for a null handle or another field.
// The two parameters are reserved and ignored.
int32_t c_APEDecompress_GetInfo(APE_DECOMPRESS_HANDLE hAPEDecompress, int32_t nField,
                                intptr_t nParam1 = 0, intptr_t nParam2 = 0) noexcept;

// Writes up to nBlocks whole blocks of interleaved PCM (the file's width; 8-bit unsigned,
// 16- and 24-bit signed little-endian, 24-bit in three bytes) to pBuffer, which must hold
// nBlocks x channels x bits / 8 bytes, and stores the blocks written in *pBlocksRetrieved.
// 0 blocks at the end of the audio, and from the first damaged frame on (then the result is
// APE_ERROR_DECODE). APE_ERROR_HANDLE / APE_ERROR_PARAMETER with 0 blocks for bad arguments.
int32_t c_APEDecompress_GetData(APE_DECOMPRESS_HANDLE hAPEDecompress, char* pBuffer, int32_t nBlocks,
                                int32_t* pBlocksRetrieved) noexcept;

// Positions the next c_APEDecompress_GetData at block nBlockOffset exactly; a block at or past
// the end leaves nothing to decode. APE_ERROR_PARAMETER (nothing moved) for a negative block.
int32_t c_APEDecompress_Seek(APE_DECOMPRESS_HANDLE hAPEDecompress, int32_t nBlockOffset) noexcept;

// Releases the decompressor and its file; a null handle is ignored.
void c_APEDecompress_Destroy(APE_DECOMPRESS_HANDLE hAPEDecompress) noexcept;

// Owns a handle and destroys it with c_APEDecompress_Destroy.
struct APEDecompressDestroyer {
  void operator()(ape::ApeDecoder* handle) const noexcept { c_APEDecompress_Destroy(handle); }
};
using UniqueAPEDecompress = std::unique_ptr<ape::ApeDecoder, APEDecompressDestroyer>;

}  // namespace quillon::platform
