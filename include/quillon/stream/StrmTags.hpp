// SPDX-License-Identifier: MIT
#pragma once
// The ordered tag collection every decoder keeps: (name, value) items in insertion order,
// duplicates allowed, names stored exactly as given.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <quillon/platform/Export.hpp>

namespace quillon {

// One tag: a name and its value, as the decoder found them. Threads: a plain value, read on
// any thread that holds it. Errors: none.
class QUILLON_API StrmTag {
 public:
  StrmTag() = default;
  // A tag of name and value; its name and its value.
  StrmTag(std::string name, std::string value) { SetTag(std::move(name), std::move(value)); }
  const std::string& TagName() const noexcept { return name_; }
  const std::string& TagValue() const noexcept { return value_; }
  // Decoder side: stores both strings.
  void SetTag(std::string name, std::string value) {
    name_ = std::move(name);
    value_ = std::move(value);
  }

 private:
  std::string name_;
  std::string value_;
};

// The ordered tags of one stream. Threads: the thread of the control that owns the decoder;
// not locked. Errors: TagItem throws quillon::Error 9 outside 1..TagCount().
class QUILLON_API StrmTags {
 public:
  using const_iterator = std::vector<StrmTag>::const_iterator;  // walks the tags in order

  // An empty collection.
  StrmTags() = default;
  // Addition, decoder side: an empty collection whose decoder files a free comment under
  // `commentName` (see CommentName).
  explicit StrmTags(std::string commentName) : commentName_(std::move(commentName)) {}

  // Number of tags.
  int32_t TagCount() const noexcept { return static_cast<int32_t>(items_.size()); }
  // 1-based. Throws Error 9 (subscript out of range) outside 1..TagCount().
  const StrmTag& TagItem(int32_t index) const;
  // The enumerator: walks the items in order (range-for over the collection).
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }

  // Decoder side.
  void AddTag(std::string name, std::string value);
  void ClearTags() noexcept;

  // Addition: the name under which the owning decoder files a free comment among the names
  // it chooses itself ("comment", or "description" for Ogg Vorbis), so that the player maps
  // the tags by the decoder that read them rather than by the file's name. Empty (the
  // default) when the decoder names no tags this way; ClearTags keeps it.
  const std::string& CommentName() const noexcept { return commentName_; }

 private:
  std::vector<StrmTag> items_;
  std::string commentName_;
};

}  // namespace quillon
