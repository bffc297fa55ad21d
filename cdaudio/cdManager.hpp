// SPDX-License-Identifier: MIT
#pragma once
// The one object through which the CD audio stream reaches a drive: it chooses the first drive
// access backend that works here, forwards the drive operations to it, reads the table of
// contents (anew on every call: nothing is cached), selects a track and plays it as a stream
// of 16-bit stereo PCM at 44100 Hz, reading raw sectors four at a time into a buffer of its
// own. Stream codes: Read 0, or 5 at the end of the track or when the drive fails a read
// (position unchanged, so a later Read tries the same block again); SeekTo 0 or 3 (out of
// range, nothing moved but the buffer silenced); OpenSource always 1. Every member runs on the
// owner's (user-interface) thread and blocks it while the drive answers.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdaudio/cCDAccess.hpp"
#include <quillon/cdaudio/cTOC.hpp>
#include "platform/cdrom/CdromHost.hpp"
#include <quillon/platform/mmreg.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon {

class cdManager final : public cSoundSTRM, public cSoundInf {
 public:
  static constexpr int32_t kBlockSectors = 4;
  static constexpr int32_t kBlockBytes = kBlockSectors * 2352;

  // Backends reach the system's drives.
  cdManager();
  // Backends reach the drives of `host`, which must outlive the manager.
  explicit cdManager(platform::CdromHost& host);
  cdManager(const cdManager&) = delete;
  cdManager& operator=(const cdManager&) = delete;
  // Ends the current backend (DeInitMe) and releases it.
  ~cdManager() override;

  // 0: `track` (1 to TrackCount - 1 of a freshly read table) is selected, position 0; 3: no
  // table could be read, there is no such track, or a later read of the table for its start
  // and length failed (nothing changes). Bytes still buffered from before are delivered first.
  int32_t SelectTrack(uint8_t track);
  // A table read now from the selected drive, or nullptr (no backend, no disc, no tracks).
  std::unique_ptr<cTOC> GetTOC();
  // The backend's answers; false, 0 or "" without a backend.
  bool IsDiscPresent();
  bool CloseCD();
  bool OpenCD();
  int32_t DeviceCount();
  std::string DeviceName(int32_t index);
  std::string DeviceChar(int32_t index);
  bool SelectDevice(int32_t index);
  // Tries the backends in order (SCSI pass-through; the CD-ROM ioctl backend unless
  // `DisableIOCTL`; ASPI), or only the one UseCdBackend chose, and keeps the first whose
  // InitMe answers 0. True when one was chosen. Throws Error 1 when the ASPI layer lacks an
  // entry point.
  bool InitManager(bool DisableIOCTL);

  // cSoundSTRM
  cSoundInf& Info() override { return *this; }
  std::vector<std::string> Extensions() override { return {"cda"}; }
  // Every sector of the track has been fetched (the buffer may still hold bytes to deliver).
  bool EndOfStream() override { return position_ >= trackLength_; }
  bool Seekable() override { return true; }
  const platform::WAVEFORMATEX* WFXPointer() override { return &format_; }
  int32_t OpenSource(const std::string&) override { return 1; }
  int32_t CloseSource() override { return 0; }
  // Throws Error 5 when `wanted` or `delivered` is negative.
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override;
  // Silences the rest of the buffered block, then mode 0: 0..100 percent of Duration; mode 1:
  // 0..Duration seconds; other modes move nothing.
  int32_t SeekTo(int32_t value, int32_t& mode) override;

  // cSoundInf. The manager keeps no tag collection: Tags throws Error 91.
  StrmTags& Tags() override;
  bool Force16Bit() override { return true; }
  int32_t SampleRate() override { return 44100; }
  int16_t channels() override { return 2; }
  int16_t bitspersample() override { return 16; }
  int32_t Bitrate() override { return 1411200; }
  // Milliseconds of the sectors fetched so far (up to a block ahead of the bytes delivered).
  int32_t position() override;
  // Milliseconds of the track.
  int32_t Duration() override;

 private:
  bool FetchBlock();

  platform::CdromHost& host_;
  std::vector<std::unique_ptr<cCDAccess>> backends_;
  cCDAccess* current_ = nullptr;
  std::optional<cTOCTrack> track_;
  int32_t trackLength_ = 0;
  int32_t position_ = 0;
  std::array<uint8_t, kBlockBytes> buffer_{};
  int32_t offset_ = 0;
  int32_t fill_ = 0;
  platform::WAVEFORMATEX format_{platform::WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
};

}  // namespace quillon
