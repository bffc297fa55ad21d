// SPDX-License-Identifier: MIT
#pragma once
// The FFmpeg-backed half of the platform layer is its own shared module, libQuillonFFmpeg.so,
// installed beside libQuillon.so and loaded on first use, so that a WAV, Ogg or sndfile
// playback never maps FFmpeg (which brings in over a hundred libraries, each relocated at
// start-up). The module exports one C function, quillon_ffmpeg_entry(), that answers a table
// of factories. A program that links the implementation statically (qn_ffmpeg, with every
// object kept) provides that function itself, and it is used without loading anything.
//
// A layer that uses FFmpeg asks FFmpegModule::Entry() and, when it is null, answers what it
// answers when FFmpeg cannot be used. To move another layer into the module: add its factory at the end of FFmpegEntry, raise
// kFFmpegEntryVersion, fill the slot in FFmpegEntry.cpp and add its sources to the module in
// platform/media/CMakeLists.txt.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <quillon/platform/mmreg.hpp>
#include "platform/ape/ape.hpp"
#include "platform/media/wmtypes.hpp"

namespace quillon::platform {

class IWMSyncReader;
namespace acm {
class Converter;
}

inline constexpr uint32_t kFFmpegEntryVersion = 2;

struct FFmpegEntry {
  uint32_t version;  // kFFmpegEntryVersion of the build that made the module
  uint32_t size;     // sizeof(FFmpegEntry) in that build
  // WMCreateSyncReader's work once its arguments are checked: S_OK, E_FAIL when the FFmpeg
  // libraries found at run time are not those built against, E_OUTOFMEMORY.
  HRESULT (*createSyncReader)(std::unique_ptr<IWMSyncReader>& reader);
  // The libavcodec converter for a compressed source (followed by its cbSize bytes), or
  // nullptr when its tag or parameters are not usable. Throws std::bad_alloc only.
  std::unique_ptr<acm::Converter> (*createCodecConverter)(const WAVEFORMATEX& src);
  // The Monkey's Audio decompression calls (platform/ape/ape.hpp).
  APE_DECOMPRESS_HANDLE (*apeCreate)(const char* pFilename, int32_t* pErrorCode) noexcept;
  int32_t (*apeGetInfo)(APE_DECOMPRESS_HANDLE, int32_t nField, intptr_t, intptr_t) noexcept;
  int32_t (*apeGetData)(APE_DECOMPRESS_HANDLE, char* pBuffer, int32_t nBlocks, int32_t* pBlocksRetrieved) noexcept;
  int32_t (*apeSeek)(APE_DECOMPRESS_HANDLE, int32_t nBlockOffset) noexcept;
  void (*apeDestroy)(APE_DECOMPRESS_HANDLE) noexcept;
};

class FFmpegModule {
 public:
  // The module's factories, loaded on the first call (any thread; later calls answer the
  // same). nullptr when the module cannot be found or loaded, or was built for another
  // version of this table. Never throws.
  static const FFmpegEntry* Entry() noexcept;

  // Whether Entry() has a module to load (linked in, or a file at one of the Candidates()),
  // without loading it. Any thread; never throws.
  static bool Present() noexcept;

  // Where Entry() looks for the module, in order: beside the library (or program) that holds
  // this code, then in the lib folder beside a program's bin folder.
  static std::vector<std::string> Candidates();

  // Loads the first of `candidates` that opens and answers a table of this version; nullptr
  // when none does. The library stays loaded for the life of the process. Never throws.
  static const FFmpegEntry* Load(const std::vector<std::string>& candidates) noexcept;

  static constexpr const char* kSoname = "libQuillonFFmpeg.so.0";
};

}  // namespace quillon::platform
