// SPDX-License-Identifier: MIT
// The control's surface without audio: lifecycle and attachments, error texts, the decoder
// search, tags, stream information, devices and time text.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "PlayerTestSupport.hpp"
#include "msghook/MSubclass.hpp"
#include <quillon/platform/Error.hpp>
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/player/cPlayer.hpp>

namespace quillon {
namespace {

using namespace playertest;

// Drives the player through its public calls with scripted decoders, so no sound is involved. A
// Registry supplies the factory that Init runs and keeps the addresses of the decoders it handed
// over, which the tests then set up and inspect by index. Failures reach a caller in two ways that
// are checked separately: as a result code, usually with an Err event recorded in events, or as a
// thrown Error whose number ErrorNumberOf extracts. Tests that open a file need Init first,
// because Init is what fills the decoder list.
constexpr int32_t kAlreadyAttached = static_cast<int32_t>(0x80040000u + 13082u);

// Decoders with the library's extension lists, in its search order.
struct Registry {
  // Not owned here: the unique_ptrs move into the player's list, so these pointers are good only
  // as long as the player keeps its decoders.
  std::vector<FakeStream*> decoders;
  // Lets a test prove that a refused Init did not build the decoders again.
  int fills = 0;

  // The returned function captures this, so the Registry must stay in place and outlive every
  // player that may still call it.
  cPlayer::DecoderFactory Factory() {
    return [this](DecoderList& list) {
      ++fills;
      // The position in this list is the index the tests use: 0 is ape, 1 ogg, 2 wav, 3 the au
      // group, 4 wma, mp3 and wmv, 5 cda. Reordering it breaks their expected numbers.
      for (auto exts : std::vector<std::vector<std::string>>{
               {"ape"},
               {"ogg"},
               {"wav"},
               {"au", "snd", "aiff", "aifc", "aif", "voc", "vox", "flac"},
               {"wma", "mp3", "wmv"},
               {"cda"}}) {
        auto d = std::make_unique<FakeStream>(exts);
        // Take the address before the move below leaves d empty.
        decoders.push_back(d.get());
        list.push_back(std::move(d));
      }
    };
  }
  // Position in the list of the decoder that opened `path` last (-1: none).
  int OpenedBy(const std::string& path) const {
    // Compares just the newest path of each decoder. An older entry in another decoder cannot
    // match as long as every case uses its own file name.
    for (size_t i = 0; i < decoders.size(); ++i)
      if (!decoders[i]->opened.empty() && decoders[i]->opened.back() == path)
        return static_cast<int>(i);
    return -1;
  }
};

// Answers 0 when f throws nothing, so an expected number must not be 0. Exceptions other than
// Error pass through and fail the test.
int32_t ErrorNumberOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// The member order matters: registry comes before player because player's initializer calls
// registry.Factory().
class PlayerControl : public ::testing::Test {
 protected:
  // Attached before Init, so that errors raised by Init itself are recorded too.
  void SetUp() override { events.Attach(player); }
  // The three bytes are no audio. The file just has to exist, since OpenAudioFile answers 1 for a
  // missing one before a decoder matters.
  std::string Touch(const std::string& name) { return dir.Write(name, {1, 2, 3}); }

  Registry registry;
  cPlayer player{registry.Factory()};
  Events events;
  TempDir dir;
};

TEST_F(PlayerControl, InitSetsTheDoneFlagAndASecondInitIsRefusedByTheHook) {
  // Until Init has run, the done flag is unset and the player therefore reports that it is
  // playing.
  EXPECT_TRUE(player.IsPlaying());
  EXPECT_FALSE(player.DonePlay());
  ASSERT_EQ(player.Init(), 0);
  EXPECT_FALSE(player.IsPlaying());
  EXPECT_TRUE(player.DonePlay());
  EXPECT_EQ(registry.fills, 1);
  EXPECT_TRUE(events.errs.empty());

  // The refusal comes from the message hook, before the factory is called: fills stays at 1 and
  // the six decoders stay in place.
  EXPECT_EQ(player.Init(), kAlreadyAttached);
  ASSERT_EQ(events.errs.size(), 1u);
  EXPECT_EQ(events.errs[0].function, "FunInit:");
  EXPECT_EQ(events.errs[0].number, kAlreadyAttached);
  EXPECT_EQ(events.errs[0].description, "Message already handled by another class");
  EXPECT_EQ(registry.fills, 1);  // the decoder list is unchanged
  EXPECT_EQ(registry.decoders.size(), 6u);
}

TEST_F(PlayerControl, ADecoderThatCannotBeCreatedStopsInitAndKeepsTheOnesBefore) {
  auto wav = std::make_unique<FakeStream>(std::vector<std::string>{"wav"});
  FakeStream* wavDecoder = wav.get();
  // Moves from the captured wav, so this factory can run only once. One decoder is already in the
  // list when the Error leaves the factory.
  cPlayer p([&](DecoderList& list) {
    list.push_back(std::move(wav));
    throw Error(48, "Error in loading DLL");
  });
  Events ev;
  ev.Attach(p);
  // Init catches the Error, returns its number and raises it as an Err event, yet the wav decoder
  // pushed earlier can still open files.
  EXPECT_EQ(p.Init(), 48);
  ASSERT_EQ(ev.errs.size(), 1u);
  EXPECT_EQ(ev.errs[0].function, "FunInit:");
  EXPECT_EQ(ev.errs[0].description, "Error in loading DLL");
  const std::string f = Touch("x.wav");
  EXPECT_EQ(p.OpenAudioFile(f), 0);
  EXPECT_EQ(wavDecoder->opened.back(), f);
}

TEST_F(PlayerControl, DeInitDetachesEveryMessageAndForgetsTheStream) {
  const platform::HWND h = player.hWnd();
  ASSERT_EQ(player.Init(), 0);
  ASSERT_EQ(player.OpenAudioFile(Touch("x.wav")), 0);
  // While messages are attached the window has a procedure other than the default one; this makes
  // the comparison after DeInit meaningful.
  EXPECT_NE(platform::GetWindowLongPtr(h, platform::GWLP_WNDPROC),
            reinterpret_cast<platform::LONG_PTR>(&platform::DefWindowProc));
  EXPECT_EQ(player.DeInit(), 0);
  // The window is back to its own procedure with no hook bookkeeping left...
  EXPECT_EQ(platform::GetWindowLongPtr(h, platform::GWLP_WNDPROC),
            reinterpret_cast<platform::LONG_PTR>(&platform::DefWindowProc));
  EXPECT_TRUE(platform::EnumProps(h).empty());
  // ... so each of the four messages can be attached again.
  for (platform::UINT m : {957u, 956u, 960u, 959u}) {
    // A leftover attachment would show up here as a throw.
    EXPECT_NO_THROW(MSubclass::AttachMessage(player, h, m)) << m;
    MSubclass::DetachMessage(player, h, m);
  }
  // Nothing open is touched, but there is no current stream any more.
  EXPECT_TRUE(registry.decoders[2]->isOpen);
  // Without a current stream the Info_ calls throw 91, whereas PositionGet quietly answers 0.
  EXPECT_EQ(ErrorNumberOf([&] { player.Info_Samplerate(); }), 91);
  EXPECT_EQ(player.PositionGet(), 0);
  EXPECT_TRUE(events.errs.empty());
}

TEST_F(PlayerControl, MessageEntryPointAndFixedSize) {
  EXPECT_EQ(player.MsgResponse(), emrPreprocess);
  // The setter is accepted but has no effect: the answer stays emrPreprocess.
  player.MsgResponse(emrConsume);
  EXPECT_EQ(player.MsgResponse(), emrPreprocess);
  // Device notices with no playback started belong to none and change nothing.
  ASSERT_EQ(player.Init(), 0);
  // Nine is one more than the eight buffers of a playback, so notices that were wrongly counted
  // would reach the end of a drain and show as a DonePlay.
  for (int i = 0; i < 9; ++i) EXPECT_EQ(player.WindowProc(player.hWnd(), 957, 0, 0), 0);
  EXPECT_EQ(player.WindowProc(player.hWnd(), 956, 0, 0), 0);
  EXPECT_TRUE(events.errs.empty()) << events.ErrList();
  EXPECT_EQ(events.donePlay, 0);
  EXPECT_TRUE(player.DonePlay());
  // The requested size is ignored, even when it is zero or negative.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{100, 4000}, std::pair{-5, 512}}) {
    const auto size = player.Resize(w, h);
    EXPECT_EQ(size.Width, 512);
    EXPECT_EQ(size.Height, 512);
  }
}

TEST_F(PlayerControl, ErrorTextOut) {
  const std::pair<int32_t, const char*> cases[] = {
      {-101, "Error opening file"},
      {-102, "Not audio file"},
      {-201, "Control already playing, use the PlayStop function to stop playing."},
      {-202, "Control already recording, use the RecordStop function to stop recording."},
      {0, ""},
      {5, ""},
      {-1, ""},
      {2, ""},
  };
  // Numbers without a text of their own give an empty string, including 2, which OpenAudioFile
  // does return.
  for (auto [n, text] : cases) EXPECT_EQ(player.ErrorTextOut(n), text) << n;
}

// The extension need only be part of a listed one, and the first decoder in the list wins. So "av"
// finds wav, "a" finds ape, and an empty extension, as in "readme" or "x.", matches the very first
// decoder; "mp2" is part of none.
TEST_F(PlayerControl, FindsTheFirstDecoderWhoseExtensionsContainTheExtension) {
  ASSERT_EQ(player.Init(), 0);
  // In "my.dir/file" the last dot belongs to the directory, so the text after it is "dir/file",
  // which no decoder lists.
  std::filesystem::create_directory(dir.File("my.dir"));
  // -1: no decoder (result 2).
  const std::pair<const char*, int> cases[] = {
      {"song.MP3", 4}, {"song.aif", 3}, {"track01.cda", 5}, {"a.WAV", 2},
      {"x.av", 2},     {"x.mp", 4},     {"x.a", 0},         {"readme", 0},
      {"x.", 0},       {"x.acm", -1},   {"x.mp2", -1},      {"my.dir/file", -1},
  };
  for (auto [name, expected] : cases) {
    SCOPED_TRACE(name);
    const std::string path = Touch(name);
    events.errs.clear();
    const int32_t r = player.OpenAudioFile(path);
    if (expected < 0) {
      EXPECT_EQ(r, 2);
      ASSERT_EQ(events.errs.size(), 1u);
      EXPECT_EQ(events.errs[0].function, "");
      // The event carries 1 although the call returned 2; the description is what tells the
      // failures apart.
      EXPECT_EQ(events.errs[0].number, 1);
      EXPECT_EQ(events.errs[0].description, "Format not supported");
      // A search that finds no decoder drops the current stream, unlike a missing file, which
      // leaves it alone.
      EXPECT_EQ(ErrorNumberOf([&] { player.Info_Channels(); }), 91);  // no current stream
    } else {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(registry.OpenedBy(path), expected);
      EXPECT_TRUE(events.errs.empty());
    }
  }
}

TEST_F(PlayerControl, OpenAudioFileResults) {
  ASSERT_EQ(player.Init(), 0);
  FakeStream& wav = *registry.decoders[2];
  ASSERT_EQ(player.OpenAudioFile(Touch("ok.wav")), 0);

  // Missing, a directory, a pattern: no file, and the current stream stays as it was.
  std::filesystem::create_directory(dir.File("d.wav"));
  for (const std::string& p : {dir.File("missing.wav"), dir.File("d.wav"), dir.File("*.wav")}) {
    SCOPED_TRACE(p);
    events.errs.clear();
    EXPECT_EQ(player.OpenAudioFile(p), 1);
    ASSERT_EQ(events.errs.size(), 1u);
    EXPECT_EQ(events.errs[0].description, "File doen't exist");
    EXPECT_EQ(events.errs[0].number, 1);
    // The wav decoder opened above must not be closed by a path that is rejected before any
    // decoder is chosen.
    EXPECT_TRUE(wav.isOpen);
  }

  // Refused by the decoder: 3, and it stays the current stream.
  events.errs.clear();
  wav.openResult = 1;
  // A format of its own makes the refused stream recognisable: reading 11025 below, instead of
  // getting error 91, shows that it is current.
  wav.SetFormat(1, 11025, 8);
  EXPECT_EQ(player.OpenAudioFile(Touch("bad.wav")), 3);
  ASSERT_EQ(events.errs.size(), 1u);
  EXPECT_EQ(events.errs[0].description, "Could not open file");
  EXPECT_EQ(player.Info_Samplerate(), 11025);
}

TEST_F(PlayerControl, AnErrorInsideTheDecoderPassesThrough) {
  class Throwing : public FakeStream {
   public:
    Throwing() : FakeStream({"ape"}) {}
    int32_t OpenSource(const std::string&) override { throw Error(1, "Export missing!"); }
  };
  Throwing* decoder = nullptr;
  cPlayer p([&](DecoderList& list) {
    auto d = std::make_unique<Throwing>();
    decoder = d.get();
    list.push_back(std::move(d));
  });
  Events ev;
  ev.Attach(p);
  ASSERT_EQ(p.Init(), 0);
  const std::string f = Touch("x.ape");
  // Unlike errors in the factory, which Init turns into a result and an event, an Error thrown
  // while opening reaches the caller of OpenAudioFile and PlayStart, and no event is raised.
  EXPECT_EQ(ErrorNumberOf([&] { p.OpenAudioFile(f); }), 1);
  EXPECT_EQ(ErrorNumberOf([&] { p.PlayStart(f); }), 1);
  EXPECT_TRUE(ev.errs.empty());
  decoder->SetFormat(2, 48000, 16);
  EXPECT_EQ(p.Info_Samplerate(), 48000);  // the decoder stays current
  EXPECT_FALSE(p.IsPlaying());
}

TEST_F(PlayerControl, TagsAreMappedByTheLastThreeCharactersOfThePath) {
  ASSERT_EQ(player.Init(), 0);
  // Without a current stream the call fails and the strings are emptied.
  player.Tag_Artist("kept?");
  // The strings are cleared before the missing stream is noticed, so the old artist is gone even
  // though the call throws.
  EXPECT_EQ(ErrorNumberOf([&] { player.GetID3Tags("x.mp3"); }), 91);
  EXPECT_EQ(player.Tag_Artist(), "");

  ASSERT_EQ(player.OpenAudioFile(Touch("x.wav")), 0);
  StrmTags& tags = registry.decoders[2]->tags;
  // Mixed case shows that names match regardless of case. "Track" is a decoy beside "tracknumber",
  // and the second artist must replace the first.
  for (auto [n, v] : std::vector<std::pair<const char*, const char*>>{{"ARTIST", "A"},
                                                                      {"Album", "B"},
                                                                      {"title", "T"},
                                                                      {"YEAR", "1999"},
                                                                      {"Track", "no"},
                                                                      {"tracknumber", "7"},
                                                                      {"genre", "G"},
                                                                      {"comment", "C"},
                                                                      {"Description", "D"},
                                                                      {"artist", "A2"}})
    tags.AddTag(n, v);

  struct Case {
    const char* path;
    const char* artist;
    const char* comment;
  };
  // One wav stream serves every row, because the mapping follows the path passed in and not the
  // file that is open. An ogg path takes its comment from "Description", the mp3, ape and wma
  // paths from "comment", and a wav path maps nothing.
  for (const Case& c :
       {Case{"x.ogg", "A2", "D"}, Case{"x.mp3", "A2", "C"}, Case{"Y.APE", "A2", "C"},
        Case{"z.wma", "A2", "C"}, Case{"x.wav", "", ""}, Case{"ogg", "A2", "D"}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(player.GetID3Tags(c.path), 0);
    EXPECT_EQ(player.Tag_Artist(), c.artist);  // a later tag of the same name wins
    EXPECT_EQ(player.Tag_Comment(), c.comment);
    // The wav row follows a mapped one, so empty strings there also prove that earlier values are
    // cleared.
    const bool mapped = *c.artist != '\0';
    EXPECT_EQ(player.Tag_Album(), mapped ? "B" : "");
    EXPECT_EQ(player.Tag_Title(), mapped ? "T" : "");
    EXPECT_EQ(player.Tag_SongYear(), mapped ? "1999" : "");
    EXPECT_EQ(player.Tag_TrackNumber(), mapped ? "7" : "");  // "Track" is not a key
    EXPECT_EQ(player.Tag_Genre(), mapped ? "G" : "");
  }
}

TEST_F(PlayerControl, StreamInformationAndPosition) {
  ASSERT_EQ(player.Init(), 0);
  EXPECT_EQ(player.PositionGet(), 0);
  for (const auto& read : std::vector<std::function<void()>>{
           [&] { player.Info_Bitrate(); }, [&] { player.Info_BitsPerSample(); },
           [&] { player.Info_Channels(); }, [&] { player.Info_Duration(); },
           [&] { player.Info_Samplerate(); }})
    EXPECT_EQ(ErrorNumberOf(read), 91);

  FakeStream& wav = *registry.decoders[2];
  wav.SetFormat(1, 22050, 8);
  wav.durationMs = 1500;
  ASSERT_EQ(player.OpenAudioFile(Touch("x.wav")), 0);
  EXPECT_EQ(player.Info_Duration(), 1.5);
  EXPECT_EQ(player.Info_Samplerate(), 22050);
  EXPECT_EQ(player.Info_Channels(), 1);
  EXPECT_EQ(player.Info_BitsPerSample(), 8);
  EXPECT_EQ(player.Info_Bitrate(), 22050 * 8);

  // Halves away from zero.
  for (auto [ms, s] : {std::pair{2499, 2}, std::pair{2500, 3}, std::pair{1500, 2},
                       std::pair{499, 0}, std::pair{-2500, -3}}) {
    // 2500 ms must give 3; rounding halves to even would give 2.
    wav.positionMs = ms;
    EXPECT_EQ(player.PositionGet(), s) << ms;
  }
  EXPECT_EQ(player.PositionSet(-1), 0);  // the decoder refuses; the answer is still 0
}

TEST_F(PlayerControl, SecondsAsTimeString) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "0:00:00"},        {59, "0:00:59"},     {3599, "0:59:59"},
      {3661, "1:01:01"},     {86399, "23:59:59"}, {86400, "24:00:00"},
      {360000, "100:00:00"}, {-1, "-1:59:-01"},   {2147483647, "596523:14:07"},
  };
  // Hours are not wrapped at a day. The largest value is 596523 hours, which leaves 847 seconds,
  // or 14 minutes and 7 seconds.
  for (auto [s, text] : cases) EXPECT_EQ(player.GetSecondsAsTimeString(s), text) << s;
}

TEST_F(PlayerControl, DevicesThroughTheScriptedBackend) {
  // Three outputs and one input: the differing counts show which side a call looked at.
  auto backend = platform::ScriptedWaveBackend::Install(3, 1);
  // The count treats everything but 1 as output; the details everything but 2 as input.
  EXPECT_EQ(player.NumOfAudioDevices(AUDIOOUT), 3);
  EXPECT_EQ(player.NumOfAudioDevices(static_cast<InOut>(0)), 3);
  EXPECT_EQ(player.NumOfAudioDevices(static_cast<InOut>(3)), 3);
  EXPECT_EQ(player.NumOfAudioDevices(AUDIOIN), 1);

  struct Case {
    int32_t index;
    InOut dir;
    int32_t result;
    const char* name;
    const char* driver;
    int16_t channels;
  };
  // Valid indexes run from 0 to the count minus one. A direction of 3 is counted as output above
  // but described as input here.
  const Case cases[] = {
      {2, AUDIOOUT, 0, "Scripted output 2", "256", 2},
      {0, AUDIOIN, 0, "Scripted input 0", "256", 2},
      {0, static_cast<InOut>(3), 0, "Scripted input 0", "256", 2},
      {3, AUDIOOUT, 2, "", "0", 0},  // index = count
      {1, AUDIOIN, 2, "", "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    // Filled with stale values to prove that each field is overwritten, also when the index is
    // refused with 2.
    AudioDeviceDetails d{"stale", "stale", 9, 9};
    EXPECT_EQ(player.GetDetailsDevice(c.index, c.dir, d), c.result);
    EXPECT_EQ(d.DeviceName, c.name);
    EXPECT_EQ(d.DeviceDriver, c.driver);
    EXPECT_EQ(d.DeviceChannels, c.channels);
    EXPECT_EQ(d.DeviceFormat, c.result == 0 ? 0x000FFFFF : 0);
  }
}

}  // namespace
}  // namespace quillon
