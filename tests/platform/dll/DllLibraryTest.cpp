// SPDX-License-Identifier: MIT
// The dlopen wrapper: a library loaded by soname, its exports found in it, the reference
// released exactly once however the object is moved.

#include "platform/dll/dll.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace quillon::platform {
namespace {

// Whether `name` is loaded in this process at all (RTLD_NOLOAD takes a reference only when it
// is, which is given back at once).
bool IsLoaded(const char* name) {
  void* h = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (h != nullptr) ::dlclose(h);
  return h != nullptr;
}

// A library nothing else in the test program loads, so its unloading can be seen.
constexpr const char* kUnusedLibrary = "libogg.so.0";

TEST(DllLibrary, FindsExportsOfTheLoadedLibraryOnly) {
  SharedLibrary libc = SharedLibrary::Open("libc.so.6");
  ASSERT_TRUE(libc);
  void* strlen_address = libc.Symbol("strlen");
  ASSERT_NE(strlen_address, nullptr);
  EXPECT_EQ(reinterpret_cast<size_t (*)(const char*)>(strlen_address)("quillon"), 7u);
  EXPECT_EQ(libc.Symbol("quillon_no_such_export"), nullptr);

  SharedLibrary ogg = SharedLibrary::Open(kUnusedLibrary);
  ASSERT_TRUE(ogg);
  EXPECT_NE(ogg.Symbol("ogg_sync_init"), nullptr);
  EXPECT_EQ(SharedLibrary().Symbol("strlen"), nullptr);  // an empty object searches nothing
}

TEST(DllLibrary, AMissingLibraryGivesAnEmptyObjectAndTheReason) {
  std::string why;
  SharedLibrary missing = SharedLibrary::Open("libquillon-no-such-library.so.9", &why);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.native_handle(), nullptr);
  EXPECT_NE(why.find("libquillon-no-such-library.so.9"), std::string::npos) << why;
  EXPECT_FALSE(SharedLibrary::Open(""));  // never the program itself
}

TEST(DllLibrary, ReleasesItsReferenceOnceThroughMoves) {
  ASSERT_FALSE(IsLoaded(kUnusedLibrary));
  {
    SharedLibrary a = SharedLibrary::Open(kUnusedLibrary);
    SharedLibrary b = std::move(a);
    EXPECT_FALSE(a);
    SharedLibrary c;
    c = std::move(b);
    EXPECT_TRUE(c);
    EXPECT_TRUE(IsLoaded(kUnusedLibrary));
  }
  EXPECT_FALSE(IsLoaded(kUnusedLibrary));

  SharedLibrary d = SharedLibrary::Open(kUnusedLibrary);
  d.reset();
  d.reset();
  EXPECT_FALSE(IsLoaded(kUnusedLibrary));
}

}  // namespace
}  // namespace quillon::platform
