// SPDX-License-Identifier: MIT
#include "platform/cdrom/DiscImage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <quillon/platform/Error.hpp>
#include "platform/cdrom/CueSheet.hpp"
#include "platform/cdrom/scsi.hpp"

namespace quillon::platform {

namespace {

constexpr off_t kMaxSheetBytes = 1 << 20;
constexpr int64_t kSector = kRawSectorBytes;

[[noreturn]] void Malformed(const std::string& why) { throw Error(errc::InvalidCall, why); }

// Opens `path` for reading when it names a regular file; anything else (missing, a directory,
// FIFO or device, no permission) throws Error 53 saying which of `what` and why. The type is
// tested before the open too, so that opening never acts on a device or waits on a FIFO.
int OpenRegular(const std::string& path, const std::string& what, off_t& size) {
  if (path.find('\0') != std::string::npos) Malformed(what + " name holds a NUL byte");
  const auto refuse = [&](const std::string& why) -> int {
    throw Error(errc::FileNotFound, what + " cannot be opened: " + path + " (" + why + ")");
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return refuse(std::strerror(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return refuse("not a regular file");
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

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Finds the data chunk of a RIFF WAVE file of CD audio: PCM (plain or extensible with the PCM
// subformat), 2 channels, 44100 Hz, 16 bits. A data chunk longer than the file (a writer that
// never came back to fill in the size) holds what the file holds.
void FindWaveData(int fd, int64_t fileBytes, const std::string& path, int64_t& offset,
                  int64_t& bytes) {
  uint8_t head[12];
  if (fileBytes < 12 || !ReadAll(fd, head, 12, 0) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    Malformed("WAVE file is not a RIFF WAVE file: " + path);
  bool haveFormat = false;
  int64_t at = 12;
  while (at + 8 <= fileBytes) {
    uint8_t chunk[8];
    if (!ReadAll(fd, chunk, 8, at)) break;
    const int64_t size = Le32(chunk + 4);
    const int64_t body = at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      uint8_t f[40] = {};
      if (size < 16 || !ReadAll(fd, f, static_cast<size_t>(std::min<int64_t>(size, 40)), body))
        Malformed("WAVE file has a damaged format chunk: " + path);
      const uint16_t tag = Le16(f);
      // The extensible form's subformat GUID begins with the format tag it stands for.
      const bool pcm = tag == 1 || (tag == 0xFFFE && size >= 40 && Le16(f + 24) == 1);
      if (!pcm || Le16(f + 2) != 2 || Le32(f + 4) != 44100 || Le16(f + 12) != 4 ||
          Le16(f + 14) != 16)
        Malformed("WAVE file is not 44.1 kHz 16-bit stereo PCM (CD audio): " + path);
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) Malformed("WAVE file has no format chunk before its data: " + path);
      offset = body;
      bytes = std::min(size, fileBytes - body);
      return;
    }
    at = body + size + (size & 1);
  }
  Malformed("WAVE file has no " + std::string(haveFormat ? "data" : "format") +
            " chunk: " + path);
}

struct Gap {
  CuePoint at;
  int32_t sectors;
};

}  // namespace

DiscImage::DiscImage(const std::string& cuePath) {
  try {
    off_t sheetSize = 0;
    const int cue = OpenRegular(cuePath, "Disc image", sheetSize);
    if (sheetSize > kMaxSheetBytes) {
      ::close(cue);
      Malformed("CUE sheet larger than 1 MiB: " + cuePath);
    }
    std::string text(static_cast<size_t>(sheetSize), '\0');
    const bool read = ReadAll(cue, reinterpret_cast<uint8_t*>(text.data()), text.size(), 0);
    ::close(cue);
    if (!read) throw Error(errc::FileNotFound, "Disc image cannot be read: " + cuePath);
    const CueSheet sheet = ParseCueSheet(text);

    const size_t slash = cuePath.rfind('/');
    for (const CueFile& f : sheet.files) {
      std::string path = f.name;
      if (path.front() != '/' && slash != std::string::npos)
        path = cuePath.substr(0, slash + 1) + path;
      off_t size = 0;
      Source s;
      s.fd = OpenRegular(path, "File of the disc image", size);
      sources_.push_back(s);
      Source& src = sources_.back();
      if (f.type == CueFileType::Binary) {
        src.dataBytes = size / kSector * kSector;
        src.sectors = static_cast<int32_t>(std::min<int64_t>(size / kSector, kMaxSectors + 1));
      } else {
        FindWaveData(src.fd, size, path, src.dataOffset, src.dataBytes);
        src.sectors = static_cast<int32_t>(
            std::min<int64_t>((src.dataBytes + kSector - 1) / kSector, kMaxSectors + 1));
      }
    }

    // Every index must lie within its file; a place at a file's very end is the next file's
    // start.
    for (const CueTrack& t : sheet.tracks) {
      for (const CuePoint* p : {&t.index00, &t.index01}) {
        if (p->file >= 0 && p->frames > sources_[size_t(p->file)].sectors)
          Malformed("Track " + std::to_string(t.number) + " of the disc image has an INDEX past the end of " +
                    sheet.files[size_t(p->file)].name);
      }
    }

    // The silence of each gap goes in where the files' sectors reach its place: a PREGAP before
    // its track's first index, a POSTGAP before the next track's (or at the end of the files).
    std::vector<Gap> gaps;
    const CuePoint end{static_cast<int32_t>(sources_.size()) - 1, sources_.back().sectors};
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
      const CueTrack& t = sheet.tracks[i];
      const auto first = [](const CueTrack& x) { return x.index00.file >= 0 ? x.index00 : x.index01; };
      if (t.pregap > 0) gaps.push_back(Gap{first(t), t.pregap});
      if (t.postgap > 0)
        gaps.push_back(Gap{i + 1 < sheet.tracks.size() ? first(sheet.tracks[i + 1]) : end, t.postgap});
    }
    int64_t disc = 0;
    std::vector<int64_t> fileStart(sources_.size());
    for (size_t f = 0; f < sources_.size(); ++f) {
      fileStart[f] = disc;
      int32_t cursor = 0;
      const auto data = [&](int32_t upTo) {
        if (upTo > cursor) {
          segments_.push_back(Segment{static_cast<int32_t>(disc), upTo - cursor, int32_t(f), cursor});
          disc += upTo - cursor;
          cursor = upTo;
        }
      };
      for (const Gap& g : gaps) {
        if (size_t(g.at.file) != f) continue;
        data(g.at.frames);
        segments_.push_back(Segment{static_cast<int32_t>(disc), g.sectors, -1, 0});
        disc += g.sectors;
        if (disc > kMaxSectors) break;
      }
      data(sources_[f].sectors);
      if (disc > kMaxSectors) Malformed("Disc image longer than 89:59:74: " + cuePath);
    }
    leadOut_ = static_cast<int32_t>(disc);

    // A track starts where the sector of its INDEX 01 lands, after the silence put in at or
    // before that place of its file.
    for (const CueTrack& t : sheet.tracks) {
      int64_t lba = fileStart[size_t(t.index01.file)] + t.index01.frames;
      for (const Gap& g : gaps)
        if (g.at.file == t.index01.file && g.at.frames <= t.index01.frames) lba += g.sectors;
      if (!tracks_.empty() && lba <= tracks_.back().startLBA)
        Malformed("Track " + std::to_string(t.number) + " of the disc image starts where the track before does: " + cuePath);
      tracks_.push_back(DiscTrack{t.number, static_cast<uint8_t>((t.audio ? 0 : 0x4) | t.flags),
                                  t.audio, static_cast<int32_t>(lba)});
    }
    if (tracks_.back().startLBA >= leadOut_)
      Malformed("Disc image ends before its last track: " + cuePath);
  } catch (...) {
    for (const Source& s : sources_) ::close(s.fd);
    throw;
  }
}

DiscImage::~DiscImage() {
  for (const Source& s : sources_) ::close(s.fd);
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

bool DiscImage::ReadSource(const Source& s, int32_t sector, uint32_t count, uint8_t* dest) const {
  const int64_t from = int64_t{sector} * kSector;
  const int64_t want = int64_t{count} * kSector;
  const int64_t held = std::clamp<int64_t>(s.dataBytes - from, 0, want);
  // The padding of a WAVE file's last partial sector is silence.
  std::memset(dest + held, 0, static_cast<size_t>(want - held));
  return held == 0 || ReadAll(s.fd, dest, static_cast<size_t>(held), static_cast<off_t>(s.dataOffset + from));
}

bool DiscImage::ReadSectors(int32_t lba, uint32_t count, uint8_t* dest) const {
  if (lba < 0 || static_cast<int64_t>(lba) + count > leadOut_) return false;
  auto it = std::upper_bound(segments_.begin(), segments_.end(), lba,
                             [](int32_t v, const Segment& s) { return v < s.discStart; });
  if (it == segments_.begin()) return false;
  --it;
  while (count > 0 && it != segments_.end()) {
    const int32_t skip = lba - it->discStart;
    const auto n = static_cast<uint32_t>(std::min<int64_t>(count, it->sectors - skip));
    if (it->source < 0) {
      std::memset(dest, 0, size_t{n} * kSector);
    } else if (!ReadSource(sources_[size_t(it->source)], it->sourceSector + skip, n, dest)) {
      return false;
    }
    dest += size_t{n} * kSector;
    lba += static_cast<int32_t>(n);
    count -= n;
    ++it;
  }
  return count == 0;
}

}  // namespace quillon::platform
