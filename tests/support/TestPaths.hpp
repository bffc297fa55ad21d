// SPDX-License-Identifier: MIT
#pragma once
// Where a test program finds the build it belongs to and the sources it was built from. Found
// at run time, so that every test compiles alone, with no definition from the build: the
// build puts its programs in <build>/bin and its libraries and modules in <build>/lib, and its
// CMakeCache.txt names the source tree.

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace quillon::testpaths {

// The build folder: the parent of the folder that holds the running program.
inline const std::filesystem::path& BinaryDir() {
  static const std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  return dir;
}

// The source tree this build was configured from.
inline const std::filesystem::path& SourceDir() {
  static const std::filesystem::path dir = [] {
    const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
    std::ifstream cache(BinaryDir() / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
      if (line.rfind(key, 0) == 0) return std::filesystem::path(line.substr(key.size()));
    throw std::runtime_error("no CMakeCache.txt in " + BinaryDir().string() + " names the sources");
  }();
  return dir;
}

// The shared folder beside the repository (the fixtures that are not in the repository).
inline std::filesystem::path SharedDir() { return SourceDir().parent_path() / "shared"; }

// A program the build made (QuillonPlay), and a library or module (the scripted layers).
inline std::string Program(const std::string& name) { return (BinaryDir() / "bin" / name).string(); }
inline std::string Library(const std::string& file) { return (BinaryDir() / "lib" / file).string(); }

}  // namespace quillon::testpaths
