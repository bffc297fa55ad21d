// SPDX-License-Identifier: MIT
#pragma once
// Late-bound access to a cAudioGraph: every member by its dispatch id, ids looked up by name,
// and the Meter event delivered to one sink. The ids are the published ones. UI thread only,
// as the control itself.

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include <quillon/graph/cAudioGraph.hpp>
#include <quillon/typelib/DispatchTable.hpp>
#include <quillon/typelib/Variant.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

// Late-bound access to one cAudioGraph. Threads: the graph's UI thread, except the static id
// look-ups (any thread). Errors: quillon::Error with the numbers each member lists, and whatever
// the control throws, unchanged.
class QUILLON_API AudioGraphDispatch {
 public:
  using EventSink = std::function<void(int32_t dispid, std::vector<Variant>& args)>;  // receives each event: its id and its arguments

  static constexpr int32_t kEventMeter = 1;  // dispatch id of the Meter event (one argument, the level)

  // The graph is borrowed; it must outlive this object. afterInvoke, when given, runs after
  // every member call and property write that returned normally (a container repaints there).
  explicit AudioGraphDispatch(cAudioGraph& graph, std::function<void()> afterInvoke = {})
      : graph_(graph), afterInvoke_(std::move(afterInvoke)) {}

  // The id of a member; Error 438 for a name the control does not have. Any thread.
  static int32_t GetIDOfName(std::string_view name);
  // The id of an event (Meter 1); Error 438 for any other name. Any thread.
  static int32_t GetEventIDOfName(std::string_view name);
  // Every member, in the published order.
  static std::span<const DispatchMember<cAudioGraph>> Members();

  // Calls a method or reads a property; answers its result (Empty for Display). Throws Error
  // 438 for an unknown id, 450 for a wrong number of arguments, 449, 13 or 6 for a bad
  // argument, and whatever the member throws. SetAudioData's argument is an address (a
  // Pointer) of at least 1,024 readable 16-bit samples.
  Variant Invoke(int32_t dispid, std::vector<Variant>& args);
  Variant Invoke(int32_t dispid) {
    std::vector<Variant> none;
    return Invoke(dispid, none);
  }
  // Writes a property (the control's setter rules apply: Bands outside 10..100 is ignored).
  // Throws Error 438 for an unknown id, a method or the read-only hWnd.
  void InvokePut(int32_t dispid, const Variant& value);

  // Routes the Meter event to sink (replacing the control's handler); empty detaches it.
  void Advise(EventSink sink);

 private:
  void After() {
    if (afterInvoke_) afterInvoke_();
  }

  cAudioGraph& graph_;
  std::function<void()> afterInvoke_;
};

}  // namespace quillon
