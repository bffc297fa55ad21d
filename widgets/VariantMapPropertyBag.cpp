// SPDX-License-Identifier: MIT
#include "widgets/VariantMapPropertyBag.hpp"

#include <limits>

namespace quillon::widgets {

int32_t VariantMapPropertyBag::ReadProperty(const std::string& key, int32_t defaultValue) {
  const auto it = values_.constFind(QString::fromStdString(key));
  if (it == values_.constEnd()) return defaultValue;
  bool ok = false;
  const qlonglong v = it->toLongLong(&ok);
  // Colours may have been saved unsigned; anything else that is no 32-bit value counts as
  // not saved rather than being cut down.
  if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max())
    return defaultValue;
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

void VariantMapPropertyBag::WriteProperty(const std::string& key, int32_t value,
                                          std::optional<int32_t> defaultValue) {
  const QString k = QString::fromStdString(key);
  if (defaultValue && *defaultValue == value)
    values_.remove(k);
  else
    values_.insert(k, value);
}

}  // namespace quillon::widgets
