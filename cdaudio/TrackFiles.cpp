// SPDX-License-Identifier: MIT
#include <quillon/cdaudio/TrackFiles.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cdaudio/cdManager.hpp"
#include <quillon/platform/Error.hpp>
#include "platform/cdrom/VirtualDrives.hpp"

namespace quillon {

namespace {

constexpr int32_t kPathNotFound = 76;
constexpr int32_t kPathFileAccess = 75;

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Frame, second, minute, 0 of a frame count.
void PutMSF(uint8_t* p, int64_t frames) {
  if (frames < 0) frames = 0;
  p[0] = static_cast<uint8_t>(frames % 75);
  p[1] = static_cast<uint8_t>(frames / 75 % 60);
  p[2] = static_cast<uint8_t>(std::min<int64_t>(frames / 4500, 255));
  p[3] = 0;
}

bool HasAudioTrack(const cTOC& toc) {
  for (int32_t j = 1; j < toc.TrackCount(); ++j) {
    if (toc.track(j)->TrackNumber() == j && toc.track(j)->IsAudio()) return true;
  }
  return false;
}

[[noreturn]] void AccessError(const std::string& path, const std::string& why) {
  throw Error(kPathFileAccess, "Path/File access error: " + path + " (" + why + ")");
}

// What may stand at `path` before a track file is written there: nothing, or a regular file
// (never followed or written through: it is replaced by a new one).
void CheckReplaceable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    AccessError(path, std::strerror(errno));
  }
  if (S_ISLNK(st.st_mode)) AccessError(path, "a symbolic link is in the way");
  if (!S_ISREG(st.st_mode)) AccessError(path, "not a regular file");
}

// Writes `file` to a new file beside `path` and renames it over `path`, so that what was there
// is replaced whole, never truncated or written through, and a failed write leaves it as it
// was.
void WriteReplacing(const std::string& folder, const std::string& path, const TrackFile& file) {
  CheckReplaceable(path);
  std::string temp = folder + "/.TrackFile-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) AccessError(path, std::strerror(errno));
  bool ok = ::fchmod(fd, 0644) == 0;
  size_t done = 0;
  while (ok && done < file.size()) {
    const ssize_t n = ::write(fd, file.data() + done, file.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // The rename replaces whatever name stands at `path` by the new file (a link planted since
  // the check included, whose target stays untouched) and fails on a directory.
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    AccessError(path, std::strerror(error != 0 ? error : EIO));
  }
}

}  // namespace

TrackFile MakeTrackFile(const cTOC& toc, int32_t track) {
  if (track < 1 || track > toc.TrackCount() - 1) throw Error(errc::SubscriptOutOfRange);
  const cTOCTrack& t = *toc.track(track);
  const int64_t start = t.StartLBA();
  const int64_t length = int64_t{toc.track(track + 1)->StartLBA()} - start;
  uint32_t serial = 0;
  for (int32_t j = 1; j < toc.TrackCount(); ++j) {
    const int64_t f = std::max<int64_t>(int64_t{toc.track(j)->StartLBA()} + 150, 0);
    serial += static_cast<uint32_t>((f / 4500) << 16 | (f / 75 % 60) << 8 | (f % 75));
  }
  TrackFile h{};
  std::memcpy(&h[0], "RIFF", 4);
  Put32(&h[4], 36);
  std::memcpy(&h[8], "CDDA", 4);
  std::memcpy(&h[12], "fmt ", 4);
  Put32(&h[16], 24);
  Put16(&h[20], 1);
  Put16(&h[22], t.TrackNumber());
  Put32(&h[24], serial);
  Put32(&h[28], static_cast<uint32_t>(start));
  Put32(&h[32], static_cast<uint32_t>(length));
  PutMSF(&h[36], start + 150);
  PutMSF(&h[40], length);
  return h;
}

std::string AttachDiscImage(const std::string& cuePath) {
  return platform::AttachVirtualDrive(cuePath);
}

std::vector<std::string> WriteTrackFiles(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw Error(kPathNotFound, "Path not found: " + folder);
  cdManager manager;
  std::unique_ptr<cTOC> toc;
  if (manager.InitManager(false)) {
    for (int32_t d = 0; d < manager.DeviceCount() && !toc; ++d) {
      if (!manager.SelectDevice(d)) continue;
      toc = manager.GetTOC();
      if (toc && !HasAudioTrack(*toc)) toc.reset();
    }
  }
  if (!toc) throw Error(errc::FileNotFound, "No drive holds an audio CD");

  std::vector<int32_t> tracks;
  std::vector<std::string> paths;
  for (int32_t j = 1; j < toc->TrackCount(); ++j) {
    const cTOCTrack& t = *toc->track(j);
    if (t.TrackNumber() != j || !t.IsAudio()) continue;
    char name[32];
    std::snprintf(name, sizeof name, "Track%02d.cda", j);
    tracks.push_back(j);
    paths.push_back(folder + "/" + name);
  }
  // Every place is checked before the first file is written, so that a refusal writes nothing.
  for (const std::string& path : paths) CheckReplaceable(path);
  for (size_t i = 0; i < paths.size(); ++i) WriteReplacing(folder, paths[i], MakeTrackFile(*toc, tracks[i]));
  return paths;
}

}  // namespace quillon
