// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <quillon/graph/cAudioGraph.hpp>
#include <quillon/platform/Error.hpp>
#include <quillon/platform/win/win.hpp>
#include "tests/graph/MemoryPropertyBag.hpp"

namespace qp = quillon::platform;
using quillon::cAudioGraph;
using Block = std::array<int16_t, cAudioGraph::kSamples>;

namespace {

constexpr qp::COLORREF kGrey = 0x404040;
constexpr qp::COLORREF kGreen = 0x00FF00;

Block Constant(int16_t v) {
  Block b;
  b.fill(v);
  return b;
}

// Loud and broadband: the sign of 250 cosines (bins 1 to 250, spread phases), full scale
// everywhere, so every band's carried sum passes the top of the graph.
Block Broadband() {
  std::vector<double> x(cAudioGraph::kSamples, 0.0);
  for (int k = 1; k <= 250; ++k) {
    const double phase = std::fmod(0.618 * k * k, 2 * M_PI);
    for (int n = 0; n < cAudioGraph::kSamples; ++n)
      x[static_cast<size_t>(n)] += std::cos(2 * M_PI * k * n / cAudioGraph::kSamples + phase);
  }
  Block b;
  for (size_t n = 0; n < b.size(); ++n) b[n] = x[n] >= 0 ? 32767 : -32768;
  return b;
}

std::intptr_t Address(const Block& b) { return reinterpret_cast<std::intptr_t>(b.data()); }

// A graph with its Meter events recorded.
struct Graph {
  explicit Graph(int32_t width = 201, int32_t height = 41) {
    g.Resize(width, height);
    g.SetMeterHandler([this](int32_t& m) {
      meters.push_back(m);
      m = -999;  // never read back
    });
  }
  void Show(const Block& b) {
    g.SetAudioData(Address(b));
    g.Display();
  }
  // The meter value the next SetAudioData reports.
  int32_t Meter() {
    const Block silence{};
    g.SetAudioData(Address(silence));
    return meters.back();
  }
  cAudioGraph g;
  std::vector<int32_t> meters;
};

struct Span {
  int first = -1;  // first row of colour c in the column, -1 if none
  int end = -1;    // one past its last row
  bool contiguous = true;
};

Span Column(const qp::Surface& s, int x, qp::COLORREF c) {
  Span r;
  for (int y = 0; y < s.raster().height(); ++y) {
    if (s.raster().Get(x, y) != c) continue;
    if (r.first < 0) r.first = y;
    else if (r.end != y) r.contiguous = false;
    r.end = y + 1;
  }
  return r;
}

int CountNot(const qp::Surface& s, qp::COLORREF c) {
  int n = 0;
  for (int y = 0; y < s.raster().height(); ++y)
    for (int x = 0; x < s.raster().width(); ++x) n += s.raster().Get(x, y) != c;
  return n;
}

template <typename F>
int32_t ErrorNumber(F&& f) {
  try {
    f();
  } catch (const quillon::Error& e) {
    return e.number();
  }
  return 0;
}

}  // namespace

TEST(AudioGraphBands, LoudBroadbandBlockFillsEveryBarAndMetersHundred) {
  Graph t;  // 201 x 41: room for 50 bars of 3 + 1 pixels
  t.Show(Broadband());
  const auto& s = t.g.picGraph();
  for (int i = 0; i < 50; ++i) {
    for (int dx = 0; dx < 3; ++dx) {
      const Span r = Column(s, 4 * i + 1 + dx, kGreen);
      EXPECT_EQ(r.first, 1) << "bar " << i;
      EXPECT_EQ(r.end, 40) << "bar " << i;  // bottom = SH - 1, left out
      EXPECT_TRUE(r.contiguous) << "bar " << i;
    }
    EXPECT_EQ(Column(s, 4 * i, kGreen).first, -1) << "space before bar " << i;
  }
  EXPECT_EQ(Column(s, 0, kGrey).end, 41);  // background around the bars
  EXPECT_EQ(t.Meter(), 100);

  // On the demo's 169-pixel graph the bars past the right edge are clipped.
  Graph narrow(169, 41);
  narrow.Show(Broadband());
  EXPECT_EQ(Column(narrow.g.picGraph(), 4 * 41 + 1, kGreen).first, 1);
  EXPECT_EQ(narrow.Meter(), 100);
}

TEST(AudioGraphBands, SilenceDecaysAFullBarInFifteenCalls) {
  Graph t;
  t.Show(Broadband());
  const Block silence{};
  int lastTop = 1;
  int32_t lastMeter = t.Meter();
  for (int call = 1; call <= 15; ++call) {
    t.Show(silence);
    const Span r = Column(t.g.picGraph(), 1, kGreen);
    const int32_t meter = t.Meter();
    if (call < 15) {
      ASSERT_GT(r.first, lastTop) << call;  // lower each time...
      ASSERT_EQ(r.end, 40) << call;         // ...from the same bottom
      ASSERT_LT(meter, lastMeter) << call;
      lastTop = r.first;
    } else {
      EXPECT_EQ(r.first, -1);  // gone
      EXPECT_EQ(meter, 0);
      EXPECT_EQ(CountNot(t.g.picGraph(), kGrey), 0);
    }
    lastMeter = meter;
  }
}

TEST(AudioGraphBands, ClearGraphKeepsPeaksAndTheNextDisplayShowsThemLower) {
  Graph t;
  t.Show(Broadband());
  EXPECT_EQ(t.g.ClearGraph(), 0);
  EXPECT_EQ(CountNot(t.g.picGraph(), kGrey), 0);
  t.Show(Block{});
  // Peak 0.93 of 41 rows: top = nearest(41 - 38.13) - 1 = 2.
  for (int i = 0; i < 50; ++i) {
    const Span r = Column(t.g.picGraph(), 4 * i + 1, kGreen);
    EXPECT_EQ(r.first, 2) << i;
    EXPECT_EQ(r.end, 40) << i;
  }
  EXPECT_EQ(t.Meter(), 93);
}

TEST(AudioGraphBands, MeterReportsThePreviousDisplaysValue) {
  Graph t;
  const Block loud = Broadband();
  t.g.SetAudioData(Address(loud));
  t.g.SetAudioData(Address(loud));  // no Display yet
  t.g.Display();
  t.g.SetAudioData(Address(Block{}));
  t.g.Display();
  t.g.SetAudioData(Address(loud));
  // The handler overwrote each argument with -999; the control never reads it back.
  EXPECT_EQ(t.meters, (std::vector<int32_t>{0, 0, 100, 93}));
}

TEST(AudioGraphBands, UnknownStyleDrawsNothingAndKeepsTheMeter) {
  Graph t;
  t.Show(Broadband());
  t.g.GraphStyle(static_cast<quillon::AudioGraphStyle>(2));
  t.g.ClearGraph();
  t.Show(Block{});
  t.g.Display();
  EXPECT_EQ(CountNot(t.g.picGraph(), kGrey), 0);
  EXPECT_EQ(t.Meter(), 100);
}

TEST(AudioGraphBands, BandCountsBeyondTheTablesStayInside) {
  // Loaded values are taken as stored, so a bag can ask for bands (and bar sizes) that the
  // tables and the surface cannot hold. Under AddressSanitizer this also shows that nothing
  // is read outside the tables.
  struct Case {
    int32_t bands, width, space;
    int32_t meter;   // after a loud block and one of silence: peaks of 0.93
    bool firstBar;   // bar 0 drawn from row 2 (peak 0.93)
  };
  const Case cases[] = {
      {205, 3, 1, 93, true},        {300, 3, 1, 93, true},       {1024, 1, 0, 93, true},
      {5000, 3, 1, 93, true},       {INT_MAX, 3, 1, 93, true},   {-5, 3, 1, 0, false},
      {0, 3, 1, 0, false},          {5, 3, 1, 52, true},  // five peaks of 0.93 over nine
      {50, INT_MAX, INT_MAX, 93, false}, {50, -3, INT_MIN, 93, false}};
  for (const auto& c : cases) {
    quillon::test::MemoryPropertyBag bag;
    bag.saved = {{"Bands", c.bands}, {"BandsWidth", c.width}, {"BandsSpace", c.space},
                 {"BackgroundColor", static_cast<int32_t>(kGrey)}};
    Graph t;
    t.g.ReadProperties(bag);
    t.g.Resize(2000, 41);
    ASSERT_NO_THROW(t.Show(Broadband())) << c.bands;
    ASSERT_NO_THROW(t.Show(Block{})) << c.bands;
    EXPECT_EQ(t.Meter(), c.meter) << c.bands;
    EXPECT_EQ(Column(t.g.picGraph(), 1, kGreen).first, c.firstBar ? 2 : -1) << c.bands;
  }
}

TEST(AudioGraphAmplitude, SilenceIsAFlatLineAtTheCentre) {
  Graph t(100, 40);
  t.g.GraphStyle(quillon::AMPLITUDE_STYLE);
  t.g.AmplitudeColor(0x0000FF);
  t.g.BackgroundColor(0x111111);
  t.Show(Block{});
  const auto& s = t.g.picGraph();
  for (int x = 0; x < 100; ++x) ASSERT_EQ(s.raster().Get(x, 20), 0x0000FFu) << x;
  EXPECT_EQ(CountNot(s, 0x111111), 100);  // nothing else: the outline was erased too
}

TEST(AudioGraphAmplitude, PositiveSamplesGoBelowTheCentreAndTheMeterStillTracks) {
  Graph t(100, 40);
  t.g.GraphStyle(quillon::AMPLITUDE_STYLE);
  t.Show(Constant(16384));
  // b = 16384 / 32767; y = nearest(18 b + 20) = 29. The first segment climbs from (0, 20)
  // to (2, 29).
  const auto& s = t.g.picGraph();
  for (int x = 3; x < 100; ++x) ASSERT_EQ(Column(s, x, kGreen).first, 29) << x;
  EXPECT_EQ(s.raster().Get(0, 20), kGreen);

  t.Show(Broadband());
  EXPECT_EQ(t.Meter(), 100);  // from the hidden surface's bands
  // The bars went to the hidden surface (its height is 975 layout units, so they run off
  // its 65 pixels).
  EXPECT_EQ(Column(t.g.picHideForMeter(), 1, kGreen).first, 1);
  EXPECT_EQ(Column(t.g.picHideForMeter(), 1, kGreen).end, 65);
}

TEST(AudioGraphAmplitude, YieldsOncePerColumnAndRunsPendingMessages) {
  Graph t(64, 20);
  t.g.GraphStyle(quillon::AMPLITUDE_STYLE);
  const Block silence{};
  t.g.SetAudioData(Address(silence));

  int yields = 0;
  qp::SetYieldHook([&] { ++yields; });
  t.g.Display();
  EXPECT_EQ(yields, 64);

  // The default hook dispatches this thread's queued messages, so posted work runs while
  // the graph draws, and may feed the graph new samples.
  qp::SetYieldHook({});
  static cAudioGraph* target = nullptr;
  static const Block loud = Constant(32767);
  target = &t.g;
  const qp::HWND h = qp::CreateWindow([](qp::HWND, qp::UINT m, qp::WPARAM, qp::LPARAM) -> qp::LRESULT {
    if (m == qp::WM_USER) target->SetAudioData(Address(loud));
    return 0;
  });
  ASSERT_TRUE(qp::PostMessage(h, qp::WM_USER, 0, 0));
  t.g.Display();
  // The message ran before the first column: the whole line is the loud block's, at
  // y = nearest(8 * 1 + 10) = 18.
  EXPECT_EQ(Column(t.g.picGraph(), 10, kGreen).first, 18);
  qp::DestroyWindow(h);
}

TEST(AudioGraphAmplitude, SurfaceWidthsWithoutColumnsRaiseDivisionByZero) {
  const struct { int32_t width; int32_t error; } cases[] = {
      {0, 11}, {2046, 11}, {3000, 11}, {1, 0}, {2045, 0}};
  for (const auto& c : cases) {
    Graph t(c.width, 30);
    t.g.GraphStyle(quillon::AMPLITUDE_STYLE);
    t.g.SetAudioData(Address(Broadband()));
    EXPECT_EQ(ErrorNumber([&] { t.g.Display(); }), c.error) << c.width;
    // A failed Display skips the band analysis: the meter stays 0.
    EXPECT_EQ(t.Meter(), c.error ? 0 : 100) << c.width;
  }
  // The frequency style never fails on such widths.
  Graph freq(0, 30);
  EXPECT_EQ(ErrorNumber([&] { freq.Show(Broadband()); }), 0);
}

TEST(AudioGraphMembers, NullAddressIsObjectNotSetAndNoEvent) {
  Graph t;
  EXPECT_EQ(ErrorNumber([&] { t.g.SetAudioData(0); }), 91);
  EXPECT_TRUE(t.meters.empty());
  EXPECT_EQ(t.g.Init(), 0);
  EXPECT_EQ(t.g.DeInit(), 0);
}

TEST(AudioGraphMembers, OwnWindowForItsLife) {
  qp::HWND h = 0;
  {
    cAudioGraph g;
    h = g.hWnd();
    EXPECT_TRUE(qp::IsWindow(h));
  }
  EXPECT_FALSE(qp::IsWindow(h));
}

TEST(AudioGraphProperties, CreationValues) {
  cAudioGraph g;
  EXPECT_EQ(g.GraphStyle(), quillon::FREQUENCY_STYLE);
  EXPECT_EQ(g.Bands(), 50);
  EXPECT_EQ(g.BandsSpace(), 1);
  EXPECT_EQ(g.BandsWidth(), 3);
  EXPECT_EQ(g.BackgroundColor(), 4210752u);
  EXPECT_EQ(g.AmplitudeColor(), 65280u);
  EXPECT_EQ(g.FreqColor(), 65280u);
  EXPECT_EQ(g.BorderStyle(), quillon::StyleNone);
  g.Resize(10, 5);
  EXPECT_EQ(g.picGraph().raster().width(), 10);
  EXPECT_EQ(CountNot(g.picGraph(), kGrey), 0);  // dark grey when created fresh
  EXPECT_EQ(g.picHideForMeter().ScaleWidth(), 1455.0);
  EXPECT_EQ(g.picHideForMeter().ScaleHeight(), 975.0);
}

TEST(AudioGraphProperties, ReadDefaultsAndValuesAsStored) {
  cAudioGraph g;
  g.Resize(10, 5);
  quillon::test::MemoryPropertyBag empty;
  g.ReadProperties(empty);
  EXPECT_EQ(g.GraphStyle(), 1);
  EXPECT_EQ(g.Bands(), 50);
  EXPECT_EQ(g.BandsSpace(), 1);
  EXPECT_EQ(g.BandsWidth(), 3);
  EXPECT_EQ(g.BackgroundColor(), 0u);  // black when loaded without the key
  EXPECT_EQ(g.AmplitudeColor(), 65280u);
  EXPECT_EQ(g.FreqColor(), 65280u);
  EXPECT_EQ(g.BorderStyle(), 0);
  EXPECT_EQ(CountNot(g.picGraph(), 0), 0);  // applied at once

  quillon::test::MemoryPropertyBag bag;
  bag.saved = {{"GraphStyle", 0}, {"Bands", 5}, {"BandsSpace", 2}, {"BandsWidth", 4},
               {"BackgroundColor", 0x123456}, {"AmplitudeColor", 7}, {"FreqColor", 8},
               {"BorderStyle", 1}};
  g.ReadProperties(bag);
  EXPECT_EQ(g.GraphStyle(), 0);
  EXPECT_EQ(g.Bands(), 5);  // the 10..100 rule is the setter's only
  EXPECT_EQ(g.BandsSpace(), 2);
  EXPECT_EQ(g.BandsWidth(), 4);
  EXPECT_EQ(g.BackgroundColor(), 0x123456u);
  EXPECT_EQ(g.AmplitudeColor(), 7u);
  EXPECT_EQ(g.FreqColor(), 8u);
  EXPECT_EQ(g.BorderStyle(), quillon::StyleFixed);
  EXPECT_FALSE(g.picGraph().HasBorder());  // the border waits for the next resize
  g.Resize(10, 5);
  EXPECT_TRUE(g.picGraph().HasBorder());
  EXPECT_EQ(g.picGraph().raster().width(), 8);
}

TEST(AudioGraphProperties, WriteDefaultsAndRoundTrip) {
  cAudioGraph g;
  quillon::test::MemoryPropertyBag bag;
  g.WriteProperties(bag);
  using W = quillon::test::MemoryPropertyBag::Write;
  const std::vector<std::pair<std::string, std::optional<int32_t>>> expected = {
      {"GraphStyle", std::nullopt}, {"Bands", 50},          {"BandsSpace", 1},
      {"BandsWidth", 3},            {"BackgroundColor", 0}, {"AmplitudeColor", 65280},
      {"FreqColor", 65280},         {"BorderStyle", 0}};
  ASSERT_EQ(bag.writes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const W& w = bag.writes[i];
    EXPECT_EQ(w.key, expected[i].first);
    EXPECT_EQ(w.defaultValue, expected[i].second) << w.key;
  }
  // Creation values equal their write defaults except GraphStyle (always written) and the
  // dark grey background (write default black).
  EXPECT_EQ(bag.saved, (std::map<std::string, int32_t>{{"GraphStyle", 1}, {"BackgroundColor", 4210752}}));

  g.GraphStyle(quillon::AMPLITUDE_STYLE);
  g.Bands(77);
  g.BandsSpace(0);
  g.BandsWidth(6);
  g.BackgroundColor(0);
  g.AmplitudeColor(0x0000FF);
  g.FreqColor(0xFF0000);
  g.BorderStyle(quillon::StyleFixed);
  quillon::test::MemoryPropertyBag saved;
  g.WriteProperties(saved);
  EXPECT_EQ(saved.saved.count("BackgroundColor"), 0u);  // equal to its write default
  cAudioGraph loaded;
  loaded.ReadProperties(saved);
  EXPECT_EQ(loaded.GraphStyle(), quillon::AMPLITUDE_STYLE);
  EXPECT_EQ(loaded.Bands(), 77);
  EXPECT_EQ(loaded.BandsSpace(), 0);
  EXPECT_EQ(loaded.BandsWidth(), 6);
  EXPECT_EQ(loaded.BackgroundColor(), 0u);
  EXPECT_EQ(loaded.AmplitudeColor(), 0x0000FFu);
  EXPECT_EQ(loaded.FreqColor(), 0xFF0000u);
  EXPECT_EQ(loaded.BorderStyle(), quillon::StyleFixed);
}

TEST(AudioGraphProperties, SettersNotifyAndBandsAcceptsTenToHundred) {
  cAudioGraph g;
  g.Resize(10, 5);
  std::vector<std::string> changed;
  g.SetPropertyChangedHandler([&](const std::string& key) { changed.push_back(key); });

  const struct { int32_t value; bool accepted; } bands[] = {
      {9, false}, {10, true}, {100, true}, {101, false}, {-1, false}, {0, false}, {55, true}};
  int32_t current = g.Bands();
  for (const auto& c : bands) {
    changed.clear();
    g.Bands(c.value);
    if (c.accepted) current = c.value;
    EXPECT_EQ(g.Bands(), current) << c.value;
    EXPECT_EQ(changed, c.accepted ? std::vector<std::string>{"Bands"} : std::vector<std::string>{})
        << c.value;
  }

  changed.clear();
  g.GraphStyle(quillon::AMPLITUDE_STYLE);
  g.BandsSpace(-4);
  g.BandsWidth(0);
  g.BackgroundColor(0x0000FF);
  g.AmplitudeColor(1);
  g.FreqColor(2);
  g.BorderStyle(quillon::StyleFixed);
  EXPECT_EQ(changed, (std::vector<std::string>{"GraphStyle", "BandsSpace", "BandsWidth",
                                               "BackgroundColor", "AmplitudeColor", "FreqColor",
                                               "BorderStyle"}));
  EXPECT_EQ(g.BandsSpace(), -4);
  EXPECT_EQ(g.BandsWidth(), 0);
  // Background and border act on the graph at once.
  EXPECT_TRUE(g.picGraph().HasBorder());
  EXPECT_EQ(g.picGraph().raster().width(), 8);
  EXPECT_EQ(CountNot(g.picGraph(), 0x0000FF), 0);
  g.BorderStyle(quillon::StyleNone);
  EXPECT_EQ(g.picGraph().raster().width(), 10);
}
