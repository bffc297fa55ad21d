// SPDX-License-Identifier: MIT
// The demo window driven through its own buttons, slider and dialog, on the scripted wave
// device and a WAV file made with sox.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>

#include "demo/frmMain.hpp"
#include "platform/wave/ScriptedWaveBackend.hpp"
#include <quillon/platform/wave/wave.hpp>
#include "player/PlayerTestSupport.hpp"
#include <quillon/widgets/QuillonAudioGraph.hpp>
#include <quillon/widgets/QuillonPlayer.hpp>

namespace quillon::demo {
namespace {

// Runs the Qt event loop until pred holds or about five seconds pass.
template <typename Pred>
bool WaitFor(Pred pred) {
  for (int i = 0; i < 500 && !pred(); ++i) QTest::qWait(10);
  return pred();
}

class DemoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    wav_ = dir_.File("tone.wav");
    // One second of 8 kHz mono: two of the player's 8,000-byte buffers.
    const std::string cmd = "sox -n -r 8000 -c 1 -b 16 '" + wav_ + "' synth 1 sine 100 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "sox is needed for this test";
    window_ = std::make_unique<frmMain>();
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }

  template <typename T>
  T* Find(const char* name) {
    T* w = window_->findChild<T*>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Log() { return Find<QPlainTextEdit>("txtResults")->toPlainText(); }
  QStringList LogLines() { return Log().split(QLatin1Char('\n')); }
  void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
  bool TimerOn(const char* name) { return Find<QTimer>(name)->isActive(); }
  void SetFile(const std::string& path) {
    Find<QLineEdit>("txtAudioFile")->setText(QString::fromStdString(path));
  }
  // Hands every written buffer back until the window has logged the end of the playback.
  bool PlayToEnd() {
    return WaitFor([&] {
      backend_->ReturnAll();
      return Log().contains(QStringLiteral(": DonePlay Event."));
    });
  }
  // Whether a graph's surface holds nothing but its background.
  bool Blank(const char* graph) {
    const platform::Raster& r = Find<widgets::QuillonAudioGraph>(graph)->control().picGraph().raster();
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x)
        if (r.Get(x, y) != 0x404040u) return false;
    return r.width() > 0;
  }

  // Whether an amplitude graph shows a flat line: nothing but its background off the centre row.
  bool Flat(const char* graph) {
    const platform::Raster& r = Find<widgets::QuillonAudioGraph>(graph)->control().picGraph().raster();
    const int centre = r.height() / 2;
    for (int y = 0; y < r.height(); ++y)
      for (int x = 0; x < r.width(); ++x)
        if (y != centre && r.Get(x, y) != 0x404040u) return false;
    return r.width() > 0;
  }

  std::shared_ptr<platform::ScriptedWaveBackend> backend_ = platform::ScriptedWaveBackend::Install(2, 1);
  playertest::TempDir dir_;
  std::string wav_;
  std::unique_ptr<frmMain> window_;
};

TEST_F(DemoWindow, WindowDeviceListAndFileFilter) {
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Quillon - General Example"));
  const int dpi = window_->logicalDpiX();
  EXPECT_EQ(window_->size(), QSize(nearest(12105.0 * dpi / 1440), nearest(6180.0 * dpi / 1440)));
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  EXPECT_FALSE(window_->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

  platform::WAVEOUTCAPS caps{};
  ASSERT_EQ(platform::waveOutGetDevCapsA(1, &caps, sizeof caps), 0u);
  QComboBox* devices = Find<QComboBox>("cboDevicesOutput");
  ASSERT_EQ(devices->count(), 2);
  EXPECT_EQ(devices->itemText(1), QStringLiteral("1 - Scripted output 1 - ") + QString::number(caps.dwFormats));
  EXPECT_TRUE(devices->itemText(0).startsWith(QStringLiteral("0 - Scripted output 0 - ")));
  EXPECT_EQ(devices->currentIndex(), 0);
  EXPECT_FALSE(devices->isEditable());

  EXPECT_EQ(frmMain::FileFilter(),
            QStringLiteral(
                "All supported audio files (*.acm;*.wav;*.aiff;*.aif;*.aifc;*.ape;*.cda;*.mp3;*.ogg;*.au;*.snd;*.vox;*.voc;*.wav;*.wma)|"
                "*.acm;*.wav;*.aiff;*.aif;*.aifc;*.ape;*.cda;*.mp3;*.ogg;*.au;*.snd;*.vox;*.voc;*.wav;*.wma|"
                "Windows legacy audio components (*.acm;*.wav)|*.acm;*.wav|"
                "Audio Interchange File Format (*.aiff;*.aif;*.aifc)|*.aiff;*.aif;*.aifc|"
                "Monkey's Audio files (*.ape)|*.ape|"
                "Compact Disc Audio track (*.cda)|*.cda|"
                "MPEG-1 Audio Layer 3 (MP3) (*.mp3)|*.mp3|"
                "Ogg Media format (*.ogg)|*.ogg|"
                "Au/SND file format. (*.au;*.snd)|*.au;*.snd|"
                "Dialogic ADPCM (VOX) (*.vox;*.voc)|*.vox;*.voc|"
                "Waveform audio format (*.wav)|*.wav|"
                "Windows Media Audio files (*.wma)|*.wma|"
                "Further audio formats (*.flac;*.opus;*.oga;*.m4a;*.m4b;*.mp4;*.aac;*.wv;*.mka;*.webm;*.weba;*.ac3;*.eac3;*.tta;*.mpc;*.caf;*.amr;*.dts;*.spx;*.w64;*.3gp)|*.flac;*.opus;*.oga;*.m4a;*.m4b;*.mp4;*.aac;*.wv;*.mka;*.webm;*.weba;*.ac3;*.eac3;*.tta;*.mpc;*.caf;*.amr;*.dts;*.spx;*.w64;*.3gp|"));
  const QStringList qt = CommonDialog::QtNameFilters(frmMain::FileFilter());
  ASSERT_EQ(qt.size(), 12);
  EXPECT_EQ(qt[7], QStringLiteral("Au/SND file format. (*.au *.snd)"));
  EXPECT_EQ(qt[5], QStringLiteral("MPEG-1 Audio Layer 3 (MP3) (*.mp3)"));
}

TEST_F(DemoWindow, DeviceCanBePreselectedByNumberOrName) {
  EXPECT_TRUE(window_->SelectDevice(QStringLiteral("Scripted output 1")));
  EXPECT_EQ(Find<QComboBox>("cboDevicesOutput")->currentIndex(), 1);
  EXPECT_TRUE(window_->SelectDevice(QStringLiteral("0")));
  EXPECT_EQ(Find<QComboBox>("cboDevicesOutput")->currentIndex(), 0);
  EXPECT_FALSE(window_->SelectDevice(QStringLiteral("Null output")));
  EXPECT_FALSE(window_->SelectDevice(QStringLiteral("7")));
  EXPECT_EQ(Find<QComboBox>("cboDevicesOutput")->currentIndex(), 0);
}

// Answers the next file dialog: `answer` runs on it once it is shown.
void AnswerDialog(std::function<void(QFileDialog&)> answer) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, answer] {
    if (auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      answer(*d);
    }
  });
  poll->start(10);
}

TEST_F(DemoWindow, FileDialogCancelledLogsNothingAndAChoiceLogsTheDetails) {
  QString title;
  QStringList filters;
  AnswerDialog([&](QFileDialog& d) {
    title = d.windowTitle();
    filters = d.nameFilters();
    d.reject();
  });
  Click("cmdSource");
  EXPECT_EQ(title, QStringLiteral("Add Audio File"));
  EXPECT_EQ(filters, CommonDialog::QtNameFilters(frmMain::FileFilter()));
  EXPECT_EQ(Log(), QString());
  EXPECT_EQ(Find<QLineEdit>("txtAudioFile")->text(), QString());

  const QString path = QString::fromStdString(wav_);
  AnswerDialog([&](QFileDialog& d) {
    // Typed into the file name box, as a user would.
    auto* name = d.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(path);
    static_cast<QDialog&>(d).accept();
  });
  Click("cmdSource");
  EXPECT_EQ(Find<QLineEdit>("txtAudioFile")->text(), path);
  const QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 8) << Log().toStdString();
  EXPECT_TRUE(lines[0].endsWith(QLatin1Char(':')));
  EXPECT_EQ(lines[0], frmMain::TimeText() + ':');  // within the same second, normally
  EXPECT_EQ(lines[1], QStringLiteral("FileName: ") + path);
  EXPECT_EQ(lines[2], QStringLiteral("FileLen: ") + QString::number(QFileInfo(path).size()));
  EXPECT_EQ(lines[3], QStringLiteral("SecondsLength: 0:00:01"));
  EXPECT_EQ(lines[4], QStringLiteral("Channels: 1"));
  EXPECT_EQ(lines[5], QStringLiteral("SamplesPerSec: 8000"));
  EXPECT_EQ(lines[6], QStringLiteral("BitsPerSample: 16"));
  EXPECT_EQ(lines[7], QString());  // the entry ends with its line end
  // WAV files carry no tags the player takes.
  EXPECT_EQ(Find<QLineEdit>("txtTagSong")->text(), QString());
}

TEST_F(DemoWindow, DetailsOfAMissingFileLogTheErrorAndTheWindowGoesOn) {
  SetFile(dir_.File("gone.wav"));
  Click("cmdFileDetails");
  const QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 5) << Log().toStdString();
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": Error File doen't exist")));  // the Err event
  EXPECT_TRUE(lines[1].endsWith(QLatin1Char(':')));
  EXPECT_TRUE(lines[2].startsWith(QStringLiteral("FileName: ")));
  EXPECT_TRUE(lines[3].endsWith(QStringLiteral(": Error File not found")));  // FileLen failed
  EXPECT_TRUE(window_->isVisible());
  EXPECT_TRUE(Find<QPushButton>("cmdFileDetails")->isEnabled());
}

TEST_F(DemoWindow, FailedStartLogsItAndLeavesTheWindowIdle) {
  SetFile(dir_.File("gone.wav"));
  Click("cmdPlay");
  const QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 3) << Log().toStdString();
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral(": Error File doen't exist")));
  // ErrorTextOut knows no text for OpenAudioFile's code 1.
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": Error Play Start:")));
  EXPECT_FALSE(TimerOn("tmSlider"));
  EXPECT_FALSE(TimerOn("tmrAudioData"));
  EXPECT_TRUE(Find<QPushButton>("cmdFileDetails")->isEnabled());
  EXPECT_EQ(backend_->OpenCount(), 0u);
}

TEST_F(DemoWindow, PlayRunsTheTimersFeedsTheGraphsAndDonePlayReturnsToIdle) {
  SetFile(wav_);
  Click("cmdPlay");
  QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 3) << Log().toStdString();
  EXPECT_EQ(lines[0], QString());  // the start's entry begins with an empty line
  EXPECT_TRUE(lines[1].endsWith(QStringLiteral(": PlayeStart Success.")));
  EXPECT_TRUE(Find<QPlainTextEdit>("txtResults")->textCursor().atEnd());
  EXPECT_TRUE(TimerOn("tmSlider"));
  EXPECT_TRUE(TimerOn("tmrAudioData"));
  EXPECT_FALSE(Find<QPushButton>("cmdFileDetails")->isEnabled());
  EXPECT_EQ(Find<QLabel>("lbTotalLengthSec")->text(), QStringLiteral("0:00:01"));
  EXPECT_EQ(Find<QSlider>("cSlider1")->maximum(), 1);
  EXPECT_EQ(backend_->LastOpen().deviceId, 0u);  // the selected line

  // Play while playing does nothing.
  const QString before = Log();
  Click("cmdPlay");
  EXPECT_EQ(Log(), before);
  EXPECT_EQ(backend_->OpenCount(), 1u);

  // The 100 ms timer draws both graphs from the player's buffer.
  EXPECT_TRUE(WaitFor([&] { return !Blank("cAudioGraphFreq") && !Blank("cAudioGraphAmp"); }));
  EXPECT_TRUE(WaitFor([&] { return Find<QProgressBar>("prgMeter")->value() > 0; }));
  // The 200 ms timer follows the position (the whole second is read ahead by now).
  EXPECT_TRUE(WaitFor([&] { return Find<QSlider>("cSlider1")->value() == 1; }));
  EXPECT_EQ(Find<QLabel>("lblCurrentPositionSec")->text(), QStringLiteral("0:00:01"));

  ASSERT_TRUE(PlayToEnd()) << Log().toStdString() << backend_->Queued();
  EXPECT_TRUE(LogLines().at(2).endsWith(QStringLiteral(": DonePlay Event."))) << Log().toStdString();
  EXPECT_FALSE(TimerOn("tmSlider"));
  EXPECT_FALSE(TimerOn("tmrAudioData"));
  EXPECT_TRUE(Find<QPushButton>("cmdFileDetails")->isEnabled());
  EXPECT_EQ(Find<QSlider>("cSlider1")->value(), 0);
  EXPECT_EQ(Find<QLabel>("lblCurrentPositionSec")->text(), QStringLiteral("0:00:00"));
  EXPECT_EQ(Find<QProgressBar>("prgMeter")->value(), 0);
  EXPECT_TRUE(Blank("cAudioGraphFreq"));
  EXPECT_TRUE(Blank("cAudioGraphAmp"));
}

// The graphs and the meter follow the samples being heard, not the buffer refilled last: the
// scripted device has heard only what the test handed back, while the whole file (at most the
// ring) is already refilled. One file is loud where it is heard and silent where refilled, the
// other the reverse; handing buffers back moves what is heard into the other part.
TEST_F(DemoWindow, GraphsDrawWhatIsHeardNotWhatWasRefilledLast) {
  const struct {
    const char* name;
    const char* shape;  // sox effects after a one-second 200 Hz sine at 8 kHz mono
    bool loudAtStart;   // what is heard before any buffer came back
    int handBack;       // buffers (half a second each) handed back afterwards
  } cases[] = {
      {"loud-then-silent", "pad 0 2", true, 2},
      {"silent-then-loud", "pad 1.5 0", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir_.File(std::string(c.name) + ".wav");
    const std::string cmd = "sox -n -r 8000 -c 1 -b 16 '" + file + "' synth 1 sine 200 " + c.shape + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    Find<QPlainTextEdit>("txtResults")->clear();  // so that PlayToEnd waits for this file's end
    SetFile(file);
    Click("cmdPlay");
    ASSERT_TRUE(TimerOn("tmrAudioData")) << Log().toStdString();
    const auto shows = [&](bool loud) {
      if (loud) {
        return WaitFor([&] {
          return !Blank("cAudioGraphFreq") && !Flat("cAudioGraphAmp") && Find<QProgressBar>("prgMeter")->value() > 0;
        });
      }
      // Silence: the bars fall to nothing (0.07 of the height a tick) and the meter with them,
      // and stay there.
      if (!WaitFor([&] { return Blank("cAudioGraphFreq") && Find<QProgressBar>("prgMeter")->value() == 0; }))
        return false;
      QTest::qWait(400);
      return Blank("cAudioGraphFreq") && Flat("cAudioGraphAmp") && Find<QProgressBar>("prgMeter")->value() == 0;
    };
    EXPECT_TRUE(shows(c.loudAtStart)) << "before any buffer came back";
    for (int i = 0; i < c.handBack; ++i) ASSERT_TRUE(backend_->ReturnNext());
    ASSERT_TRUE(Find<widgets::QuillonPlayer>("cPlayer1")->control().IsPlaying());
    EXPECT_TRUE(shows(!c.loudAtStart)) << "after " << c.handBack << " buffers came back";
    ASSERT_TRUE(PlayToEnd()) << Log().toStdString();
  }
}

TEST_F(DemoWindow, StopPauseAndUnpauseAreLogged) {
  Click("cmdStop");  // nothing plays: nothing happens
  EXPECT_EQ(Log(), QString());
  SetFile(wav_);
  Click("cmdPlay");
  Click("cmdPauseOut");
  EXPECT_TRUE(backend_->IsPaused());
  Click("cmdUnPauseOut");
  EXPECT_FALSE(backend_->IsPaused());
  Click("cmdStop");
  EXPECT_FALSE(TimerOn("tmrAudioData"));
  EXPECT_TRUE(TimerOn("tmSlider"));  // until DonePlay
  ASSERT_TRUE(PlayToEnd());
  const QStringList lines = LogLines();
  ASSERT_EQ(lines.size(), 7) << Log().toStdString();
  EXPECT_TRUE(lines[2].endsWith(QStringLiteral(": PlayPause.")));
  EXPECT_TRUE(lines[3].endsWith(QStringLiteral(": PlayUnPause.")));
  EXPECT_TRUE(lines[4].endsWith(QStringLiteral(": PlayStop Success.")));
  EXPECT_TRUE(lines[5].endsWith(QStringLiteral(": DonePlay Event.")));
}

TEST_F(DemoWindow, SliderHoldsThePositionTimerOnlyWhilePlaying) {
  QSlider* slider = Find<QSlider>("cSlider1");
  const QPoint middle = slider->rect().center();
  // Idle: pressing and releasing touch no timer.
  QTest::mousePress(slider, Qt::LeftButton, {}, middle);
  EXPECT_FALSE(TimerOn("tmSlider"));
  QTest::mouseRelease(slider, Qt::LeftButton, {}, middle);
  QTest::qWait(20);
  EXPECT_FALSE(TimerOn("tmSlider"));

  SetFile(wav_);
  Click("cmdPlay");
  ASSERT_TRUE(TimerOn("tmSlider"));
  QTest::mousePress(slider, Qt::RightButton, {}, middle);  // any button
  EXPECT_FALSE(TimerOn("tmSlider"));
  QTest::mouseRelease(slider, Qt::RightButton, {}, middle);
  EXPECT_TRUE(WaitFor([&] { return TimerOn("tmSlider"); }));
  ASSERT_TRUE(PlayToEnd());
}

TEST_F(DemoWindow, ClosingWhilePlayingFinishesThePlayback) {
  SetFile(wav_);
  Click("cmdPlay");
  ASSERT_TRUE(backend_->IsOpen());
  window_->close();
  EXPECT_FALSE(backend_->IsOpen());
  EXPECT_EQ(backend_->CloseCount(), 1u);
}

}  // namespace
}  // namespace quillon::demo
