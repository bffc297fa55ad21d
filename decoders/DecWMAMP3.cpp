// SPDX-License-Identifier: MIT
#include "decoders/DecWMAMP3.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <quillon/platform/Error.hpp>
#include "platform/media/Utf16.hpp"

namespace quillon {

using namespace platform;

namespace {

// Little-endian integer from the first `n` bytes of a value; missing bytes count as zero.
uint64_t LittleEndian(const std::vector<uint8_t>& v, size_t n) {
  // Callers pass n of at most 8, which keeps the shift below 64. Bytes 34 12 with n = 4 give
  // 0x1234, the two absent high bytes adding nothing.
  uint64_t x = 0;
  for (size_t i = 0; i < n && i < v.size(); ++i) x |= static_cast<uint64_t>(v[i]) << (8 * i);
  return x;
}

// Units are joined from byte pairs, low byte first. The text ends at the first zero unit or at the
// end of the value, and an odd last byte is dropped because no pair can be made of it.
std::string Utf16Text(const std::vector<uint8_t>& v) {
  std::u16string s;
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    const auto c = static_cast<char16_t>(v[i] | (v[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return Utf16ToUtf8(s);
}

// The value as text, by its type; raw bytes and unknown types give "".
std::string AttributeText(WMT_ATTR_DATATYPE type, const std::vector<uint8_t>& v) {
  switch (type) {
    case WMT_TYPE_DWORD: return std::to_string(static_cast<uint32_t>(LittleEndian(v, 4)));
    case WMT_TYPE_STRING: return Utf16Text(v);
    case WMT_TYPE_BOOL: return LittleEndian(v, 4) != 0 ? "True" : "False";
    case WMT_TYPE_QWORD: {  // 100 ns units as milliseconds, up to four decimals
      const uint64_t q = LittleEndian(v, 8);
      std::string text = std::to_string(q / 10000);
      // 12340050 gives "1234" and a remainder of 50, padded to "0050" so that its place value
      // survives, then trimmed to "005": "1234.005". The remainder is not zero here, so the
      // trimming loop always meets a digit to stop at.
      if (uint64_t frac = q % 10000; frac != 0) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04u", static_cast<unsigned>(frac));
        std::string f(digits);
        while (f.back() == '0') f.pop_back();
        text += "." + f;
      }
      return text;
    }
    case WMT_TYPE_WORD: return std::to_string(static_cast<uint16_t>(LittleEndian(v, 2)));
    case WMT_TYPE_GUID: {
      std::vector<uint8_t> g(v);
      // A short value is padded with zeros, since the formatting below indexes up to byte 15.
      g.resize(16, 0);
      char text[40];
      // The first three groups are little-endian integers, the last eight bytes stand in stored
      // order. The text is 38 characters and its terminator, which fits the 40 of the buffer.
      std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                    static_cast<unsigned>(LittleEndian(g, 4)),
                    static_cast<unsigned>(g[4] | (g[5] << 8)), static_cast<unsigned>(g[6] | (g[7] << 8)),
                    g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
      return text;
    }
    default: return "";
  }
}

}  // namespace

DecWMAMP3::DecWMAMP3()
    : DecWMAMP3([](std::unique_ptr<IWMSyncReader>& r) { return WMCreateSyncReader(nullptr, WMT_RIGHT_PLAYBACK, r); }) {}

// An empty or failing factory leaves reader_ null. Nothing is thrown: OpenSource and CloseSource
// then answer 3, and seeks and reads fail through their own null checks.
DecWMAMP3::DecWMAMP3(const ReaderFactory& factory) {
  std::unique_ptr<IWMSyncReader> reader;
  if (factory && factory(reader) == S_OK) reader_ = std::move(reader);
}

DecWMAMP3::~DecWMAMP3() { CloseSource(); }

std::vector<std::string> DecWMAMP3::Extensions() { return {"wma", "mp3", "wmv"}; }

int32_t DecWMAMP3::OpenSource(const std::string& path) {
  if (!reader_) return 3;
  if (reader_->Open(path) != S_OK) return 1;
  endOfStream_ = false;
  sample_.clear();
  available_ = readOffset_ = 0;
  sampleTime_ = 0;
  // Cleared before ReadAttributes, which sets it only when the file has a "Duration" attribute;
  // without one the length stays 0.
  duration_ = 0;
  bitrate_ = 0;
  // The three steps run in this order and stop at the first failure, after which the reader is
  // closed again so that it does not hold the file.
  if (!SelectOutput() || reader_->SetRangeByFrame(1, 0, 0) != S_OK || !ReadAttributes()) {
    reader_->Close();
    return 12;
  }
  open_ = true;
  return 0;
}

// The first 16-bit PCM format in output and format order; other widths are passed over.
bool DecWMAMP3::SelectOutput() {
  uint32_t outputs = 0;
  if (reader_->GetOutputCount(outputs) != S_OK) return false;
  for (uint32_t o = 0; o < outputs; ++o) {
    uint32_t formats = 0;
    if (reader_->GetOutputFormatCount(o, formats) != S_OK) continue;
    for (uint32_t f = 0; f < formats; ++f) {
      std::unique_ptr<IWMOutputMediaProps> props;
      if (reader_->GetOutputFormat(o, f, props) != S_OK || !props) continue;
      uint32_t size = 0;
      // The first call, with no buffer, only asks for the size. A size below the fixed structure
      // is refused, as the fields read below would lie outside the storage.
      if (props->GetMediaType(nullptr, size) != S_OK || size < sizeof(WM_MEDIA_TYPE)) continue;
      // Rounded up to whole 8-byte words: a size of 90 takes 12 words, 96 bytes.
      std::vector<uint64_t> storage((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));  // aligned
      auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(storage.data());
      if (props->GetMediaType(mt, size) != S_OK) continue;
      if (!(mt->majortype == WMMEDIATYPE_Audio) || !(mt->subtype == WMMEDIASUBTYPE_PCM) ||
          mt->pbFormat == nullptr || mt->cbFormat < sizeof(WAVEFORMATEX))
        continue;
      std::memcpy(&wfx_, mt->pbFormat, sizeof(WAVEFORMATEX));
      wfx_.cbSize = 0;  // only the 18 bytes are kept
      if (wfx_.wBitsPerSample != 16) continue;
      // A matching format that is refused ends the search, and OpenSource answers 12.
      if (props->SetMediaType(mt) != S_OK || reader_->SetOutputProps(o, *props) != S_OK) return false;
      // FetchSample compares each sample's output with this number to drop the rest.
      selectedOutput_ = o;
      return true;
    }
  }
  return false;
}

// Fails only when the header or the attribute count cannot be had. An attribute that cannot be
// read is skipped, so one bad entry does not stop the file from opening.
bool DecWMAMP3::ReadAttributes() {
  tags_.ClearTags();
  std::unique_ptr<IWMHeaderInfo3> header;
  if (reader_->QueryInterface(IID_IWMHeaderInfo3, header) != S_OK || !header) return false;
  uint16_t count = 0;
  if (header->GetAttributeCountEx(WM_ALL_STREAMS, count) != S_OK) return false;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t nameLen = 0;
    uint32_t valueLen = 0;
    WMT_ATTR_DATATYPE type{};
    if (header->GetAttributeByIndexEx(WM_ALL_STREAMS, i, nullptr, nameLen, type, nullptr, nullptr, valueLen) != S_OK)
      continue;
    std::u16string nameBuf(nameLen, u'\0');
    std::vector<uint8_t> value(valueLen);
    if (header->GetAttributeByIndexEx(WM_ALL_STREAMS, i, nameBuf.data(), nameLen, type, nullptr,
                                      value.data(), valueLen) != S_OK)
      continue;
    value.resize(std::min<size_t>(value.size(), valueLen));
    // The view ends at the first zero unit, so a terminator counted in nameLen cannot spoil the
    // comparisons below.
    const std::string name = Utf16ToUtf8(std::u16string_view(nameBuf.c_str()));
    const std::string text = AttributeText(type, value);
    if (name == "Duration") {
      duration_ = LittleEndian(value, 8);
    } else if (name == "Bitrate") {
      bitrate_ = static_cast<uint32_t>(LittleEndian(value, 4));
    } else if (name == "Author" || name == "WM/AlbumArtist") {
      tags_.AddTag("artist", text);
    } else if (name == "WM/AlbumTitle") {
      tags_.AddTag("album", text);
    } else if (name == "WM/Genre") {
      tags_.AddTag("genre", text);
    } else if (name == "Title") {
      tags_.AddTag("title", text);
    } else if (name == "WM/TrackNumber") {
      // A numeric track number is stored as a number: its text is its decimal digits.
      tags_.AddTag("tracknumber", text);
    } else if (name == "Description") {
      tags_.AddTag("comment", text);
    } else if (name == "WM/Year") {
      tags_.AddTag("year", text);
    }
  }
  return true;
}

bool DecWMAMP3::FetchSample() {
  if (!reader_) return false;
  for (;;) {
    std::unique_ptr<INSSBuffer> sample;
    uint64_t time = 0, length = 0;
    uint32_t flags = 0, output = 0;
    const HRESULT hr = reader_->GetNextSample(0, sample, time, length, flags, output, nullptr);
    if (hr != S_OK || !sample) {
      // Only the reader's own "no more samples" marks the end of the stream. Any other failure
      // leaves the flag false, although Read answers 5 in both cases.
      endOfStream_ = hr == NS_E_NO_MORE_SAMPLES;
      return false;
    }
    sampleTime_ = time;
    if (output != selectedOutput_) continue;  // video and other streams
    uint8_t* data = nullptr;
    uint32_t bytes = 0;
    if (sample->GetBufferAndLength(data, bytes) != S_OK) return false;
    // Copied because the reader's buffer is released when this function returns, while Read may
    // take the bytes over several calls.
    sample_.assign(data, data + bytes);
    available_ = bytes;
    readOffset_ = 0;
    return true;
  }
}

// Joins samples until the request is filled. With 1000 bytes left and 4096 wanted, it takes the
// 1000, fetches, then takes 3096 and leaves readOffset_ there. A null dest consumes the bytes
// without copying them.
int32_t DecWMAMP3::Read(void* dest, int32_t wanted, int32_t& delivered) {
  delivered = 0;
  auto* out = static_cast<uint8_t*>(dest);
  while (delivered < wanted) {
    // readOffset_ never exceeds available_, which keeps this unsigned difference from wrapping.
    const uint32_t r = available_ - readOffset_;
    const auto w = static_cast<uint32_t>(wanted - delivered);
    if (r >= w) {
      if (out != nullptr) std::memcpy(out + delivered, sample_.data() + readOffset_, w);
      readOffset_ += w;
      delivered = wanted;
    } else {
      if (r > 0 && out != nullptr) std::memcpy(out + delivered, sample_.data() + readOffset_, r);
      delivered += static_cast<int32_t>(r);
      // Marked as used up before the fetch, so that a failed fetch cannot lead the next Read to
      // deliver these bytes again.
      readOffset_ = available_;
      if (!FetchSample()) return 5;
    }
  }
  return 0;
}

int32_t DecWMAMP3::SeekTo(int32_t value, int32_t& mode) {
  const double ms = static_cast<double>(duration_) / 10000.0;  // keeps the four decimals
  double target = 0;
  if (mode == 0) {
    if (value < 0 || value > 99) return 4;
    // For a duration_ of 2000000000 (200 s), 25 percent gives 50000 ms, a target of 500000000.
    target = ms / 100.0 * value * 10000.0;
  } else if (mode == 1) {
    const double seconds = Duration() / 1000.0;
    if (value < 0 || value > seconds) return 4;
    // Exactly that second (a share of the rounded Duration would land a few frames off); a
    // file of no length has only its start to seek to.
    target = value * 1e7;
  }
  return SeekToTime(static_cast<uint64_t>(std::trunc(target)));
}

int32_t DecWMAMP3::SeekToTime(uint64_t target) {
  if (!reader_ || reader_->SetRange(target, 0) != S_OK) return 4;
  endOfStream_ = false;  // the samples from the new place are still to come
  // What is left of the old sample belongs to the place before the seek and must not be delivered
  // after it.
  available_ = readOffset_ = 0;
  // Fetched at once so that position() tells the new place before the next Read. The result is not
  // passed on: at the end of the file the seek still answers 0, with endOfStream_ set by the
  // fetch.
  FetchSample();
  return 0;
}

int32_t DecWMAMP3::CloseSource() {
  if (!reader_) return 3;
  if (!open_) return 1;
  reader_->Close();
  // reader_ itself is kept for the next OpenSource; this flag makes a second close answer 1.
  open_ = false;
  endOfStream_ = false;
  available_ = readOffset_ = 0;
  tags_.ClearTags();
  return 0;
}

// The time is that of the sample fetched last, so it advances a sample at a time and not with the
// bytes Read delivers.
int32_t DecWMAMP3::position() { return nearest(static_cast<double>(sampleTime_) / 10000.0); }

int32_t DecWMAMP3::Duration() { return nearest(static_cast<double>(duration_) / 10000.0); }

}  // namespace quillon
