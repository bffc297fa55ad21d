// SPDX-License-Identifier: MIT
// QuillonPlay under valgrind's memcheck, one short file of each format played through ALSA's
// file plugin: no memory error and no definite leak, in our code or in the decoding libraries
// as we drive them.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "ReliabilitySupport.hpp"
#include "tests/support/AlsaCapture.hpp"
#include "tests/support/TestPaths.hpp"

namespace quillon::reliability {
namespace {

// The command's exit status and what it wrote to stdout and stderr.
int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) output.append(buf, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Memcheck : public ::testing::TestWithParam<Format> {};

TEST_P(Memcheck, PlaysOneFileWithoutErrorsOrDefiniteLeaks) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build does not run under valgrind";
#endif
  std::string out;
  if (RunCommand("valgrind --version", out) != 0) GTEST_SKIP() << "valgrind is not installed";
  const Format& f = GetParam();
  ScratchDir dir;
  const std::string file = dir.File(std::string("a.") + f.ext);
  if (const std::string why = MakeFile(f, 0.2, file); !why.empty()) GTEST_SKIP() << why;

  testsupport::AlsaCapture capture;  // QuillonPlay inherits its ALSA configuration
  const std::string play = quillon::testpaths::Program("QuillonPlay");
  RunCommand("'" + play + "' --info '" + file + "'", out);
  if (out.find("Format not supported") != std::string::npos)
    GTEST_SKIP() << "no decoder for ." << f.ext << " in the player yet";

  const std::string log = dir.File("memcheck.log");
  const int rc = RunCommand(
      "valgrind -q --error-exitcode=99 --leak-check=full "
      "--errors-for-leak-kinds=definite --show-leak-kinds=definite "
      "--log-file='" +
          log + "' '" + play + "' '" + file + "'",
      out);
  EXPECT_EQ(rc, 0) << out << Slurp(log);
  EXPECT_FALSE(capture.Bytes().empty()) << "nothing reached ALSA: " << out;
}

INSTANTIATE_TEST_SUITE_P(Formats, Memcheck, ::testing::ValuesIn(Formats()), FormatName);

}  // namespace
}  // namespace quillon::reliability
