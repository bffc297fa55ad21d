// SPDX-License-Identifier: MIT
// The Qt container: the player widget's fixed size and signals, the window messages drained by
// the Qt event loop, the graph widget's painting, resizing and Qt properties under the property
// bag rules.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QMetaObject>
#include <QSignalSpy>
#include <QTest>
#include <array>
#include <atomic>
#include <thread>
#include <cmath>
#include <set>

#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include <quillon/platform/win/win.hpp>
#include "player/PlayerTestSupport.hpp"
#include <quillon/widgets/QuillonAudioGraph.hpp>
#include <quillon/widgets/QuillonPlayer.hpp>
#include "widgets/Twips.hpp"

namespace quillon::widgets {
namespace {

using playertest::FakeStream;
using Block = std::array<int16_t, 1024>;

// Loud and broadband (the sign of 250 cosines of spread phases): every bar goes to full height.
Block Broadband() {
  std::array<double, 1024> sum{};
  for (int k = 1; k <= 250; ++k) {
    const double phase = std::fmod(0.618 * k * k, 2 * M_PI);
    for (size_t n = 0; n < sum.size(); ++n) sum[n] += std::cos(2 * M_PI * k * double(n) / 1024 + phase);
  }
  Block b{};
  for (size_t n = 0; n < b.size(); ++n) b[n] = sum[n] >= 0 ? 32767 : -32768;
  return b;
}

QRgb Pixel(QWidget& w, int x, int y) { return w.grab().toImage().pixel(x, y); }
constexpr QRgb Rgb(platform::COLORREF c) {
  return qRgb(platform::GetRValue(c), platform::GetGValue(c), platform::GetBValue(c));
}

// Runs the Qt event loop until pred holds or about five seconds pass.
template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) QTest::qWait(10);
  return pred();
}

TEST(QuillonPlayerWidget, KeepsFiveHundredTwelveTwipsWhateverItIsGiven) {
  QuillonPlayer w([](DecoderList&) {});
  const int side = nearest(512.0 * w.logicalDpiX() / 1440.0);
  EXPECT_EQ(w.size(), QSize(side, side));
  for (QSize asked : {QSize(300, 200), QSize(1, 1), QSize(0, 0), QSize(side, 2 * side)}) {
    w.resize(asked);
    EXPECT_EQ(w.size(), QSize(side, side)) << asked.width() << "x" << asked.height();
  }
  // The icon is drawn: more than one colour on the tile.
  const QImage icon = w.grab().toImage();
  std::set<QRgb> colours;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x) colours.insert(icon.pixel(x, y));
  EXPECT_GT(colours.size(), 2u);
}

// The wave device's notifications reach the control through the Qt event loop alone: nothing
// here pumps the window messages by hand.
TEST(QuillonPlayerWidget, PlaysOnTheQtEventLoopAndSignalsItsEvents) {
  auto backend = platform::ScriptedWaveBackend::Install(1, 0);
  playertest::TempDir dir;
  const std::string wav = dir.Write("a.wav", {1});
  QuillonPlayer w([](DecoderList& list) {
    auto d = std::make_unique<FakeStream>(std::vector<std::string>{"wav"});
    d->data = playertest::Pattern(32000);  // four whole buffers
    list.push_back(std::move(d));
  });
  QSignalSpy done(&w, &QuillonPlayer::DonePlay);
  QSignalSpy err(&w, &QuillonPlayer::Err);
  ASSERT_EQ(w.control().Init(), 0);

  EXPECT_EQ(w.control().OpenAudioFile(dir.File("missing.wav")), 1);
  ASSERT_EQ(err.count(), 1);
  EXPECT_EQ(err[0][0].toString(), QString());
  EXPECT_EQ(err[0][1].toInt(), 1);
  EXPECT_EQ(err[0][2].toString(), QStringLiteral("File doen't exist"));

  ASSERT_EQ(w.control().PlayStart(wav, 0), 0);
  // The priming messages refill the ring: headers reach the device without any pumping here.
  EXPECT_TRUE(WaitFor([&] { return backend->Queued() > 0; }));
  EXPECT_TRUE(WaitFor([&] {
    backend->ReturnAll();
    return done.count() > 0;
  }));
  EXPECT_EQ(done.count(), 1);
  EXPECT_FALSE(w.control().IsPlaying());
  EXPECT_EQ(backend->Played(), playertest::Pattern(32000));
}

// A queued file reaches the host as the TrackChanged signal, with its path, before the one
// DonePlay of the whole queue.
TEST(QuillonPlayerWidget, SignalsEachQueuedFileAsItIsHeard) {
  auto backend = platform::ScriptedWaveBackend::Install(1, 0);
  playertest::TempDir dir;
  const std::string first = dir.Write("a.wav", {1}), second = dir.Write("b.wav", {2});
  QuillonPlayer w([](DecoderList& list) {
    auto d = std::make_unique<FakeStream>(std::vector<std::string>{"wav"});
    d->data = playertest::Pattern(12000);  // a buffer and a half
    list.push_back(std::move(d));
  });
  QString order;
  QStringList heard;
  QObject::connect(&w, &QuillonPlayer::TrackChanged, [&](const QString& file) {
    order += 'T';
    heard << file;
  });
  QObject::connect(&w, &QuillonPlayer::DonePlay, [&] { order += 'D'; });
  ASSERT_EQ(w.control().Init(), 0);
  ASSERT_EQ(w.control().PlayStart(first, 0), 0);
  ASSERT_EQ(w.control().QueueNext(second), 0);
  EXPECT_TRUE(WaitFor([&] {
    backend->ReturnAll();
    return order.contains('D');
  }));
  EXPECT_EQ(order, QStringLiteral("TD"));
  EXPECT_EQ(heard, QStringList{QString::fromStdString(second)});
  const std::vector<uint8_t> one = playertest::Pattern(12000);
  std::vector<uint8_t> both = one;
  both.insert(both.end(), one.begin(), one.end());
  const std::vector<uint8_t> played = backend->Played();
  ASSERT_GE(played.size(), both.size());
  EXPECT_TRUE(std::equal(both.begin(), both.end(), played.begin())) << "the two files do not follow each other";
}

// Messages posted from other threads (as the wave device's feeder posts them) wake the Qt
// event loop, which dispatches every one of them on the GUI thread.
TEST(QtMessagePump, PostsFromOtherThreadsAreDrainedByTheQtLoop) {
  QuillonAudioGraph host;  // any hosting widget installs the pump
  static std::atomic<int> received{0};
  static uint64_t guiThread = 0;
  static std::atomic<bool> wrongThread{false};
  received = 0;
  guiThread = platform::GetCurrentThreadId();
  const platform::HWND h = platform::CreateWindow([](platform::HWND, platform::UINT m, platform::WPARAM,
                                                     platform::LPARAM) -> platform::LRESULT {
    if (m == platform::WM_USER) {
      if (platform::GetCurrentThreadId() != guiThread) wrongThread = true;
      ++received;
    }
    return 0;
  });
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t)
    posters.emplace_back([h] {
      for (int i = 0; i < kEach; ++i) platform::PostMessage(h, platform::WM_USER, 0, 0);
    });
  for (auto& t : posters) t.join();
  EXPECT_TRUE(WaitFor([] { return received == kThreads * kEach; }));
  EXPECT_FALSE(wrongThread);
  platform::DestroyWindow(h);
}

// "Let pending messages run" in the middle of a drawing serves our queue and Qt's.
TEST(QuillonAudioGraphWidget, DrawingLetsWindowMessagesAndQtEventsRun) {
  QuillonAudioGraph g;
  g.resize(100, 40);
  g.show();
  g.setGraphStyle(AMPLITUDE_STYLE);
  static int windowMessages = 0;
  windowMessages = 0;
  const platform::HWND h = platform::CreateWindow([](platform::HWND, platform::UINT m, platform::WPARAM,
                                                     platform::LPARAM) -> platform::LRESULT {
    if (m == platform::WM_USER) ++windowMessages;
    return 0;
  });
  bool qtEvent = false;
  const Block silence{};
  g.SetAudioData(reinterpret_cast<std::intptr_t>(silence.data()));
  ASSERT_TRUE(platform::PostMessage(h, platform::WM_USER, 0, 0));
  QMetaObject::invokeMethod(&g, [&] { qtEvent = true; }, Qt::QueuedConnection);
  g.Display();
  EXPECT_EQ(windowMessages, 1);
  EXPECT_TRUE(qtEvent);
  platform::DestroyWindow(h);
}

TEST(QuillonAudioGraphWidget, PaintsTheControlsRasterStretchedToItsSize) {
  QuillonAudioGraph g;
  g.resize(201, 41);
  g.show();
  EXPECT_EQ(g.control().picGraph().Width(), 201);
  EXPECT_EQ(g.control().picGraph().Height(), 41);
  QSignalSpy meter(&g, &QuillonAudioGraph::Meter);
  const Block loud = Broadband();
  g.SetAudioData(reinterpret_cast<std::intptr_t>(loud.data()));
  g.Display();
  g.SetAudioData(reinterpret_cast<std::intptr_t>(loud.data()));
  ASSERT_EQ(meter.count(), 2);
  EXPECT_EQ(meter[0][0].toInt(), 0);  // the value of the previous Display
  EXPECT_EQ(meter[1][0].toInt(), 100);
  // Bar 0 covers x = 1..3 from y = 1 to the bottom; x = 4 is the space between bars.
  const QImage shown = g.grab().toImage();
  EXPECT_EQ(shown.pixel(1, 1), Rgb(0x00FF00));
  EXPECT_EQ(shown.pixel(3, 39), Rgb(0x00FF00));
  EXPECT_EQ(shown.pixel(4, 20), Rgb(0x404040));
  EXPECT_EQ(shown.pixel(0, 20), Rgb(0x404040));

  g.resize(120, 30);
  EXPECT_EQ(g.control().picGraph().Width(), 120);
  EXPECT_EQ(Pixel(g, 119, 29), Rgb(0x404040));  // resized surfaces are erased
  g.ClearGraph();
  EXPECT_EQ(Pixel(g, 2, 10), Rgb(0x404040));
}

TEST(QuillonAudioGraphWidget, BackgroundAndBorderShowAtOnce) {
  QuillonAudioGraph g;
  g.resize(50, 20);
  g.show();
  g.setProperty("BackgroundColor", 0x0000FF);  // red, as 0x00BBGGRR
  EXPECT_EQ(Pixel(g, 25, 10), qRgb(255, 0, 0));
  EXPECT_EQ(Pixel(g, 0, 0), qRgb(255, 0, 0));
  g.setProperty("BorderStyle", StyleFixed);
  EXPECT_EQ(Pixel(g, 0, 0), qRgb(0, 0, 0));
  EXPECT_EQ(Pixel(g, 49, 19), qRgb(0, 0, 0));
  EXPECT_EQ(Pixel(g, 1, 1), qRgb(255, 0, 0));
  EXPECT_EQ(g.control().picGraph().raster().width(), 48);
}

TEST(QuillonAudioGraphWidget, QtPropertiesFollowTheControlsSetterRules) {
  QuillonAudioGraph g;
  QSignalSpy changed(&g, &QuillonAudioGraph::PropertyChanged);
  const struct {
    const char* name;
    int value;
    int expected;  // what reads back
    bool notified;
  } cases[] = {
      {"GraphStyle", 2, 2, true},          {"Bands", 9, 50, false},
      {"Bands", 101, 50, false},           {"Bands", 10, 10, true},
      {"Bands", 100, 100, true},           {"BandsSpace", 0, 0, true},
      {"BandsWidth", 7, 7, true},          {"BackgroundColor", 0x123456, 0x123456, true},
      {"AmplitudeColor", 0x0000FF, 0x0000FF, true}, {"FreqColor", 0xFF0000, 0xFF0000, true},
      {"BorderStyle", 1, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + std::to_string(c.value));
    changed.clear();
    ASSERT_TRUE(g.setProperty(c.name, c.value));
    EXPECT_EQ(g.property(c.name).toInt(), c.expected);
    if (c.notified) {
      ASSERT_EQ(changed.count(), 1);
      EXPECT_EQ(changed[0][0].toString(), QLatin1String(c.name));
    } else {
      EXPECT_EQ(changed.count(), 0);
    }
  }
  // Each property has its own notification too.
  QSignalSpy bands(&g, &QuillonAudioGraph::BandsChanged);
  g.setBands(20);
  EXPECT_EQ(bands.count(), 1);
}

TEST(QuillonAudioGraphWidget, PropertiesSaveAndLoadWithTheBagsDefaults) {
  QuillonAudioGraph fresh;
  // Only what differs from the write defaults is saved, GraphStyle always; the creation
  // background (dark grey) differs from its write default (black).
  const QVariantMap saved = fresh.SaveProperties();
  EXPECT_EQ(saved, (QVariantMap{{"GraphStyle", 1}, {"BackgroundColor", 0x404040}}));

  QuillonAudioGraph loaded;
  loaded.resize(30, 10);
  loaded.show();
  loaded.LoadProperties({});
  EXPECT_EQ(loaded.BackgroundColor(), 0);  // a missing key reads as black
  EXPECT_EQ(Pixel(loaded, 15, 5), qRgb(0, 0, 0));
  EXPECT_EQ(loaded.GraphStyle(), 1);
  EXPECT_EQ(loaded.Bands(), 50);

  QuillonAudioGraph custom;
  custom.setGraphStyle(0);
  custom.setBands(30);
  custom.setFreqColor(0x00FFFF);
  custom.setBorderStyle(1);
  QuillonAudioGraph copy;
  copy.resize(30, 10);
  copy.show();
  copy.LoadProperties(custom.SaveProperties());
  for (const char* p : {"GraphStyle", "Bands", "BandsSpace", "BandsWidth", "BackgroundColor",
                        "AmplitudeColor", "FreqColor", "BorderStyle"})
    EXPECT_EQ(copy.property(p), custom.property(p)) << p;
  EXPECT_TRUE(copy.control().picGraph().HasBorder());  // applied by the resize that loading runs

  // Loaded values are taken as stored: the 10..100 rule is the setter's alone.
  copy.LoadProperties({{"Bands", 150}});
  EXPECT_EQ(copy.Bands(), 150);
}

}  // namespace
}  // namespace quillon::widgets
