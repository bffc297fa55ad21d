// SPDX-License-Identifier: MIT
#pragma once
// A property bag in memory for the graph tests: keeps what a container would save and
// records every write with the default it was given.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <quillon/graph/PropertyBag.hpp>

namespace quillon::test {

class MemoryPropertyBag : public PropertyBag {
 public:
  struct Write {
    std::string key;
    int32_t value;
    std::optional<int32_t> defaultValue;
  };

  int32_t ReadProperty(const std::string& key, int32_t defaultValue) override {
    const auto it = saved.find(key);
    return it == saved.end() ? defaultValue : it->second;
  }
  void WriteProperty(const std::string& key, int32_t value,
                     std::optional<int32_t> defaultValue) override {
    writes.push_back({key, value, defaultValue});
    if (defaultValue && *defaultValue == value)
      saved.erase(key);
    else
      saved[key] = value;
  }

  std::map<std::string, int32_t> saved;
  std::vector<Write> writes;
};

}  // namespace quillon::test
