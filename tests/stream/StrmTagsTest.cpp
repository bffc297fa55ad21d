// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <quillon/platform/Error.hpp>
#include <quillon/stream/StrmTags.hpp>

using quillon::Error;
using quillon::StrmTags;

TEST(StrmTags, KeepsOrderDuplicatesAndCase) {
  StrmTags tags;
  tags.AddTag("Artist", "A");
  tags.AddTag("Artist", "B");
  tags.AddTag("title", "T");
  ASSERT_EQ(tags.TagCount(), 3);
  EXPECT_EQ(tags.TagItem(1).TagName(), "Artist");
  EXPECT_EQ(tags.TagItem(1).TagValue(), "A");
  EXPECT_EQ(tags.TagItem(2).TagValue(), "B");
  // Walking the collection must give the same order as the 1-based index, with the repeated name
  // as two entries.
  std::string walked;
  for (const auto& t : tags) walked += t.TagName() + "=" + t.TagValue() + ";";
  EXPECT_EQ(walked, "Artist=A;Artist=B;title=T;");
}

TEST(StrmTags, IndexOutsideOneToCountIsError9) {
  StrmTags tags;
  tags.AddTag("a", "1");
  // With one tag stored only index 1 is valid; 0 and 2 are its neighbours on either side.
  for (int32_t i : {0, 2, -1}) {
    try {
      (void)tags.TagItem(i);
      // Reached only if TagItem accepts the index; FAIL returns from the test, so later indexes go
      // untried.
      FAIL() << i;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 9);
    }
  }
}

TEST(StrmTags, ClearLeavesEmptyReusableCollection) {
  StrmTags tags;
  tags.AddTag("a", "1");
  tags.AddTag("b", "2");
  tags.ClearTags();
  EXPECT_EQ(tags.TagCount(), 0);
  EXPECT_EQ(tags.begin(), tags.end());
  EXPECT_THROW((void)tags.TagItem(1), Error);
  // Numbering restarts after the clear: this third tag added is item 1.
  tags.AddTag("c", "3");
  EXPECT_EQ(tags.TagItem(1).TagName(), "c");
}
