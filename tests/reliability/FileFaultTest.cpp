// Files that go bad: cut short or deleted while they play, unreadable, not files at all, or
// served by a decoder whose library is missing. Playbacks must still end in DonePlay, and
// opening must answer the player's codes with their texts, never hang.

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ReliabilitySupport.hpp"
#include "decoders/DecOGG.hpp"
#include "decoders/DecSND.hpp"
#include "platform/wave/wave.hpp"
#include "player/cPlayer.hpp"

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

}  // namespace
}  // namespace quillon::reliability
