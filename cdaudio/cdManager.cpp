// SPDX-License-Identifier: MIT
#include "cdaudio/cdManager.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include <quillon/cdaudio/CdBackend.hpp>
#include "cdaudio/cdASPI.hpp"
#include "cdaudio/cdIOCTL.hpp"
#include "cdaudio/cdSPTI.hpp"
#include <quillon/platform/Error.hpp>

namespace quillon {

namespace {
constexpr double kBytesPerSector = 2352.0;
constexpr double kBytesPerSecond = 176400.0;

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
}  // namespace

cdManager::cdManager() : cdManager(platform::SystemCdromHost()) {}

cdManager::cdManager(platform::CdromHost& host) : host_(host) {}

cdManager::~cdManager() {
  if (current_ != nullptr) current_->DeInitMe();
}

bool cdManager::InitManager(bool DisableIOCTL) {
  backends_.clear();
  current_ = nullptr;
  // Trial order: SCSI pass-through, which reaches every drive that can be opened read-write;
  // then the CD-ROM ioctls (read access suffices), unless disabled; then the ASPI layer, the
  // only one that needs a library of its own. A host may have chosen one of them alone.
  const CdBackend only = CdBackendInUse();
  const auto wanted = [only](CdBackend b) { return only == CdBackend::Any || only == b; };
  if (wanted(CdBackend::SPTI)) backends_.push_back(std::make_unique<cdSPTI>(host_));
  if (!DisableIOCTL && wanted(CdBackend::IOCTL))
    backends_.push_back(std::make_unique<cdIOCTL>(host_));
  if (wanted(CdBackend::ASPI)) backends_.push_back(std::make_unique<cdASPI>(host_));
  for (auto& backend : backends_) {
    current_ = backend.get();
    if (backend->InitMe() == 0) return true;
    current_ = nullptr;
    backend.reset();
  }
  return false;
}

std::unique_ptr<cTOC> cdManager::GetTOC() {
  if (current_ == nullptr) return nullptr;
  auto toc = std::make_unique<cTOC>();
  if (current_->GetTOC(toc) != 0) return nullptr;
  return toc;
}

int32_t cdManager::SelectTrack(uint8_t track) {
  const std::unique_ptr<cTOC> toc = GetTOC();
  if (!toc || track == 0 || track > toc->TrackCount() - 1) return 3;
  // The start and the end are read again from the drive; if the disc stopped answering in
  // between, nothing is selected rather than a track with a stale length.
  const std::unique_ptr<cTOC> forStart = GetTOC();
  if (!forStart || forStart->track(track) == nullptr) return 3;
  const cTOCTrack chosen = *forStart->track(track);
  const std::unique_ptr<cTOC> forEnd = GetTOC();
  if (!forEnd || forEnd->track(track + 1) == nullptr) return 3;
  track_ = chosen;
  trackLength_ =
      ClampToInt32(int64_t{forEnd->track(track + 1)->StartLBA()} - int64_t{chosen.StartLBA()});
  position_ = 0;
  return 0;
}

bool cdManager::IsDiscPresent() { return current_ != nullptr && current_->IsDiscPresent(); }

bool cdManager::CloseCD() { return current_ != nullptr && current_->CloseCD() == 0; }

bool cdManager::OpenCD() { return current_ != nullptr && current_->OpenCD() == 0; }

int32_t cdManager::DeviceCount() { return current_ != nullptr ? current_->DeviceCount() : 0; }

std::string cdManager::DeviceName(int32_t index) {
  return current_ != nullptr ? current_->DeviceName(index) : std::string();
}

std::string cdManager::DeviceChar(int32_t index) {
  return current_ != nullptr ? current_->DeviceChar(index) : std::string();
}

bool cdManager::SelectDevice(int32_t index) {
  return current_ != nullptr && current_->SelectDevice(index) == 0;
}

bool cdManager::FetchBlock() {
  if (EndOfStream() || !track_ || current_ == nullptr) return false;
  // The last block holds only the sectors left in the track: what follows belongs to the next
  // track, or lies past the lead-out where a drive may refuse the whole read.
  const int32_t sectors = std::min(kBlockSectors, trackLength_ - position_);
  const int64_t lba = int64_t{track_->StartLBA()} + position_;
  if (lba > std::numeric_limits<int32_t>::max()) return false;
  if (current_->ReadSectorsRAW(static_cast<int32_t>(lba), sectors, buffer_.data()) != 0)
    return false;
  offset_ = 0;
  position_ += sectors;
  fill_ = sectors * 2352;
  return true;
}

int32_t cdManager::Read(void* dest, int32_t wanted, int32_t& delivered) {
  if (wanted < 0 || delivered < 0 || (dest == nullptr && wanted > 0))
    throw Error(errc::InvalidCall);
  auto* out = static_cast<uint8_t*>(dest);
  while (delivered < wanted) {
    const int32_t available = fill_ - offset_;
    const int32_t needed = wanted - delivered;
    if (available < needed) {
      if (available > 0) {
        std::memcpy(out + delivered, buffer_.data() + offset_, static_cast<size_t>(available));
        delivered += available;
        // Handed out: a retry after a failed fetch must not deliver these bytes twice.
        offset_ = fill_;
      }
      if (!FetchBlock()) return 5;
    } else {
      std::memcpy(out + delivered, buffer_.data() + offset_, static_cast<size_t>(needed));
      offset_ += needed;
      delivered = wanted;
    }
  }
  return 0;
}

int32_t cdManager::SeekTo(int32_t value, int32_t& mode) {
  // What is left of the current block plays as silence before the new position.
  buffer_.fill(0);
  if (mode == 0) {
    if (value < 0 || value > 100) return 3;
    position_ = nearest(Duration() / 1000.0 * value / 100.0 * 75.0);
  } else if (mode == 1) {
    if (value < 0 || value > Duration() / 1000.0) return 3;
    position_ = nearest(value * kBytesPerSecond / kBytesPerSector);
  }
  return 0;
}

StrmTags& cdManager::Tags() { throw Error(errc::ObjectNotSet); }

int32_t cdManager::position() {
  return nearest(position_ * kBytesPerSector / kBytesPerSecond * 1000.0);
}

int32_t cdManager::Duration() {
  return nearest(trackLength_ * kBytesPerSector / kBytesPerSecond * 1000.0);
}

}  // namespace quillon
