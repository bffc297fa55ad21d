// SPDX-License-Identifier: MIT
#include <quillon/typelib/Variant.hpp>

#include <cmath>
#include <limits>
#include <type_traits>

#include <quillon/platform/Error.hpp>
#include <quillon/typelib/DispatchError.hpp>

namespace quillon {

// Reports Empty as a missing argument, so the conversions that call this first do not report it as
// a type mismatch.
void Variant::RequireValue() const {
  if (IsEmpty()) throw DispatchError(kArgumentNotOptional);
}

int16_t Variant::ToBool16() const {
  if (const auto* b = std::get_if<BoolTag>(&value_)) return b->value;
  return ToDouble() != 0.0 ? -1 : 0;
}

double Variant::ToDouble() const {
  RequireValue();
  switch (type()) {
    case VarType::Bool: return std::get<BoolTag>(value_).value;
    case VarType::I2: return std::get<int16_t>(value_);
    case VarType::I4: return std::get<int32_t>(value_);
    case VarType::R8: return std::get<double>(value_);
    // A double holds whole numbers exactly only up to 2^53, so a larger pointer may be rounded.
    case VarType::Pointer: return static_cast<double>(std::get<PointerTag>(value_).value);
    default: throw Error(errc::TypeMismatch);
  }
}

int32_t Variant::ToInt32() const {
  RequireValue();
  switch (type()) {
    case VarType::Bool: return std::get<BoolTag>(value_).value;
    case VarType::I2: return std::get<int16_t>(value_);
    case VarType::I4: return std::get<int32_t>(value_);
    case VarType::R8: return nearest(std::get<double>(value_));
    case VarType::Pointer: {
      const std::intptr_t p = std::get<PointerTag>(value_).value;
      // Checked before the cast, which would drop the upper half on 64-bit: 2147483648 is one too
      // large and throws Overflow.
      if (p < std::numeric_limits<int32_t>::min() || p > std::numeric_limits<int32_t>::max())
        throw Error(errc::Overflow);
      return static_cast<int32_t>(p);
    }
    default: throw Error(errc::TypeMismatch);
  }
}

// Converts to 32 bits first, then checks the range: 32767 passes, 32768 throws Overflow.
int16_t Variant::ToInt16() const {
  const int32_t v = ToInt32();
  if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max())
    throw Error(errc::Overflow);
  return static_cast<int16_t>(v);
}

// A stored pointer is returned at full width, avoiding the 32-bit limit in ToInt32.
std::intptr_t Variant::ToPointer() const {
  if (const auto* p = std::get_if<PointerTag>(&value_)) return p->value;
  return ToInt32();
}

// Numbers are not turned into text. The reference is valid only while this Variant keeps its
// string.
const std::string& Variant::ToString() const {
  RequireValue();
  if (const auto* s = std::get_if<std::string>(&value_)) return *s;
  throw Error(errc::TypeMismatch);
}

const AudioDeviceDetails& Variant::ToDeviceDetails() const {
  RequireValue();
  if (const auto* d = std::get_if<AudioDeviceDetails>(&value_)) return *d;
  throw Error(errc::TypeMismatch);
}

bool operator==(const Variant& a, const Variant& b) {
  // Types must match too: an I2 of 5 does not equal an I4 of 5. It also makes the std::get below
  // certain to succeed.
  if (a.value_.index() != b.value_.index()) return false;
  return std::visit(
      [&b](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.value_);
        if constexpr (std::is_same_v<T, AudioDeviceDetails>)
          return x.DeviceName == y.DeviceName && x.DeviceDriver == y.DeviceDriver &&
                 x.DeviceChannels == y.DeviceChannels && x.DeviceFormat == y.DeviceFormat;
        else
          return x == y;
      },
      a.value_);
}

}  // namespace quillon
