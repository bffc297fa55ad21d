// SPDX-License-Identifier: MIT
#pragma once
// Late-bound access to a cPlayer: every member by its dispatch id, ids looked up by name, and
// the events delivered to one sink with their ids and by-reference arguments. The ids are the
// published ones. UI thread only, as the control itself.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <quillon/player/cPlayer.hpp>
#include <quillon/typelib/DispatchTable.hpp>
#include <quillon/typelib/Variant.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

// Late-bound access to one cPlayer. Threads: the player's UI thread, except the static id
// look-ups (any thread). Errors: quillon::Error with the numbers each member lists, and whatever
// the control throws, unchanged; result codes are the control's.
class QUILLON_API PlayerDispatch {
 public:
  // Receives an event: its dispatch id and its arguments, which the sink may change (the
  // control does not read them back).
  using EventSink = std::function<void(int32_t dispid, std::vector<Variant>& args)>;

  static constexpr int32_t kEventDonePlay = 1;  // dispatch id of the DonePlay event (no arguments)
  static constexpr int32_t kEventErr = 2;  // dispatch id of the Err event (FunctionName, ErrorNumber, ErrorDecription)
  // Dispatch id of the TrackChanged event (sAudioFile), an addition: a queued file is heard.
  static constexpr int32_t kEventTrackChanged = 3;

  // The player is borrowed; it must outlive this object.
  explicit PlayerDispatch(cPlayer& player) : player_(player) {}

  // The id of a member; Error 438 for a name the control does not have. Any thread.
  static int32_t GetIDOfName(std::string_view name);
  // The id of an event (DonePlay 1, Err 2, TrackChanged 3); Error 438 for any other name. Any
  // thread.
  static int32_t GetEventIDOfName(std::string_view name);
  // Every member, in the published order.
  static std::span<const DispatchMember<cPlayer>> Members();

  // Calls a method or reads a property; answers its result (Empty for none). By-reference
  // arguments (GetDetailsDevice's record) are written back into args. Throws Error 438 for an
  // unknown id, 450 for a wrong number of arguments, 449 for a required argument left Empty,
  // 13 or 6 for an argument of the wrong type or range, and whatever the member throws.
  Variant Invoke(int32_t dispid, std::vector<Variant>& args);
  Variant Invoke(int32_t dispid) {
    std::vector<Variant> none;
    return Invoke(dispid, none);
  }
  // Writes a property. Throws Error 438 for an unknown id, a method or a read-only property,
  // and the argument's conversion errors.
  void InvokePut(int32_t dispid, const Variant& value);

  // Routes the control's DonePlay, Err and TrackChanged events to sink (replacing the
  // control's handlers); an empty sink detaches them.
  void Advise(EventSink sink);

 private:
  cPlayer& player_;
};

}  // namespace quillon
