// SPDX-License-Identifier: MIT
// The decompression calls of the library: each goes to the FFmpeg module, loaded on first use.
// Without the module nothing can be decoded: Create answers no handle (APE_ERROR_FORMAT).

#include "platform/ape/ape.hpp"
#include "platform/media/FFmpegModule.hpp"

namespace quillon::platform {

APE_DECOMPRESS_HANDLE c_APEDecompress_Create(const char* pFilename, int32_t* pErrorCode) noexcept {
  if (const FFmpegEntry* e = FFmpegModule::Entry()) return e->apeCreate(pFilename, pErrorCode);
  if (pErrorCode != nullptr) *pErrorCode = APE_ERROR_FORMAT;
  return nullptr;
}

// A handle exists only when the module is loaded, so the calls below find it loaded.
int32_t c_APEDecompress_GetInfo(APE_DECOMPRESS_HANDLE hAPEDecompress, int32_t nField, intptr_t nParam1,
                                intptr_t nParam2) noexcept {
  const FFmpegEntry* e = hAPEDecompress != nullptr ? FFmpegModule::Entry() : nullptr;
  return e != nullptr ? e->apeGetInfo(hAPEDecompress, nField, nParam1, nParam2) : 0;
}

int32_t c_APEDecompress_GetData(APE_DECOMPRESS_HANDLE hAPEDecompress, char* pBuffer, int32_t nBlocks,
                                int32_t* pBlocksRetrieved) noexcept {
  const FFmpegEntry* e = hAPEDecompress != nullptr ? FFmpegModule::Entry() : nullptr;
  if (e != nullptr) return e->apeGetData(hAPEDecompress, pBuffer, nBlocks, pBlocksRetrieved);
  if (pBlocksRetrieved != nullptr) *pBlocksRetrieved = 0;
  return APE_ERROR_HANDLE;
}

int32_t c_APEDecompress_Seek(APE_DECOMPRESS_HANDLE hAPEDecompress, int32_t nBlockOffset) noexcept {
  const FFmpegEntry* e = hAPEDecompress != nullptr ? FFmpegModule::Entry() : nullptr;
  return e != nullptr ? e->apeSeek(hAPEDecompress, nBlockOffset) : APE_ERROR_HANDLE;
}

void c_APEDecompress_Destroy(APE_DECOMPRESS_HANDLE hAPEDecompress) noexcept {
  if (hAPEDecompress == nullptr) return;
  if (const FFmpegEntry* e = FFmpegModule::Entry()) e->apeDestroy(hAPEDecompress);
}

}  // namespace quillon::platform
