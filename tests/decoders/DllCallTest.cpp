// SPDX-License-Identifier: MIT
// cDLL: loading by name, the calling-convention flag, typed calls of exports by name and the
// "Export missing!" error, against libc.

#include "decoders/cDLL.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include <quillon/platform/Error.hpp>

namespace quillon {
namespace {

TEST(DllCall, LoadsAndUnloadsByNameAndResetsTheConventionFlag) {
  struct Case {
    const char* name;
    bool loads;
  } cases[] = {{"libc.so.6", true}, {"libquillon-no-such-library.so.1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cDLL dll;
    EXPECT_EQ(dll.ModuleHandle(), 0u);
    dll.IsCDECL(true);
    EXPECT_EQ(dll.LoadDLL(c.name), c.loads);
    EXPECT_FALSE(dll.IsCDECL());
    EXPECT_EQ(dll.ModuleHandle() != 0, c.loads);
    dll.UnloadDLL();
    EXPECT_EQ(dll.ModuleHandle(), 0u);
    dll.UnloadDLL();  // harmless once nothing is held
    EXPECT_EQ(dll.ModuleHandle(), 0u);
  }
}

TEST(DllCall, CallsTypedExportsWithTheirArgumentsInOrder) {
  cDLL dll;
  ASSERT_TRUE(dll.LoadDLL("libc.so.6"));
  dll.IsCDECL(true);  // changes nothing on this platform
  EXPECT_LT((dll.CallFunc<int(const char*, const char*)>("strcmp", "a", "b")), 0);
  EXPECT_GT((dll.CallFunc<int(const char*, const char*)>("strcmp", "b", "a")), 0);
  EXPECT_EQ(dll.CallFunc<int()>("getpid"), ::getpid());  // no arguments at all
  dll.IsCDECL(false);
  const char text[] = "quillon";
  EXPECT_EQ((dll.CallFunc<const char*(const char*, int)>("strchr", text, 'l')), text + 3);
  EXPECT_EQ(dll.CallFunc<size_t(const char*)>("strlen", text), 7);
}

TEST(DllCall, IntegerResultsComeBackAsTheirLowThirtyTwoBits) {
  cDLL dll;
  ASSERT_TRUE(dll.LoadDLL("libc.so.6"));
  using strtoll_t = long long(const char*, char**, int);
  static_assert(std::is_same_v<decltype(dll.CallFunc<strtoll_t>("", "", nullptr, 0)), int32_t>);
  struct Case {
    const char* text;
    int32_t low;
  } cases[] = {
      {"0x180000001", -2147483647},   // sign of the low word included
      {"0x100000002", 2},
      {"-4294967297", -1},
      {"0x7fffffff", 2147483647},
      {"-5", -5},
  };
  for (const Case& c : cases) EXPECT_EQ(dll.CallFunc<strtoll_t>("strtoll", c.text, nullptr, 0), c.low) << c.text;
}

TEST(DllCall, AMissingExportRaisesErrorOneBeforeAnythingIsCalled) {
  cDLL loaded;
  ASSERT_TRUE(loaded.LoadDLL("libc.so.6"));
  cDLL empty;
  cDLL unloaded;
  ASSERT_TRUE(unloaded.LoadDLL("libc.so.6"));
  unloaded.UnloadDLL();
  struct Case {
    cDLL* dll;
    const char* name;
  } cases[] = {
      {&loaded, "quillon_no_such_export"},
      {&empty, "strlen"},     // never an export of whatever else the process has loaded
      {&unloaded, "strlen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.dll->CallFunc<size_t(const char*)>(c.name, "x");
      ADD_FAILURE() << "no error raised";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 1);
      EXPECT_EQ(e.description(), "Export missing!");
    }
  }
}

}  // namespace
}  // namespace quillon
