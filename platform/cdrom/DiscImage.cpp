#include "platform/cdrom/DiscImage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.hpp"
#include "platform/cdrom/CueSheet.hpp"
#include "platform/cdrom/scsi.hpp"

namespace quillon::platform {

namespace {

constexpr off_t kMaxSheetBytes = 1 << 20;

// An open regular file, or -1.
int OpenRegular(const std::string& path, off_t& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  size = st.st_size;
  return fd;
}

bool ReadAll(int fd, uint8_t* dest, size_t bytes, off_t at) {
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, dest, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    dest += n;
    bytes -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

}  // namespace

DiscImage::DiscImage(const std::string& cuePath) {
  off_t sheetSize = 0;
  const int cue = OpenRegular(cuePath, sheetSize);
  if (cue < 0) throw Error(errc::FileNotFound, "Disc image not found: " + cuePath);
  if (sheetSize > kMaxSheetBytes) {
    ::close(cue);
    throw Error(errc::InvalidCall, "CUE sheet larger than 1 MiB: " + cuePath);
  }
  std::string text(static_cast<size_t>(sheetSize), '\0');
  const bool read = ReadAll(cue, reinterpret_cast<uint8_t*>(text.data()), text.size(), 0);
  ::close(cue);
  if (!read) throw Error(errc::FileNotFound, "Disc image cannot be read: " + cuePath);

  const CueSheet sheet = ParseCueSheet(text);
  std::string bin = sheet.file;
  if (bin.front() != '/') {
    const size_t slash = cuePath.rfind('/');
    if (slash != std::string::npos) bin = cuePath.substr(0, slash + 1) + bin;
  }
  off_t binSize = 0;
  fd_ = OpenRegular(bin, binSize);
  if (fd_ < 0) throw Error(errc::FileNotFound, "BIN file of the disc image not found: " + bin);

  const off_t sectors = binSize / kRawSectorBytes;
  const int32_t lastStart = sheet.tracks.back().index01;
  if (sectors <= lastStart || sectors > kMaxSectors) {
    ::close(fd_);
    throw Error(errc::InvalidCall, sectors <= lastStart
                                       ? "BIN file ends before its last track: " + bin
                                       : "Disc image longer than 89:59:74: " + bin);
  }
  leadOut_ = static_cast<int32_t>(sectors);
  for (const CueTrack& t : sheet.tracks) {
    tracks_.push_back(DiscTrack{t.number, static_cast<uint8_t>((t.audio ? 0 : 0x4) | t.flags),
                                t.audio, t.index01});
  }
}

DiscImage::~DiscImage() {
  if (fd_ >= 0) ::close(fd_);
}

const DiscTrack* DiscImage::TrackAt(int32_t lba) const noexcept {
  if (lba < 0 || lba >= leadOut_) return nullptr;
  const DiscTrack* found = nullptr;
  for (const DiscTrack& t : tracks_) {
    if (t.startLBA <= lba) found = &t;
  }
  // Sectors before the first track (a first INDEX 01 after 00:00:00) belong to it.
  return found != nullptr ? found : &tracks_.front();
}

bool DiscImage::ReadSectors(int32_t lba, uint32_t count, uint8_t* dest) const {
  if (lba < 0 || static_cast<int64_t>(lba) + count > leadOut_) return false;
  return ReadAll(fd_, dest, static_cast<size_t>(count) * kRawSectorBytes,
                 static_cast<off_t>(lba) * kRawSectorBytes);
}

}  // namespace quillon::platform
