// SPDX-License-Identifier: MIT
// The table of contents: descriptor fields, the slot rules of AddTrack, and the MSF
// conversions.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "cdaudio/MSF.hpp"
#include <quillon/cdaudio/cTOC.hpp>
#include <quillon/platform/Error.hpp>

namespace {

using quillon::cTOC;
using quillon::cTOCTrack;
using quillon::Error;
using quillon::MakeMSF;
using quillon::MSF;
using quillon::MSFToLBA;
using quillon::TrackDescriptor;

// Pins down the table of contents by worked values: MSF to LBA conversion, the fields of an
// eight-byte descriptor, the slot AddTrack picks, and the arguments MakeMSF accepts. The tests
// share no state and mostly run rows of input and expected answer, so a new rule usually means a
// new row. Errors are checked by the number the library's Error carries.
TEST(MSFToLBA, ConvertsWithTheTwoSecondOffsetAndTheLeadIn) {
  struct Case {
    MSF msf;
    bool keepHighMinutes;
    int32_t lba;
  };
  // The rule is (minute * 60 + second) * 75 + frame - 150, so 3:25:10 gives 205 * 75 + 10 - 150 =
  // 15235. From minute 90 on, 450150 is subtracted instead, unless the high minutes are kept:
  // 90:00:00 is 405000 frames, hence -45150 or 404850. Seconds and frames above their usual range
  // are counted as they are.
  const Case cases[] = {
      {{0, 2, 0}, false, 0},          {{0, 0, 0}, false, -150},
      {{1, 0, 0}, false, 4350},       {{89, 59, 74}, false, 404849},
      {{90, 0, 0}, false, -45150},    {{90, 0, 0}, true, 404850},
      {{3, 25, 10}, false, 15235},    {{255, 255, 255}, false, 716730},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MSFToLBA(c.msf, c.keepHighMinutes), c.lba)
        << int(c.msf.minute) << ":" << int(c.msf.second) << ":" << int(c.msf.frame);
  }
}

TEST(cTOCTrack, ReadsTheDescriptorFields) {
  struct Case {
    TrackDescriptor d;
    uint8_t adr, ctl, number;
    int32_t start;
    bool audio;
  };
  // Byte 1 holds ADR in its high half and CTL in its low half, byte 2 the track number, and bytes
  // 4 to 7 a signed big-endian start: 0x0000012C is 300 and 0xFFFFFF6A is -150. The last row sets
  // bytes 0 and 3 to 0xFF to show that they change no field.
  const Case cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0, 0, true},
      {{0, 0x14, 3, 0, 0x00, 0x00, 0x01, 0x2C}, 1, 4, 3, 300, false},
      {{0, 0x12, 1, 0, 0xFF, 0xFF, 0xFF, 0x6A}, 1, 2, 1, -150, true},
      {{0, 0x1C, 0xAA, 0, 0x7F, 0xFF, 0xFF, 0xFF}, 1, 12, 0xAA, 2147483647, true},
      {{0xFF, 0xF7, 99, 0xFF, 0x80, 0, 0, 0}, 15, 7, 99, -2147483647 - 1, false},
  };
  for (const Case& c : cases) {
    cTOCTrack t;
    t.SetDescriptor(c.d);
    EXPECT_EQ(t.ADR(), c.adr);
    EXPECT_EQ(t.CTL(), c.ctl);
    EXPECT_EQ(t.TrackNumber(), c.number);
    EXPECT_EQ(t.StartLBA(), c.start);
    EXPECT_EQ(t.IsAudio(), c.audio);
  }
  // Only CTL 4 to 7 (data, two channels) is not audio; ADR never matters.
  for (int byte = 0; byte < 256; ++byte) {
    cTOCTrack t;
    t.SetDescriptor({0, static_cast<uint8_t>(byte), 1, 0, 0, 0, 0, 0});
    const int ctl = byte & 0x0F;
    EXPECT_EQ(t.IsAudio(), ctl < 4 || ctl > 7) << "ADR/CTL byte " << byte;
  }
}

TEST(cTOC, AddTrackFillsTheSlotOfItsTrackNumber) {
  cTOC toc;
  EXPECT_EQ(toc.TrackCount(), 0);
  EXPECT_EQ(toc.track(1), nullptr);

  toc.TrackCount(3);
  // Slots count from 1, and a number outside the table gives null rather than an error.
  EXPECT_EQ(toc.track(0), nullptr);
  EXPECT_EQ(toc.track(4), nullptr);
  for (int n = 1; n <= 3; ++n) {
    ASSERT_NE(toc.track(n), nullptr);
    EXPECT_EQ(toc.track(n)->Descriptor(), TrackDescriptor{});
    EXPECT_TRUE(toc.track(n)->IsAudio());
  }

  struct Case {
    uint8_t number;
    int slot;  // 0: no slot changes
  };
  // The lead-out, 0xAA, goes to the last slot, which track number 3 would also fill here. Numbers
  // 0, 4 and 5 have no slot and are dropped without an error.
  const Case cases[] = {{0xAA, 3}, {2, 2}, {1, 1}, {3, 3}, {5, 0}, {0, 0}, {4, 0}};
  for (const Case& c : cases) {
    // A fresh table per row, so that a slot filled by an earlier row cannot hide a wrong one.
    cTOC t;
    t.TrackCount(3);
    const TrackDescriptor d{0, 0x10, c.number, 0, 0, 0, 0x12, 0x34};
    t.AddTrack(d);
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(t.track(n)->Descriptor(), n == c.slot ? d : TrackDescriptor{})
          << "track number " << int(c.number) << ", slot " << n;
    }
  }

  // Sizing again discards every earlier track.
  toc.AddTrack({0, 0x10, 2, 0, 0, 0, 0, 9});
  toc.TrackCount(2);
  EXPECT_EQ(toc.track(2)->StartLBA(), 0);
  toc.TrackCount(0);
  EXPECT_EQ(toc.track(1), nullptr);

  for (const int32_t bad : {-1, cTOC::kMaxSlots + 1}) {
    try {
      toc.TrackCount(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), 9);
    }
  }
}

TEST(MakeMSF, TakesItsPartsByTheFirstRuleThatApplies) {
  const MSF m32510{3, 25, 10};
  EXPECT_EQ(MakeMSF("3:25:10"), m32510);
  EXPECT_EQ(MakeMSF(std::string(" 3: 25:10 "), 99), m32510);  // other parts ignored
  EXPECT_EQ(MakeMSF(3, 25, 10), m32510);
  // 9.5 becomes 10, its even neighbour, and 3.4 becomes 3.
  EXPECT_EQ(MakeMSF(3.4, "25", 9.5), m32510);  // numbers round, halves to even
  EXPECT_EQ(MakeMSF(77, 3, 25, 10), m32510);
  EXPECT_EQ(MakeMSF(std::vector<int>{7, 8}, 3, 25, 10), m32510);  // four parts beat the array
  // Of four elements the first is skipped, as the first of four arguments is above.
  EXPECT_EQ(MakeMSF(std::array<uint8_t, 4>{0, 3, 25, 10}), m32510);
  EXPECT_EQ(MakeMSF(std::vector<int>{3, 25, 10}), m32510);
  // An array of another length than three or four gives 0:0:0, not an error.
  EXPECT_EQ(MakeMSF(std::vector<int>{3, 25}), MSF{});
  EXPECT_EQ(MakeMSF(std::vector<int>{1, 2, 3, 4, 5}, 1), MSF{});
  EXPECT_EQ(MakeMSF(std::vector<int>{}), MSF{});
  EXPECT_EQ(MakeMSF(255, 0, 0), (MSF{255, 0, 0}));
}

TEST(MakeMSF, ReportsTypeAndOverflowErrors) {
  // Gives 0 when nothing is raised, so a call that wrongly succeeds shows up as 0 against the
  // expected number.
  const auto number = [](auto&& call) {
    try {
      call();
    } catch (const Error& e) {
      return e.number();
    }
    return 0;
  };
  EXPECT_EQ(number([] { MakeMSF(5); }), 13);
  EXPECT_EQ(number([] { MakeMSF(1, 2); }), 13);
  EXPECT_EQ(number([] { MakeMSF(1, 2, 3, 4, 5); }), 13);
  EXPECT_EQ(number([] { MakeMSF(); }), 13);
  EXPECT_EQ(number([] { MakeMSF("3:25"); }), 13);
  EXPECT_EQ(number([] { MakeMSF("3:x:10"); }), 13);
  EXPECT_EQ(number([] { MakeMSF(1, std::vector<int>{2}, 3); }), 13);
  // Error 6 is for a number that does not fit a byte, while 13 above is for a wrong count or kind
  // of part. Strings and arrays follow the same byte limit.
  EXPECT_EQ(number([] { MakeMSF(256, 0, 0); }), 6);
  EXPECT_EQ(number([] { MakeMSF(0, -1, 0); }), 6);
  EXPECT_EQ(number([] { MakeMSF("1:2:300"); }), 6);
  EXPECT_EQ(number([] { MakeMSF(std::vector<int>{0, 1, 2, 256}); }), 6);
}

}  // namespace
