#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/media/FFmpegSyncReader.hpp"
#include "platform/media/Utf16.hpp"
#include "platform/mmreg.hpp"
#include "tests/platform/media/MediaFixtures.hpp"

using namespace quillon::platform;
namespace mf = media_fixtures;

namespace {

std::unique_ptr<IWMSyncReader> NewReader() {
  std::unique_ptr<IWMSyncReader> r;
  EXPECT_EQ(WMCreateSyncReader(nullptr, WMT_RIGHT_PLAYBACK, r), S_OK);
  return r;
}

// The media type of a format, in a buffer of the size the props ask for.
struct MediaType {
  std::vector<uint64_t> storage;
  const WM_MEDIA_TYPE& type() const { return *reinterpret_cast<const WM_MEDIA_TYPE*>(storage.data()); }
  WAVEFORMATEX wave() const {
    WAVEFORMATEX w{};
    std::memcpy(&w, type().pbFormat, sizeof w);
    return w;
  }
};

MediaType TypeOf(const IWMOutputMediaProps& props) {
  uint32_t size = 0;
  EXPECT_EQ(props.GetMediaType(nullptr, size), S_OK);
  MediaType m;
  m.storage.resize((size + 7) / 8);
  EXPECT_EQ(props.GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(m.storage.data()), size), S_OK);
  return m;
}

std::unique_ptr<IWMOutputMediaProps> Format(IWMSyncReader& r, uint32_t output, uint32_t format) {
  std::unique_ptr<IWMOutputMediaProps> p;
  EXPECT_EQ(r.GetOutputFormat(output, format, p), S_OK);
  return p;
}

// Every sample of `output` from here to the end, joined; the times of those samples.
std::vector<uint8_t> Drain(IWMSyncReader& r, uint32_t output, std::vector<uint64_t>* times = nullptr) {
  std::vector<uint8_t> out;
  for (;;) {
    std::unique_ptr<INSSBuffer> s;
    uint64_t time = 0, duration = 0;
    uint32_t flags = 0, o = 0;
    const HRESULT hr = r.GetNextSample(0, s, time, duration, flags, o, nullptr);
    if (hr == NS_E_NO_MORE_SAMPLES) return out;
    EXPECT_EQ(hr, S_OK);
    if (hr != S_OK) return out;
    if (o != output) continue;
    uint8_t* data = nullptr;
    uint32_t n = 0;
    s->GetBufferAndLength(data, n);
    out.insert(out.end(), data, data + n);
    if (times) times->push_back(time);
  }
}

TEST(MediaReader, OutputsAreTheStreamsAndAudioOffersPcmWidths) {
  auto r = NewReader();
  ASSERT_EQ(r->Open(mf::Wmv()), S_OK);
  uint32_t outputs = 0;
  ASSERT_EQ(r->GetOutputCount(outputs), S_OK);
  ASSERT_EQ(outputs, 2u);

  // Output 0: the video, offering a video type.
  uint32_t formats = 0;
  ASSERT_EQ(r->GetOutputFormatCount(0, formats), S_OK);
  ASSERT_GE(formats, 1u);
  EXPECT_EQ(TypeOf(*Format(*r, 0, 0)).type().majortype, WMMEDIATYPE_Video);

  // Output 1: the sound, 16-bit PCM first, then 8 and 24, at the stream's rate and channels.
  ASSERT_EQ(r->GetOutputFormatCount(1, formats), S_OK);
  ASSERT_EQ(formats, 3u);
  const uint16_t widths[] = {16, 8, 24};
  for (uint32_t f = 0; f < 3; ++f) {
    const MediaType m = TypeOf(*Format(*r, 1, f));
    EXPECT_EQ(m.type().majortype, WMMEDIATYPE_Audio);
    EXPECT_EQ(m.type().subtype, WMMEDIASUBTYPE_PCM);
    EXPECT_EQ(m.type().formattype, WMFORMAT_WaveFormatEx);
    ASSERT_EQ(m.type().cbFormat, 18u);
    // The format block lies in the caller's buffer, right behind the record.
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(m.type().pbFormat),
              reinterpret_cast<const uint8_t*>(m.storage.data()) + sizeof(WM_MEDIA_TYPE));
    const WAVEFORMATEX w = m.wave();
    EXPECT_EQ(+w.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(+w.nChannels, 1);
    EXPECT_EQ(+w.nSamplesPerSec, 22050u);
    EXPECT_EQ(+w.wBitsPerSample, widths[f]);
    EXPECT_EQ(+w.nBlockAlign, widths[f] / 8);
    EXPECT_EQ(+w.nAvgBytesPerSec, 22050u * widths[f] / 8);
  }
  std::unique_ptr<IWMOutputMediaProps> none;
  EXPECT_EQ(r->GetOutputFormat(1, 3, none), E_INVALIDARG);
  EXPECT_EQ(r->GetOutputFormat(2, 0, none), E_INVALIDARG);
  EXPECT_EQ(r->GetOutputFormatCount(2, formats), E_INVALIDARG);

  // A buffer too small for the media type is refused with the size it needs.
  uint64_t small[4];
  uint32_t size = sizeof small;
  EXPECT_EQ(Format(*r, 1, 0)->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(small), size), E_NOT_SUFFICIENT_BUFFER);
  EXPECT_EQ(size, sizeof(WM_MEDIA_TYPE) + 18);
}

TEST(MediaReader, SamplesOfEveryOutputComeInTimeOrderThenNoMore) {
  auto r = NewReader();
  ASSERT_EQ(r->Open(mf::Wmv()), S_OK);
  std::map<uint32_t, int> counts;
  uint64_t audioEnd = 0;
  for (;;) {
    std::unique_ptr<INSSBuffer> s;
    uint64_t time = 0, duration = 0;
    uint32_t flags = 0, o = 9;
    uint16_t stream = 0;
    const HRESULT hr = r->GetNextSample(0, s, time, duration, flags, o, &stream);
    if (hr == NS_E_NO_MORE_SAMPLES) break;
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(stream, o + 1);
    ++counts[o];
    if (o == 1) {
      uint32_t n = 0;
      s->GetLength(n);
      // Audio samples follow each other without gaps, to within a sample.
      EXPECT_NEAR(static_cast<double>(time), static_cast<double>(audioEnd), 1e7 / 22050 + 1);
      EXPECT_NEAR(static_cast<double>(duration), n / 2 * 1e7 / 22050, 1);
      audioEnd = time + duration;
    }
  }
  EXPECT_GT(counts[0], 30);  // 15 frames a second for three seconds
  EXPECT_GT(counts[1], 10);
  EXPECT_NEAR(static_cast<double>(audioEnd), 3e7, 1e6);
  std::unique_ptr<INSSBuffer> s;
  uint64_t t, d;
  uint32_t f, o;
  EXPECT_EQ(r->GetNextSample(0, s, t, d, f, o, nullptr), NS_E_NO_MORE_SAMPLES);
}

TEST(MediaReader, SelectedWidthMatchesFfmpegsConversion) {
  const std::string path = mf::Wma();
  const std::pair<uint32_t, const char*> widths[] = {{0, "s16le"}, {1, "u8"}, {2, "s24le"}};
  for (auto [format, name] : widths) {
    SCOPED_TRACE(name);
    auto r = NewReader();
    ASSERT_EQ(r->Open(path), S_OK);
    ASSERT_EQ(r->SetOutputProps(0, *Format(*r, 0, format)), S_OK);
    const auto ours = Drain(*r, 0);
    const auto reference = mf::Reference(path, 2, 44100, name);
    ASSERT_EQ(ours.size(), reference.size());
    const size_t width = format == 0 ? 2 : format == 1 ? 1 : 3;
    int worst = 0;
    for (size_t i = 0; i < ours.size(); i += width) {
      int32_t a = 0, b = 0;  // the value of the sample's top byte and the rest, as one integer
      for (size_t k = 0; k < width; ++k) {
        a |= ours[i + k] << (8 * k);
        b |= reference[i + k] << (8 * k);
      }
      worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, 1);
  }
}

TEST(MediaReader, OutputPropsMustBeAnOffer) {
  auto r = NewReader();
  ASSERT_EQ(r->Open(mf::Wma()), S_OK);
  auto props = Format(*r, 0, 0);
  MediaType m = TypeOf(*props);
  auto* w = reinterpret_cast<WAVEFORMATEX*>(const_cast<uint8_t*>(m.type().pbFormat));
  w->nSamplesPerSec = 48000;
  ASSERT_EQ(props->SetMediaType(&m.type()), S_OK);
  EXPECT_EQ(r->SetOutputProps(0, *props), E_INVALIDARG);
  w->nSamplesPerSec = 44100;
  w->wBitsPerSample = 32;
  ASSERT_EQ(props->SetMediaType(&m.type()), S_OK);
  EXPECT_EQ(r->SetOutputProps(0, *props), E_INVALIDARG);
  EXPECT_EQ(r->SetOutputProps(1, *Format(*r, 0, 0)), E_INVALIDARG);
}

TEST(MediaReader, SetRangeStartsAtTheTimeAndEndsAfterTheDuration) {
  const std::string path = mf::CbrMp3();
  const auto reference = mf::AsS16(mf::Reference(path, 2, 44100));
  auto r = NewReader();
  ASSERT_EQ(r->Open(path), S_OK);
  ASSERT_EQ(r->SetRange(15000000, 5000000), S_OK);  // 1.5 s to 2 s
  std::vector<uint64_t> times;
  const auto ours = mf::AsS16(Drain(*r, 0, &times));
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.front(), 15000000u);
  ASSERT_EQ(ours.size(), 22050u * 2);
  const std::vector<int16_t> expected(reference.begin() + 66150 * 2, reference.begin() + 88200 * 2);
  EXPECT_LE(mf::MaxDifference(ours, expected), 1);

  // Back to the start, to the end of the file.
  ASSERT_EQ(r->SetRange(0, 0), S_OK);
  EXPECT_LE(mf::MaxDifference(mf::AsS16(Drain(*r, 0)), reference), 1);
}

using Attributes = std::map<std::string, std::pair<WMT_ATTR_DATATYPE, std::vector<uint8_t>>>;

// Every attribute of the file, by name, read through the length protocol of the header.
Attributes AttributesOf(const std::string& path) {
  auto r = NewReader();
  EXPECT_EQ(r->Open(path), S_OK);
  std::unique_ptr<IWMHeaderInfo3> header;
  const GUID other{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(r->QueryInterface(other, header), E_NOINTERFACE);
  EXPECT_EQ(r->QueryInterface(IID_IWMHeaderInfo3, header), S_OK);
  EXPECT_EQ(r->Close(), S_OK);  // the header outlives the open file
  Attributes found;
  if (!header) return found;

  uint16_t count = 0;
  EXPECT_EQ(header->GetAttributeCountEx(WM_ALL_STREAMS, count), S_OK);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t nameLen = 0;
    uint32_t valueLen = 0;
    WMT_ATTR_DATATYPE type{};
    EXPECT_EQ(header->GetAttributeByIndexEx(WM_ALL_STREAMS, i, nullptr, nameLen, type, nullptr, nullptr, valueLen), S_OK);
    std::u16string name(nameLen, u'?');
    std::vector<uint8_t> value(valueLen);
    if (nameLen > 1) {
      uint16_t shortLen = static_cast<uint16_t>(nameLen - 1);
      EXPECT_EQ(header->GetAttributeByIndexEx(WM_ALL_STREAMS, i, name.data(), shortLen, type, nullptr, value.data(),
                                              valueLen),
                E_NOT_SUFFICIENT_BUFFER);
      EXPECT_EQ(shortLen, nameLen);
    }
    uint16_t language = 7;
    EXPECT_EQ(header->GetAttributeByIndexEx(WM_ALL_STREAMS, i, name.data(), nameLen, type, &language, value.data(),
                                            valueLen),
              S_OK);
    EXPECT_EQ(name.back(), u'\0');
    EXPECT_EQ(language, 0);
    found[Utf16ToUtf8(name.c_str())] = {type, value};
  }
  uint16_t nameLen = 0;
  uint32_t valueLen = 0;
  WMT_ATTR_DATATYPE type{};
  EXPECT_EQ(header->GetAttributeByIndexEx(WM_ALL_STREAMS, count, nullptr, nameLen, type, nullptr, nullptr, valueLen),
            E_INVALIDARG);
  return found;
}

TEST(MediaReader, AttributesCarryNamesTypesAndValues) {
  Attributes found = AttributesOf(mf::VbrMp3());
  ASSERT_EQ(found.count("Duration"), 1u);
  EXPECT_EQ(found["Duration"].first, WMT_TYPE_QWORD);
  uint64_t duration = 0;
  std::memcpy(&duration, found["Duration"].second.data(), 8);
  EXPECT_NEAR(static_cast<double>(duration), 6e7, 5e5);  // six seconds, in 100 ns, to 50 ms
  ASSERT_EQ(found.count("Bitrate"), 1u);
  EXPECT_EQ(found["Bitrate"].first, WMT_TYPE_DWORD);
  EXPECT_EQ(found["Bitrate"].second.size(), 4u);
  const std::pair<const char*, std::u16string> texts[] = {
      {"Title", u"Titel \u2603"}, {"Author", u"\u00c4rtist"}, {"WM/AlbumTitle", u"Gr\u00fc\u00dfe"},
      {"WM/Genre", u"Jazz"}, {"WM/TrackNumber", u"12/14"}, {"WM/Year", u"1999"}};
  for (const auto& [name, text] : texts) {
    ASSERT_EQ(found.count(name), 1u) << name;
    EXPECT_EQ(found[name].first, WMT_TYPE_STRING) << name;
    EXPECT_EQ(found[name].second, IWMHeaderInfo3::StringValue(text)) << name;
  }

  // Windows Media files keep their numeric track number as a number, and both artists.
  found = AttributesOf(mf::Wma());
  EXPECT_EQ(found["WM/TrackNumber"].first, WMT_TYPE_DWORD);
  EXPECT_EQ(found["WM/TrackNumber"].second, IWMHeaderInfo3::DwordValue(3));
  EXPECT_EQ(found["Author"].second, IWMHeaderInfo3::StringValue(u"Au"));
  EXPECT_EQ(found["WM/AlbumArtist"].second, IWMHeaderInfo3::StringValue(u"AlbArt"));
}

TEST(MediaReader, CallsOutOfTurnAreRefused) {
  auto r = NewReader();
  uint32_t n = 0;
  std::unique_ptr<INSSBuffer> s;
  std::unique_ptr<IWMHeaderInfo3> h;
  uint64_t t, d;
  uint32_t f, o;
  EXPECT_EQ(r->GetOutputCount(n), NS_E_INVALID_REQUEST);
  EXPECT_EQ(r->GetNextSample(0, s, t, d, f, o, nullptr), NS_E_INVALID_REQUEST);
  EXPECT_EQ(r->SetRange(0, 0), NS_E_INVALID_REQUEST);
  EXPECT_EQ(r->QueryInterface(IID_IWMHeaderInfo3, h), NS_E_INVALID_REQUEST);
  EXPECT_EQ(r->Close(), NS_E_INVALID_REQUEST);
  EXPECT_EQ(r->Open(mf::Dir() + "/missing.wma"), E_FILE_NOT_FOUND);
  EXPECT_NE(r->Open(mf::NotMedia()), S_OK);
  ASSERT_EQ(r->Open(mf::Wma()), S_OK);
  EXPECT_EQ(r->Open(mf::Wma()), NS_E_INVALID_REQUEST);
  EXPECT_EQ(r->SetRangeByFrame(0, 0, 0), E_INVALIDARG);
  EXPECT_EQ(r->SetRangeByFrame(2, 0, 0), E_INVALIDARG);
  EXPECT_EQ(r->SetRangeByFrame(1, 0, 0), S_OK);
  EXPECT_EQ(r->Close(), S_OK);
  std::unique_ptr<IWMSyncReader> none;
  int cert = 0;
  EXPECT_EQ(WMCreateSyncReader(&cert, WMT_RIGHT_PLAYBACK, none), E_INVALIDARG);
}

TEST(MediaText, Utf16AndUtf8ConvertBothWays) {
  const std::pair<std::string, std::u16string> same[] = {
      {"", u""}, {"plain", u"plain"}, {"\xC3\xA9\xE2\x98\x83", u"\u00e9\u2603"}, {"\xF0\x9F\x98\x80", u"\U0001F600"}};
  for (const auto& [utf8, utf16] : same) {
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  }
  // Malformed input becomes U+FFFD and the rest survives.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b\xC3"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80!"), u"\uFFFD\uFFFD\uFFFD!");  // an encoded surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', char16_t(0xD800), u'y', char16_t(0xDC00)}), "x\xEF\xBF\xBDy\xEF\xBF\xBD");
}

}  // namespace
