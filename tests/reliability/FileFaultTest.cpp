// SPDX-License-Identifier: MIT
// Files that go bad: cut short or deleted while they play, unreadable, not files at all,
// failing their reads, stating absurd formats, or served by a decoder whose library is
// missing. Playbacks must still end in DonePlay, a failed read must be reported, opening must
// answer the player's codes with their texts, never hang, and no header may size memory.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "ReliabilitySupport.hpp"
#include "tests/support/AlsaCapture.hpp"
#include "tests/support/TestPaths.hpp"
#include "decoders/DecOGG.hpp"
#include "decoders/DecSND.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/player/cPlayer.hpp>
#include "tests/stream/ChildPeak.hpp"
#include "tests/stream/FailingReads.hpp"

namespace quillon::reliability {
namespace {

using platform::ScriptedWaveBackend;
namespace fs = std::filesystem;

// While alive, this thread opens files as an unprivileged user, so permission bits apply even
// to a test run as root (the file-system identity is per thread and drops root's override of
// permissions).
class Unprivileged {
 public:
  static constexpr uid_t kNobody = 65534;
  Unprivileged() {
    if (::geteuid() != 0) {
      active_ = true;
      return;
    }
    ::setfsuid(kNobody);
    changed_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) == kNobody;
    active_ = changed_;
  }
  ~Unprivileged() {
    if (changed_) ::setfsuid(0);
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;
  // False when running as root and the identity could not be changed.
  bool Active() const { return active_; }

 private:
  bool changed_ = false;
  bool active_ = false;
};

class FileFaults : public ::testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
  }

  // Makes `name` in the format, with `seconds` of audio; false (and the test skips) when the
  // file cannot be made or no decoder of the player takes it.
  bool Make(const std::string& name, double seconds, std::string& path) {
    path = dir.File(name + "." + GetParam().ext);
    if (const std::string why = MakeFile(GetParam(), seconds, path); !why.empty()) {
      skipWhy = why;
      return false;
    }
    if (player.OpenAudioFile(path) == 2) {
      skipWhy = std::string("no decoder for .") + GetParam().ext + " in the player yet";
      return false;
    }
    events.Clear();
    return true;
  }

  ScratchDir dir;
  cPlayer player;
  Events events;
  std::string skipWhy;
};

TEST_P(FileFaults, AFileCutShortOrDeletedWhilePlayingEndsInDonePlay) {
  const auto device = ScriptedWaveBackend::Install();
  std::string intact;
  if (!Make("intact", 10, intact)) GTEST_SKIP() << skipWhy;

  struct Case {
    const char* name;
    std::function<void(const std::string&)> fault;
  };
  const Case cases[] = {
      {"truncated to nothing", [](const std::string& p) { fs::resize_file(p, 0); }},
      {"truncated to half", [](const std::string& p) { fs::resize_file(p, fs::file_size(p) / 2); }},
      {"truncated to 1,000 bytes", [](const std::string& p) { fs::resize_file(p, 1000); }},
      {"deleted", [](const std::string& p) { fs::remove(p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string victim = dir.File(std::string("victim.") + GetParam().ext);
    fs::copy_file(intact, victim, fs::copy_options::overwrite_existing);
    events.Clear();
    ASSERT_EQ(player.PlayStart(victim), 0) << events.ErrList();
    platform::PumpMessages();
    for (int i = 0; i < 3 && device->ReturnNext(); ++i) platform::PumpMessages();
    c.fault(victim);
    ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }))
        << "hung after the file was " << c.name;
    platform::PumpMessages();
    EXPECT_EQ(events.donePlay, 1);
    EXPECT_TRUE(events.errs.empty()) << events.ErrList();
    EXPECT_FALSE(device->IsOpen());

    // The decoder is fit for the next file.
    events.Clear();
    ASSERT_EQ(player.PlayStart(intact), 0) << events.ErrList();
    ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }));
    EXPECT_EQ(events.order, "D") << events.ErrList();
  }
}

TEST_P(FileFaults, AFileWithoutReadPermissionCouldNotBeOpened) {
  std::string path;
  if (!Make("locked", 0.2, path)) GTEST_SKIP() << skipWhy;
  // The folder must stay searchable for the existence test to see the file.
  fs::permissions(dir.Path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(path, fs::perms::none);
  Unprivileged unprivileged;
  if (!unprivileged.Active())
    GTEST_SKIP() << "running as root without the right to change the file-system identity: "
                    "permission bits do not stop reads";
  const int32_t opened = player.OpenAudioFile(path);
  const int32_t started = player.PlayStart(path);
  EXPECT_EQ(opened, 3);
  EXPECT_EQ(started, 3);
  ASSERT_EQ(events.errs.size(), 2u) << events.ErrList();
  for (const Events::Err& e : events.errs) {
    EXPECT_EQ(e.function, "");
    EXPECT_EQ(e.number, 1);
    EXPECT_EQ(e.description, "Could not open file");
  }
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_EQ(events.donePlay, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, FileFaults, ::testing::ValuesIn(Formats()), FormatName);

TEST(FilePaths, APathThatIsNoRegularFileDoesNotExist) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"folder", [](const std::string& p) { fs::create_directory(p); }},
      // Opening a FIFO for reading would wait for a writer for ever.
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"nothing", [](const std::string&) {}},
  };
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  for (const Case& c : cases) {
    for (const char* ext : {"wav", "ogg", "flac", "mp3"}) {
      SCOPED_TRACE(std::string(c.name) + " named ." + ext);
      const std::string path = dir.File(std::string(c.name) + "." + ext);
      c.make(path);
      events.Clear();
      ::alarm(20);  // a hang ends the test process instead of stalling the run
      const int32_t opened = player.OpenAudioFile(path);
      const int32_t started = player.PlayStart(path);
      ::alarm(0);
      EXPECT_EQ(opened, 1);
      EXPECT_EQ(started, 1);
      ASSERT_EQ(events.errs.size(), 2u) << events.ErrList();
      EXPECT_EQ(events.errs[0].description, "File doen't exist");
      EXPECT_EQ(events.errs[1].description, "File doen't exist");
      EXPECT_FALSE(player.IsPlaying());
    }
  }
}

TEST(MissingLibraries, ADecoderWithoutItsLibraryAnswersItsCodeAndTheFileCannotBeOpened) {
  ScratchDir dir;
  struct Case {
    const char* format;
    std::function<std::unique_ptr<cSoundSTRM>()> make;
    int32_t decoderCode;
  };
  const Case cases[] = {
      {"ogg",
       [] {
         DecOGG::Libraries libs;
         libs.vorbisfile = "libvorbisfile-missing.so.3";
         return std::make_unique<DecOGG>(libs);
       },
       4},
      {"flac", [] { return std::make_unique<DecSND>("libsndfile-missing.so.1"); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const Format* f = nullptr;
    for (const Format& x : Formats())
      if (std::string(x.name) == c.format) f = &x;
    ASSERT_NE(f, nullptr);
    const std::string path = dir.File(std::string("a.") + f->ext);
    if (const std::string why = MakeFile(*f, 0.2, path); !why.empty()) GTEST_SKIP() << why;

    const std::unique_ptr<cSoundSTRM> decoder = c.make();
    EXPECT_EQ(decoder->OpenSource(path), c.decoderCode);

    cPlayer player([&c](DecoderList& list) { list.push_back(c.make()); });
    Events events;
    events.Attach(player);
    ASSERT_EQ(player.Init(), 0);
    EXPECT_EQ(player.OpenAudioFile(path), 3);
    EXPECT_EQ(player.PlayStart(path), 3);
    ASSERT_EQ(events.errs.size(), 2u) << events.ErrList();
    EXPECT_EQ(events.errs[1].description, "Could not open file");
    EXPECT_FALSE(player.IsPlaying());
  }
}


// ---------------------------------------------------------------- hostile headers

using Bytes = std::vector<uint8_t>;

void PutLE(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutBE(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

constexpr size_t kHostileData = 16 * 1024;

struct WavHeader {
  uint16_t tag = 1, channels = 2, block = 4, bits = 16;
  uint32_t rate = 44100, avg = 176400;
  int cb_size = -1;                 // -1: a 16-byte fmt chunk
  int64_t fmt_stated = -1;          // the fmt chunk's stated size; -1: its true size
};

// A WAV of 16 KiB of data; an fmt chunk stated longer than the file comes last.
Bytes Wav(const WavHeader& h) {
  Bytes fmt;
  PutLE(fmt, h.tag, 2);
  PutLE(fmt, h.channels, 2);
  PutLE(fmt, h.rate, 4);
  PutLE(fmt, h.avg, 4);
  PutLE(fmt, h.block, 2);
  PutLE(fmt, h.bits, 2);
  if (h.cb_size >= 0) PutLE(fmt, static_cast<uint32_t>(h.cb_size), 2);
  Bytes chunks;
  auto chunk = [&chunks](const char* id, const Bytes& body, int64_t stated) {
    PutId(chunks, id);
    PutLE(chunks, static_cast<uint64_t>(stated < 0 ? static_cast<int64_t>(body.size()) : stated), 4);
    chunks.insert(chunks.end(), body.begin(), body.end());
  };
  const Bytes data(kHostileData, 0x40);
  chunk("data", data, -1);
  chunk("fmt ", fmt, h.fmt_stated);
  Bytes b;
  PutId(b, "RIFF");
  PutLE(b, 4 + chunks.size(), 4);
  PutId(b, "WAVE");
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

// An AU file of 16-bit PCM.
Bytes Au(uint32_t rate, uint32_t channels) {
  Bytes b;
  PutId(b, ".snd");
  PutBE(b, 24, 4);
  PutBE(b, kHostileData, 4);
  PutBE(b, 3, 4);
  PutBE(b, rate, 4);
  PutBE(b, channels, 4);
  b.resize(b.size() + kHostileData, 0x40);
  return b;
}

// An AIFF file of 16-bit PCM; the rate as the 80-bit extended number AIFF stores.
Bytes Aiff(uint32_t rate, uint16_t channels) {
  Bytes b;
  const uint32_t frames = channels ? static_cast<uint32_t>(kHostileData / (2u * channels)) : 0;
  PutId(b, "FORM");
  PutBE(b, 4 + 8 + 18 + 8 + 8 + kHostileData, 4);
  PutId(b, "AIFF");
  PutId(b, "COMM");
  PutBE(b, 18, 4);
  PutBE(b, channels, 2);
  PutBE(b, frames, 4);
  PutBE(b, 16, 2);
  if (rate == 0) {
    PutBE(b, 0, 2);
    PutBE(b, 0, 8);
  } else {
    int top = 31;
    while (!(rate >> top)) --top;
    PutBE(b, static_cast<uint64_t>(16383 + top), 2);
    PutBE(b, static_cast<uint64_t>(rate) << (63 - top), 8);
  }
  PutId(b, "SSND");
  PutBE(b, 8 + kHostileData, 4);
  PutBE(b, 0, 4);
  PutBE(b, 0, 4);
  b.resize(b.size() + kHostileData, 0x40);
  return b;
}

struct HostileFile {
  const char* name;
  const char* ext;
  Bytes bytes;
  bool plays;  // a format the output takes, stated oddly: it starts (and is stopped)
};
void PrintTo(const HostileFile& c, std::ostream* os) { *os << c.name; }

WavHeader WavWith(const std::function<void(WavHeader&)>& change) {
  WavHeader h;
  change(h);
  return h;
}

const HostileFile kHostileFiles[] = {
    {"wav_rate_0", "wav", Wav(WavWith([](WavHeader& h) { h.rate = 0; })), false},
    {"wav_rate_1", "wav", Wav(WavWith([](WavHeader& h) { h.rate = 1, h.avg = 4; })), false},
    {"wav_rate_2_pow_31_minus_1", "wav", Wav(WavWith([](WavHeader& h) { h.rate = 0x7FFFFFFF, h.avg = 0xFFFFFFFC; })), false},
    {"wav_channels_0", "wav", Wav(WavWith([](WavHeader& h) { h.channels = 0; })), false},
    {"wav_channels_9", "wav", Wav(WavWith([](WavHeader& h) { h.channels = 9, h.block = 18, h.avg = 18 * 44100; })), false},
    {"wav_channels_65535", "wav",
     Wav(WavWith([](WavHeader& h) { h.channels = 65535, h.bits = 8, h.block = 65535, h.avg = 65535u * 44100; })), false},
    {"wav_block_align_mismatch", "wav", Wav(WavWith([](WavHeader& h) { h.block = 3; })), false},
    {"wav_byte_rate_mismatch", "wav", Wav(WavWith([](WavHeader& h) { h.avg = 1; })), true},
    {"wav_cb_size_65535", "wav", Wav(WavWith([](WavHeader& h) { h.cb_size = 65535; })), true},
    // The chunk holds what the file has: the 16 bytes of a plain record.
    {"wav_fmt_size_4_gib", "wav", Wav(WavWith([](WavHeader& h) { h.fmt_stated = 0xFFFFFFF0; })), true},
    {"wav_mpeg_byte_rate_4_gb", "wav",
     Wav(WavWith([](WavHeader& h) { h.tag = 0x55, h.block = 1, h.bits = 0, h.avg = 0xFFFFFFFF, h.cb_size = 0; })), true},
    {"au_rate_0", "au", Au(0, 2), false},
    {"au_rate_1", "au", Au(1, 2), false},
    {"au_rate_2_pow_30", "au", Au(1u << 30, 1), false},
    {"au_rate_2_pow_31_minus_1", "au", Au(0x7FFFFFFF, 1), false},
    {"au_channels_0", "au", Au(44100, 0), false},
    {"au_channels_9", "au", Au(44100, 9), false},
    {"au_channels_65535", "au", Au(44100, 65535), false},
    {"aiff_rate_0", "aiff", Aiff(0, 2), false},
    {"aiff_rate_1", "aiff", Aiff(1, 2), false},
    {"aiff_rate_2_pow_31_minus_1", "aiff", Aiff(0x7FFFFFFF, 1), false},
    {"aiff_channels_0", "aiff", Aiff(44100, 0), false},
    {"aiff_channels_9", "aiff", Aiff(44100, 9), false},
    {"aiff_channels_65535", "aiff", Aiff(44100, 65535), false},
};

class HostileHeaders : public ::testing::TestWithParam<HostileFile> {};

// Each is refused without memory sized by its header (or, stated oddly but playable, plays),
// and a channel count shown is never negative. Each runs in a child process whose peak
// resident memory is measured.
TEST_P(HostileHeaders, AreRefusedWithoutMemorySizedByThem) {
  const HostileFile& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.File(std::string(c.name) + "." + c.ext);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(c.bytes.data()), static_cast<std::streamsize>(c.bytes.size()));

  const test::ChildRun run = test::RunInChild([&path] {
    const auto device = ScriptedWaveBackend::Install();
    cPlayer player;
    Events events;
    events.Attach(player);
    if (player.Init() != 0) return std::string("no init");
    const int32_t opened = player.OpenAudioFile(path);
    const int32_t channels = opened == 0 ? player.Info_Channels() : 1;
    const int32_t started = player.PlayStart(path);
    if (started == 0) {
      player.PlayStop();
      if (!PlayOutScripted(*device, [&] { return events.donePlay > 0; })) return std::string("hung");
    }
    return std::to_string(started) + " " + std::to_string(channels) + " " + std::to_string(events.errs.size()) +
           " " + std::to_string(player.IsPlaying());
  });
  ASSERT_TRUE(run.finished) << "the child did not finish";
  int32_t started = -1, channels = -1, errs = -1, playing = -1;
  ASSERT_EQ(std::sscanf(run.answer.c_str(), "%d %d %d %d", &started, &channels, &errs, &playing), 4) << run.answer;
  if (c.plays) {
    EXPECT_EQ(started, 0);
  } else {
    EXPECT_NE(started, 0);
    EXPECT_GE(errs, 1);  // the start raised its Err
  }
  EXPECT_GE(channels, 1);
  EXPECT_EQ(playing, 0);
  EXPECT_LT(run.peak_growth_kib, test::PeakBoundKiB(64 * 1024)) << "peak resident memory rose by " << run.peak_growth_kib << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Files, HostileHeaders, ::testing::ValuesIn(kHostileFiles),
                         [](const auto& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------- failing reads

// A read that the system fails while the file plays is an Err with the decoder's error, then
// the playback ends with DonePlay; the next file plays as usual.
// The further formats, each made by the tool that writes it.
const Format kFurtherFormats[] = {
    {"opus", "opus", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t $SECS -ac 2 -c:a libopus \"$OUT\""},
    {"aac_adts", "aac", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t $SECS -ac 2 -c:a aac \"$OUT\""},
    {"aac_m4a", "m4a", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t $SECS -ac 2 -c:a aac \"$OUT\""},
    {"alac_m4a", "m4a", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t $SECS -ac 2 -c:a alac \"$OUT\""},
    {"wavpack", "wv", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t $SECS -ac 2 -c:a wavpack \"$OUT\""},
    {"matroska", "mka", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t $SECS -ac 2 -c:a libvorbis \"$OUT\""},
    {"ac3", "ac3", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t $SECS -ac 2 -c:a ac3 \"$OUT\""},
    {"tta", "tta", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t $SECS -ac 2 -c:a tta \"$OUT\""},
    {"musepack", "mpc",
     "sox -q -n -r 44100 -c 2 -b 16 \"$OUT.src.wav\" synth $SECS sine 440 && "
     "mpcenc --silent \"$OUT.src.wav\" \"$OUT\" && rm -f \"$OUT.src.wav\""},
    {"caf", "caf", "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100 -t $SECS -ac 2 -c:a alac \"$OUT\""},
};

// Damaged copies of a file: cut in half and cut to its first 300 bytes, bits flipped through
// the header and through the whole file, the middle third and the header zeroed.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Damaged(const std::vector<uint8_t>& whole) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  out.emplace_back("cut in half", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  out.emplace_back("cut to 300 bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(300, whole.size()))));
  std::vector<uint8_t> v = whole;
  for (size_t i = 4; i < std::min<size_t>(v.size(), 96); i += 3) v[i] ^= static_cast<uint8_t>(1u << (i % 8));
  out.emplace_back("header bits flipped", v);
  v = whole;
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < v.size(); i += 61) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    v[i] ^= static_cast<uint8_t>(1u << (x % 8));
  }
  out.emplace_back("bits flipped throughout", v);
  v = whole;
  std::fill(v.begin() + static_cast<std::ptrdiff_t>(v.size() / 3), v.begin() + static_cast<std::ptrdiff_t>(v.size() * 2 / 3), 0);
  out.emplace_back("middle zeroed", v);
  v = whole;
  std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(v.size(), 512)), 0);
  out.emplace_back("header zeroed", v);
  return out;
}

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

class DamagedFurtherFormats : public ::testing::TestWithParam<Format> {};

// Each damaged file is refused with an Err, or plays and ends in one DonePlay (with or without
// an Err), within seconds; the player then plays the intact file; QuillonPlay exits on each.
TEST_P(DamagedFurtherFormats, EndInErrOrOneDonePlayAndQuillonPlayExits) {
  const Format& f = GetParam();
  ScratchDir dir;
  const std::string intact = dir.File(std::string("intact.") + f.ext);
  if (const std::string why = MakeFile(f, 3, intact); !why.empty()) GTEST_SKIP() << why;
  std::vector<uint8_t> whole;
  {
    std::ifstream in(intact, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(whole.size(), 1000u);
  const auto device = ScriptedWaveBackend::Install();
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  std::vector<std::string> paths;
  for (const auto& [name, bytes] : Damaged(whole)) {
    SCOPED_TRACE(name);
    const std::string path = dir.File("damaged-" + std::to_string(paths.size()) + "." + f.ext);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    paths.push_back(path);
    events.Clear();
    const Clock::time_point start = Clock::now();
    if (player.PlayStart(path) == 0) {
      EXPECT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }, std::chrono::seconds(10))) << "hung";
      platform::PumpMessages();
      EXPECT_EQ(events.donePlay, 1) << events.ErrList();
    } else {
      platform::PumpMessages();
      EXPECT_FALSE(events.errs.empty()) << "refused without an Err";
      EXPECT_EQ(events.donePlay, 0);
    }
    EXPECT_FALSE(device->IsOpen());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  }
  events.Clear();
  ASSERT_EQ(player.PlayStart(intact), 0) << events.ErrList();
  ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }));
  EXPECT_EQ(events.order, "D") << events.ErrList();
  player.DeInit();

  const std::string play = testpaths::Program("QuillonPlay");
  testsupport::AlsaCapture capture;  // QuillonPlay inherits its ALSA configuration
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    std::string out;
    const Clock::time_point start = Clock::now();
    // timeout answers 124 when it had to stop the program, 128 + n when a signal ended it.
    const int rc = RunCommand("timeout -k 5 20 '" + play + "' '" + path + "'", out);
    EXPECT_LT(rc, 124) << out;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15)) << out;
  }
  // And it still plays the intact file after them.
  std::string out;
  EXPECT_EQ(RunCommand("timeout -k 5 20 '" + play + "' '" + intact + "'", out), 0) << out;
  EXPECT_FALSE(capture.Bytes().empty()) << "nothing reached ALSA: " << out;
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedFurtherFormats, ::testing::ValuesIn(kFurtherFormats), FormatName);

TEST(FailingReads, AReadErrorWhilePlayingIsAnErrThenDonePlay) {
  const auto device = ScriptedWaveBackend::Install();
  ScratchDir dir;
  cPlayer player;
  Events events;
  events.Attach(player);
  ASSERT_EQ(player.Init(), 0);
  for (const Format& f : Formats()) {
    // The decoders that tell a failed read from the end of the file.
    const std::string name = f.name;
    if (name.rfind("wav", 0) != 0 && name != "au" && name != "aiff" && name != "aifc" && name != "voc" &&
        name != "vox" && name != "flac")
      continue;
    SCOPED_TRACE(name);
    const std::string path = dir.File(name + "." + f.ext);
    if (const std::string why = MakeFile(f, 10, path); !why.empty()) GTEST_SKIP() << why;
    events.Clear();
    ASSERT_EQ(player.PlayStart(path), 0) << events.ErrList();
    platform::PumpMessages();
    for (int i = 0; i < 3 && device->ReturnNext(); ++i) platform::PumpMessages();
    {
      test::FailingReads failing(path);
      ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; })) << "hung after the read failed";
      EXPECT_GT(test::FailingReads::Failed(), 0);
    }
    platform::PumpMessages();
    EXPECT_EQ(events.donePlay, 1);
    ASSERT_EQ(events.errs.size(), 1u) << events.ErrList();
    EXPECT_EQ(events.errs[0].number, 57);
    EXPECT_EQ(events.errs[0].description, "Device I/O error (Input/output error)");
    EXPECT_EQ(events.order, "ED");
    EXPECT_FALSE(device->IsOpen());

    events.Clear();
    ASSERT_EQ(player.PlayStart(path), 0) << events.ErrList();
    ASSERT_TRUE(PlayOutScripted(*device, [&] { return events.donePlay > 0; }));
    EXPECT_EQ(events.order, "D") << events.ErrList();
  }
}

}  // namespace
}  // namespace quillon::reliability
