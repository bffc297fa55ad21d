// SPDX-License-Identifier: MIT
#pragma once
// The decompression calls as the FFmpeg module implements them; libQuillon.so reaches them
// through the module's entry table (ApeForward.cpp), so only an APE playback maps FFmpeg.

#include "platform/ape/ape.hpp"

namespace quillon::platform::ape_impl {

APE_DECOMPRESS_HANDLE Create(const char* pFilename, int32_t* pErrorCode) noexcept;
int32_t GetInfo(APE_DECOMPRESS_HANDLE hAPEDecompress, int32_t nField, intptr_t nParam1, intptr_t nParam2) noexcept;
int32_t GetData(APE_DECOMPRESS_HANDLE hAPEDecompress, char* pBuffer, int32_t nBlocks,
                int32_t* pBlocksRetrieved) noexcept;
int32_t Seek(APE_DECOMPRESS_HANDLE hAPEDecompress, int32_t nBlockOffset) noexcept;
void Destroy(APE_DECOMPRESS_HANDLE hAPEDecompress) noexcept;

}  // namespace quillon::platform::ape_impl
