// SPDX-License-Identifier: MIT
// The drive manager: backend choice, track selection, the block-wise reading of a track to
// its last sector and no further, seeking, and the stream's fixed answers.

#include <gtest/gtest.h>

#include <algorithm>

#include <quillon/cdaudio/CdBackend.hpp>
#include "cdaudio/cdManager.hpp"
#include <quillon/platform/Error.hpp>
#include "platform/cdrom/VirtualDrives.hpp"
#include "tests/cdaudio/TestHost.hpp"
#include "tests/platform/cdrom/TestDisc.hpp"

namespace {

using quillon::cdManager;
namespace pf = quillon::platform;
namespace td = quillon::testdisc;
using quillon::testhost::Refuse;
using quillon::testhost::TestHost;

// Drives cdManager from start to end: InitManager picks a backend, SelectDevice and SelectTrack
// choose what to play, and Read, SeekTo, Duration and position then work on that track as PCM
// bytes. A TestHost over the virtual drives logs the commands, so the tests can check which
// sectors were fetched as well as what was delivered. Fixtures differ in their disc: one short
// track behind read-only access, four short tracks, or one long track for seeking. The choice made
// by UseCdBackend outlives a manager and has to be set back.
TEST(cdManagerWithoutDrives, ChoosesNoBackendAndAnswersEmpty) {
  TestHost nothing(nullptr);
  // With no drive to be found, both settings must end alike: plain empty or failing answers and no
  // exception.
  for (const bool disableIoctl : {false, true}) {
    cdManager m(nothing);
    EXPECT_FALSE(m.InitManager(disableIoctl));
    EXPECT_EQ(m.DeviceCount(), 0);
    EXPECT_FALSE(m.SelectDevice(0));
    EXPECT_EQ(m.DeviceName(0), "");
    EXPECT_EQ(m.DeviceChar(0), "");
    EXPECT_FALSE(m.IsDiscPresent());
    EXPECT_FALSE(m.OpenCD());
    EXPECT_FALSE(m.CloseCD());
    EXPECT_EQ(m.GetTOC(), nullptr);
    EXPECT_EQ(m.SelectTrack(1), 3);
    uint8_t b[16];
    int32_t got = 0;
    EXPECT_EQ(m.Read(b, 16, got), 5);
    EXPECT_EQ(got, 0);
  }
}

// Drives the user may only read: pass-through cannot open them, the ioctl backend and the
// ASPI layer (which falls back to reading) can. Each backend names the drive its own way.
class cdManagerChoiceTest : public ::testing::Test {
 protected:
  cdManagerChoiceTest() : disc_(dir_.path(), "disc", {{5}}, 8), attached_(disc_) {
    host_.refuseReadWrite = true;
  }
  // UseCdBackend is set apart from the manager, so it is put back here. A destructor also runs
  // after a failed ASSERT, which keeps one test's choice out of the next.
  ~cdManagerChoiceTest() override { quillon::UseCdBackend(quillon::CdBackend::Any); }
  td::ScratchDir dir_;
  td::TestDisc disc_;
  td::Attached attached_;
  TestHost host_{&pf::VirtualDriveHost()};
};

TEST_F(cdManagerChoiceTest, TriesTheIoctlBackendSecondUnlessDisabled) {
  {
    cdManager m(host_);
    ASSERT_TRUE(m.InitManager(false));
    EXPECT_EQ(m.DeviceName(0), "Generic CD-ROM drive v1");
  }
  // Empties the log, so the check at the end speaks for the second manager alone.
  host_.ioctls.clear();
  cdManager m(host_);
  ASSERT_TRUE(m.InitManager(true));
  EXPECT_EQ(m.DeviceName(0), "QUILLON  VIRTUAL CD-ROM   1.0 ");  // ASPI
  ASSERT_TRUE(m.SelectDevice(0));
  ASSERT_EQ(m.SelectTrack(1), 0);
  // Five sectors are 11760 bytes; at 176400 bytes a second that is 66.7 ms, rounded to 67.
  EXPECT_EQ(m.Duration(), 67);
  EXPECT_TRUE(host_.ioctls.empty());
}

TEST_F(cdManagerChoiceTest, AChosenBackendIsTheOnlyOneTried) {
  using quillon::CdBackend;
  struct Case {
    CdBackend only;
    bool disableIoctl;
    bool chosen;
    const char* name;
  };
  const Case cases[] = {
      {CdBackend::SPTI, false, false, ""},  // it cannot open a drive here, and nothing follows
      {CdBackend::IOCTL, false, true, "Generic CD-ROM drive v1"},
      {CdBackend::IOCTL, true, false, ""},
      {CdBackend::ASPI, false, true, "QUILLON  VIRTUAL CD-ROM   1.0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.only) << (c.disableIoctl ? ", ioctl off" : ""));
    quillon::UseCdBackend(c.only);
    // The log of opens belongs to host_ and outlives each manager, so it is emptied before
    // counting this row's.
    host_.opens.clear();
    cdManager m(host_);
    EXPECT_EQ(m.InitManager(c.disableIoctl), c.chosen);
    EXPECT_EQ(m.DeviceName(0), c.name);
    // Pass-through is tried only when chosen: it alone asks for read-write and stops there.
    const bool readWriteAsked =
        std::count(host_.opens.begin(), host_.opens.end(), pf::CdromAccess::ReadWrite) > 0;
    // The ASPI layer asks for read-write too before it falls back to reading. In the two IOCTL
    // rows no read-write open may appear, even when that backend is disabled and nothing is
    // chosen.
    EXPECT_EQ(readWriteAsked, c.only == CdBackend::SPTI || c.only == CdBackend::ASPI);
  }
  EXPECT_EQ(quillon::CdBackendNamed("ioctl"), CdBackend::IOCTL);
  EXPECT_EQ(quillon::CdBackendNamed("spti"), CdBackend::SPTI);
  EXPECT_EQ(quillon::CdBackendNamed("aspi"), CdBackend::ASPI);
  // Names are matched in lower case only.
  EXPECT_EQ(quillon::CdBackendNamed("IOCTL"), std::nullopt);
}

// A disc of four tracks with 1, 3, 10 and 6 sectors, with drive 0 already selected and no track
// yet. The manager refers to host_, so it is declared after it and destroyed before it. The
// constructor uses EXPECT because gtest's ASSERT macros return from the function and cannot be
// used in a constructor.
class cdManagerTest : public ::testing::Test {
 protected:
  cdManagerTest() : disc_(dir_.path(), "disc", {{1}, {3}, {10}, {6}}, 7), attached_(disc_) {
    EXPECT_TRUE(m_.InitManager(false));
    EXPECT_TRUE(m_.SelectDevice(0));
  }
  std::vector<pf::SCSI_PASS_THROUGH_DIRECT> ReadCds() const {
    std::vector<pf::SCSI_PASS_THROUGH_DIRECT> out;
    for (const auto& s : host_.Commands(0xBE)) out.push_back(s.request);
    return out;
  }
  td::ScratchDir dir_;
  td::TestDisc disc_;
  td::Attached attached_;
  TestHost host_{&pf::VirtualDriveHost()};
  cdManager m_{host_};
};

TEST_F(cdManagerTest, SelectsOnlyPlayableTracks) {
  EXPECT_EQ(m_.SelectTrack(0), 3);
  EXPECT_EQ(m_.SelectTrack(5), 3);  // the lead-out's slot
  EXPECT_EQ(m_.SelectTrack(6), 3);
  EXPECT_EQ(m_.SelectTrack(4), 0);
  // Six sectors are 14112 bytes, which is 80 ms.
  EXPECT_EQ(m_.Duration(), 80);
  // OpenCD ejects the disc. The next SelectTrack fails, and the track chosen before keeps its
  // duration.
  EXPECT_TRUE(m_.OpenCD());
  EXPECT_EQ(m_.SelectTrack(1), 3);  // no disc: nothing changes
  EXPECT_EQ(m_.Duration(), 80);
}

TEST_F(cdManagerTest, ATableThatCannotBeReadAgainSelectsNothing) {
  ASSERT_EQ(m_.SelectTrack(1), 0);
  // One SelectTrack reads the table at least three times, so a later reading can fail after the
  // first went well. The selection must then stay as it was.
  for (const int failing : {2, 3}) {  // the second or the third reading of the table
    int tocReads = 0;
    host_.hook = [&](const std::string&, pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r)
        -> std::optional<bool> {
      // The counter moves for READ TOC commands alone, since && skips the increment for other
      // operation codes. Refuse returns true because the pass-through call itself worked; the
      // failure lies in the SCSI status.
      if (r.sptd.Cdb[0] == 0x43 && ++tocReads == failing) return Refuse(r);
      return std::nullopt;
    };
    EXPECT_EQ(m_.SelectTrack(3), 3) << failing;
    EXPECT_EQ(m_.Duration(), 13);  // still track 1
  }
}

TEST_F(cdManagerTest, ReadsATrackInBlocksUpToItsLastSector) {
  ASSERT_EQ(m_.SelectTrack(3), 0);
  EXPECT_FALSE(m_.EndOfStream());
  // More than the 23520 bytes of the track, so the read has to run into its end.
  std::vector<uint8_t> buf(30000);
  int32_t got = 0;
  // A short read answers 5 even though data arrived, so a caller must look at the byte count
  // before it treats 5 as a failure.
  EXPECT_EQ(m_.Read(buf.data(), 30000, got), 5);
  ASSERT_EQ(got, 10 * 2352);
  buf.resize(static_cast<size_t>(got));
  EXPECT_EQ(buf, disc_.Track(3));
  EXPECT_TRUE(m_.EndOfStream());
  // Three blocks: 4, 4, and only the 2 sectors left in the track.
  const auto reads = host_.Commands(0xBE);
  ASSERT_EQ(reads.size(), 3u);
  const int32_t start = disc_.start(3);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reads[i].ReadCdLba(), start + 4 * int32_t(i));
    EXPECT_EQ(reads[i].ReadCdCount(), i < 2 ? 4 : 2);
    EXPECT_EQ(reads[i].request.DataTransferLength, uint32_t(reads[i].ReadCdCount()) * 2352);
  }
  // 23520 bytes at 176400 a second are 133.3 ms.
  EXPECT_EQ(m_.position(), 133);
  got = 0;
  // At the end the answer is again 5, now with no bytes.
  EXPECT_EQ(m_.Read(buf.data(), 100, got), 5);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(host_.Commands(0xBE).size(), 3u);  // nothing fetched past the end
}

TEST_F(cdManagerTest, SmallReadsAreServedFromOneBlock) {
  ASSERT_EQ(m_.SelectTrack(4), 0);
  std::vector<uint8_t> a(100), b(100);
  int32_t got = 0;
  EXPECT_EQ(m_.Read(a.data(), 100, got), 0);
  EXPECT_EQ(got, 100);
  got = 0;
  EXPECT_EQ(m_.Read(b.data(), 100, got), 0);
  // One block is 4 sectors or 9408 bytes, so the second 100 bytes come from memory and cost no
  // command.
  EXPECT_EQ(host_.Commands(0xBE).size(), 1u);
  const std::vector<uint8_t> track = disc_.Track(4);
  EXPECT_EQ(a, std::vector<uint8_t>(track.begin(), track.begin() + 100));
  EXPECT_EQ(b, std::vector<uint8_t>(track.begin() + 100, track.begin() + 200));
  // The position follows what was fetched, not what was delivered: 9408 bytes are 53 ms, though
  // the caller has taken 200 bytes, about 1 ms.
  EXPECT_EQ(m_.position(), 53);  // four sectors fetched
}

TEST_F(cdManagerTest, AReadTheDriveRefusesEndsTheStream) {
  ASSERT_EQ(m_.SelectTrack(3), 0);
  // Blocks hold 4 sectors, so the third one starts 8 sectors into the track.
  const int32_t third = disc_.start(3) + 8;
  host_.hook = [&](const std::string&, pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r)
      -> std::optional<bool> {
    // READ CD carries its start sector big-endian in bytes 2 to 5. Other commands give a
    // meaningless number here, hence the operation code test beside the comparison.
    const auto lba = int32_t(uint32_t(r.sptd.Cdb[2]) << 24 | r.sptd.Cdb[3] << 16 |
                             r.sptd.Cdb[4] << 8 | r.sptd.Cdb[5]);
    if (r.sptd.Cdb[0] == 0xBE && lba == third) return Refuse(r);
    return std::nullopt;
  };
  std::vector<uint8_t> buf(30000, 0xEE);
  int32_t got = 0;
  EXPECT_EQ(m_.Read(buf.data(), 30000, got), 5);
  // Two whole blocks arrived before the refusal: 8 * 2352 = 18816.
  EXPECT_EQ(got, 18816);
  const std::vector<uint8_t> track = disc_.Track(3);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, track.begin()));
  // This is what tells a refused read from the end of the track, as Read answers 5 for both.
  EXPECT_FALSE(m_.EndOfStream());
  // A later read tries the same block again, and delivers nothing twice.
  got = 0;
  EXPECT_EQ(m_.Read(buf.data(), 100, got), 5);
  EXPECT_EQ(got, 0);
  const auto reads = host_.Commands(0xBE);
  // Three commands from the first read and one from the second: a refused block is not skipped.
  ASSERT_EQ(reads.size(), 4u);
  EXPECT_EQ(reads[3].ReadCdLba(), third);
  host_.hook = nullptr;
  // With the hook gone the last 2 sectors arrive in full, so the answer is 0 this time.
  EXPECT_EQ(m_.Read(buf.data(), 2 * 2352, got), 0);
  EXPECT_EQ(got, 2 * 2352);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + got, track.begin() + 18816));
  EXPECT_TRUE(m_.EndOfStream());
}

TEST_F(cdManagerTest, SeekingSilencesTheBufferedRest) {
  ASSERT_EQ(m_.SelectTrack(3), 0);
  std::vector<uint8_t> buf(9408);
  int32_t got = 0;
  // Fetches a block of 9408 bytes and takes 100, which leaves 9308 in the buffer.
  ASSERT_EQ(m_.Read(buf.data(), 100, got), 0);
  int32_t mode = 1;
  ASSERT_EQ(m_.SeekTo(0, mode), 0);
  got = 0;
  ASSERT_EQ(m_.Read(buf.data(), 9408, got), 0);
  // The seek does not drop those 9308 bytes but turns them into silence, which is delivered first.
  // The last 100 bytes of this read then come from the new position, the start of the track.
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 9308), std::vector<uint8_t>(9308, 0));
  const std::vector<uint8_t> track = disc_.Track(3);
  EXPECT_TRUE(std::equal(buf.begin() + 9308, buf.end(), track.begin()));
  // The block fetched after the seek begins at the track's first sector again, not at the fifth.
  EXPECT_EQ(host_.Commands(0xBE).back().ReadCdLba(), disc_.start(3));
}

TEST_F(cdManagerTest, AnswersAsAFixedPcmStream) {
  EXPECT_EQ(m_.Extensions(), std::vector<std::string>{"cda"});
  // The name is not used to open anything: a fixed 1 comes back, and tracks are chosen by
  // SelectTrack instead.
  EXPECT_EQ(m_.OpenSource("anything"), 1);
  EXPECT_EQ(m_.CloseSource(), 0);
  EXPECT_TRUE(m_.Seekable());
  EXPECT_TRUE(m_.Force16Bit());
  EXPECT_EQ(m_.SampleRate(), 44100);
  EXPECT_EQ(m_.channels(), 2);
  EXPECT_EQ(m_.bitspersample(), 16);
  // 44100 samples * 2 channels * 16 bits. The format block below states the same rate in bytes,
  // 1411200 / 8 = 176400, with 4 bytes to a sample pair.
  EXPECT_EQ(m_.Bitrate(), 1411200);
  const pf::WAVEFORMATEX& f = *m_.WFXPointer();
  EXPECT_EQ(f.wFormatTag, 1);
  EXPECT_EQ(f.nChannels, 2);
  EXPECT_EQ(f.nSamplesPerSec, 44100u);
  EXPECT_EQ(f.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(f.nBlockAlign, 4);
  EXPECT_EQ(f.wBitsPerSample, 16);
  EXPECT_EQ(f.cbSize, 0);
  try {
    m_.Tags();
    ADD_FAILURE() << "the manager has no tags";
  } catch (const quillon::Error& e) {
    // Asking for tags raises error 91 rather than returning an empty object.
    EXPECT_EQ(e.number(), 91);
  }
  // Track lengths of 1, 3 and 10 sectors.
  const std::pair<uint8_t, int32_t> durations[] = {{1, 13}, {2, 40}, {3, 133}};
  for (const auto& [track, ms] : durations) {
    ASSERT_EQ(m_.SelectTrack(track), 0);
    EXPECT_EQ(m_.Duration(), ms);
  }
}

// A track of 30000 sectors (400000 ms), silent, to seek in.
class cdManagerSeekTest : public ::testing::Test {
 protected:
  // 30000 sectors last 400 seconds at 75 a second. The 100 sectors of track 1 in front make a
  // position counted from the disc's start differ from one counted from the track's.
  cdManagerSeekTest() : disc_(dir_.path(), "long", {{100}, {30000}}, 3, false), attached_(disc_) {
    EXPECT_TRUE(m_.InitManager(false));
    EXPECT_TRUE(m_.SelectDevice(0));
    EXPECT_EQ(m_.SelectTrack(2), 0);
  }
  td::ScratchDir dir_;
  td::TestDisc disc_;
  td::Attached attached_;
  TestHost host_{&pf::VirtualDriveHost()};
  cdManager m_{host_};
};

TEST_F(cdManagerSeekTest, LandsOnTheStatedSectors) {
  ASSERT_EQ(m_.Duration(), 400000);
  struct Case {
    int32_t value, mode, answer;
    int32_t sector;  // position after the seek; -1: unchanged
  };
  // Mode 1 takes seconds, 75 sectors each, so 30 lands on 2250. Mode 0 takes percent, so 50 lands
  // on 15000. The very end, 400 seconds or 100 percent, is allowed, while anything beyond it or
  // below 0 answers 3 and moves nothing. Another mode, here 2, answers 0 yet leaves the position
  // alone.
  const Case cases[] = {
      {30, 1, 0, 2250},    {400, 1, 0, 30000}, {401, 1, 3, -1}, {-1, 1, 3, -1},
      {50, 0, 0, 15000},   {100, 0, 0, 30000}, {0, 0, 0, 0},    {101, 0, 3, -1},
      {-1, 0, 3, -1},      {7, 2, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.value << ", mode " << c.mode);
    int32_t mode = 1, v = 1;
    // Starts each row at sector 75, a place no row aims for, so an unchanged position cannot be
    // taken for a seek that landed.
    ASSERT_EQ(m_.SeekTo(v, mode), 0);  // from 75 sectors in
    mode = c.mode;
    EXPECT_EQ(m_.SeekTo(c.value, mode), c.answer);
    const int32_t sector = c.sector < 0 ? 75 : c.sector;
    EXPECT_EQ(m_.position(), quillon::nearest(sector * 2352 / 176400.0 * 1000));
    EXPECT_EQ(m_.EndOfStream(), sector >= 30000);
    // At sector 30000 the track is over and no command would follow.
    if (sector < 30000) {
      host_.log.clear();
      // One whole block is taken, so no buffered rest is left to come out as silence in the next
      // row.
      std::vector<uint8_t> buf(9408);
      int32_t got = 0;
      m_.Read(buf.data(), 9408, got);
      ASSERT_FALSE(host_.Commands(0xBE).empty());
      // The first command after the seek must start at the landing sector, counted from the start
      // of track 2.
      EXPECT_EQ(host_.Commands(0xBE)[0].ReadCdLba(), disc_.start(2) + sector);
    }
  }
}

}  // namespace
