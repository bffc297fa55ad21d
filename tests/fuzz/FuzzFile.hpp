// SPDX-License-Identifier: MIT
#pragma once
// For fuzz targets whose code under test opens files by path: each input is written to a file
// in a private folder.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A private folder under $TMPDIR, made once, so the name cannot be taken over. A run stopped by
// its time limit skips the removal; run_all.sh sets TMPDIR to its own work folder.
inline const std::string& PrivateFolder() {
  static std::string folder_name;
  static const std::string& folder = []() -> const std::string& {
    const char* tmp = std::getenv("TMPDIR");
    std::string name = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillon_fuzz_XXXXXX";
    if (mkdtemp(name.data()) == nullptr) std::abort();
    folder_name = name;
    std::atexit([] { rmdir(folder_name.c_str()); });
    return folder_name;
  }();
  return folder;
}

// Writes the input to `name` in the private folder and answers its path; aborts when it cannot.
inline std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
  const std::string file = PrivateFolder() + "/" + name;
  std::FILE* f = std::fopen(file.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
  return file;
}

}  // namespace fuzz
