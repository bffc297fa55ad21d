// SPDX-License-Identifier: MIT
#include "decoders/DecAPE.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <limits>

#include <quillon/platform/Error.hpp>

namespace quillon {

namespace {

constexpr size_t kFooterBytes = 32;
constexpr uint64_t kMaxParsePosition = 32767;  // the parse position is a 16-bit signed integer
constexpr uint32_t kMaxItemCount = 32767;      // the item count is taken as one too

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A parse position after a step: past the area is an index out of range, past 32767 an
// overflow of the 16-bit position.
void check_position(uint64_t position, uint64_t area_size) {
  if (position > area_size) throw Error(errc::SubscriptOutOfRange);
  if (position > kMaxParsePosition) throw Error(errc::Overflow);
}

// The bytes [from, to) as text, cut at the first zero byte. Bytes are kept as they are.
std::string text_until_zero(const uint8_t* from, const uint8_t* to) {
  const uint8_t* zero = std::find(from, to, uint8_t{0});
  return std::string(reinterpret_cast<const char*>(from), static_cast<size_t>(zero - from));
}

// A read-only descriptor that closes itself.
class ReadOnlyFile {
 public:
  // Non-blocking so that a FIFO at the path cannot stall the open.
  explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  bool is_regular() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  }
  // Size in bytes, or -1.
  int64_t size() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
  }
  // Reads exactly n bytes at offset; false on any shortfall.
  bool read_at(int64_t offset, uint8_t* dest, size_t n) const {
    while (n > 0) {
      const ssize_t got = ::pread(fd_, dest, n, static_cast<off_t>(offset));
      if (got <= 0) {
        if (got < 0 && errno == EINTR) continue;
        return false;
      }
      dest += got;
      n -= static_cast<size_t>(got);
      offset += got;
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

DecAPE::DecAPE() = default;

DecAPE::~DecAPE() { CloseSource(); }

std::vector<std::string> DecAPE::Extensions() { return {"ape"}; }

std::vector<StrmTag> DecAPE::ParseTagItems(std::span<const uint8_t> head, uint64_t areaSize, uint32_t itemCount) {
  if (itemCount > kMaxItemCount) throw Error(errc::Overflow);
  // Every byte the parse may touch lies below both limits, so it stays inside `head`.
  const uint64_t readable = std::min<uint64_t>(areaSize, kTagHeadBytes);
  if (head.size() < readable) throw Error(errc::InvalidCall);
  const uint8_t* const base = head.data();

  std::vector<StrmTag> items;
  uint64_t pos = 0;
  for (uint32_t i = 0; i < itemCount; ++i) {
    const uint64_t key_start = pos + 8;
    check_position(key_start, areaSize);
    const uint32_t value_length = le32(base + pos);  // flags at pos + 4 are not read

    // The key runs up to and including its zero byte.
    const uint64_t scan_end = std::min<uint64_t>(areaSize, kMaxParsePosition + 1);
    const uint8_t* zero = std::find(base + key_start, base + scan_end, uint8_t{0});
    if (zero == base + scan_end) {
      // No zero byte: the key runs off the area, or, in a larger area, past position 32767.
      throw Error(scan_end == areaSize ? errc::SubscriptOutOfRange : errc::Overflow);
    }
    const uint64_t value_start = static_cast<uint64_t>(zero - base) + 1;
    check_position(value_start, areaSize);
    const uint64_t value_end = value_start + value_length;
    check_position(value_end, areaSize);

    items.emplace_back(text_until_zero(base + key_start, zero),
                       text_until_zero(base + value_start, base + value_end));
    pos = value_end;
  }
  return items;
}

std::vector<StrmTag> DecAPE::ReadTag(const std::string& path) {
  const ReadOnlyFile file(path);
  const int64_t length = file.size();
  if (length < static_cast<int64_t>(kFooterBytes)) return {};
  std::array<uint8_t, kFooterBytes> footer{};
  if (!file.read_at(length - static_cast<int64_t>(kFooterBytes), footer.data(), footer.size())) return {};
  if (std::memcmp(footer.data(), "APETAGEX", 8) != 0) return {};

  const uint32_t tag_size = le32(footer.data() + 12);  // items plus this footer
  const uint32_t item_count = le32(footer.data() + 16);
  if (tag_size < kFooterBytes || tag_size > static_cast<uint64_t>(length)) throw Error(errc::SubscriptOutOfRange);

  const uint64_t area_size = tag_size - kFooterBytes;
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(area_size, kTagHeadBytes)));
  if (!file.read_at(length - static_cast<int64_t>(tag_size), head.data(), head.size())) return {};
  return ParseTagItems(head, area_size, item_count);
}

int32_t DecAPE::OpenSource(const std::string& path) {
  {
    const ReadOnlyFile probe(path);  // readable regular file, closed again at once
    if (!probe.is_regular()) return 1;
  }
  CloseSource();

  handle_.reset(platform::c_APEDecompress_Create(path.c_str(), nullptr));
  if (!handle_) return 1;

  auto* h = handle_.get();
  bits_per_sample_ = static_cast<int16_t>(platform::c_APEDecompress_GetInfo(h, platform::ApeInfoBitsPerSample, 0, 0));
  sample_rate_ = platform::c_APEDecompress_GetInfo(h, platform::ApeInfoSampleRate, 0, 0);
  channels_ = static_cast<int16_t>(platform::c_APEDecompress_GetInfo(h, platform::ApeInfoChannels, 0, 0));
  bitrate_kbps_ = platform::c_APEDecompress_GetInfo(h, platform::ApeInfoAverageBitrate, 0, 0);
  duration_ms_ = platform::c_APEDecompress_GetInfo(h, platform::ApeInfoLengthMs, 0, 0);
  total_blocks_ = platform::c_APEDecompress_GetInfo(h, platform::ApeInfoTotalBlocks, 0, 0);

  // The record is built before the tag is read so that it describes the open file even when
  // a damaged tag aborts the open below.
  const auto block_align = static_cast<uint16_t>(nearest(bits_per_sample_ / 8.0 * channels_));
  wfx_ = platform::WAVEFORMATEX{};
  wfx_.wFormatTag = platform::WAVE_FORMAT_PCM;
  wfx_.nChannels = static_cast<uint16_t>(channels_);
  wfx_.nSamplesPerSec = static_cast<uint32_t>(sample_rate_);
  wfx_.nBlockAlign = block_align;
  wfx_.nAvgBytesPerSec = static_cast<uint32_t>(block_align) * static_cast<uint32_t>(sample_rate_);
  wfx_.wBitsPerSample = static_cast<uint16_t>(bits_per_sample_);
  wfx_.cbSize = 0;
  end_of_stream_ = false;

  tags_.ClearTags();
  for (StrmTag& item : ReadTag(path)) tags_.AddTag(item.TagName(), item.TagValue());
  return 0;
}

int32_t DecAPE::CloseSource() {
  handle_.reset();
  return 0;
}

int32_t DecAPE::Read(void* dest, int32_t wanted, int32_t& delivered) {
  delivered = 0;
  if (!handle_ || wfx_.nBlockAlign == 0) return 5;
  const int32_t block_align = wfx_.nBlockAlign;
  const int32_t blocks = wanted / block_align;
  // Too small for one block: nothing can be delivered, but the stream has not ended.
  if (blocks <= 0) return 5;
  int32_t got = 0;
  platform::c_APEDecompress_GetData(handle_.get(), static_cast<char*>(dest), blocks, &got);
  if (got > 0) {
    delivered = got * block_align;
    return 0;
  }
  end_of_stream_ = true;
  return 5;
}

int32_t DecAPE::SeekTo(int32_t value, int32_t& mode) {
  if (!handle_) return 0;
  double percent = 0;
  if (mode == 0) {
    if (value < 0 || value > 100) return 3;
    percent = value;
  } else if (mode == 1) {
    const double seconds = duration_ms_ / 1000.0;
    if (value < 0 || value > seconds) return 3;
    // A file shorter than a millisecond has only second 0, its start.
    percent = seconds > 0 ? value / seconds * 100.0 : 0.0;
  } else {
    platform::c_APEDecompress_Seek(handle_.get(), 0);
    return 0;
  }
  const int32_t block = nearest(total_blocks_ / 100.0 * percent);
  platform::c_APEDecompress_Seek(handle_.get(), block);
  return 0;
}

int32_t DecAPE::Bitrate() {
  const int64_t bps = static_cast<int64_t>(bitrate_kbps_) * 1000;
  if (bps > std::numeric_limits<int32_t>::max() || bps < std::numeric_limits<int32_t>::min()) {
    throw Error(errc::Overflow);
  }
  return static_cast<int32_t>(bps);
}

int32_t DecAPE::position() {
  return handle_ ? platform::c_APEDecompress_GetInfo(handle_.get(), platform::ApeInfoCurrentMs, 0, 0) : 0;
}

}  // namespace quillon
