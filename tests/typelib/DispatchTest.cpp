// SPDX-License-Identifier: MIT
// Late-bound access to both controls: each published id reaches its own member (a table of
// calls run in order on one control, whose results only that member gives), names resolve to
// the published ids, and calls the tables cannot serve answer errors.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <quillon/graph/cAudioGraph.hpp>
#include <quillon/platform/Error.hpp>
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/platform/win/win.hpp>
#include "player/PlayerTestSupport.hpp"
#include <quillon/typelib/AudioGraphDispatch.hpp>
#include <quillon/typelib/PlayerDispatch.hpp>
#include <quillon/typelib/TypeInfo.hpp>

namespace quillon {
namespace {

using playertest::FakeStream;
using Args = std::vector<Variant>;

// Drives the two late-bound dispatch wrappers by numeric id, as a scripting client would, and
// compares answers, error numbers and events with fixed expectations. The two member tests build
// an ordered table of steps and hand it to one runner, which makes each call and records its id;
// the recorded set must then equal the set of ids the wrapper publishes, so a new member without a
// step fails the test. State carries from step to step on one control, so the order of the rows
// matters. The remaining tests cover events, the queue, refused calls, the published type tables
// and the conversion rules of the value type.
enum class Kind { Call, Put };

// One late-bound call and what it must give: a result, or an error number.
struct Step {
  // Label for the trace, so a failure inside the shared loop names the row it came from.
  const char* what;
  int32_t dispid;
  Kind kind;
  // The call gets this vector itself, so a by-reference argument can be read back from the step
  // after the run. A Put step needs one entry here, the value to write.
  Args args;
  // Left empty, the returned value is not compared. That serves the steps that must fail and the
  // property writes, which give nothing back.
  std::optional<Variant> result = std::nullopt;
  // 0 means the call has to return normally; any other number has to arrive as a thrown Error. A
  // refusal that a member reports through its return value, such as -201 from PlayStart, belongs
  // in result instead.
  int32_t error = 0;
};

// Runs the steps in order on one object and goes on after a mismatch, since the checks are
// EXPECTs. The steps are taken by non-const reference because calls may write into their
// arguments. The set is added to and never cleared, so several runs can share it.
template <typename Dispatch>
void RunSteps(Dispatch& d, std::vector<Step>& steps, std::set<int32_t>& reached) {
  for (Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Recorded before the call, so an id counts as reached even when its step expects an error.
    reached.insert(s.dispid);
    try {
      if (s.kind == Kind::Put) {
        // at(0) throws std::out_of_range for a Put step without a value, rather than reading past
        // the end of an empty vector.
        d.InvokePut(s.dispid, s.args.at(0));
        // Returning at all is wrong when an error was expected: with s.error at 438, say, this
        // compares 438 with 0 and fails.
        EXPECT_EQ(s.error, 0);
      } else {
        const Variant r = d.Invoke(s.dispid, s.args);
        EXPECT_EQ(s.error, 0);
        if (s.result) {
          // Compares with Variant's own equality, in which the type counts. The expected value
          // must therefore have the member's exact type, which is why Info_Channels is written as
          // int16_t{2} and not as a plain 2.
          EXPECT_TRUE(r == *s.result);
        }
      }
    } catch (const Error& e) {
      // Also catches an error nobody expected: s.error is then 0, the numbers differ, and the
      // description is printed with the failure.
      EXPECT_EQ(e.number(), s.error) << e.description();
    }
  }
}

// Collects the ids a dispatch class publishes through its static member table, without needing an
// object. Being a set, it ignores table order and counts an id listed more than once only once.
template <typename Dispatch>
std::set<int32_t> AllIds() {
  std::set<int32_t> ids;
  for (const auto& m : Dispatch::Members()) ids.insert(m.dispid);
  return ids;
}

// Checks the name table in both directions. Each listed name must give its id, and the published
// ids must equal the listed ones, so a member added to or dropped from the table fails here too.
// Clients hold these numbers, so they are spelled out rather than taken from the code under test.
TEST(PlayerDispatch, NamesResolveToThePublishedIds) {
  const std::vector<std::pair<const char*, int32_t>> ids{
      {"Tag_Title", 0x6803000D}, {"Tag_Album", 0x6803000C}, {"Tag_Artist", 0x6803000B},
      {"Tag_SongYear", 0x6803000A}, {"Tag_Genre", 0x68030009}, {"Tag_Comment", 0x68030008},
      {"Tag_TrackNumber", 0x68030007}, {"Info_Bitrate", 0x68030006},
      {"Info_BitsPerSample", 0x68030005}, {"Info_Channels", 0x68030004},
      {"Info_Duration", 0x68030003}, {"Info_Samplerate", 0x68030002},
      {"ErrorTextOut", 0x60030014}, {"PlayPause", 0x60030015}, {"PlayUnPause", 0x60030016},
      {"IsPausedOut", 0x60030017}, {"DonePlay", 0x60030018}, {"Init", 0x6003001C},
      {"DeInit", 0x6003001D}, {"AudioDataOut", 0x68030000}, {"PlayStop", 0x60030021},
      {"PlayStart", 0x60030023}, {"GetID3Tags", 0x60030024}, {"OpenAudioFile", 0x60030025},
      {"PositionGet", 0x60030027}, {"PositionSet", 0x60030028},
      {"GetSecondsAsTimeString", 0x60030029}, {"IsPlaying", 0x6003002A},
      {"GetDetailsDevice", 0x6003002C}, {"NumOfAudioDevices", 0x6003002D},
      // Additions.
      {"PositionHeard", 0x6803000E}, {"AudioDataHeard", 0x6803000F}, {"Volume", 0x68030010},
      {"Mute", 0x68030011}, {"PositionSetMs", 0x6003002E}, {"PositionGetMs", 0x6003002F},
      {"QueueNext", 0x60030030}, {"ClearQueue", 0x60030031}};
  std::set<int32_t> expected;
  for (const auto& [name, id] : ids) {
    EXPECT_EQ(PlayerDispatch::GetIDOfName(name), id) << name;
    expected.insert(id);
  }
  // The spelling listed above is PlayStart; the lower-case form has to find the same id.
  EXPECT_EQ(PlayerDispatch::GetIDOfName("playstart"), 0x60030023);  // case is not significant
  EXPECT_EQ(AllIds<PlayerDispatch>(), expected);
  // Events are looked up separately from members. DonePlay exists as both: 0x60030018 as a member,
  // 1 as an event.
  EXPECT_EQ(PlayerDispatch::GetEventIDOfName("DonePlay"), 1);
  EXPECT_EQ(PlayerDispatch::GetEventIDOfName("Err"), 2);
  EXPECT_EQ(PlayerDispatch::GetEventIDOfName("TrackChanged"), 3);
}

// Walks one player from creation through Init, open, tags, playback and stop to DeInit, and
// requires that every published id was used on the way.
TEST(PlayerDispatch, EveryIdReachesItsMember) {
  // Two output devices and one input device, different counts so that the two NumOfAudioDevices
  // steps (2 gives 2, 1 gives 1) cannot pass with the directions swapped.
  auto backend = platform::ScriptedWaveBackend::Install(2, 1);
  playertest::TempDir dir;
  const std::string wav = dir.Write("a.wav", {1});
  // Borrowed pointer to the decoder that the player's list owns. Moving the unique_ptr into the
  // list does not move the object, so the pointer stays usable while the list keeps it; it must
  // not be deleted here.
  FakeStream* decoder = nullptr;
  cPlayer player([&](DecoderList& list) {
    auto d = std::make_unique<FakeStream>(std::vector<std::string>{"wav"});
    d->data = playertest::Pattern(20000);
    // The times are picked to show the units apart: 2500 ms reads as 2.5 through Info_Duration,
    // while 1500 ms reads as 2 through PositionGet and as 1500 through PositionGetMs.
    d->durationMs = 2500;
    d->positionMs = 1500;
    d->tags.AddTag("TITLE", "Song");
    decoder = d.get();
    list.push_back(std::move(d));
  });
  PlayerDispatch d(player);
  std::vector<std::pair<int32_t, Args>> events;
  // The sink receives the arguments by reference; storing them in the pair copies them, so they
  // can be examined after the call that raised the event has ended.
  d.Advise([&](int32_t id, Args& args) { events.emplace_back(id, args); });

  AudioDeviceDetails blank;
  AudioDeviceDetails out0;
  // Asks the player directly for the details of output device 0, giving a reference to compare
  // with what the late-bound call writes into its own record.
  player.GetDetailsDevice(0, AUDIOOUT, out0);
  const Variant T = Variant::Bool(true), F = Variant::Bool(false);

  // Order matters throughout. The first row sees a new control report itself as playing until
  // Init, and the Info and AudioDataOut errors need a moment before any stream is open. Tags are
  // all written before any is read back, each with a different text, so two ids leading to one
  // field would show. GetSecondsAsTimeString splits 3661 as 1 × 3600 + 1 × 60 + 1, hence 1:01:01.
  // Info_Bitrate is 44100 frames × 4 bytes (two 16-bit channels) × 8 bits = 1411200.
  std::vector<Step> steps{
      {"created: playing, not done", 0x6003002A, Kind::Call, {}, T},
      {"done flag", 0x60030018, Kind::Call, {}, F},
      {"Init", 0x6003001C, Kind::Call, {}, Variant(0)},
      {"second Init: the hook refuses", 0x6003001C, Kind::Call, {}, Variant(errc::InterfaceBase + 13082)},
      {"IsPlaying", 0x6003002A, Kind::Call, {}, F},
      {"ErrorTextOut", 0x60030014, Kind::Call, {Variant(-201)},
       Variant("Control already playing, use the PlayStop function to stop playing.")},
      {"GetSecondsAsTimeString", 0x60030029, Kind::Call, {Variant(3661)}, Variant("1:01:01")},
      {"NumOfAudioDevices out", 0x6003002D, Kind::Call, {Variant(2)}, Variant(2)},
      {"NumOfAudioDevices in", 0x6003002D, Kind::Call, {Variant(1)}, Variant(1)},
      {"GetDetailsDevice", 0x6003002C, Kind::Call, {Variant(0), Variant(2), Variant(blank)}, Variant(0)},
      {"Info before a stream: the member's error", 0x68030002, Kind::Call, {}, std::nullopt, errc::ObjectNotSet},
      {"AudioDataOut before a start", 0x68030000, Kind::Call, {}, std::nullopt, errc::ObjectNotSet},
      {"PositionHeard before a start", 0x6803000E, Kind::Call, {}, Variant(0.0)},
      {"Volume at creation", 0x68030010, Kind::Call, {}, Variant(100)},
      {"put Volume", 0x68030010, Kind::Put, {Variant(30)}},
      {"put Volume out of range: refused", 0x68030010, Kind::Put, {Variant(101)}, std::nullopt, errc::Overflow},
      {"Volume keeps the value it had", 0x68030010, Kind::Call, {}, Variant(30)},
      {"Mute at creation", 0x68030011, Kind::Call, {}, F},
      {"put Mute", 0x68030011, Kind::Put, {T}},
      {"Mute", 0x68030011, Kind::Call, {}, T},
      {"OpenAudioFile", 0x60030025, Kind::Call, {Variant(wav)}, Variant(0)},
      {"Info_Samplerate", 0x68030002, Kind::Call, {}, Variant(44100)},
      {"Info_Channels", 0x68030004, Kind::Call, {}, Variant(int16_t{2})},
      {"Info_BitsPerSample", 0x68030005, Kind::Call, {}, Variant(16)},
      {"Info_Bitrate", 0x68030006, Kind::Call, {}, Variant(44100 * 4 * 8)},
      {"Info_Duration", 0x68030003, Kind::Call, {}, Variant(2.5)},
      {"PositionGet", 0x60030027, Kind::Call, {}, Variant(2)},  // 1.5 s, halves away from zero
      {"PositionSet", 0x60030028, Kind::Call, {Variant(1)}, Variant(0)},
      {"PositionGetMs", 0x6003002F, Kind::Call, {}, Variant(1500)},
      {"PositionSetMs the decoder refuses: nothing moves", 0x6003002E, Kind::Call, {Variant(1200)}, Variant(0)},
      {"GetID3Tags", 0x60030024, Kind::Call, {Variant("a.ogg")}, Variant(0)},
      {"Tag_Title from the tags", 0x6803000D, Kind::Call, {}, Variant("Song")},
      {"put Tag_Title", 0x6803000D, Kind::Put, {Variant("t")}},
      {"put Tag_Album", 0x6803000C, Kind::Put, {Variant("al")}},
      {"put Tag_Artist", 0x6803000B, Kind::Put, {Variant("ar")}},
      {"put Tag_SongYear", 0x6803000A, Kind::Put, {Variant("y")}},
      {"put Tag_Genre", 0x68030009, Kind::Put, {Variant("g")}},
      {"put Tag_Comment", 0x68030008, Kind::Put, {Variant("c")}},
      {"put Tag_TrackNumber", 0x68030007, Kind::Put, {Variant("n")}},
      {"Tag_Title", 0x6803000D, Kind::Call, {}, Variant("t")},
      {"Tag_Album", 0x6803000C, Kind::Call, {}, Variant("al")},
      {"Tag_Artist", 0x6803000B, Kind::Call, {}, Variant("ar")},
      {"Tag_SongYear", 0x6803000A, Kind::Call, {}, Variant("y")},
      {"Tag_Genre", 0x68030009, Kind::Call, {}, Variant("g")},
      {"Tag_Comment", 0x68030008, Kind::Call, {}, Variant("c")},
      {"Tag_TrackNumber", 0x68030007, Kind::Call, {}, Variant("n")},
      {"PlayStart, device and buffer size left out", 0x60030023, Kind::Call, {Variant(wav), Variant(), Variant()}, Variant(0)},
      {"IsPlaying while playing", 0x6003002A, Kind::Call, {}, T},
      {"PositionHeard before anything is heard", 0x6803000E, Kind::Call, {}, Variant(0.0)},
      {"PlayStart again", 0x60030023, Kind::Call, {Variant(wav), Variant(1)}, Variant(-201)},
      {"PlayPause", 0x60030015, Kind::Call, {}, Variant(0)},
      {"IsPausedOut", 0x60030017, Kind::Call, {}, T},
      {"PlayUnPause", 0x60030016, Kind::Call, {}, Variant(0)},
      {"IsPausedOut after unpause", 0x60030017, Kind::Call, {}, F},
      {"QueueNext", 0x60030030, Kind::Call, {Variant(wav)}, Variant(0)},
      {"ClearQueue", 0x60030031, Kind::Call, {}, Variant(0)},
      {"PlayStop", 0x60030021, Kind::Call, {}, Variant(0)},
      {"DeInit", 0x6003001D, Kind::Call, {}, Variant(0)},
  };
  std::set<int32_t> reached;
  // AudioDataOut once playing: the address of the player's own buffer.
  const auto atStop = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.dispid == 0x60030021; });
  // The table is cut just before PlayStop, because the buffer addresses can be compared only while
  // the player runs and are not known when the table is written. Both halves are copies, so values
  // written back by calls are found in first, not in steps.
  std::vector<Step> first(steps.begin(), atStop), rest(atStop, steps.end());
  RunSteps(d, first, reached);
  EXPECT_EQ(d.Invoke(0x68030000).ToPointer(), player.AudioDataOut());
  // Compared with the player's own answer at the same moment, since no fixed value could be
  // written for an address.
  EXPECT_EQ(d.Invoke(0x6803000F).ToPointer(), player.AudioDataHeard());
  // AudioDataHeard has no row in the table, so its id is added by hand. AudioDataOut needs no such
  // line: its row from before the start, which expects an error, has already recorded it.
  reached.insert(0x6803000F);
  // The start left its device argument empty. The refused second PlayStart asked for device 1, so
  // this also shows that the refusal opened no other device.
  EXPECT_EQ(backend->LastOpen().deviceId, platform::WAVE_MAPPER);  // -1 by default
  RunSteps(d, rest, reached);
  // An id in the published table with no step, or a step with an id not published, makes the sets
  // differ.
  EXPECT_EQ(reached, AllIds<PlayerDispatch>());

  // The by-reference record came back filled.
  EXPECT_EQ(first[9].args[2].ToDeviceDetails().DeviceName, out0.DeviceName);
  // Without this, two empty names would satisfy the comparison above.
  EXPECT_FALSE(out0.DeviceName.empty());
  ASSERT_NE(decoder, nullptr);
  // The decoder was handed the full path given to OpenAudioFile, and no other file was opened
  // before it.
  EXPECT_EQ(decoder->opened.front(), wav);
  // The second Init's Err reached the sink with its arguments.
  ASSERT_FALSE(events.empty());
  // First in the list, so none of the steps before the second Init raised an event.
  EXPECT_EQ(events[0].first, PlayerDispatch::kEventErr);
  ASSERT_EQ(events[0].second.size(), 3u);
  EXPECT_EQ(events[0].second[0].ToString(), "FunInit:");
  EXPECT_EQ(events[0].second[1].ToInt32(), errc::InterfaceBase + 13082);
}

// Plays a short stream to its end and expects one event only: an Err or a TrackChanged along the
// way would make the final comparison fail.
TEST(PlayerDispatch, DonePlayEventReachesTheSink) {
  auto backend = platform::ScriptedWaveBackend::Install(1, 0);
  playertest::TempDir dir;
  const std::string wav = dir.Write("a.wav", {1});
  cPlayer player([](DecoderList& list) {
    auto d = std::make_unique<FakeStream>(std::vector<std::string>{"wav"});
    d->data = playertest::Pattern(4000);
    list.push_back(std::move(d));
  });
  PlayerDispatch d(player);
  std::vector<int32_t> ids;
  d.Advise([&](int32_t id, Args& args) {
    ids.push_back(id);
    EXPECT_TRUE(args.empty());
  });
  // Has to come before PlayStart, as a control that has not been initialised still reports itself
  // as playing.
  d.Invoke(0x6003001C);
  Args start{Variant(wav), Variant(0)};
  ASSERT_EQ(d.Invoke(0x60030023, start).ToInt32(), 0);
  // Nothing finishes by itself with the scripted device. Each pass hands back all its buffers so
  // that the player can go on, and the loop ends as soon as an event has been recorded.
  playertest::PumpUntil([&] {
    backend->ReturnAll();
    return !ids.empty();
  }, 50);
  EXPECT_EQ(ids, std::vector<int32_t>{PlayerDispatch::kEventDonePlay});
}

// The queue by its ids: QueueNext answers as OpenAudioFile does, ClearQueue drops what is
// queued, and TrackChanged reaches the sink with the path of the file heard.
TEST(PlayerDispatch, TheQueueByItsIdsAndTrackChangedReachesTheSink) {
  auto backend = platform::ScriptedWaveBackend::Install(1, 0);
  playertest::TempDir dir;
  const std::string a = dir.Write("a.wav", {1}), b = dir.Write("b.wav", {2}), c = dir.Write("c.wav", {3});
  cPlayer player([](DecoderList& list) {
    auto d = std::make_unique<FakeStream>(std::vector<std::string>{"wav"});
    d->data = playertest::Pattern(20000);
    list.push_back(std::move(d));
  });
  PlayerDispatch d(player);
  std::vector<std::pair<int32_t, Args>> events;
  d.Advise([&](int32_t id, Args& args) { events.emplace_back(id, args); });
  d.Invoke(0x6003001C);
  // Argument lists are named variables rather than temporaries because calls may write into them;
  // next is used for two calls below.
  Args missing{Variant(dir.File("none.wav"))};
  // A missing file gives the result 1 as well as an Err event. The error is reported by value and
  // by event, not thrown.
  EXPECT_EQ(d.Invoke(0x60030030, missing).ToInt32(), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, PlayerDispatch::kEventErr);
  // Emptied so that the count at the end covers only what playback raises.
  events.clear();
  Args start{Variant(a)}, next{Variant(b)}, last{Variant(c)};
  ASSERT_EQ(d.Invoke(0x60030023, start).ToInt32(), 0);
  // b and c are queued and then both dropped by ClearQueue, after which b is queued again. Had the
  // clear done nothing, the queue would hold b, c, b and more than one TrackChanged would arrive.
  ASSERT_EQ(d.Invoke(0x60030030, next).ToInt32(), 0);
  ASSERT_EQ(d.Invoke(0x60030030, last).ToInt32(), 0);
  EXPECT_EQ(d.Invoke(0x60030031).ToInt32(), 0);  // c goes; b has reached no device yet either
  ASSERT_EQ(d.Invoke(0x60030030, next).ToInt32(), 0);
  // Buffers go back one at a time here. The wait looks for DonePlay as the latest event, since
  // stopping at the first event would end it at TrackChanged, before b has played out.
  playertest::PumpUntil([&] {
    backend->ReturnNext();
    return !events.empty() && events.back().first == PlayerDispatch::kEventDonePlay;
  }, 50);
  // Exactly two: the change to b and the end. The start of a raises no TrackChanged, and the
  // dropped c leaves no trace.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, PlayerDispatch::kEventTrackChanged);
  EXPECT_EQ(events[0].second, Args{Variant(b)});
  EXPECT_EQ(events[1].first, PlayerDispatch::kEventDonePlay);
}

// Calls that cannot reach a member, and arguments a member cannot take.
TEST(PlayerDispatch, CallsTheTableCannotServeAnswerErrors) {
  auto backend = platform::ScriptedWaveBackend::Install(1, 0);
  cPlayer player([](DecoderList&) {});
  PlayerDispatch d(player);
  struct Case {
    const char* what;
    int32_t dispid;
    Kind kind;
    Args args;
    int32_t error;
  } cases[] = {
      {"unknown id", 0x60030099, Kind::Call, {}, 438},
      {"an event id is no member", 1, Kind::Call, {}, 438},
      {"write to a read-only property", 0x68030002, Kind::Put, {Variant(1)}, 438},
      {"write to a method", 0x60030021, Kind::Put, {Variant(1)}, 438},
      {"too many arguments", 0x6003002A, Kind::Call, {Variant(1)}, 450},
      {"too few arguments", 0x60030014, Kind::Call, {}, 450},
      {"required argument left out", 0x60030014, Kind::Call, {Variant()}, 449},
      {"string for a number", 0x60030014, Kind::Call, {Variant("x")}, errc::TypeMismatch},
      {"number for a string", 0x60030025, Kind::Call, {Variant(5)}, errc::TypeMismatch},
      {"real out of range", 0x60030029, Kind::Call, {Variant(3e10)}, errc::Overflow},
      {"string for a tag is required", 0x6803000D, Kind::Put, {Variant(1.5)}, errc::TypeMismatch},
      {"write to the read-only PositionHeard", 0x6803000E, Kind::Put, {Variant(1.0)}, 438},
      {"Volume below 0", 0x68030010, Kind::Put, {Variant(-1)}, errc::Overflow},
      {"PositionSetMs without its argument", 0x6003002E, Kind::Call, {}, 450},
  };
  // Caught by hand rather than with EXPECT_THROW, so that the number and the description can be
  // checked as well.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      if (c.kind == Kind::Put)
        d.InvokePut(c.dispid, c.args.at(0));
      else
        d.Invoke(c.dispid, c.args);
      // Reached only when the call returned normally, which none of these rows may do.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), c.error);
      EXPECT_FALSE(e.description().empty());
    }
  }
  // Near misses: Play begins several real names and Tag_Titles is one letter too long, so lookup
  // has to match the whole name. Meter is an event of the graph control, not a member here.
  for (const char* name : {"Play", "Tag_Titles", "Meter", ""}) {
    SCOPED_TRACE(name);
    try {
      PlayerDispatch::GetIDOfName(name);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 438);
    }
  }
  // The graph control does know this event name, so event names are kept apart for each control.
  EXPECT_THROW(PlayerDispatch::GetEventIDOfName("Meter"), Error);
}

// The same two checks for the graph control: names against ids, then a run of steps that has to
// use every id. It also counts the notifications given after calls and the Meter events.
TEST(AudioGraphDispatch, EveryIdReachesItsMember) {
  const std::vector<std::pair<const char*, int32_t>> ids{
      {"ClearGraph", 0x6003000A}, {"BorderStyle", 0x68030008}, {"hWnd", 0x68030007},
      {"GraphStyle", 0x68030006}, {"Bands", 0x68030005}, {"BandsSpace", 0x68030004},
      {"BandsWidth", 0x68030003}, {"BackgroundColor", 0x68030002},
      {"AmplitudeColor", 0x68030001}, {"FreqColor", 0x68030000}, {"SetAudioData", 0x60030014},
      {"Display", 0x60030015}, {"Init", 0x60030019}, {"DeInit", 0x6003001A}};
  std::set<int32_t> expected;
  for (const auto& [name, id] : ids) {
    EXPECT_EQ(AudioGraphDispatch::GetIDOfName(name), id) << name;
    expected.insert(id);
  }
  EXPECT_EQ(AllIds<AudioGraphDispatch>(), expected);
  EXPECT_EQ(AudioGraphDispatch::GetEventIDOfName("meter"), 1);

  cAudioGraph graph;
  graph.Resize(200, 60);
  int afterInvoke = 0;
  // The second argument is a callback run after a call or write that returns normally; the total
  // is checked at the end.
  AudioGraphDispatch d(graph, [&] { ++afterInvoke; });
  std::vector<int32_t> meters;
  // The check on the id fails if any event other than Meter arrives, and at(0) throws if it comes
  // without its value.
  d.Advise([&](int32_t id, Args& args) {
    EXPECT_EQ(id, AudioGraphDispatch::kEventMeter);
    meters.push_back(args.at(0).ToInt32());
  });
  // Loud and broadband (the sign of 250 cosines of spread phases): every band goes to full
  // height, so the meter reads 100 after Display.
  std::array<double, 1024> sum{};
  for (int k = 1; k <= 250; ++k) {
    // The phase grows with the square of k, so the cosines do not peak together: k = 1 gives
    // 0.618, while k = 4 gives 9.888 - 6.283, about 3.605. With all phases 0 the sum would pile up
    // to 250 at sample 0.
    const double phase = std::fmod(0.618 * k * k, 2 * M_PI);
    // Each k makes a whole number of cycles in the 1024 samples, so a block holds no broken cycle
    // at its end.
    for (size_t n = 0; n < sum.size(); ++n) sum[n] += std::cos(2 * M_PI * k * double(n) / 1024 + phase);
  }
  std::array<int16_t, 1024> loud{};
  // Keeping only the sign puts every sample at one of the two ends of the 16-bit range; a sum of
  // exactly 0 counts as positive.
  for (size_t n = 0; n < loud.size(); ++n) loud[n] = sum[n] >= 0 ? 32767 : -32768;
  // Only the address is passed, so the array has to stay alive and in place until the last step
  // that uses it.
  const Variant block = Variant::Pointer(reinterpret_cast<std::intptr_t>(loud.data()));

  // Starting values are read first, then different ones are written and read back. AmplitudeColor
  // and FreqColor both start as 0x00FF00 but are given unlike colours, so swapped ids would show.
  // GraphStyle goes back to 1, the frequency style, before audio is supplied, because the expected
  // meter value relies on the band heights. The failing rows stand last and do not add to the
  // notification count.
  std::vector<Step> steps{
      {"Init", 0x60030019, Kind::Call, {}, Variant(0)},
      {"hWnd", 0x68030007, Kind::Call, {}, Variant::Pointer(static_cast<std::intptr_t>(graph.hWnd()))},
      {"GraphStyle", 0x68030006, Kind::Call, {}, Variant(1)},
      {"Bands", 0x68030005, Kind::Call, {}, Variant(50)},
      {"BandsSpace", 0x68030004, Kind::Call, {}, Variant(1)},
      {"BandsWidth", 0x68030003, Kind::Call, {}, Variant(3)},
      {"BackgroundColor", 0x68030002, Kind::Call, {}, Variant(0x404040)},
      {"AmplitudeColor", 0x68030001, Kind::Call, {}, Variant(0x00FF00)},
      {"FreqColor", 0x68030000, Kind::Call, {}, Variant(0x00FF00)},
      {"BorderStyle", 0x68030008, Kind::Call, {}, Variant(0)},
      {"put Bands 9: ignored", 0x68030005, Kind::Put, {Variant(9)}},
      {"put Bands", 0x68030005, Kind::Put, {Variant(20)}},
      {"put BandsSpace", 0x68030004, Kind::Put, {Variant(2)}},
      {"put BandsWidth", 0x68030003, Kind::Put, {Variant(4)}},
      {"put AmplitudeColor", 0x68030001, Kind::Put, {Variant(0x0000FF)}},
      {"put FreqColor", 0x68030000, Kind::Put, {Variant(0xFF0000)}},
      {"put BackgroundColor", 0x68030002, Kind::Put, {Variant(0x102030)}},
      {"put BorderStyle", 0x68030008, Kind::Put, {Variant(1)}},
      {"put GraphStyle", 0x68030006, Kind::Put, {Variant(2)}},
      {"Bands", 0x68030005, Kind::Call, {}, Variant(20)},
      {"BandsSpace", 0x68030004, Kind::Call, {}, Variant(2)},
      {"BandsWidth", 0x68030003, Kind::Call, {}, Variant(4)},
      {"AmplitudeColor", 0x68030001, Kind::Call, {}, Variant(0x0000FF)},
      {"FreqColor", 0x68030000, Kind::Call, {}, Variant(0xFF0000)},
      {"BackgroundColor", 0x68030002, Kind::Call, {}, Variant(0x102030)},
      {"BorderStyle", 0x68030008, Kind::Call, {}, Variant(1)},
      {"GraphStyle", 0x68030006, Kind::Call, {}, Variant(2)},
      {"put GraphStyle frequency", 0x68030006, Kind::Put, {Variant(1)}},
      {"SetAudioData", 0x60030014, Kind::Call, {block}, Variant(0)},
      {"Display", 0x60030015, Kind::Call, {}, Variant()},
      {"SetAudioData again", 0x60030014, Kind::Call, {block}, Variant(0)},
      {"ClearGraph", 0x6003000A, Kind::Call, {}, Variant(0)},
      {"DeInit", 0x6003001A, Kind::Call, {}, Variant(0)},
      {"null address: the member's error", 0x60030014, Kind::Call, {Variant::Pointer(0)}, std::nullopt, errc::ObjectNotSet},
      {"unknown id", 0x60030016, Kind::Call, {}, std::nullopt, 438},
      {"hWnd is read-only", 0x68030007, Kind::Put, {Variant(1)}, std::nullopt, 438},
      {"Display takes no argument", 0x60030015, Kind::Call, {Variant(1)}, std::nullopt, 450},
  };
  std::set<int32_t> reached;
  RunSteps(d, steps, reached);
  // The runner records every id it tries, including this unknown one, which has to go before the
  // sets are compared.
  reached.erase(0x60030016);
  EXPECT_EQ(reached, expected);
  // Exactly two Meter events in this order; nothing that follows the 100 raises a third.
  EXPECT_EQ(meters, (std::vector<int32_t>{0, 100}));
  // The raster shows the new background after ClearGraph, inside the new fixed border.
  EXPECT_TRUE(graph.picGraph().HasBorder());
  EXPECT_EQ(graph.picGraph().raster().Get(5, 5), 0x102030u);
  // Every call and write that returned normally told the container.
  EXPECT_EQ(afterInvoke, 33);
}

// Pins the published type tables: enumeration values, record fields with their positions and
// types, and the total of each kind.
TEST(TypeInfo, PublishedEnumerationsAndRecords) {
  const struct {
    const char* enumeration;
    const char* member;
    int32_t value;
  } values[] = {
      {"InOut", "AUDIOOUT", 2},           {"MPEGMode", "FORCE_JOINT_STEREO_MODE", 5},
      {"VBRMode", "DEFAULT_VBR", 6},      {"OGG_MODE", "Bitrate_Mode", 2},
      {"eRecordTo", "RECORD_TO_APE", 5},  {"eTagsMode", "ACM_OUTPUT", 16777216},
      {"eTagsMode", "ACM_ALL", 0},        {"EMsgResponse", "emrPreprocess", 2},
      {"AudioGraphStyle", "FREQUENCY_STYLE", 1}, {"BorderStyle", "StyleFixed", 1},
  };
  for (const auto& v : values) EXPECT_EQ(EnumValue(v.enumeration, v.member), v.value) << v.member;
  // The rows above name nine different enumerations, eTagsMode twice, so each published one has a
  // value checked. A tenth would fail here until it gets a row.
  EXPECT_EQ(PublishedEnums().size(), 9u);
  EXPECT_THROW(EnumValue("VBRMode", "STEREO_MODE"), Error);  // a member of another enumeration
  EXPECT_THROW(EnumValue("Colours", "Red"), Error);

  const RecordInfo& mp3 = FindRecord("MP3_Properties");
  // Fatal on a mismatch, since the lines below index up to 14, the last of the 15 fields. Fields
  // are checked by position, so their order is part of what is pinned.
  ASSERT_EQ(mp3.fields.size(), 15u);
  EXPECT_EQ(mp3.fields[4].name, "Mode");
  EXPECT_EQ(mp3.fields[4].type, "MPEGMode");
  EXPECT_EQ(mp3.fields[14].name, "WriteVBRTag");
  EXPECT_EQ(mp3.fields[14].type, "Boolean");
  const RecordInfo& details = FindRecord("AudioDeviceDetails");
  ASSERT_EQ(details.fields.size(), 4u);
  EXPECT_EQ(details.fields[2].type, "Integer");  // DeviceChannels is 16-bit
  EXPECT_EQ(PublishedRecords().size(), 6u);
  // A well-known Windows structure, but not one of the six records, so the lookup throws rather
  // than returning an empty record.
  EXPECT_THROW(FindRecord("WAVEFORMATEX"), Error);
}

// Fixes the conversions the step tables rely on: how truth values turn into numbers and back, how
// reals are rounded, and that narrowing fails instead of wrapping.
TEST(Variant, BooleansAreSixteenBitMinusOneAndZero) {
  EXPECT_EQ(Variant::Bool(true).ToBool16(), -1);
  EXPECT_EQ(Variant::Bool(false).ToInt32(), 0);
  EXPECT_EQ(Variant::Bool(true).ToInt32(), -1);
  EXPECT_EQ(Variant(7).ToBool16(), -1);  // any non-zero number is true
  EXPECT_FALSE(Variant::Bool(true) == Variant(int16_t{-1}));  // the type is part of the value
  EXPECT_EQ(Variant(2.5).ToInt32(), 2);  // nearest, halves to even
  // 40000 is above the 16-bit maximum of 32767; wrapping would have given -25536.
  EXPECT_THROW(Variant(40000).ToInt16(), Error);
}

}  // namespace
}  // namespace quillon
