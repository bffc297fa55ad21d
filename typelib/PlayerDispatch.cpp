// SPDX-License-Identifier: MIT
#include <quillon/typelib/PlayerDispatch.hpp>

#include <array>

namespace quillon {
namespace {

using Args = std::vector<Variant>;
using Member = DispatchMember<cPlayer>;

// The value of an optional argument, or its default when it was left out.
int32_t OptionalInt32(const Args& a, size_t i, int32_t fallback) {
  // The size test comes first so that a[i] is not read past the end. An Empty value in the middle
  // counts as left out: with {file, Empty, 500}, index 1 gives the fallback and index 2 gives 500.
  return i < a.size() && !a[i].IsEmpty() ? a[i].ToInt32() : fallback;
}

// Builds a read/write row from one identifier, which serves as both the published name and the
// cPlayer method. That method needs two overloads, one without arguments to read and one taking a
// string to write. The setter uses ToString, which does not convert, so putting a number throws a
// type mismatch.
#define QN_TAG(Name, id)                                                             \
  Member {                                                                           \
    #Name, id, [](cPlayer& p, Args&) { return Variant(p.Name()); },                  \
        [](cPlayer& p, const Variant& v) { p.Name(v.ToString()); }, 0, 0             \
  }
// Same as QN_TAG but with no setter, for values that can only be read. It works for any getter
// whose result a Variant can be built from.
#define QN_READ(Name, id)                                                            \
  Member {                                                                           \
    #Name, id, [](cPlayer& p, Args&) { return Variant(p.Name()); }, nullptr, 0, 0    \
  }

// The lambdas index their arguments without checking, so the minimum count in a row must cover
// each index read unconditionally. PlayStart has 1 and 3: a[0] is read directly, while the other
// two go through OptionalInt32.
const std::array<Member, 38> kMembers{{
    QN_TAG(Tag_Title, 0x6803000D),
    QN_TAG(Tag_Album, 0x6803000C),
    QN_TAG(Tag_Artist, 0x6803000B),
    QN_TAG(Tag_SongYear, 0x6803000A),
    QN_TAG(Tag_Genre, 0x68030009),
    QN_TAG(Tag_Comment, 0x68030008),
    QN_TAG(Tag_TrackNumber, 0x68030007),
    QN_READ(Info_Bitrate, 0x68030006),
    QN_READ(Info_BitsPerSample, 0x68030005),
    QN_READ(Info_Channels, 0x68030004),
    QN_READ(Info_Duration, 0x68030003),
    QN_READ(Info_Samplerate, 0x68030002),
    {"ErrorTextOut", 0x60030014,
     [](cPlayer& p, Args& a) { return Variant(p.ErrorTextOut(a[0].ToInt32())); }, nullptr, 1, 1},
    {"PlayPause", 0x60030015, [](cPlayer& p, Args&) { return Variant(p.PlayPause()); }, nullptr, 0, 0},
    {"PlayUnPause", 0x60030016, [](cPlayer& p, Args&) { return Variant(p.PlayUnPause()); }, nullptr, 0, 0},
    {"IsPausedOut", 0x60030017, [](cPlayer& p, Args&) { return Variant::Bool(p.IsPausedOut()); }, nullptr, 0, 0},
    {"DonePlay", 0x60030018, [](cPlayer& p, Args&) { return Variant::Bool(p.DonePlay()); }, nullptr, 0, 0},
    {"Init", 0x6003001C, [](cPlayer& p, Args&) { return Variant(p.Init()); }, nullptr, 0, 0},
    {"DeInit", 0x6003001D, [](cPlayer& p, Args&) { return Variant(p.DeInit()); }, nullptr, 0, 0},
    {"AudioDataOut", 0x68030000, [](cPlayer& p, Args&) { return Variant::Pointer(p.AudioDataOut()); }, nullptr, 0, 0},
    {"PlayStop", 0x60030021, [](cPlayer& p, Args&) { return Variant(p.PlayStop()); }, nullptr, 0, 0},
    {"PlayStart", 0x60030023,
     [](cPlayer& p, Args& a) {
       // Refers to the string inside a[0] without copying it, so a must stay unchanged until
       // PlayStart returns.
       const std::string& file = a[0].ToString();
       // With only a file the call is PlayStart(file, -1, 800); with {file, 2} it is
       // PlayStart(file, 2, 800).
       return Variant(p.PlayStart(file, OptionalInt32(a, 1, -1), OptionalInt32(a, 2, 800)));
     },
     nullptr, 1, 3},
    {"GetID3Tags", 0x60030024, [](cPlayer& p, Args& a) { return Variant(p.GetID3Tags(a[0].ToString())); }, nullptr, 1, 1},
    {"OpenAudioFile", 0x60030025, [](cPlayer& p, Args& a) { return Variant(p.OpenAudioFile(a[0].ToString())); }, nullptr, 1, 1},
    {"PositionGet", 0x60030027, [](cPlayer& p, Args&) { return Variant(p.PositionGet()); }, nullptr, 0, 0},
    {"PositionSet", 0x60030028, [](cPlayer& p, Args& a) { return Variant(p.PositionSet(a[0].ToInt32())); }, nullptr, 1, 1},
    {"GetSecondsAsTimeString", 0x60030029,
     [](cPlayer& p, Args& a) { return Variant(p.GetSecondsAsTimeString(a[0].ToInt32())); }, nullptr, 1, 1},
    {"IsPlaying", 0x6003002A, [](cPlayer& p, Args&) { return Variant::Bool(p.IsPlaying()); }, nullptr, 0, 0},
    {"GetDetailsDevice", 0x6003002C,
     [](cPlayer& p, Args& a) {
       // The third argument is both input and output. It must already hold an AudioDeviceDetails,
       // since an Empty or other value throws here, before the player is asked. Work is done on a
       // copy.
       AudioDeviceDetails details = a[2].ToDeviceDetails();
       const int32_t rc = p.GetDetailsDevice(a[0].ToInt32(), static_cast<InOut>(a[1].ToInt32()), details);
       // Writes the record back for the caller to read, whatever rc says. Moving is fine because
       // details is not used again.
       a[2] = Variant(std::move(details));
       return Variant(rc);
     },
     nullptr, 3, 3},
    {"NumOfAudioDevices", 0x6003002D,
     [](cPlayer& p, Args& a) { return Variant(p.NumOfAudioDevices(static_cast<InOut>(a[0].ToInt32()))); },
     nullptr, 1, 1},
    // Additions, after the published members.
    QN_READ(PositionHeard, 0x6803000E),
    {"AudioDataHeard", 0x6803000F, [](cPlayer& p, Args&) { return Variant::Pointer(p.AudioDataHeard()); }, nullptr, 0, 0},
    {"Volume", 0x68030010, [](cPlayer& p, Args&) { return Variant(p.Volume()); },
     [](cPlayer& p, const Variant& v) { p.Volume(v.ToInt32()); }, 0, 0},
    {"Mute", 0x68030011, [](cPlayer& p, Args&) { return Variant::Bool(p.Mute()); },
     [](cPlayer& p, const Variant& v) { p.Mute(v.ToBool()); }, 0, 0},
    {"PositionSetMs", 0x6003002E, [](cPlayer& p, Args& a) { return Variant(p.PositionSetMs(a[0].ToInt32())); }, nullptr, 1, 1},
    {"PositionGetMs", 0x6003002F, [](cPlayer& p, Args&) { return Variant(p.PositionGetMs()); }, nullptr, 0, 0},
    // Additions: the queue.
    {"QueueNext", 0x60030030, [](cPlayer& p, Args& a) { return Variant(p.QueueNext(a[0].ToString())); }, nullptr, 1, 1},
    {"ClearQueue", 0x60030031, [](cPlayer& p, Args&) { return Variant(p.ClearQueue()); }, nullptr, 0, 0},
}};

#undef QN_TAG
#undef QN_READ

// DonePlay is the name of a method as well as of an event, with separate IDs, so the events need a
// table of their own.
const std::array<DispatchEvent, 3> kEvents{{
    {"DonePlay", PlayerDispatch::kEventDonePlay},
    {"Err", PlayerDispatch::kEventErr},
    {"TrackChanged", PlayerDispatch::kEventTrackChanged},
}};

}  // namespace

// Views the static table, so the span does not depend on any dispatch object.
std::span<const DispatchMember<cPlayer>> PlayerDispatch::Members() { return kMembers; }

// Looks among methods and properties only, so "DonePlay" gives the method's ID, 0x60030018.
int32_t PlayerDispatch::GetIDOfName(std::string_view name) {
  return detail::IdOfName<Member>(kMembers, name);
}

// Looks among events only; here "DonePlay" gives kEventDonePlay.
int32_t PlayerDispatch::GetEventIDOfName(std::string_view name) {
  return detail::IdOfName<DispatchEvent>(kEvents, name);
}

// args is passed on as a mutable reference because GetDetailsDevice replaces args[2]; handing over
// a copy would lose that output.
Variant PlayerDispatch::Invoke(int32_t dispid, std::vector<Variant>& args) {
  return detail::Invoke<cPlayer>(kMembers, player_, dispid, args);
}

// Only rows with a setter can take a value: the seven tags, Volume and Mute.
void PlayerDispatch::InvokePut(int32_t dispid, const Variant& value) {
  detail::InvokePut<cPlayer>(kMembers, player_, dispid, value);
}

// The three handlers are set or cleared together, so one sink receives every event of this player
// and a later call replaces the earlier sink. Each handler keeps its own copy of the sink.
void PlayerDispatch::Advise(EventSink sink) {
  if (!sink) {
    player_.SetDonePlayHandler({});
    player_.SetErrHandler({});
    player_.SetTrackChangedHandler({});
    return;
  }
  // This event has no arguments, but the sink still gets a vector, an empty one.
  player_.SetDonePlayHandler([sink] {
    std::vector<Variant> none;
    sink(kEventDonePlay, none);
  });
  // The order is fixed: function, number, description. A sink has to read them by position. The
  // values are copies, so changes made to args do not reach the player's variables.
  player_.SetErrHandler([sink](std::string& function, int32_t& number, std::string& description) {
    std::vector<Variant> args{Variant(function), Variant(number), Variant(description)};
    sink(kEventErr, args);
  });
  // The path is the only argument and is copied into args in the same way.
  player_.SetTrackChangedHandler([sink](std::string& path) {
    std::vector<Variant> args{Variant(path)};
    sink(kEventTrackChanged, args);
  });
}

}  // namespace quillon
