// SPDX-License-Identifier: MIT
#pragma once
// QuillonPlay's command line: the options, the help text (the man page follows it) and the
// helpers that turn what a user types into values.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillonplay {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitInterrupted = 130;

extern const char* const kHelp;
extern const char* const kUsage;

struct Options {
  std::optional<std::string> device;  // as typed: an index or a name
  std::optional<int32_t> seek;        // seconds
  std::string seekText;               // as typed, for messages
  bool recursive = false;
  bool quiet = false;
  std::optional<std::string> type;    // of standard input
  bool listDevices = false;
  bool version = false;
  std::optional<std::string> info;
  std::optional<std::string> writeCda;
  std::vector<std::string> virtualCds;
  std::optional<std::string> cdBackend;
  std::optional<int32_t> volume;      // 0..100
  std::vector<std::string> files;
};

// Fills `o` from the arguments. Answers false after printing why on stderr (a usage error);
// prints the help and exits 0 for -h/--help.
bool ParseArgs(int argc, char** argv, Options& o);

// "90", "1:30" or "1:02:03" as seconds; nothing for anything else.
std::optional<int32_t> ParseTime(const std::string& text);
// Seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string TimeText(int64_t seconds);

// Natural order of names: runs of digits compare by their value, the rest without case.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace quillonplay
