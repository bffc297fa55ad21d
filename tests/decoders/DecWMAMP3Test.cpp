// SPDX-License-Identifier: MIT
#include "decoders/DecWMAMP3.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <filesystem>
#include <map>

#include <quillon/platform/Error.hpp>
#include "tests/platform/media/MediaFixtures.hpp"

using namespace quillon;
using namespace quillon::platform;
namespace mf = media_fixtures;

namespace {

using TagList = std::vector<std::pair<std::string, std::string>>;

// Copies the tags into a vector of pairs rather than a map, because order and repeated names
// matter to the tests: two "artist" tags in a row must both survive here.
TagList TagsOf(DecWMAMP3& d) {
  TagList out;
  for (const auto& t : d.Tags()) out.emplace_back(t.TagName(), t.TagValue());
  return out;
}

// Everything Read delivers, in 8000-byte requests (each spans several samples); `last` gets
// the result that ended the loop.
std::vector<uint8_t> ReadAll(DecWMAMP3& d, int32_t& last) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(8000);
  for (;;) {
    // Starts at -1 so that a Read that fails to store a count is caught by the check below.
    int32_t got = -1;
    last = d.Read(buf.data(), 8000, got);
    EXPECT_GE(got, 0);
    EXPECT_LE(got, 8000);
    // The bytes are added before the result is looked at, since the call that reports the end may
    // still deliver some. With 5 bytes left and a request for 8000, Read gives got = 5 and a
    // nonzero result, and those 5 bytes belong to the output.
    out.insert(out.end(), buf.begin(), buf.begin() + got);
    if (last != 0) return out;
    // A result of 0 promises a full buffer; a short count has to come with a nonzero result.
    EXPECT_EQ(got, 8000);
  }
}

// One parameter set. `file` is a fixture function that yields the path of the media file, and it
// is called inside the test, not while the table is built.
struct DecodeCase {
  const char* name;
  std::string (*file)();
  int rate;
  int channels;
};

class DecWMAMP3Decodes : public ::testing::TestWithParam<DecodeCase> {};

// Opens a file, checks the announced PCM format, reads to the end and compares with the reference
// decode, then closes and checks that the state was reset. The order matters: the length check
// needs the decoded samples, and the checks at the end need a reader that has already run out.
TEST_P(DecWMAMP3Decodes, LikeFfmpegSampleForSample) {
  const DecodeCase& c = GetParam();
  const std::string path = c.file();
  DecWMAMP3 d;
  ASSERT_EQ(d.OpenSource(path), 0);
  const WAVEFORMATEX* w = d.WFXPointer();
  // The unary plus passes a promoted copy of the field. EXPECT_EQ takes its arguments by
  // reference, and this avoids binding one directly to a member of the structure.
  EXPECT_EQ(+w->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(d.SampleRate(), c.rate);
  EXPECT_EQ(d.channels(), c.channels);
  EXPECT_EQ(d.bitspersample(), 16);
  EXPECT_EQ(+w->nBlockAlign, 2 * c.channels);
  // Two bytes per sample, times channels, times rate: 176400 for 44100 Hz stereo, 44100 for 22050
  // Hz mono.
  EXPECT_EQ(+w->nAvgBytesPerSec, static_cast<uint32_t>(2 * c.channels * c.rate));
  EXPECT_GT(d.Bitrate(), 16000);

  int32_t zero = -1;
  // An empty request succeeds even with a null buffer and must set the count to 0. It comes before
  // the full read, so any sound it swallowed would be missing from `ours`.
  EXPECT_EQ(d.Read(nullptr, 0, zero), 0);
  EXPECT_EQ(zero, 0);

  int32_t last = 0;
  const auto ours = mf::AsS16(ReadAll(d, last));
  // 5 is the result with which Read reports the end of the stream.
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(d.EndOfStream());
  EXPECT_LE(mf::MaxDifference(ours, mf::AsS16(mf::Reference(path, c.channels, c.rate))), 1);

  // The length matches what was decoded.
  const double decodedMs = 1000.0 * static_cast<double>(ours.size()) / c.channels / c.rate;
  // `ours` holds one value per channel, hence the division by both channels and rate: 88200 stereo
  // values at 44100 Hz are 1000 ms.
  EXPECT_NEAR(d.Duration(), decodedMs, 50.0);

  int32_t got = -1;
  uint8_t buf[16];
  // Reading on after the end is allowed and repeats the same answer with no bytes.
  EXPECT_EQ(d.Read(buf, sizeof buf, got), 5);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(d.CloseSource(), 0);
  // Closing clears the end flag and the tag list, so nothing of this file is left for the next
  // one.
  EXPECT_FALSE(d.EndOfStream());
  EXPECT_EQ(d.Tags().TagCount(), 0);
}

// The name given by the lambda becomes part of the test's name. GoogleTest wants these unique and
// made of letters, digits and underscores, so a new case name must not contain spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(Files, DecWMAMP3Decodes,
                         ::testing::Values(DecodeCase{"CbrMp3", mf::CbrMp3, 44100, 2},
                                           DecodeCase{"VbrMp3", mf::VbrMp3, 44100, 2},
                                           DecodeCase{"VbrMp3WithoutXing", mf::NoXingMp3, 44100, 2},
                                           DecodeCase{"Wma", mf::Wma, 44100, 2},
                                           DecodeCase{"WmvSound", mf::Wmv, 22050, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the player makes of the tags: the last tag of each name wins.
std::map<std::string, std::string> PlayerView(const TagList& tags) {
  std::map<std::string, std::string> view;
  // Assignment through operator[] overwrites an earlier value, while insert would keep it. "Ff
  // Album Artist" followed by "Ff Performer" therefore leaves the performer.
  for (const auto& [name, value] : tags) view[name] = value;
  return view;
}

TEST(DecWMAMP3, TagsOfEveryWriterReachEveryField) {
  using Fields = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string (*file)();
    Fields fields;
    std::string albumArtist;  // when the file names one besides the performer
  };
  // Builds the map for a file that has all seven fields. Cases with fewer fields spell out their
  // own map, because the comparison is exact: a tag with empty text is not the same as no tag.
  auto all = [](const char* title, const char* artist, const char* album, const char* year, const char* track,
                const char* genre, const char* comment) {
    return Fields{{"title", title}, {"artist", artist},     {"album", album},    {"year", year},
                  {"tracknumber", track}, {"genre", genre}, {"comment", comment}};
  };
  // Expected texts are UTF-8 bytes. The literal ending in "\x9F" "e" is split because a hex escape
  // takes in all hex digits that follow, and the e would become part of it.
  const Case cases[] = {
      {"lame ID3v1 only", mf::CbrMp3, all("Cbr Title", "Cbr Artist", "Cbr Album", "2021", "7", "Rock", "Cbr comment"), ""},
      {"lame ID3v2.3 and ID3v1", mf::LameTaggedMp3,
       all("Lame Title", "Lame Artist", "Lame Album", "2011", "4", "Rock", "Lame comment"), ""},
      {"lame ID3v2 UTF-16", mf::LameUtf16Mp3,
       all("T\xC3\xAFtel", "\xC3\x84rtist", "Alb\xE2\x98\x83", "1987", "2/9", "Jazz", "K\xC3\xB6mment"), ""},
      {"lame ID3v2 UTF-16 without comment", mf::VbrMp3,
       {{"title", "Titel \xE2\x98\x83"}, {"artist", "\xC3\x84rtist"}, {"album", "Gr\xC3\xBC\xC3\x9F" "e"},
        {"year", "1999"}, {"tracknumber", "12/14"}, {"genre", "Jazz"}},
       ""},
      {"ffmpeg ID3v2.3", mf::FfmpegTaggedMp3v23,
       all("Ff Title", "Ff Performer", "Ff Album", "2005", "6/10", "Blues", "Ff comment"), "Ff Album Artist"},
      {"ffmpeg ID3v2.4", mf::FfmpegTaggedMp3v24,
       all("Ff Title", "Ff Performer", "Ff Album", "2005", "6/10", "Blues", "Ff comment"), "Ff Album Artist"},
      {"ID3v2.2", mf::HandId3v22Mp3, all("Old Title", "Old Artist", "Old Album", "1979", "3", "Disco", "Old comment"),
       "Old Band"},
      {"UTF-16 with either mark, description without", mf::HandUtf16Mp3,
       {{"title", "Big \xC3\xA9ndian"}, {"artist", "Little \xC3\xA9ndian"}, {"comment", "After an empty description"}},
       ""},
      {"UTF-16BE without mark, UTF-8", mf::HandUtf16BeMp3,
       {{"title", "Sans marque \xE2\x98\x83"}, {"artist", "\xC3\x9Ctf Eight"}, {"year", "2019-07-02"},
        {"comment", "Be comment"}},
       ""},
      {"UTF-16 without its mark", mf::HandUnmarkedUtf16Mp3,
       {{"title", "Unmarked l\xC3\xABttle"}, {"artist", "Unmarked b\xC3\xAFg"}, {"album", "Marked"},
        {"comment", "Unmarked comment"}},
       ""},
      {"ID3v2.2 UTF-16 without its mark", mf::HandUnmarkedUtf16v22Mp3,
       {{"title", "Old unmarked"}, {"year", "1977"}}, ""},
      {"APE tag", mf::ApeTaggedMp3, all("Ape Title", "Ape Artist", "Ape Album", "2001", "11", "Ambient", "Ape comment"),
       "Ape Band"},
      {"APE tag before ID3v1", mf::ApeAndId3v1Mp3,
       all("Ape Over V1", "Ape Artist", "V1 Album", "1990", "5", "Rock", "V1 comment"), ""},
      {"ASF", mf::Wma, all("W\xC3\xAFn Title", "Au", "Alb", "2003", "3", "Jazz", "Desc"), "AlbArt"},
      {"ASF with both artists", mf::TaggedWma, all("Wm Title", "Wm Performer", "Wm Album", "1996", "8", "Pop", "Wm comment"),
       "Wm Band"},
  };
  // One decoder serves all the cases, so tags left over from the previous file would show up as
  // extra entries in the next comparison.
  DecWMAMP3 d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.file();
    ASSERT_EQ(d.OpenSource(path), 0) << path;
    const TagList tags = TagsOf(d);
    EXPECT_EQ(PlayerView(tags), c.fields);
    // Both artists are tags, the album's first, so that the performer is the one that stays.
    std::vector<std::string> artists;
    // Collected from the list, not from the player's view, since the map has already dropped all
    // but the last artist.
    for (const auto& [name, value] : tags)
      if (name == "artist") artists.push_back(value);
    std::vector<std::string> expected;
    if (!c.albumArtist.empty()) expected.push_back(c.albumArtist);
    // The count check keeps at() from throwing for files without an artist, such as the one with
    // just a title and a year; there the expected list stays empty.
    if (c.fields.count("artist")) expected.push_back(c.fields.at("artist"));
    EXPECT_EQ(artists, expected);
    d.CloseSource();
  }
}

// Duration against the audio actually delivered, and Bitrate as the file states it (0: the
// file states none; then it is the average over the file).
TEST(DecWMAMP3, DurationIsWhatPlaysAndBitrateWhatTheStreamStates) {
  struct Case {
    const char* name;
    std::string (*file)();
    int32_t bitrate;
  };
  const Case cases[] = {
      {"wmav2", mf::Wma, 128000},
      {"wmav1", mf::Wmav1, 128000},
      {"wmav2 mono 22050 Hz", mf::MonoWma, 32000},
      {"wmv with video", mf::Wmv48k, 48000},
      {"lame CBR gapless", mf::CbrMp3, 128000},
      {"lame CBR gapless, ID3v2 and ID3v1", mf::LameTaggedMp3, 128000},
      {"lame CBR without info frame", mf::CbrNoInfoMp3, 128000},
      {"lame CBR --nogap", mf::NoGapMp3, 128000},
      {"lame VBR gapless", mf::VbrMp3, 0},
      {"lame VBR without info frame", mf::NoXingMp3, 0},
      {"lame VBR MPEG-2 mono", mf::Mpeg2Mp3, 0},
      {"libavcodec CBR", mf::LavcMp3, 128000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.file();
    DecWMAMP3 d;
    ASSERT_EQ(d.OpenSource(path), 0);
    // Duration and bitrate are taken before anything is read, so they have to be right from
    // opening alone and cannot lean on what decoding found out.
    const int32_t duration = d.Duration();
    const int32_t bitrate = d.Bitrate();
    int32_t last = 0;
    const auto bytes = ReadAll(d, last);
    // Bytes divided by 2 per sample, by channels and by rate: 176400 bytes of 44100 Hz stereo are
    // 1000 ms.
    const double deliveredMs = 1000.0 * static_cast<double>(bytes.size()) / (2.0 * d.channels()) / d.SampleRate();
    // The margin is well below one MP3 frame (1152 samples at 44100 Hz last about 26 ms), so
    // counting a single frame that is not played makes this fail.
    EXPECT_NEAR(duration, deliveredMs, 5.0);
    if (c.bitrate != 0) {
      EXPECT_EQ(bitrate, c.bitrate);
    } else {
      // Bytes to bits over seconds: 100000 bytes lasting 5000 ms give 160000 bit/s. The file size
      // includes tags and headers as well as sound, and the range below leaves more room under the
      // average than over it.
      const double average = static_cast<double>(std::filesystem::file_size(path)) * 8 / (deliveredMs / 1000.0);
      EXPECT_GT(bitrate, 0.9 * average);
      EXPECT_LT(bitrate, 1.05 * average);
    }
  }
}

// Where a seek lands: the time of the first sample there, and its sound found in ffmpeg's
// decode of the whole file no further than one decoded frame from the target.
struct SeekCase {
  std::string (*file)();
  // A percentage of the duration in mode 0, whole seconds in mode 1.
  int32_t value;
  int32_t mode;
  // Negative when the target depends on the file's duration; the test then works it out from the
  // percentage.
  double targetSeconds;
  int frame;  // samples per decoded frame
};

TEST(DecWMAMP3, SeekLandsWithinOneFrameOfTheTarget) {
  const SeekCase cases[] = {
      {mf::VbrMp3, 50, 0, -1, 1152}, {mf::VbrMp3, 2, 1, 2.0, 1152}, {mf::CbrMp3, 3, 1, 3.0, 1152},
      {mf::NoXingMp3, 75, 0, -1, 1152}, {mf::Wma, 1, 1, 1.0, 2048}, {mf::Wma, 0, 0, 0.0, 2048},
  };
  DecWMAMP3 d;
  for (const auto& c : cases) {
    const std::string path = c.file();
    SCOPED_TRACE(path + " value " + std::to_string(c.value) + " mode " + std::to_string(c.mode));
    ASSERT_EQ(d.OpenSource(path), 0);
    const auto reference = mf::AsS16(mf::Reference(path, 2, 44100));
    // For a file of 6000 ms, value 50 in mode 0 gives 6000 / 1000 * 50 / 100 = 3.0 seconds.
    const double target = c.targetSeconds >= 0 ? c.targetSeconds : d.Duration() / 1000.0 * c.value / 100.0;
    int32_t mode = c.mode;
    ASSERT_EQ(d.SeekTo(c.value, mode), 0);
    // SeekTo is given a variable for the mode and must leave its value alone.
    EXPECT_EQ(mode, c.mode);
    // About 26 ms for 1152 samples and 46 ms for 2048.
    const double frameMs = 1000.0 * c.frame / 44100;
    EXPECT_NEAR(d.position(), target * 1000.0, frameMs);

    // 2048 stereo moments of 4 bytes each, enough sound to recognise the place by.
    std::vector<uint8_t> bytes(4 * 2048);
    int32_t got = 0;
    ASSERT_EQ(d.Read(bytes.data(), static_cast<int32_t>(bytes.size()), got), 0);
    const auto ours = mf::AsS16(bytes);
    // The target counted in samples per channel: 2.0 seconds is 88200.
    const long centre = std::lround(target * 44100);
    long best = -1;
    // Larger than any difference between two 16-bit samples (at most 65535), so the first offset
    // tried is accepted. If no offset fits into the reference, this value stays and the final
    // check fails.
    int bestDiff = 1 << 20;
    // Tries each offset up to one frame either side of the target. For a target at the very start
    // the window is cut at 0, as there is nothing before it.
    for (long at = std::max(0L, centre - c.frame); at <= centre + c.frame; ++at) {
      // The reference is interleaved stereo, so offset `at` begins at index at * 2. Once the
      // compared stretch would run past the end, later offsets would too.
      if (static_cast<size_t>(at) * 2 + ours.size() > reference.size()) break;
      int diff = 0;
      // Gives up on an offset as soon as it is no better than the best so far. Without this, each
      // of up to 2305 offsets would cost 4096 comparisons.
      for (size_t i = 0; i < ours.size() && diff < bestDiff; ++i)
        diff = std::max(diff, std::abs(ours[i] - reference[static_cast<size_t>(at) * 2 + i]));
      if (diff < bestDiff) bestDiff = diff, best = at;
    }
    EXPECT_LE(bestDiff, 1) << "best offset " << best << " for target " << centre;
    d.CloseSource();
  }
}

TEST(DecWMAMP3, SeekOutsideTheRangeMovesNothing) {
  DecWMAMP3 d;
  ASSERT_EQ(d.OpenSource(mf::Wma()), 0);
  std::vector<uint8_t> first(4096);
  int32_t got = 0;
  // Moves off the start first; otherwise a refused seek that wrongly rewound could not be told
  // from one that did nothing.
  ASSERT_EQ(d.Read(first.data(), 4096, got), 0);
  // The division drops the fraction, so seconds + 1 lies past the end for any length: 5999 ms
  // gives 5, and 6 seconds is beyond it.
  const int32_t seconds = d.Duration() / 1000;
  const std::pair<int32_t, int32_t> refused[] = {{100, 0}, {-1, 0}, {-1, 1}, {seconds + 1, 1}};
  // The pair is copied for each round, which gives SeekTo a mode it may modify although the table
  // is const. 4 is the result for a refused seek.
  for (auto [value, mode] : refused) EXPECT_EQ(d.SeekTo(value, mode), 4) << value << " mode " << mode;
  std::vector<uint8_t> next(4096);
  ASSERT_EQ(d.Read(next.data(), 4096, got), 0);
  EXPECT_NE(next, first);  // reading went on where it was

  // Any other mode goes back to the start; so does a seek after the end was reached.
  int32_t mode = 2;
  // The value 7 has no effect in this mode: position 0 and the same first bytes follow.
  ASSERT_EQ(d.SeekTo(7, mode), 0);
  EXPECT_EQ(d.position(), 0);
  ASSERT_EQ(d.Read(next.data(), 4096, got), 0);
  EXPECT_EQ(next, first);
  int32_t last = 0;
  ReadAll(d, last);
  ASSERT_TRUE(d.EndOfStream());
  mode = 1;
  ASSERT_EQ(d.SeekTo(0, mode), 0);
  // The seek itself clears the end flag, before any further Read.
  EXPECT_FALSE(d.EndOfStream());
  ASSERT_EQ(d.Read(next.data(), 4096, got), 0);
  EXPECT_EQ(next, first);
}

TEST(DecWMAMP3, TruncatedFileReadsWhatItHoldsAndEnds) {
  const std::string path = mf::TruncatedMp3();
  DecWMAMP3 d;
  ASSERT_EQ(d.OpenSource(path), 0);
  int32_t last = 0;
  const auto ours = mf::AsS16(ReadAll(d, last));
  EXPECT_EQ(last, 5);
  EXPECT_TRUE(d.EndOfStream());
  // 44100 * 2 values are one second of stereo. This keeps a decoder that stops almost at once from
  // passing, since its few samples could still match the reference.
  EXPECT_GT(ours.size(), 44100u * 2);  // about three of the six seconds
  EXPECT_LE(mf::MaxDifference(ours, mf::AsS16(mf::Reference(path, 2, 44100))), 1);
}

TEST(DecWMAMP3, RefusesWhatItCannotOpen) {
  DecWMAMP3 d;
  EXPECT_EQ(d.OpenSource(mf::NotMedia()), 1);
  // The same decoder is used throughout, so each failed open must leave it closed and ready for
  // another try.
  EXPECT_EQ(d.OpenSource(mf::Dir() + "/no such file.mp3"), 1);
  // Closed: nothing to close, read or seek.
  EXPECT_EQ(d.CloseSource(), 1);
  int32_t got = -1;
  uint8_t buf[8];
  // With nothing open, Read answers as it does at the end of a stream: 5 and a count of 0.
  EXPECT_EQ(d.Read(buf, 8, got), 5);
  EXPECT_EQ(got, 0);
  int32_t mode = 0;
  EXPECT_EQ(d.SeekTo(10, mode), 4);
  // The reader is still good for the next file.
  EXPECT_EQ(d.OpenSource(mf::CbrMp3()), 0);
  EXPECT_EQ(d.Extensions(), (std::vector<std::string>{"wma", "mp3", "wmv"}));
  EXPECT_TRUE(d.Seekable());
  EXPECT_TRUE(d.Force16Bit());
}

// A reader that answers from a script: its outputs' PCM widths, its attributes, its samples.
class ScriptedReader final : public IWMSyncReader {
 public:
  struct Sample {
    uint32_t output;
    // In units of 100 ns: 10000 is 1 ms, so a sample at 30000 makes the decoder's position 3.
    uint64_t time;
    std::vector<uint8_t> bytes;
  };
  std::vector<std::vector<uint16_t>> outputs{{16}};  // PCM widths offered, per output
  std::vector<IWMHeaderInfo3::Attribute> attributes;
  std::deque<Sample> samples;
  // Counter owned by the test, because the reader itself is handed over to the decoder. It must
  // outlive the reader; null means that closes are not counted.
  int* closes = nullptr;

  HRESULT Open(const std::string&) override { return S_OK; }
  HRESULT Close() override {
    if (closes) ++*closes;
    return S_OK;
  }
  HRESULT GetOutputCount(uint32_t& n) override {
    n = static_cast<uint32_t>(outputs.size());
    return S_OK;
  }
  HRESULT GetOutputFormatCount(uint32_t o, uint32_t& n) override {
    // at() throws for an output that was not scripted, so a wrong index from the decoder ends the
    // test instead of reading stray memory.
    n = static_cast<uint32_t>(outputs.at(o).size());
    return S_OK;
  }
  HRESULT GetOutputFormat(uint32_t o, uint32_t f, std::unique_ptr<IWMOutputMediaProps>& props) override {
    // Mono at 8000 Hz with the scripted width. The two zeros before the width are the byte rate
    // and block size, filled in next: 16 bits give 2 bytes per block and 16000 per second, 24 bits
    // give 3 and 24000.
    WAVEFORMATEX w{WAVE_FORMAT_PCM, 1, 8000, 0, 0, outputs.at(o).at(f), 0};
    w.nBlockAlign = static_cast<uint16_t>(w.wBitsPerSample / 8);
    w.nAvgBytesPerSec = 8000u * w.nBlockAlign;
    std::vector<uint8_t> block(sizeof w);
    std::memcpy(block.data(), &w, sizeof w);
    WM_MEDIA_TYPE mt{};
    mt.majortype = WMMEDIATYPE_Audio;
    mt.subtype = WMMEDIASUBTYPE_PCM;
    props = std::make_unique<IWMOutputMediaProps>(mt, std::move(block));
    return S_OK;
  }
  HRESULT SetOutputProps(uint32_t, const IWMOutputMediaProps&) override { return S_OK; }
  HRESULT SetRangeByFrame(uint16_t, uint64_t, int64_t) override { return S_OK; }
  // Seeks are accepted but do not touch the queue, so samples still come in the scripted order.
  HRESULT SetRange(uint64_t, int64_t) override { return S_OK; }
  HRESULT GetNextSample(uint16_t, std::unique_ptr<INSSBuffer>& sample, uint64_t& time, uint64_t& duration,
                        uint32_t& flags, uint32_t& output, uint16_t*) override {
    if (samples.empty()) return NS_E_NO_MORE_SAMPLES;
    // Bytes, time and output are all taken from the front entry before pop_front destroys it.
    sample = std::make_unique<INSSBuffer>(samples.front().bytes);
    time = samples.front().time;
    output = samples.front().output;
    duration = flags = 0;
    samples.pop_front();
    return S_OK;
  }
  // Answers with the attribute header whichever interface is asked for.
  HRESULT QueryInterface(const GUID&, std::unique_ptr<IWMHeaderInfo3>& header) override {
    header = std::make_unique<IWMHeaderInfo3>(attributes);
    return S_OK;
  }
};

// Wraps the reader in a factory. A lambda holding a unique_ptr could not be copied, so the pointer
// sits in a shared holder. The first call moves the reader out and a second would hand over null,
// so use each factory for one open reader.
DecWMAMP3::ReaderFactory Give(std::unique_ptr<ScriptedReader> r) {
  auto shared = std::make_shared<std::unique_ptr<ScriptedReader>>(std::move(r));
  return [shared](std::unique_ptr<IWMSyncReader>& out) {
    out = std::move(*shared);
    return S_OK;
  };
}

TEST(DecWMAMP3, WithoutAReaderEveryCallFails) {
  // The file itself is a good one, so the failures below come from the missing reader alone. Open
  // and close give 3 here, unlike the 1 for a file that cannot be opened or a source that is not
  // open.
  DecWMAMP3 d([](std::unique_ptr<IWMSyncReader>&) { return E_FAIL; });
  EXPECT_EQ(d.OpenSource(mf::CbrMp3()), 3);
  EXPECT_EQ(d.CloseSource(), 3);
  int32_t got = -1, mode = 0;
  uint8_t buf[4];
  EXPECT_EQ(d.Read(buf, 4, got), 5);
  EXPECT_EQ(d.SeekTo(0, mode), 4);
}

TEST(DecWMAMP3, FirstSixteenBitOfferWinsAndOthersAreRefused) {
  int closes = 0;
  auto eightOnly = std::make_unique<ScriptedReader>();
  // Neither output offers 16 bits: the second has widths on both sides of it, and 24 must not be
  // taken as a substitute.
  eightOnly->outputs = {{8}, {8, 24}};
  eightOnly->closes = &closes;
  DecWMAMP3 refused(Give(std::move(eightOnly)));
  EXPECT_EQ(refused.OpenSource("x.wma"), 12);
  // Checked before CloseSource is called, so the one close counted is the refusal's own. The 1
  // from CloseSource then shows that the source no longer counts as open.
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(refused.CloseSource(), 1);

  // Output 1 offers 16 bits after 8; the samples of output 0 are passed over.
  auto second = std::make_unique<ScriptedReader>();
  second->outputs = {{8}, {8, 16}};
  second->samples = {{0, 0, {9, 9, 9}}, {1, 10000, {1, 2, 3}}, {0, 20000, {9}}, {1, 30000, {4, 5}}};
  DecWMAMP3 d(Give(std::move(second)));
  ASSERT_EQ(d.OpenSource("x.wma"), 0);
  EXPECT_EQ(d.bitspersample(), 16);
  // Output 1 holds 1, 2, 3 and then 4, 5. The first request for 4 bytes takes the whole first
  // sample and one byte of the next, and the remaining 5 must be kept. The second request delivers
  // that byte, finds the queue empty and so returns 5 with a count of 1.
  std::vector<uint8_t> buf(4);
  int32_t got = 0;
  ASSERT_EQ(d.Read(buf.data(), 4, got), 0);
  EXPECT_EQ(buf, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(d.position(), 3);  // start of the last sample fetched, not of the bytes delivered
  EXPECT_EQ(d.Read(buf.data(), 4, got), 5);
  EXPECT_EQ(got, 1);
  EXPECT_EQ(buf[0], 5);
  EXPECT_TRUE(d.EndOfStream());
}

TEST(DecWMAMP3, AttributeValuesBecomeTextByType) {
  using A = IWMHeaderInfo3::Attribute;
  const GUID g{0x0A1B2C3D, 0x004E, 0xF5F6, {0x07, 0x18, 0x29, 0x3A, 0x4B, 0x5C, 0x6D, 0x7E}};
  std::vector<uint8_t> guid(16);
  // The attribute holds the structure's bytes as they lie in memory, while the text shows its
  // fields as numbers, leading zeros included (004E).
  std::memcpy(guid.data(), &g, 16);
  struct Case {
    WMT_ATTR_DATATYPE type;
    std::vector<uint8_t> value;
    std::string text;
  };
  // Quadwords are divided by 10000 and lose trailing zeros: 15000 gives 1.5 and 20000 gives 2.
  // Words are little-endian, so 0x39, 0x30 is 0x3039 = 12345. Any nonzero BOOL is True, and binary
  // data or an unknown type gives empty text.
  const Case cases[] = {
      {WMT_TYPE_DWORD, IWMHeaderInfo3::DwordValue(4000000000u), "4000000000"},
      {WMT_TYPE_STRING, IWMHeaderInfo3::StringValue(u"a\u00e9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80"},
      {WMT_TYPE_STRING, {'a', 0, 0, 0, 'b', 0}, "a"},  // cut at the first zero
      {WMT_TYPE_BINARY, {1, 2, 3}, ""},
      {WMT_TYPE_BOOL, IWMHeaderInfo3::DwordValue(2), "True"},
      {WMT_TYPE_BOOL, IWMHeaderInfo3::DwordValue(0), "False"},
      {WMT_TYPE_QWORD, IWMHeaderInfo3::QwordValue(123456789), "12345.6789"},
      {WMT_TYPE_QWORD, IWMHeaderInfo3::QwordValue(15000), "1.5"},
      {WMT_TYPE_QWORD, IWMHeaderInfo3::QwordValue(20000), "2"},
      {WMT_TYPE_WORD, {0x39, 0x30}, "12345"},
      {WMT_TYPE_GUID, guid, "{0A1B2C3D-004E-F5F6-0718-293A4B5C6D7E}"},
      {static_cast<WMT_ATTR_DATATYPE>(9), {1, 2, 3, 4}, ""},
  };
  auto r = std::make_unique<ScriptedReader>();
  // All cases share one attribute name, so the decoder must pass on each repeat, in order, without
  // merging them.
  for (const auto& c : cases) r->attributes.push_back(A{0, u"Title", c.type, c.value});
  // A track number from 0 to 48 stored as a number is its decimal text too.
  r->attributes.push_back(A{0, u"WM/TrackNumber", WMT_TYPE_DWORD, IWMHeaderInfo3::DwordValue(5)});
  r->attributes.push_back(A{0, u"WM/TrackNumber", WMT_TYPE_WORD, {48, 0}});
  r->attributes.push_back(A{0, u"WM/TrackNumber", WMT_TYPE_DWORD, IWMHeaderInfo3::DwordValue(49)});
  r->attributes.push_back(A{3, u"WM/TrackNumber", WMT_TYPE_STRING, IWMHeaderInfo3::StringValue(u"")});
  // Must produce no tag: names are matched with their case, and the expected list has no entry for
  // this one.
  r->attributes.push_back(A{0, u"title", WMT_TYPE_STRING, IWMHeaderInfo3::StringValue(u"case matters")});
  // The explicit length of 12 keeps the zero and the four letters after it inside the name. It
  // still has to be recognised as Bitrate, which the 96000 below confirms.
  r->attributes.push_back(A{0, std::u16string(u"Bitrate\0junk", 12), WMT_TYPE_DWORD, IWMHeaderInfo3::DwordValue(96000)});
  r->attributes.push_back(A{0, u"Duration", WMT_TYPE_QWORD, IWMHeaderInfo3::QwordValue(123455000)});
  DecWMAMP3 d(Give(std::move(r)));
  ASSERT_EQ(d.OpenSource("x.wma"), 0);
  TagList expected;
  for (const auto& c : cases) expected.emplace_back("title", c.text);
  // The tags follow the order of the attributes, and the empty track number is kept as a tag.
  // Bitrate and Duration are absent because they feed their own methods, not the tag list.
  for (const char* t : {"5", "48", "49", ""}) expected.emplace_back("tracknumber", t);
  EXPECT_EQ(TagsOf(d), expected);
  EXPECT_EQ(d.Bitrate(), 96000);
  EXPECT_EQ(d.Duration(), 12346);  // 12345.5 ms, the tie to even
}

}  // namespace
