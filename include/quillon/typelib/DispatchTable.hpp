// SPDX-License-Identifier: MIT
#pragma once
// The shape shared by the controls' dispatch tables: one entry per member, reached by its
// dispatch id or by its name (names compare without regard to case, as late-bound hosts
// expect). Arguments are given in the member's own order, first argument first.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <quillon/typelib/DispatchError.hpp>
#include <quillon/typelib/Variant.hpp>

namespace quillon {

// One member of a control's dispatch table.
template <typename Control>
struct DispatchMember {
  std::string_view name;  // the member's published name
  int32_t dispid;  // its published dispatch id
  // Method call or property read; every member has one.
  Variant (*call)(Control&, std::vector<Variant>&);
  // Property write; null for methods and read-only properties.
  void (*put)(Control&, const Variant&);
  uint8_t minArgs;  // fewest arguments a call takes
  uint8_t maxArgs;  // most arguments a call takes
};

// One event of a control: its published name and dispatch id.
struct DispatchEvent {
  std::string_view name;  // the event's published name
  int32_t dispid;  // its published dispatch id
};

namespace detail {

inline bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

template <typename Entry>
const Entry& ById(std::span<const Entry> table, int32_t dispid) {
  for (const Entry& e : table)
    if (e.dispid == dispid) return e;
  throw DispatchError(kMemberNotFound);
}

template <typename Entry>
int32_t IdOfName(std::span<const Entry> table, std::string_view name) {
  for (const Entry& e : table)
    if (SameName(e.name, name)) return e.dispid;
  throw DispatchError(kMemberNotFound);
}

template <typename Control>
Variant Invoke(std::span<const DispatchMember<Control>> table, Control& control, int32_t dispid,
               std::vector<Variant>& args) {
  const DispatchMember<Control>& m = ById(table, dispid);
  if (args.size() < m.minArgs || args.size() > m.maxArgs) throw DispatchError(kWrongArgumentCount);
  return m.call(control, args);
}

template <typename Control>
void InvokePut(std::span<const DispatchMember<Control>> table, Control& control, int32_t dispid,
               const Variant& value) {
  const DispatchMember<Control>& m = ById(table, dispid);
  if (!m.put) throw DispatchError(kMemberNotFound);
  m.put(control, value);
}

}  // namespace detail
}  // namespace quillon
