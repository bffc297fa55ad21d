// SPDX-License-Identifier: MIT
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/ape/ape.hpp"
#include "platform/media/FFmpegSyncReader.hpp"
#include "platform/media/Utf16.hpp"
#include <quillon/platform/mmreg.hpp>
#include "tests/platform/media/MediaFixtures.hpp"
#include "tests/support/TestPaths.hpp"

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

namespace {

double DurationSeconds(IWMSyncReader& r) {
  std::unique_ptr<IWMHeaderInfo3> header;
  if (r.QueryInterface(IID_IWMHeaderInfo3, header) != S_OK) return -1;
  uint16_t count = 0;
  header->GetAttributeCountEx(WM_ALL_STREAMS, count);
  for (uint16_t i = 0; i < count; ++i) {
    char16_t name[64];
    uint16_t nameLen = 64;
    uint8_t value[64];
    uint32_t valueLen = sizeof value;
    WMT_ATTR_DATATYPE type{};
    if (header->GetAttributeByIndexEx(WM_ALL_STREAMS, i, name, nameLen, type, nullptr, value, valueLen) != S_OK) continue;
    if (std::u16string_view(name) != u"Duration") continue;
    uint64_t hns = 0;
    std::memcpy(&hns, value, 8);
    return static_cast<double>(hns) / 1e7;
  }
  return -1;
}

// A local TCP port that counts the connections made to it (each is closed at once).
class CountingPort {
 public:
  CountingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("no local port");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) ++connections_, ::close(c);
      }
    });
  }
  ~CountingPort() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// Names that FFmpeg would take for addresses name local files here: each opens the file of
// exactly that name, or fails as not found; no other file, no standard input, no network.
// The test runs in a scratch folder, with standard input reading another MP3.
class AddressLikeNames : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = mf::Dir() + "/names-" + std::to_string(::getpid());  // test processes may run side by side
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ + "/a:");
    std::filesystem::create_directories(dir_ + "/sub");
    const std::string local = mf::PlainMp3();  // two seconds
    for (const char* name : {"pipe:0.mp3", "tcp:local.mp3", "http:local.mp3", "file:x.mp3", "a:/b.mp3", "sub/c:d.mp3",
                             "concat:one.mp3|two.mp3", "cache:local.mp3"})
      std::filesystem::copy_file(local, dir_ + "/" + name);
    for (const char* decoy : {"x.mp3", "one.mp3", "two.mp3", "local.mp3"})  // six seconds each
      std::filesystem::copy_file(mf::CbrMp3(), dir_ + "/" + decoy);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    savedStdin_ = ::dup(STDIN_FILENO);
    const int in = ::open(mf::OneSecondMp3().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0);
    ASSERT_EQ(::dup2(in, STDIN_FILENO), STDIN_FILENO);
    ::close(in);
  }
  void TearDown() override {
    ::dup2(savedStdin_, STDIN_FILENO);
    ::close(savedStdin_);
    EXPECT_EQ(::chdir(cwd_.c_str()), 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Nothing has been read from standard input.
  static off_t StdinRead() { return ::lseek(STDIN_FILENO, 0, SEEK_CUR); }

  std::string dir_, cwd_;
  int savedStdin_ = -1;
};

TEST_F(AddressLikeNames, OpenTheLocalFileOfThatNameOrNothing) {
  CountingPort port;
  const std::string net = "127.0.0.1:" + std::to_string(port.port());
  struct Case {
    std::string name;
    bool exists;  // a local file of that name (two seconds long) is there
  };
  const Case cases[] = {
      {"pipe:0.mp3", true},
      {"pipe:0", false},
      {"tcp:local.mp3", true},
      {"http:local.mp3", true},
      {"cache:local.mp3", true},
      {"file:x.mp3", true},
      {"a://b.mp3", true},
      {"sub/c:d.mp3", true},
      {"concat:one.mp3|two.mp3", true},
      {"concat:one.mp3|one.mp3", false},
      {"subfile,,start,0,end,0,,:one.mp3", false},
      {"http://" + net + "/x.mp3", false},
      {"tcp://" + net, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::lseek(STDIN_FILENO, 0, SEEK_SET);
    auto r = NewReader();
    const HRESULT hr = r->Open(c.name);
    if (c.exists) {
      EXPECT_EQ(hr, S_OK);
      if (hr == S_OK) {
        EXPECT_NEAR(DurationSeconds(*r), 2.0, 0.05);
        EXPECT_EQ(r->Close(), S_OK);
      }
    } else {
      EXPECT_EQ(hr, E_FILE_NOT_FOUND);
    }
    EXPECT_EQ(StdinRead(), 0);
  }
  EXPECT_EQ(port.connections(), 0);
}

// What is not a regular file is refused at once: a FIFO would block the open until someone
// writes to it, a directory holds no media.
TEST_F(AddressLikeNames, AFifoOrADirectoryIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo("fifo.mp3", 0600), 0);
  for (const char* name : {"fifo.mp3", "sub", "a:"}) {
    SCOPED_TRACE(name);
    auto r = NewReader();
    EXPECT_EQ(r->Open(name), E_FAIL);
  }
}

std::string Base64(const mf::Bytes& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t v = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    for (size_t k = 0; k < 4; ++k) out += i + k <= bytes.size() ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// A playlist in a local file opens its segments through the same white list: none of these
// is read (the one in the playlist itself, as a data address, included), so the open fails.
TEST_F(AddressLikeNames, NestedOpensOfAPlaylistStayLocal) {
  CountingPort port;
  const std::string net = "127.0.0.1:" + std::to_string(port.port());
  const std::string segments[] = {"http://" + net + "/segment.mp3", "tcp://" + net, "pipe:0",
                                  "data:audio/mpeg;base64," + Base64(mf::ReadFile(mf::OneSecondMp3()))};
  for (const auto& segment : segments) {
    SCOPED_TRACE(segment.substr(0, 40));
    {
      std::ofstream list("list.m3u8", std::ios::trunc);
      list << "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10,\n" << segment
           << "\n#EXT-X-ENDLIST\n";
    }
    auto r = NewReader();
    const HRESULT hr = r->Open("list.m3u8");
    EXPECT_NE(hr, S_OK);
    if (hr == S_OK) r->Close();
    EXPECT_EQ(StdinRead(), 0);
  }
  EXPECT_EQ(port.connections(), 0);
}

// Library messages about damaged files stay off standard error, unless QUILLON_DEBUG asks.
// The files are opened and read in a child process (this program, running only the test below).
TEST(MediaQuiet, ChildOpensAndReadsFiles) {
  const char* files = std::getenv("QUILLON_QUIET_CHILD_FILES");
  if (files == nullptr) GTEST_SKIP() << "runs in the child process of LibrariesWriteNothingUnlessAsked";
  std::stringstream list(files);
  for (std::string path; std::getline(list, path, '|');) {
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ".ape") == 0) {
      APE_DECOMPRESS_HANDLE h = c_APEDecompress_Create(path.c_str(), nullptr);
      if (h == nullptr) continue;
      std::vector<char> buf(1 << 16);
      int32_t got = 0;
      while (c_APEDecompress_GetData(h, buf.data(), 4096, &got) == 0 && got > 0) {
      }
      c_APEDecompress_Destroy(h);
      continue;
    }
    auto r = NewReader();
    if (r->Open(path) != S_OK) continue;
    ASSERT_EQ(r->SetOutputProps(0, *Format(*r, 0, 0)), S_OK);
    Drain(*r, 0);
    r->Close();
  }
}

TEST(MediaQuiet, LibrariesWriteNothingUnlessAsked) {
  // An MP3 with a stretch of false frame headers in its middle, behind lame's tags (whose
  // comment FFmpeg's tag reader complains about).
  const mf::Bytes lame = mf::ReadFile(mf::LameTaggedMp3());
  mf::Bytes noise;
  for (int i = 0; i < 1200; ++i) noise.insert(noise.end(), {0xFF, 0xFB, static_cast<uint8_t>(i * 37), 0x64});
  const std::string damaged = mf::MakeBytes(
      "damaged.mp3", mf::Join({mf::Bytes(lame.begin(), lame.begin() + 12000), noise, mf::Bytes(lame.begin() + 12000, lame.end())}));
  std::string files = damaged + "|" + mf::LameTaggedMp3() + "|" + mf::TruncatedMp3();
  // APE files whose tag FFmpeg's demuxer rejects: a key it does not accept, a size too big.
  const std::filesystem::path ape = quillon::testpaths::SharedDir() / "fixtures" / "ape" / "mac-399.ape";
  if (std::filesystem::is_regular_file(ape)) {
    const mf::Bytes audio = mf::ReadFile(ape.string());
    mf::Bytes huge = mf::ApeTag({{"Title", "x"}});
    for (size_t i = 12; i < 16; ++i) huge[huge.size() - 32 + i] = i < 15 ? 0xFF : 0x0F;  // 256 MB
    files += "|" + mf::MakeBytes("bad-key.ape", mf::Join({audio, mf::ApeTag({{"Bad\x01Key", "v"}})}));
    files += "|" + mf::MakeBytes("huge-tag.ape", mf::Join({audio, huge}));
  }
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  auto errors = [&](const std::string& env) {
    const std::string out = mf::Dir() + "/quiet-stderr-" + std::to_string(::getpid()) + ".txt";
    const std::string command = "env " + env + " QUILLON_QUIET_CHILD_FILES='" + files + "' '" + self +
                                "' --gtest_filter=MediaQuiet.ChildOpensAndReadsFiles >/dev/null 2>'" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const mf::Bytes written = mf::ReadFile(out);
    std::filesystem::remove(out);
    return written;
  };
  const mf::Bytes quiet = errors("-u QUILLON_DEBUG");
  EXPECT_TRUE(quiet.empty()) << std::string(quiet.begin(), quiet.end());
  EXPECT_FALSE(errors("QUILLON_DEBUG=1").empty());
}

}  // namespace
