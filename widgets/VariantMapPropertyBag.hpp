// SPDX-License-Identifier: MIT
#pragma once
// A property bag kept in a QVariantMap (the form a Qt host saves with QSettings or in a
// file): a key is present only when its value differs from the write default. GUI thread.

#include <QVariantMap>

#include <quillon/graph/PropertyBag.hpp>

namespace quillon::widgets {

class VariantMapPropertyBag : public PropertyBag {
 public:
  VariantMapPropertyBag() = default;
  explicit VariantMapPropertyBag(QVariantMap values) : values_(std::move(values)) {}

  // The saved value, or defaultValue when the key is absent or holds no 32-bit integer.
  int32_t ReadProperty(const std::string& key, int32_t defaultValue) override;
  void WriteProperty(const std::string& key, int32_t value,
                     std::optional<int32_t> defaultValue) override;

  const QVariantMap& values() const noexcept { return values_; }

 private:
  QVariantMap values_;
};

}  // namespace quillon::widgets
