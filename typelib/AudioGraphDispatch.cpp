// SPDX-License-Identifier: MIT
#include <quillon/typelib/AudioGraphDispatch.hpp>

#include <array>

namespace quillon {
namespace {

using Args = std::vector<Variant>;
using Member = DispatchMember<cAudioGraph>;

// Colours travel as 32-bit integers holding 0x00BBGGRR.
Variant Colour(platform::COLORREF c) { return Variant(static_cast<int32_t>(c)); }
// Goes through ToInt32, so an empty value throws kArgumentNotOptional and a string throws a type
// mismatch. Pure blue, 0x00FF0000, arrives as 16711680.
platform::COLORREF ToColour(const Variant& v) { return static_cast<platform::COLORREF>(v.ToInt32()); }

// Each row holds the name, the ID, the call or getter, the setter, and the fewest and most
// arguments. A nullptr setter marks a method or a property without a put. The size is written out,
// so a new row needs a higher count: too many rows do not compile, and too few leave blank rows at
// the end.
const std::array<Member, 14> kMembers{{
    {"ClearGraph", 0x6003000A, [](cAudioGraph& g, Args&) { return Variant(g.ClearGraph()); }, nullptr, 0, 0},
    {"BorderStyle", 0x68030008, [](cAudioGraph& g, Args&) { return Variant(static_cast<int32_t>(g.BorderStyle())); },
     [](cAudioGraph& g, const Variant& v) { g.BorderStyle(static_cast<enum BorderStyle>(v.ToInt32())); }, 0, 0},
    {"hWnd", 0x68030007, [](cAudioGraph& g, Args&) { return Variant::Pointer(static_cast<std::intptr_t>(g.hWnd())); },
     nullptr, 0, 0},
    {"GraphStyle", 0x68030006, [](cAudioGraph& g, Args&) { return Variant(static_cast<int32_t>(g.GraphStyle())); },
     [](cAudioGraph& g, const Variant& v) { g.GraphStyle(static_cast<AudioGraphStyle>(v.ToInt32())); }, 0, 0},
    {"Bands", 0x68030005, [](cAudioGraph& g, Args&) { return Variant(g.Bands()); },
     [](cAudioGraph& g, const Variant& v) { g.Bands(v.ToInt32()); }, 0, 0},
    {"BandsSpace", 0x68030004, [](cAudioGraph& g, Args&) { return Variant(g.BandsSpace()); },
     [](cAudioGraph& g, const Variant& v) { g.BandsSpace(v.ToInt32()); }, 0, 0},
    {"BandsWidth", 0x68030003, [](cAudioGraph& g, Args&) { return Variant(g.BandsWidth()); },
     [](cAudioGraph& g, const Variant& v) { g.BandsWidth(v.ToInt32()); }, 0, 0},
    {"BackgroundColor", 0x68030002, [](cAudioGraph& g, Args&) { return Colour(g.BackgroundColor()); },
     [](cAudioGraph& g, const Variant& v) { g.BackgroundColor(ToColour(v)); }, 0, 0},
    {"AmplitudeColor", 0x68030001, [](cAudioGraph& g, Args&) { return Colour(g.AmplitudeColor()); },
     [](cAudioGraph& g, const Variant& v) { g.AmplitudeColor(ToColour(v)); }, 0, 0},
    {"FreqColor", 0x68030000, [](cAudioGraph& g, Args&) { return Colour(g.FreqColor()); },
     [](cAudioGraph& g, const Variant& v) { g.FreqColor(ToColour(v)); }, 0, 0},
    {"SetAudioData", 0x60030014,
     [](cAudioGraph& g, Args& a) { return Variant(g.SetAudioData(a[0].ToPointer())); }, nullptr, 1, 1},
    {"Display", 0x60030015,
     [](cAudioGraph& g, Args&) {
       // Every entry has to return a Variant, so a call without a result hands back a
       // default-constructed one.
       g.Display();
       return Variant();
     },
     nullptr, 0, 0},
    {"Init", 0x60030019, [](cAudioGraph& g, Args&) { return Variant(g.Init()); }, nullptr, 0, 0},
    {"DeInit", 0x6003001A, [](cAudioGraph& g, Args&) { return Variant(g.DeInit()); }, nullptr, 0, 0},
}};

// Kept apart from kMembers so that event names and member names are looked up separately. The ID
// here is the one Advise passes to the sink.
const std::array<DispatchEvent, 1> kEvents{{{"Meter", AudioGraphDispatch::kEventMeter}}};

}  // namespace

// The span points at a table with static storage, so it stays valid after this object is gone.
std::span<const DispatchMember<cAudioGraph>> AudioGraphDispatch::Members() { return kMembers; }

// Searches the member table only; "Meter" is found through GetEventIDOfName instead.
int32_t AudioGraphDispatch::GetIDOfName(std::string_view name) {
  return detail::IdOfName<Member>(kMembers, name);
}

int32_t AudioGraphDispatch::GetEventIDOfName(std::string_view name) {
  return detail::IdOfName<DispatchEvent>(kEvents, name);
}

// The result is held while After() runs. If the call throws, After() is skipped and the exception
// reaches the caller.
Variant AudioGraphDispatch::Invoke(int32_t dispid, std::vector<Variant>& args) {
  Variant result = detail::Invoke<cAudioGraph>(kMembers, graph_, dispid, args);
  After();
  return result;
}

// Like Invoke, runs After() only once the setter has returned normally.
void AudioGraphDispatch::InvokePut(int32_t dispid, const Variant& value) {
  detail::InvokePut<cAudioGraph>(kMembers, graph_, dispid, value);
  After();
}

// An empty sink removes the handler. Any other sink is copied into the handler, so the caller's
// own object need not outlive this call.
void AudioGraphDispatch::Advise(EventSink sink) {
  if (!sink) {
    graph_.SetMeterHandler({});
    return;
  }
  // The sink sees meter as the single argument, held in a temporary vector. What it writes there
  // is not copied back to meter.
  graph_.SetMeterHandler([sink](int32_t& meter) {
    std::vector<Variant> args{Variant(meter)};
    sink(kEventMeter, args);
  });
}

}  // namespace quillon
