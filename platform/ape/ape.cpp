// SPDX-License-Identifier: MIT
#include "platform/ape/ApeImpl.hpp"

#include <sys/stat.h>

#include <new>
#include <string>

#include "platform/ape/ApeDecoder.hpp"
#include "platform/media/ffmpeg/Quiet.hpp"

namespace quillon::platform::ape_impl {

// Carries out the decompression calls on ApeDecoder objects and turns their outcomes into APE_*
// codes. Create hands out a raw decoder pointer as the handle; GetData, Seek and GetInfo work on
// that same object, so its read position carries over from call to call, and Destroy deletes it.
// Arguments are checked here before the decoder is touched, and std::bad_alloc is caught because
// these functions are noexcept.
APE_DECOMPRESS_HANDLE Create(const char* pFilename, int32_t* pErrorCode) noexcept {
  const ffmpeg::QuietScope quiet;  // damaged files: FFmpeg's messages stay off the host's streams
  int32_t code = APE_SUCCESS;
  APE_DECOMPRESS_HANDLE handle = nullptr;
  try {
    struct stat st {};
    // Open answers a bare nullptr, so this check tells the reasons apart: a missing path or a
    // directory ends as APE_ERROR_OPEN, a regular file that Open refuses as APE_ERROR_FORMAT.
    if (pFilename == nullptr || ::stat(pFilename, &st) != 0 || !S_ISREG(st.st_mode)) {
      code = APE_ERROR_OPEN;
    } else if (auto decoder = ape::ApeDecoder::Open(pFilename)) {
      handle = decoder.release();  // owned by the caller until c_APEDecompress_Destroy
    } else {
      code = APE_ERROR_FORMAT;
    }
  } catch (const std::bad_alloc&) {
    code = APE_ERROR_MEMORY;
  }
  if (pErrorCode != nullptr) *pErrorCode = code;
  return handle;
}

int32_t GetInfo(APE_DECOMPRESS_HANDLE hAPEDecompress, int32_t nField, intptr_t, intptr_t) noexcept {
  if (hAPEDecompress == nullptr) return 0;
  const ape::ApeDecoder& d = *hAPEDecompress;
  switch (nField) {
    case ApeInfoSampleRate: return d.SampleRate();
    case ApeInfoBitsPerSample: return d.BitsPerSample();
    case ApeInfoChannels: return d.Channels();
    case ApeInfoTotalBlocks: return d.TotalBlocks();
    case ApeInfoLengthMs: return d.LengthMs();
    case ApeInfoAverageBitrate: return d.AverageBitrateKbps();
    case ApeInfoCurrentMs: return d.PositionMs();
    default: return 0;
  }
}

int32_t GetData(APE_DECOMPRESS_HANDLE hAPEDecompress, char* pBuffer, int32_t nBlocks,
                                int32_t* pBlocksRetrieved) noexcept {
  const ffmpeg::QuietScope quiet;  // damaged files: FFmpeg's messages stay off the host's streams
  // Zeroed before the checks, so that each early return and the out-of-memory path report 0
  // blocks.
  if (pBlocksRetrieved != nullptr) *pBlocksRetrieved = 0;
  if (hAPEDecompress == nullptr) return APE_ERROR_HANDLE;
  if (nBlocks < 0 || (nBlocks > 0 && pBuffer == nullptr)) return APE_ERROR_PARAMETER;
  try {
    const int64_t got = hAPEDecompress->Read(reinterpret_cast<uint8_t*>(pBuffer), nBlocks);
    if (pBlocksRetrieved != nullptr) *pBlocksRetrieved = static_cast<int32_t>(got);
    // Damage is reported only once nothing more comes out. If 1000 blocks are asked for and damage
    // follows the first 300, this call answers 300 with APE_SUCCESS and the next one 0 with
    // APE_ERROR_DECODE.
    return got == 0 && nBlocks > 0 && hAPEDecompress->Damaged() ? APE_ERROR_DECODE : APE_SUCCESS;
  } catch (const std::bad_alloc&) {
    return APE_ERROR_MEMORY;
  }
}

int32_t Seek(APE_DECOMPRESS_HANDLE hAPEDecompress, int32_t nBlockOffset) noexcept {
  const ffmpeg::QuietScope quiet;  // damaged files: FFmpeg's messages stay off the host's streams
  if (hAPEDecompress == nullptr) return APE_ERROR_HANDLE;
  if (nBlockOffset < 0) return APE_ERROR_PARAMETER;
  // Negative blocks are gone by now, so false here means that the file cannot seek.
  return hAPEDecompress->Seek(nBlockOffset) ? APE_SUCCESS : APE_ERROR_DECODE;
}

void Destroy(APE_DECOMPRESS_HANDLE hAPEDecompress) noexcept {
  const ffmpeg::QuietScope quiet;  // damaged files: FFmpeg's messages stay off the host's streams
  // Deletes the decoder at the end of the scope. Being declared after quiet, it is destroyed
  // first, while FFmpeg is still silenced.
  std::unique_ptr<ape::ApeDecoder> release(hAPEDecompress);
}

}  // namespace quillon::platform::ape_impl
