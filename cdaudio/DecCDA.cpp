// SPDX-License-Identifier: MIT
#include "cdaudio/DecCDA.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "cdaudio/MSF.hpp"

namespace quillon {

namespace {

constexpr size_t kHeaderBytes = 44;

// The first 44 bytes of a regular file, zero-filled past its end; false when it cannot be
// opened (a FIFO or device is not waited on).
bool ReadHeader(const std::string& path, std::array<uint8_t, kHeaderBytes>& header) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  size_t got = 0;
  while (ok && got < header.size()) {
    const ssize_t n = ::read(fd, header.data() + got, header.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace

DecCDA::DecCDA() : manager_(std::make_unique<cdManager>()) {
  usable_ = manager_->InitManager(false);
}

DecCDA::DecCDA(platform::CdromHost& host) : manager_(std::make_unique<cdManager>(host)) {
  usable_ = manager_->InitManager(false);
}

DecCDA::~DecCDA() { manager_->CloseSource(); }

int32_t DecCDA::OpenSource(const std::string& path) {
  if (!usable_) return 4;
  if (std::count(path.begin(), path.end(), '\\') > 1) return 1;
  std::array<uint8_t, kHeaderBytes> h{};
  if (!ReadHeader(path, h)) return 1;
  if (std::memcmp(&h[0], "RIFF", 4) != 0 || std::memcmp(&h[12], "fmt ", 4) != 0 ||
      std::memcmp(&h[8], "CDDA", 4) != 0)
    return 1;
  const int32_t start = MSFToLBA(MSF{h[38], h[37], h[36]}, false);
  const int32_t length = MSFToLBA(MSF{h[42], h[41], h[40]}, false);

  // The first drive, in the backend's order, whose disc has a track of that start and length.
  for (int32_t drive = 0; drive < manager_->DeviceCount(); ++drive) {
    if (!manager_->SelectDevice(drive)) continue;
    const std::unique_ptr<cTOC> toc = manager_->GetTOC();
    if (!toc) continue;
    for (int32_t j = 1; j < toc->TrackCount(); ++j) {
      const cTOCTrack* t = toc->track(j);
      const cTOCTrack* next = toc->track(j + 1);
      if (t->StartLBA() != start) continue;
      if (int64_t{next->StartLBA()} - t->StartLBA() - 150 != length) continue;
      if (manager_->SelectTrack(static_cast<uint8_t>(j)) == 0) return 0;
    }
  }
  return 4;
}

}  // namespace quillon
