// SPDX-License-Identifier: MIT
// Chunk lookup over hand-made RIFF files, including hostile ones.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/riff/riff.hpp"

namespace quillon::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds RIFF images in memory, writes them to disk and checks what the mmio calls find in them.
// The byte helpers nest: chunks are assembled first, a form wraps them, and forms can be joined
// end to end. Since the library opens files by path, each image goes through a temporary file that
// must outlive the lookup. The table cases and the damage test share one lookup helper, which
// opens, descends into the form, then into the chunk. The remaining tests call single mmio
// functions directly.
void Put32(Bytes& b, uint32_t v) {
  // Lowest byte first, the RIFF byte order: 1000 (0x3E8) becomes E8 03 00 00.
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Takes exactly four characters and no terminator, so shorter ids must be written with their
// blanks, as in "fmt ".
void PutId(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }

// A chunk: id, stated size, contents (padded to even as writers do unless told not to).
Bytes Chunk(const char* id, const Bytes& body, int64_t stated = -1, bool pad = true) {
  Bytes b;
  PutId(b, id);
  // The parameter is 64 bits wide so that -1 can mean "use the real size" while 0xFFFFFFF0 still
  // counts as a stated size.
  Put32(b, stated < 0 ? static_cast<uint32_t>(body.size()) : static_cast<uint32_t>(stated));
  b.insert(b.end(), body.begin(), body.end());
  // The pad byte is left out of the size field: a body of 3 states 3 but takes up 4 bytes.
  if (pad && (body.size() & 1)) b.push_back(0);
  return b;
}

// The size covers the type as well as the chunks, so a form holding only a 16-byte chunk states 4
// + 8 + 16 = 28. A stated size changes the header alone; the contents are still written in full.
Bytes Form(const char* type, const std::vector<Bytes>& chunks, int64_t stated = -1) {
  Bytes body;
  PutId(body, type);
  for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
  return Chunk("RIFF", body, stated, false);
}

// Adds no header or padding, so the parts after the first lie outside the first one's stated size
// unless that size was enlarged.
Bytes Cat(std::vector<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class TempFile {
 public:
  explicit TempFile(const Bytes& bytes) {
    // The process id keeps parallel test runs apart, the counter keeps files within one run apart.
    path_ = std::filesystem::temp_directory_path() /
            ("qn-riff-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".bin");
    // The stream is a temporary, destroyed at the end of this statement, so the bytes are flushed
    // and the file closed before a test opens it.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  static_cast<std::streamsize>(bytes.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

// Equality compares all three fields, so a failed lookup must be exactly {false, 0, 0} to match an
// expectation.
struct Spot {
  bool found;
  uint32_t offset;
  uint32_t size;
  bool operator==(const Spot&) const = default;
};
// Lets a failed comparison print readable values instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Spot& s) {
  return os << (s.found ? "found at " : "not found, ") << s.offset << " size " << s.size;
}

// The lookup the WAV decoder makes: first RIFF form `form`, first chunk `id` in it.
Spot Find(const std::string& path, const char* form, const char* id) {
  MMIOINFO info{};
  MmioHandle f(mmioOpenA(path.c_str(), &info, MMIO_READ));
  // A failed open gives the same result as a missing chunk; callers can't tell the two apart.
  if (!f) return {false, 0, 0};
  MMCKINFO parent{};
  parent.fccType = mmioStringToFOURCCA(form, 0);
  // This descent fills in the parent, which then bounds the search for the child below.
  if (mmioDescend(f.get(), &parent, nullptr, MMIO_FINDRIFF) != 0) return {false, 0, 0};
  MMCKINFO child{};
  child.ckid = mmioStringToFOURCCA(id, 0);
  if (mmioDescend(f.get(), &child, &parent, MMIO_FINDCHUNK) != 0) return {false, 0, 0};
  // Seeking by 0 only reports the position. A successful descent must leave the file at the start
  // of the chunk's contents, the same place the chunk info names.
  const int32_t pos = mmioSeek(f.get(), 0, MMIO_SEEK_CUR);
  EXPECT_EQ(static_cast<uint32_t>(pos), child.dwDataOffset);
  return {true, static_cast<uint32_t>(pos), child.cksize};
}

// Lookups depend only on the length here, so the contents are filler.
const Bytes kFmt(16, 0x11);

// The name also becomes the generated test's name, so it must be unique and use only letters,
// digits and underscores.
struct LookupCase {
  const char* name;
  Bytes file;
  const char* form;
  const char* id;
  Spot expect;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsTheFirstChunkOfTheFirstMatchingForm) {
  const LookupCase& c = GetParam();
  TempFile f(c.file);
  EXPECT_EQ(Find(f.path(), c.form, c.id), c.expect);
}

// Offsets count from the file start: 12 bytes of form header, then 8 per chunk header. In the
// minimal file "fmt " contents start at 20 and end at 36, so "data" contents start at 44. A 3-byte
// "junk" is padded to end at 24, giving 32. The first form of the joined pair takes 24 bytes, so
// the second's data starts at 24 + 12 + 8 = 44. A form stating 28 ends at 36, just where the
// "data" header begins.
INSTANTIATE_TEST_SUITE_P(
    Files, Lookup,
    ::testing::Values(
        LookupCase{"fmt_of_minimal", Form("WAVE", {Chunk("fmt ", kFmt), Chunk("data", Bytes(4))}), "WAVE", "fmt ",
                   {true, 20, 16}},
        LookupCase{"data_of_minimal", Form("WAVE", {Chunk("fmt ", kFmt), Chunk("data", Bytes(4))}), "WAVE", "data",
                   {true, 44, 4}},
        LookupCase{"first_of_two", Form("WAVE", {Chunk("data", Bytes(2)), Chunk("data", Bytes(6))}), "WAVE", "data",
                   {true, 20, 2}},
        LookupCase{"odd_chunk_is_padded", Form("WAVE", {Chunk("junk", Bytes(3)), Chunk("data", Bytes(4))}), "WAVE",
                   "data", {true, 32, 4}},
        LookupCase{"other_form_refused", Form("AVI ", {Chunk("data", Bytes(4))}), "WAVE", "data", {false, 0, 0}},
        LookupCase{"second_form_matches",
                   Cat({Form("AVI ", {Chunk("data", Bytes(4))}), Form("WAVE", {Chunk("data", Bytes(2))})}), "WAVE",
                   "data", {true, 44, 2}},
        LookupCase{"not_riff", Cat({Chunk("RIFX", Bytes(4)), Chunk("data", Bytes(4))}), "WAVE", "data",
                   {false, 0, 0}},
        LookupCase{"size_past_file_end_hides_later_chunks",
                   Form("WAVE", {Chunk("junk", Bytes(4), 1000), Chunk("data", Bytes(4))}), "WAVE", "data",
                   {false, 0, 0}},
        LookupCase{"found_chunk_keeps_its_stated_size", Form("WAVE", {Chunk("data", Bytes(4), 0xFFFFFFF0)}), "WAVE",
                   "data", {true, 20, 0xFFFFFFF0}},
        LookupCase{"chunk_after_form_end_is_outside",
                   Cat({Form("WAVE", {Chunk("fmt ", kFmt)}), Chunk("data", Bytes(4))}), "WAVE", "data",
                   {false, 0, 0}},
        LookupCase{"form_size_short_of_contents", Form("WAVE", {Chunk("fmt ", kFmt), Chunk("data", Bytes(4))}, 28),
                   "WAVE", "data", {false, 0, 0}},
        LookupCase{"truncated_chunk_header", Cat({Form("WAVE", {Chunk("fmt ", kFmt)}, 40), Bytes{'d', 'a', 't'}}),
                   "WAVE", "data", {false, 0, 0}},
        LookupCase{"form_without_type", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A'}, "WAVE", "data",
                   {false, 0, 0}},
        LookupCase{"empty_file", Bytes{}, "WAVE", "data", {false, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Riff, StringToFourccPadsWithBlanksAndTruncates) {
  EXPECT_EQ(mmioStringToFOURCCA("WAVE", 0), mmioFOURCC('W', 'A', 'V', 'E'));
  EXPECT_EQ(mmioStringToFOURCCA("fmt", 0), mmioFOURCC('f', 'm', 't', ' '));
  EXPECT_EQ(mmioStringToFOURCCA("datax", 0), mmioFOURCC('d', 'a', 't', 'a'));
  EXPECT_EQ(mmioStringToFOURCCA("wave", MMIO_TOUPPER), mmioFOURCC('W', 'A', 'V', 'E'));
  EXPECT_EQ(mmioStringToFOURCCA("", 0), mmioFOURCC(' ', ' ', ' ', ' '));
}

TEST(Riff, OpenRefusesWhatCannotBeReadAsAFile) {
  MMIOINFO info{};
  EXPECT_EQ(mmioOpenA("/nonexistent/qn.wav", &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
  // Cleared so that the error from the previous open can't satisfy the next check.
  info = {};
  EXPECT_EQ(mmioOpenA(std::filesystem::temp_directory_path().c_str(), &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTOPEN);
  TempFile f(Bytes(8));
  EXPECT_EQ(mmioOpenA(f.path().c_str(), nullptr, 1 /* write */), nullptr);
  EXPECT_EQ(mmioClose(nullptr, 0), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(mmioDescend(nullptr, nullptr, nullptr, MMIO_FINDRIFF), MMSYSERR_INVALHANDLE);
}

TEST(Riff, SeekMovesWithinThirtyTwoBits) {
  TempFile f(Bytes(100));
  MmioHandle h(mmioOpenA(f.path().c_str(), nullptr, MMIO_READ));
  ASSERT_TRUE(h);
  EXPECT_EQ(mmioSeek(h.get(), 10, MMIO_SEEK_SET), 10);
  EXPECT_EQ(mmioSeek(h.get(), 5, MMIO_SEEK_CUR), 15);
  EXPECT_EQ(mmioSeek(h.get(), -4, MMIO_SEEK_END), 96);
  // From 96 this would land at -104, before the start of the file.
  EXPECT_EQ(mmioSeek(h.get(), -200, MMIO_SEEK_CUR), -1);
  EXPECT_EQ(mmioSeek(h.get(), 0, MMIO_SEEK_CUR), 96);  // a refused move changes nothing
  EXPECT_EQ(mmioSeek(h.get(), 0, 7), -1);
}

// Every cut of a valid file and random damage of its bytes: the lookup ends, and what it finds
// lies inside the file.
TEST(Riff, DamagedFilesNeverReadOutOfBoundsOrHang) {
  // The headers and padding place "fmt " contents at 38 and "data" contents at 62, for 92 bytes in
  // all.
  const Bytes good = Form("WAVE", {Chunk("LIST", Bytes(9)), Chunk("fmt ", kFmt), Chunk("data", Bytes(30))});
  std::vector<Bytes> files;
  // Lengths run from 0 to 91, so the empty file is included and the whole one is not.
  for (size_t n = 0; n < good.size(); ++n) files.emplace_back(good.begin(), good.begin() + static_cast<long>(n));
  // The fixed seed makes the same damaged files on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 300; ++i) {
    Bytes b = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    for (int k = 0; k < flips; ++k) b[rng() % b.size()] = static_cast<uint8_t>(rng());
    files.push_back(std::move(b));
  }
  for (const Bytes& b : files) {
    TempFile f(b);
    for (const char* id : {"fmt ", "data"}) {
      const Spot s = Find(f.path(), "WAVE", id);
      if (s.found) {
        // Only the offset is bounded, since the size is reported as stated and may run past the
        // end. Equality is allowed for a header that ends exactly at the end of the file.
        EXPECT_LE(s.offset, b.size());
      }
    }
  }
  // A cut inside the data chunk still finds it (its contents start at 62), a cut inside its
  // header does not.
  TempFile inside(Bytes(good.begin(), good.begin() + 64));
  // Two content bytes remain, yet the stated size of 30 is expected.
  EXPECT_EQ(Find(inside.path(), "WAVE", "data"), (Spot{true, 62, 30}));
  TempFile header(Bytes(good.begin(), good.begin() + 60));
  EXPECT_EQ(Find(header.path(), "WAVE", "data"), (Spot{false, 0, 0}));
}

}  // namespace
}  // namespace quillon::platform
