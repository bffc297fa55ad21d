// SPDX-License-Identifier: MIT
#pragma once
// The container's store for a control's persisted properties, implemented by whatever hosts
// the control (a widget on its own properties, a test in memory). Values are 32-bit; keys
// are the property names the control gives. Called on the control's thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <quillon/platform/Export.hpp>

namespace quillon {

// A control's property store, implemented by its container. Threads: the control's thread
// only. Errors: none of its own; what an implementation throws passes to the control's caller.
class QUILLON_API PropertyBag {
 public:
  virtual ~PropertyBag() = default;

  // The value saved under key, or defaultValue when nothing is saved under it.
  virtual int32_t ReadProperty(const std::string& key, int32_t defaultValue) = 0;
  // Saves value under key. When a default is given and value equals it, the bag leaves the
  // key unsaved (removing an earlier value), so a later read yields the read default. With
  // no default the value is always saved.
  virtual void WriteProperty(const std::string& key, int32_t value,
                             std::optional<int32_t> defaultValue) = 0;
};

}  // namespace quillon
