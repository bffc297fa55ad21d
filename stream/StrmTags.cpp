// SPDX-License-Identifier: MIT
#include <quillon/stream/StrmTags.hpp>

#include <quillon/platform/Error.hpp>

namespace quillon {

const StrmTag& StrmTags::TagItem(int32_t index) const {
  // Indexes count from 1: 1 gives items_[0], while 0 and TagCount() + 1 throw.
  if (index < 1 || index > TagCount()) throw Error(errc::SubscriptOutOfRange);
  return items_[static_cast<size_t>(index - 1)];
}

// Appends without looking for the name, so a repeated name keeps both entries, in call order.
void StrmTags::AddTag(std::string name, std::string value) {
  items_.emplace_back(std::move(name), std::move(value));
}

void StrmTags::ClearTags() noexcept {
  while (!items_.empty()) items_.pop_back();  // last first
}

}  // namespace quillon
