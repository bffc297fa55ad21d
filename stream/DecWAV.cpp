// SPDX-License-Identifier: MIT
#include "stream/DecWAV.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <quillon/platform/Error.hpp>
#include "platform/riff/FileTags.hpp"
#include "platform/riff/riff.hpp"

namespace quillon {

using namespace platform;

namespace {

struct ChunkSpot {
  uint32_t offset = 0;  // file offset of the contents; 0 = not found
  uint32_t size = 0;    // as the chunk header states
};

// The first chunk `id` inside the first RIFF form "WAVE" of the file. Each lookup opens and
// closes the file on its own.
ChunkSpot FindRiffChunk(const std::string& path, const char* id) {
  MMIOINFO info{};
  MmioHandle file(mmioOpenA(path.c_str(), &info, MMIO_READ));
  if (!file) return {};
  MMCKINFO parent{};
  parent.fccType = mmioStringToFOURCCA("WAVE", 0);
  if (mmioDescend(file.get(), &parent, nullptr, MMIO_FINDRIFF) != 0) return {};
  MMCKINFO child{};
  child.ckid = mmioStringToFOURCCA(id, 0);
  if (mmioDescend(file.get(), &child, &parent, MMIO_FINDCHUNK) != 0) return {};
  const int32_t offset = mmioSeek(file.get(), 0, MMIO_SEEK_CUR);
  if (offset <= 0) return {};
  return {static_cast<uint32_t>(offset), child.cksize};
}

// The most of a "fmt " chunk anyone reads: the 18-byte record and the cbSize bytes it can
// name. A longer chunk's rest is never looked at, so it is not read into memory either.
constexpr uint32_t kMaxFormatBlock = sizeof(WAVEFORMATEX) + UINT16_MAX;

// Reads up to n bytes at the current position; the count read, short at the end of the file.
// A failing read throws the device error when `strict`, else ends the count there.
size_t ReadFully(int fd, uint8_t* dest, size_t n, bool strict) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, dest + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && strict) throw DeviceIOError(std::strerror(errno));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

int32_t Checked32(int64_t v) {
  if (v < INT32_MIN || v > INT32_MAX) throw Error(errc::Overflow);
  return static_cast<int32_t>(v);
}

}  // namespace

DecWAV::File& DecWAV::File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

DecWAV::File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

DecWAV::~DecWAV() { CloseSource(); }

int64_t DecWAV::Position() const { return static_cast<int64_t>(::lseek(file_.get(), 0, SEEK_CUR)); }

bool DecWAV::EndOfStream() { return !file_.is_open() || Position() >= DataEnd(); }

const WAVEFORMATEX* DecWAV::WFXPointer() {
  if (format_block_.size() < sizeof(WAVEFORMATEX)) return nullptr;
  return reinterpret_cast<const WAVEFORMATEX*>(format_block_.data());
}

int32_t DecWAV::OpenSource(const std::string& path) {
  CloseSource();
  // Files are named by path: a plain regular file that we may read.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  if (File probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); !probe.is_open()) return 1;

  const ChunkSpot data = FindRiffChunk(path, "data");
  const ChunkSpot fmt = FindRiffChunk(path, "fmt ");
  if (data.offset == 0 || fmt.offset == 0 || fmt.size < 16) return 1;

  File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.is_open() || ::fstat(file.get(), &st) != 0) return 1;
  const int64_t file_size = static_cast<int64_t>(st.st_size);

  // A chunk that runs past the end of the file holds only what the file has.
  const uint32_t fmt_size =
      static_cast<uint32_t>(std::clamp<int64_t>(file_size - fmt.offset, 0, static_cast<int64_t>(fmt.size)));
  if (fmt_size < 16) return 1;
  const uint32_t kept = std::min(fmt_size, kMaxFormatBlock);
  std::vector<uint8_t> block(std::max<size_t>(kept, sizeof(WAVEFORMATEX)), 0);
  if (::lseek(file.get(), fmt.offset, SEEK_SET) < 0) return 1;
  ReadFully(file.get(), block.data(), kept, false);
  WAVEFORMATEX fields;
  std::memcpy(&fields, block.data(), sizeof fields);
  // Whoever reads the record reads its cbSize bytes too: keep them in bounds.
  block.resize(std::max<size_t>(block.size(), sizeof(WAVEFORMATEX) + fields.cbSize), 0);
  if (fields.nSamplesPerSec == 0 || fields.nChannels == 0 || fields.nBlockAlign == 0 || fields.nAvgBytesPerSec == 0)
    return 1;
  // A count or rate that the information members cannot show as a positive 32- or 16-bit
  // value is a damaged or hostile header, not a source.
  if (fields.nChannels > kMaxSourceChannels || fields.nSamplesPerSec > INT32_MAX) return 1;

  const uint32_t data_size =
      static_cast<uint32_t>(std::clamp<int64_t>(file_size - data.offset, 0, static_cast<int64_t>(data.size)));
  if (::lseek(file.get(), data.offset, SEEK_SET) < 0) return 1;

  file_ = std::move(file);
  path_ = path;
  data_offset_ = data.offset;
  data_size_ = data_size;
  format_offset_ = fmt.offset;
  format_size_ = fmt_size;
  format_block_ = std::move(block);
  format_ = fields;
  tags_.ClearTags();
  for (auto& [name, value] : platform::NamedTags(platform::ReadWaveTags(path))) tags_.AddTag(name, std::move(value));
  return 0;
}

int32_t DecWAV::CloseSource() {
  file_ = File();
  path_.clear();
  return 0;
}

int32_t DecWAV::Read(void* dest, int32_t wanted, int32_t& delivered) {
  delivered = 0;
  if (!file_.is_open()) return 1;
  const int64_t pos = Position();
  const int64_t end = DataEnd();
  if (pos < 0 || pos >= end) return 5;
  if (wanted <= 0) return 0;
  // Never past the data chunk; the call that reaches its end reports it.
  const int64_t n = std::min<int64_t>(wanted, end - pos);
  const size_t got = ReadFully(file_.get(), static_cast<uint8_t*>(dest), static_cast<size_t>(n), true);
  delivered = static_cast<int32_t>(got);
  if (static_cast<int64_t>(got) < n) return 5;  // the file ends before its data chunk does
  return pos + n >= end ? 5 : 0;
}

int32_t DecWAV::SeekTo(int32_t value, int32_t& mode) {
  if (!file_.is_open()) return 0;
  int64_t target = 0;
  if (mode == 0) {
    if (value < 0 || value > 100) return 3;
    // 64-bit: a data chunk may hold up to 4 GiB. nearbyint rounds halves to even.
    target = static_cast<int64_t>(std::nearbyint(value / 100.0 * data_size_));
  } else if (mode == 1) {
    if (value < 0 || value > Duration() / 1000.0) return 3;
    target = static_cast<int64_t>(value) * format_.nAvgBytesPerSec;
  }
  if (value != 0) target -= target % format_.nBlockAlign;
  else target = 0;
  ::lseek(file_.get(), static_cast<off_t>(data_offset_ + target), SEEK_SET);
  return 0;
}

int16_t DecWAV::bitspersample() {
  return static_cast<int16_t>(format_.wBitsPerSample == 0 ? 16 : format_.wBitsPerSample);
}

int32_t DecWAV::Bitrate() { return Checked32(static_cast<int64_t>(format_.nAvgBytesPerSec) * 8); }

int32_t DecWAV::position() {
  if (!file_.is_open() || format_.nAvgBytesPerSec == 0) return 0;
  return nearest(static_cast<double>(Position() - data_offset_) / format_.nAvgBytesPerSec * 1000.0);
}

int32_t DecWAV::Duration() {
  if (format_.nAvgBytesPerSec == 0) return 0;  // nothing opened yet
  return nearest(static_cast<double>(data_size_) / format_.nAvgBytesPerSec * 1000.0);
}

}  // namespace quillon
