// SPDX-License-Identifier: MIT
#include <quillon/typelib/DispatchError.hpp>

namespace quillon {

// The three listed numbers get a fixed text; any other number is passed to Error alone, so the
// caller still receives the number.
Error DispatchError(int32_t number) {
  switch (number) {
    case kMemberNotFound: return Error(number, "Object doesn't support this property or method");
    case kArgumentNotOptional: return Error(number, "Argument not optional");
    case kWrongArgumentCount:
      return Error(number, "Wrong number of arguments or invalid property assignment");
    default: return Error(number);
  }
}

}  // namespace quillon
