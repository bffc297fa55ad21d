// SPDX-License-Identifier: MIT
#pragma once
// The decoder of audio CD tracks ("cda"). A track file holds no sound, only where its track
// lies on a disc: DecCDA reads it, finds the first drive whose disc has a track of the same
// start and length, and from then on plays that track through the drive manager it owns, as
// 16-bit stereo PCM at 44100 Hz. OpenSource answers 0 (track selected), 1 (more than one
// backslash in the path, a file that cannot be opened, or a header without "RIFF", "fmt " and
// "CDDA" in place) or 4 (no drive access at all, or no drive holds the track). Reading,
// seeking, position and duration are the manager's. User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdaudio/cdManager.hpp"
#include "platform/cdrom/CdromHost.hpp"
#include <quillon/stream/StrmTags.hpp>
#include <quillon/stream/cSoundSTRM.hpp>

namespace quillon {

class DecCDA final : public cSoundSTRM, public cSoundInf {
 public:
  // Creates its manager and scans the system's drives at once.
  DecCDA();
  // The same with the drives of `host`, which must outlive the decoder.
  explicit DecCDA(platform::CdromHost& host);
  DecCDA(const DecCDA&) = delete;
  DecCDA& operator=(const DecCDA&) = delete;
  ~DecCDA() override;

  // Drive operations for a host that holds the decoder itself; the manager's answers.
  int32_t DeviceCount() { return manager_->DeviceCount(); }
  std::string DeviceName(int32_t index) { return manager_->DeviceName(index); }
  std::string DeviceChar(int32_t index) { return manager_->DeviceChar(index); }
  bool SelectDevice(int32_t index) { return manager_->SelectDevice(index); }
  // The selected drive's table, read now, or nullptr.
  std::unique_ptr<cTOC> toc() { return manager_->GetTOC(); }
  bool DiscPresent() { return manager_->IsDiscPresent(); }
  bool OpenCD() { return manager_->OpenCD(); }
  bool CloseCD() { return manager_->CloseCD(); }

  // cSoundSTRM
  cSoundInf& Info() override { return *this; }
  std::vector<std::string> Extensions() override { return manager_->Extensions(); }
  bool EndOfStream() override { return manager_->EndOfStream(); }
  bool Seekable() override { return true; }
  const platform::WAVEFORMATEX* WFXPointer() override { return manager_->WFXPointer(); }
  // Paths written the Windows way count: a track file sits directly under a drive's root
  // ("D:\Track01.cda") or is a bare name; a path with forward slashes may have any depth.
  int32_t OpenSource(const std::string& path) override;
  int32_t CloseSource() override { return manager_->CloseSource(); }
  int32_t Read(void* dest, int32_t wanted, int32_t& delivered) override {
    return manager_->Read(dest, wanted, delivered);
  }
  int32_t SeekTo(int32_t value, int32_t& mode) override { return manager_->SeekTo(value, mode); }

  // cSoundInf: an empty tag collection; the rest as the manager answers.
  StrmTags& Tags() override { return tags_; }
  bool Force16Bit() override { return true; }
  int32_t SampleRate() override { return manager_->SampleRate(); }
  int16_t channels() override { return manager_->channels(); }
  int16_t bitspersample() override { return manager_->bitspersample(); }
  int32_t Bitrate() override { return manager_->Bitrate(); }
  int32_t position() override { return manager_->position(); }
  int32_t Duration() override { return manager_->Duration(); }

 private:
  std::unique_ptr<cdManager> manager_;
  StrmTags tags_;
  bool usable_ = false;
};

}  // namespace quillon
