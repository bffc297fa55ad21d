// SPDX-License-Identifier: MIT
#pragma once
// The argument and result type of the dispatch tables: a tagged value of one of the types the
// published interfaces use. Booleans travel as 16-bit integers, true = -1, false = 0, and
// addresses and window handles as pointer-sized integers. An Empty value stands for an
// optional argument that was left out.
//
// Conversions follow the runtime's coercion rules for numbers: any numeric type (booleans
// included) converts to any other, reals are rounded with nearest(), and a value that does not
// fit throws Error 6. A string never converts to a number or back (Error 13), and an Empty
// value given where a value is needed throws Error 449. Any thread; a Variant is a plain value.

#include <cstdint>
#include <string>
#include <variant>

#include <quillon/player/PlayerTypes.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

// The type a Variant holds: nothing, a 16-bit boolean, 16- and 32-bit integers, a double, a
// string, an address or handle, or a device record.
enum class VarType { Empty, Bool, I2, I4, R8, String, Pointer, DeviceDetails };

// A tagged value (see the file comment). Threads: any; a Variant is a plain value. Errors: the
// conversions throw quillon::Error 6, 13 or 449 as above.
class QUILLON_API Variant {
 public:
  Variant() = default;
  // A value of each type; the default is Empty. A C string is held as a string.
  Variant(int16_t v) : value_(v) {}
  Variant(int32_t v) : value_(v) {}
  Variant(double v) : value_(v) {}
  Variant(std::string v) : value_(std::move(v)) {}
  Variant(const char* v) : value_(std::string(v)) {}
  Variant(AudioDeviceDetails v) : value_(std::move(v)) {}
  // A 16-bit boolean: -1 for true, 0 for false.
  static Variant Bool(bool b) { return Variant(BoolTag{static_cast<int16_t>(b ? -1 : 0)}); }
  // An address or a window handle.
  static Variant Pointer(std::intptr_t p) { return Variant(PointerTag{p}); }

  // The type held, and whether the value is Empty.
  VarType type() const noexcept { return static_cast<VarType>(value_.index()); }
  bool IsEmpty() const noexcept { return type() == VarType::Empty; }

  // The 16-bit form of a boolean (-1 or 0); for a number: -1 when it is not 0.
  int16_t ToBool16() const;
  bool ToBool() const { return ToBool16() != 0; }
  // The value converted to a 16-bit or 32-bit integer, a double, an address (a number converts)
  // or a string (only a string), by the rules above.
  int16_t ToInt16() const;
  int32_t ToInt32() const;
  double ToDouble() const;
  std::intptr_t ToPointer() const;
  const std::string& ToString() const;
  // The record held; Error 13 for any other type.
  const AudioDeviceDetails& ToDeviceDetails() const;

  friend bool operator==(const Variant& a, const Variant& b);  // the same type and the same value

 private:
  struct BoolTag {
    int16_t value;
    bool operator==(const BoolTag&) const = default;
  };
  struct PointerTag {
    std::intptr_t value;
    bool operator==(const PointerTag&) const = default;
  };
  explicit Variant(BoolTag b) : value_(b) {}
  explicit Variant(PointerTag p) : value_(p) {}
  void RequireValue() const;

  // Index order matches VarType.
  std::variant<std::monostate, BoolTag, int16_t, int32_t, double, std::string, PointerTag,
               AudioDeviceDetails>
      value_;
};

}  // namespace quillon
