// SPDX-License-Identifier: MIT
#pragma once
// The published enumerations and records as data, for late-bound hosts that look types up by
// name: every enumeration with its members' values, every record with its fields in order.
// The tables are built from the C++ definitions in TypeLib.hpp. Any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include <quillon/typelib/Variant.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

// A member of a published enumeration.
struct EnumMemberInfo {
  std::string_view name;  // its published name
  int32_t value;  // its value
};

// A published enumeration.
struct EnumInfo {
  std::string_view name;  // its published name
  std::span<const EnumMemberInfo> members;  // its members, in declaration order
};

// A field of a published record.
struct FieldInfo {
  std::string_view name;  // its published name
  // The field's type as published: "String", "Boolean" (16-bit, -1/0), "Integer" (16-bit),
  // "Long" (32-bit) or the name of a published enumeration.
  std::string_view type;
};

// A published record.
struct RecordInfo {
  std::string_view name;  // its published name
  std::span<const FieldInfo> fields;  // its fields, in order
};

// Every published enumeration, and every published record; the tables live for the process.
QUILLON_API std::span<const EnumInfo> PublishedEnums();
QUILLON_API std::span<const RecordInfo> PublishedRecords();

// The value of member `member` of enumeration `enumeration` (names compare without regard to
// case). Throws Error 438 when either is unknown.
QUILLON_API int32_t EnumValue(std::string_view enumeration, std::string_view member);
// The record named `name`; Error 438 when it is unknown.
QUILLON_API const RecordInfo& FindRecord(std::string_view name);

}  // namespace quillon
