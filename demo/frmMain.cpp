// SPDX-License-Identifier: MIT
#include "demo/frmMain.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSlider>
#include <QTime>
#include <QTimer>
#include <exception>

#include <quillon/platform/Error.hpp>
#include <quillon/widgets/QuillonAudioGraph.hpp>
#include <quillon/widgets/QuillonPlayer.hpp>
#include "widgets/Twips.hpp"

namespace quillon::demo {
namespace {

// Line end of the log: the text box keeps its lines with a line feed.
const QString kCrLf = QStringLiteral("\n");

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The picture of a picture button: a play triangle or a stop square.
QIcon Glyph(bool play) {
  QPixmap pm(16, 16);
  // A new QPixmap starts with undefined content, so it is cleared to transparent before the shape
  // is drawn; only the shape then shows on the button.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x20, 0x20, 0x20));
  if (play) {
    const QPointF tri[] = {{4, 2}, {14, 8}, {4, 14}};
    p.drawPolygon(tri, 3);
  } else {
    p.drawRect(QRectF(3, 3, 10, 10));
  }
  return QIcon(pm);
}

}  // namespace

// Build has to come first: Load initialises the player and the graphs and fills the device list,
// all of which Build creates. Build also makes the log box, where a failure in Load is reported.
frmMain::frmMain(QWidget* parent) : QDialog(parent) {
  Build();
  Load();
}

// The child widgets are deleted only later, by the base class destructor, so Unload can still
// reach the player, the graphs and the log here. After a normal close it returns at once.
frmMain::~frmMain() { Unload(); }

// Joins the pairs into the form CommonDialog takes, each text followed by "|". The Ogg pair gives
// "Ogg Media format (*.ogg)|*.ogg|"; QtNameFilters drops the empty part after the last bar and
// needs an even number of parts to remain, so every description must have its patterns. The first
// pair is the filter the dialog starts with.
QString frmMain::FileFilter() {
  static const char* const kPairs[][2] = {
      {"All supported audio files (*.acm;*.wav;*.aiff;*.aif;*.aifc;*.ape;*.cda;*.mp3;*.ogg;*.au;*.snd;*.vox;*.voc;*.wav;*.wma)",
       "*.acm;*.wav;*.aiff;*.aif;*.aifc;*.ape;*.cda;*.mp3;*.ogg;*.au;*.snd;*.vox;*.voc;*.wav;*.wma"},
      {"Windows legacy audio components (*.acm;*.wav)", "*.acm;*.wav"},
      {"Audio Interchange File Format (*.aiff;*.aif;*.aifc)", "*.aiff;*.aif;*.aifc"},
      {"Monkey's Audio files (*.ape)", "*.ape"},
      {"Compact Disc Audio track (*.cda)", "*.cda"},
      {"MPEG-1 Audio Layer 3 (MP3) (*.mp3)", "*.mp3"},
      {"Ogg Media format (*.ogg)", "*.ogg"},
      {"Au/SND file format. (*.au;*.snd)", "*.au;*.snd"},
      {"Dialogic ADPCM (VOX) (*.vox;*.voc)", "*.vox;*.voc"},
      {"Waveform audio format (*.wav)", "*.wav"},
      {"Windows Media Audio files (*.wma)", "*.wma"},
      // An addition: FLAC and the formats played through the further media decoder.
      {"Further audio formats (*.flac;*.opus;*.oga;*.m4a;*.m4b;*.mp4;*.aac;*.wv;*.mka;*.webm;*.weba;*.ac3;*.eac3;*.tta;*.mpc;*.caf;*.amr;*.dts;*.spx;*.w64;*.3gp)",
       "*.flac;*.opus;*.oga;*.m4a;*.m4b;*.mp4;*.aac;*.wv;*.mka;*.webm;*.weba;*.ac3;*.eac3;*.tta;*.mpc;*.caf;*.amr;*.dts;*.spx;*.w64;*.3gp"},
  };
  QString filter;
  for (const auto& pair : kPairs) filter += QLatin1String(pair[0]) + '|' + QLatin1String(pair[1]) + '|';
  return filter;
}

QString frmMain::TimeText() {
  // The long time format without its time-zone field, which a clock display leaves out.
  const QString format = QLocale::system().timeFormat(QLocale::LongFormat);
  QString cleaned;
  // Tracks whether the scan is inside quoted literal text, where a "t" is an ordinary letter and
  // must stay. The quote marks themselves are copied too, since toString needs them to recognise
  // the literal.
  bool quoted = false;
  for (QChar c : format) {
    if (c == QLatin1Char('\'')) quoted = !quoted;
    if (!quoted && c == QLatin1Char('t')) continue;
    cleaned += c;
  }
  // Dropping the zone field can leave a blank at an end: "h:mm:ss AP t" becomes "h:mm:ss AP " and
  // is trimmed to "h:mm:ss AP".
  return QLocale::system().toString(QTime::currentTime(), cleaned.trimmed());
}

// Creates the widgets at fixed places given in twips and connects the signals at the end, so
// values set during construction do not reach the handlers. Siblings made later are stacked above
// earlier ones, which makes the creation order part of the look. Both timers are only prepared
// here; cmdPlay_Click starts them.
void frmMain::Build() {
  using widgets::TwipsToPixels;
  const auto place = [this](QWidget* w, double x, double y, double width, double height) {
    w->setGeometry(TwipsToPixels(*this, x, y, width, height));
  };
  // No layout manages these labels, so each keeps the size measured here. Code that later changes
  // a label's text or font must call adjustSize again, or a longer text is cut off.
  const auto label = [this](QWidget* parent, const char* name, const QString& text, double x, double y) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->move(widgets::TwipsToPixelsX(*this, x), widgets::TwipsToPixelsY(*this, y));
    l->adjustSize();
    return l;
  };
  const auto button = [&](QWidget* parent, const char* name, const QString& text, double x, double y,
                          double w, double h) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    place(b, x, y, w, h);
    return b;
  };

  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Quillon - General Example"));
  // With CustomizeWindowHint the title bar gets only the parts listed, so no maximise button is
  // requested, which suits the fixed size set below.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont font(QStringLiteral("Tahoma"));
  font.setPointSizeF(8.25);
  // Set before the children are made: they inherit it, and label() then measures its texts in the
  // font they are shown in.
  setFont(font);
  setFixedSize(TwipsToPixels(*this, 12105, 6180));

  auto* picture1 = new QWidget(this);
  picture1->setObjectName(QStringLiteral("Picture1"));
  place(picture1, 0, 0, 12135, 855);
  QPalette strip = picture1->palette();
  strip.setColor(QPalette::Window, QColor(0x3F, 0x3F, 0x3F));
  strip.setColor(QPalette::WindowText, Qt::white);
  picture1->setPalette(strip);
  // A plain child QWidget does not paint its palette's Window colour by itself. The labels created
  // in the strip afterwards inherit the white text colour.
  picture1->setAutoFillBackground(true);
  QLabel* titleName = label(picture1, "lblTitleName", QStringLiteral("Quillon"), 120, 120);
  QFont titleFont(QStringLiteral("Tahoma"), 12, QFont::Bold);
  titleName->setFont(titleFont);
  titleName->adjustSize();
  label(picture1, "lblTitle",
        QStringLiteral("ActiveX for developers to play WAV, ACM, MP3, WMA, OGG, APE, SND, VOX, AIF and CDA audio formats."),
        120, 480);

  label(this, "lblDevices", QStringLiteral("Output Devices:"), 360, 1080);
  cboDevicesOutput_ = new QComboBox(this);
  cboDevicesOutput_->setObjectName(QStringLiteral("cboDevicesOutput"));
  cboDevicesOutput_->setEditable(false);
  place(cboDevicesOutput_, 360, 1320, 6615, 315);

  label(this, "lblWaveFile", QStringLiteral("Audio File:"), 360, 1680);
  cmdFileDetails_ = button(this, "cmdFileDetails", QStringLiteral("File Details"), 5160, 1680, 1215, 255);
  txtAudioFile_ = new QLineEdit(this);
  txtAudioFile_->setObjectName(QStringLiteral("txtAudioFile"));
  place(txtAudioFile_, 360, 1920, 6015, 315);
  cmdSource_ = button(this, "cmdSource", QStringLiteral("..."), 6360, 1875, 600, 360);
  cmdSource_->setToolTip(QStringLiteral("Select audio file."));
  // In a QDialog the Return key clicks the default button, so Return in the audio file line opens
  // the file dialog.
  cmdSource_->setDefault(true);

  auto* froPlay = new QGroupBox(QStringLiteral("Play"), this);
  froPlay->setObjectName(QStringLiteral("froPlay"));
  place(froPlay, 360, 2400, 6615, 1695);
  cSlider1_ = new QSlider(Qt::Horizontal, froPlay);
  cSlider1_->setObjectName(QStringLiteral("cSlider1"));
  place(cSlider1_, 120, 840, 6375, 495);
  // A placeholder range until cmdPlay_Click sets the maximum to the length of the file in seconds.
  cSlider1_->setRange(0, 1);
  cSlider1_->setTickPosition(QSlider::TicksBelow);
  // Seeking is driven by the mouse events seen in eventFilter and not by the slider's value
  // signal, because tmSlider_Timer also changes the value and its updates must not count as seeks.
  cSlider1_->installEventFilter(this);
  auto* picTimeHolder = new QWidget(froPlay);
  picTimeHolder->setObjectName(QStringLiteral("picTimeHolder"));
  place(picTimeHolder, 240, 1320, 2055, 255);
  lblCurrentPositionSec_ = label(picTimeHolder, "lblCurrentPositionSec", QStringLiteral("0:00:00"), 240, 0);
  lbTotalLengthSec_ = label(picTimeHolder, "lbTotalLengthSec", QStringLiteral("0:00:00"), 1080, 0);
  tmSlider_ = new QTimer(froPlay);
  tmSlider_->setObjectName(QStringLiteral("tmSlider"));
  tmSlider_->setInterval(200);

  // Children of the window, drawn over the "Play" frame.
  cmdPlay_ = button(this, "cmdPlay", QString(), 600, 2760, 855, 375);
  cmdPlay_->setIcon(Glyph(true));
  cmdPlay_->setToolTip(QStringLiteral("Play"));
  cmdStop_ = button(this, "cmdStop", QString(), 1560, 2760, 855, 375);
  cmdStop_->setIcon(Glyph(false));
  cmdStop_->setToolTip(QStringLiteral("Stop"));
  cmdPauseOut_ = button(this, "cmdPauseOut", QStringLiteral("Pause Play"), 2640, 2760, 975, 375);
  cmdUnPauseOut_ = button(this, "cmdUnPauseOut", QStringLiteral("Unpause Play"), 3720, 2760, 1215, 375);

  auto* frame3 = new QGroupBox(QStringLiteral("Results"), this);
  frame3->setObjectName(QStringLiteral("Frame3"));
  place(frame3, 7080, 1080, 4695, 2655);
  txtResults_ = new QPlainTextEdit(frame3);
  txtResults_->setObjectName(QStringLiteral("txtResults"));
  txtResults_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  place(txtResults_, 120, 240, 4455, 2295);

  auto* frame2 = new QGroupBox(QStringLiteral("Audio Graph"), this);
  frame2->setObjectName(QStringLiteral("Frame2"));
  place(frame2, 360, 4200, 6615, 1695);
  prgMeter_ = new QProgressBar(frame2);
  prgMeter_->setObjectName(QStringLiteral("prgMeter"));
  prgMeter_->setRange(0, 100);
  prgMeter_->setValue(0);
  prgMeter_->setTextVisible(false);
  place(prgMeter_, 120, 360, 6375, 255);
  // The graphs' saved properties; the other keys take their defaults on loading.
  cAudioGraphFreq_ = new widgets::QuillonAudioGraph(frame2);
  cAudioGraphFreq_->setObjectName(QStringLiteral("cAudioGraphFreq"));
  cAudioGraphFreq_->LoadProperties({{QStringLiteral("GraphStyle"), 1}, {QStringLiteral("BackgroundColor"), 4210752}});
  place(cAudioGraphFreq_, 240, 840, 2535, 615);
  cAudioGraphAmp_ = new widgets::QuillonAudioGraph(frame2);
  cAudioGraphAmp_->setObjectName(QStringLiteral("cAudioGraphAmp"));
  cAudioGraphAmp_->LoadProperties({{QStringLiteral("GraphStyle"), 0}, {QStringLiteral("BackgroundColor"), 4210752}});
  place(cAudioGraphAmp_, 2880, 840, 2535, 615);
  cPlayer1_ = new widgets::QuillonPlayer(frame2);
  cPlayer1_->setObjectName(QStringLiteral("cPlayer1"));
  cPlayer1_->move(widgets::TwipsToPixelsX(*this, 5640), widgets::TwipsToPixelsY(*this, 840));
  tmrAudioData_ = new QTimer(frame2);
  tmrAudioData_->setObjectName(QStringLiteral("tmrAudioData"));
  tmrAudioData_->setInterval(100);

  auto* frame1 = new QGroupBox(QStringLiteral("ID3 Tags"), this);
  frame1->setObjectName(QStringLiteral("Frame1"));
  place(frame1, 7080, 3840, 4695, 2055);
  // Makes a tag box and its caption from one name: "txtTagArtist" loses its first three characters
  // and gives "lblTagArtist", so names passed here need a three-letter prefix. The caption's
  // column follows from the box's: x 960 is below 2000 and gives 120, while x 3240 gives 2520.
  const auto tagBox = [&](const char* name, const char* caption, double x, double y) {
    auto* box = new QLineEdit(frame1);
    box->setObjectName(QLatin1String(name));
    QPalette white = box->palette();
    white.setColor(QPalette::Base, Qt::white);
    box->setPalette(white);
    place(box, x, y, 1275, 285);
    QLabel* l = label(frame1, (std::string("lbl") + (name + 3)).c_str(), QLatin1String(caption), x < 2000 ? 120 : 2520, y);
    // Centres the caption on its box in pixels, which is possible only now that adjustSize has
    // given the label its real height.
    l->move(l->x(), box->y() + (box->height() - l->height()) / 2);
    return box;
  };
  txtTagArtist_ = tagBox("txtTagArtist", "Artist:", 960, 360);
  txtTagSong_ = tagBox("txtTagSong", "Song:", 960, 720);
  txtTagYear_ = tagBox("txtTagYear", "Year:", 960, 1080);
  txtTagAlbum_ = tagBox("txtTagAlbum", "Album:", 3240, 360);
  txtTagGenre_ = tagBox("txtTagGenre", "Genre:", 3240, 720);
  txtTagTrack_ = tagBox("txtTagTrack", "Track:", 3240, 1080);
  txtTagComment_ = new QPlainTextEdit(frame1);
  txtTagComment_->setObjectName(QStringLiteral("txtTagComment"));
  place(txtTagComment_, 960, 1440, 3555, 465);
  label(frame1, "lblTagComment", QStringLiteral("Comment:"), 120, 1440);

  // Connected without Guard because cmdSource_Click catches its own exceptions and is meant to log
  // none of them. The other button, timer and player handlers report through Guard.
  connect(cmdSource_, &QPushButton::clicked, this, [this] { cmdSource_Click(); });
  connect(cmdFileDetails_, &QPushButton::clicked, this, [this] { Guard([this] { cmdFileDetails_Click(); }); });
  connect(cmdPlay_, &QPushButton::clicked, this, [this] { Guard([this] { cmdPlay_Click(); }); });
  connect(cmdStop_, &QPushButton::clicked, this, [this] { Guard([this] { cmdStop_Click(); }); });
  connect(cmdPauseOut_, &QPushButton::clicked, this, [this] { Guard([this] { cmdPauseOut_Click(); }); });
  connect(cmdUnPauseOut_, &QPushButton::clicked, this, [this] { Guard([this] { cmdUnPauseOut_Click(); }); });
  connect(tmSlider_, &QTimer::timeout, this, [this] { Guard([this] { tmSlider_Timer(); }); });
  connect(tmrAudioData_, &QTimer::timeout, this, [this] { Guard([this] { tmrAudioData_Timer(); }); });
  connect(cPlayer1_, &widgets::QuillonPlayer::DonePlay, this, [this] { Guard([this] { cPlayer1_DonePlay(); }); });
  // Capturing the description by reference is sound because Guard runs the handler at once, before
  // the signal's arguments go away.
  connect(cPlayer1_, &widgets::QuillonPlayer::Err, this,
          [this](const QString&, int, const QString& description) { Guard([&] { cPlayer1_Err(description); }); });
  // The bar follows the frequency graph alone and takes its values directly; cPlayer1_DonePlay
  // sets it back to 0.
  connect(cAudioGraphFreq_, &widgets::QuillonAudioGraph::Meter, prgMeter_, &QProgressBar::setValue);
  connect(txtResults_, &QPlainTextEdit::textChanged, this, [this] { txtResults_Change(); });

  // Centred on the screen it opens on.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(), size());
    r.moveCenter(screen->availableGeometry().center());
    move(r.topLeft());
  }
}

// Runs a handler and turns an Error or a standard exception into one log line, so that it does not
// travel out of a slot into Qt's event loop. The handler ends where it threw and the steps it had
// completed stay in effect. The two kinds differ in encoding: an Error's description is read as
// UTF-8, what() in the local 8-bit encoding.
template <typename F>
void frmMain::Guard(F&& handler) {
  try {
    handler();
  } catch (const Error& e) {
    Log(TimeText() + QStringLiteral(": Error ") + Q(e.description()) + kCrLf);
  } catch (const std::exception& e) {
    Log(TimeText() + QStringLiteral(": Error ") + QString::fromLocal8Bit(e.what()) + kCrLf);
  }
}

// The steps run in order under one Guard, so a failure in one is logged and skips those after it;
// if the player's Init throws, the device list stays empty and the window still opens.
void frmMain::Load() {
  Guard([this] {
    cPlayer1_->control().Init();
    cAudioGraphAmp_->Init();
    cAudioGraphFreq_->Init();
    SetAudioDevices(*cboDevicesOutput_, AUDIOOUT);
  });
  // Set even when a step above failed, so that Unload still releases whatever was initialised.
  loaded_ = true;
}

// Undoes Load once. It is reached from closeEvent and from the destructor, and loaded_ lets only
// the first of them do the work.
void frmMain::Unload() {
  if (!loaded_) return;
  loaded_ = false;
  // The timers stop before DeInit, so no tick asks a released player for its position or samples.
  tmSlider_->stop();
  tmrAudioData_->stop();
  Guard([this] {
    cPlayer1_->control().DeInit();
    cAudioGraphAmp_->DeInit();
    cAudioGraphFreq_->DeInit();
  });
}

void frmMain::closeEvent(QCloseEvent* event) {
  Unload();
  QDialog::closeEvent(event);
}

// Escape does not close the main window.
void frmMain::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // QDialog's own handler would reject the dialog on Escape. Accepting the event also keeps it
    // from passing on to a parent.
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Watches the position slider without consuming its events: the base class result is returned, so
// the slider still moves its handle as usual. The press is handled before the slider sees it,
// which stops the position updates before a drag begins.
bool frmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == cSlider1_) {
    if (event->type() == QEvent::MouseButtonPress) Guard([this] { cSlider1_MouseDown(); });
    if (event->type() == QEvent::MouseButtonRelease) {
      // After the slider has taken the release, so its value is the one let go at.
      QTimer::singleShot(0, this, [this] { Guard([this] { cSlider1_MouseUp(); }); });
    }
  }
  return QDialog::eventFilter(watched, event);
}

void frmMain::SetAudioFile(const QString& path) { txtAudioFile_->setText(path); }

// Accepts a device number or a name and returns false, with the selection unchanged, when no row
// matches. Text that parses as a number is compared only with row numbers, so a device named "2"
// cannot be chosen by name. Among equal names the first row wins.
bool frmMain::SelectDevice(const QString& device) {
  bool isIndex = false;
  const int index = device.toInt(&isIndex);
  for (int i = 0; i < cboDevicesOutput_->count(); ++i) {
    const QString line = cboDevicesOutput_->itemText(i);
    // Takes everything between the leading number and the trailing format, so a name may contain
    // the separator: "2 - USB - Front - 4" yields "USB - Front".
    const QString name = line.section(QStringLiteral(" - "), 1, -2);
    if ((isIndex && i == index) || (!isIndex && name == device)) {
      cboDevicesOutput_->setCurrentIndex(i);
      return true;
    }
  }
  return false;
}

// Appends by replacing the whole text, which puts the cursor back at the start; the textChanged
// signal then lets txtResults_Change scroll down again. Entries bring their own line end.
void frmMain::Log(const QString& entry) { txtResults_->setPlainText(txtResults_->toPlainText() + entry); }

// Moving the cursor does not change the text, so this does not trigger itself again.
void frmMain::txtResults_Change() {
  txtResults_->moveCursor(QTextCursor::End);
  txtResults_->ensureCursorVisible();
}

// Row i must stay device i, because cmdPlay_Click passes the row index to PlayStart as the device.
// Sorting or skipping rows would select the wrong device. SelectDevice takes the row text apart
// again, so its " - " separators have to match there.
void frmMain::SetAudioDevices(QComboBox& cCboDevices, InOut pInOut) {
  cCboDevices.clear();
  cPlayer& player = cPlayer1_->control();
  const int32_t n = player.NumOfAudioDevices(pInOut);
  for (int32_t i = 0; i < n; ++i) {
    AudioDeviceDetails details;
    player.GetDetailsDevice(i, pInOut, details);
    cCboDevices.addItem(QString::number(i) + QStringLiteral(" - ") + Q(details.DeviceName) +
                        QStringLiteral(" - ") + QString::number(details.DeviceFormat));
  }
  if (cCboDevices.count() > 0) cCboDevices.setCurrentIndex(0);
}

// Opens the file in the player, logs its properties and fills the tag boxes. A failure leaves the
// lines already written: for a path that does not exist the time and name are logged before
// FileNotFound is thrown. Whether the error is then shown depends on the caller, since
// cmdFileDetails_Click runs under Guard and cmdSource_Click discards it.
void frmMain::ShowFileDetails(const QString& path) {
  cPlayer& player = cPlayer1_->control();
  const std::string file = path.toStdString();
  player.OpenAudioFile(file);
  Log(TimeText() + QStringLiteral(":") + kCrLf);
  Log(QStringLiteral("FileName: ") + txtAudioFile_->text() + kCrLf);
  const QFileInfo info(path);
  if (!info.exists()) throw Error(errc::FileNotFound);
  Log(QStringLiteral("FileLen: ") + QString::number(info.size()) + kCrLf);
  Log(QStringLiteral("SecondsLength: ") + Q(player.GetSecondsAsTimeString(nearest(player.Info_Duration()))) + kCrLf);
  Log(QStringLiteral("Channels: ") + QString::number(player.Info_Channels()) + kCrLf);
  Log(QStringLiteral("SamplesPerSec: ") + QString::number(player.Info_Samplerate()) + kCrLf);
  Log(QStringLiteral("BitsPerSample: ") + QString::number(player.Info_BitsPerSample()) + kCrLf);
  // The tag getters below take no path, so the file is named here first.
  player.GetID3Tags(file);
  txtTagAlbum_->setText(Q(player.Tag_Album()));
  txtTagArtist_->setText(Q(player.Tag_Artist()));
  txtTagComment_->setPlainText(Q(player.Tag_Comment()));
  txtTagGenre_->setText(Q(player.Tag_Genre()));
  txtTagSong_->setText(Q(player.Tag_Title()));
  txtTagTrack_->setText(Q(player.Tag_TrackNumber()));
  txtTagYear_->setText(Q(player.Tag_SongYear()));
}

// A cancelled dialog, or any failure after it, ends the handler quietly.
void frmMain::cmdSource_Click() {
  try {
    dialog_.DialogTitle = QStringLiteral("Add Audio File");
    dialog_.CancelError = true;
    dialog_.Filter = FileFilter();
    // With CancelError set, a cancel throws here and skips the lines below, so the path and
    // details on show are kept. The dialog object is a member, so its last chosen file is
    // preselected next time.
    dialog_.ShowOpen(this);
    txtAudioFile_->setText(dialog_.FileName);
    ShowFileDetails(txtAudioFile_->text());
  } catch (const std::exception&) {
  }
}

void frmMain::cmdFileDetails_Click() { ShowFileDetails(txtAudioFile_->text()); }

// Starts playback and switches the window to its playing state. The slider, timers and buttons are
// touched only after PlayStart has returned 0, so a refused start leaves the window as it was.
// cPlayer1_DonePlay takes this state back.
void frmMain::cmdPlay_Click() {
  cPlayer& player = cPlayer1_->control();
  if (player.IsPlaying()) return;
  const int32_t rc = player.PlayStart(txtAudioFile_->text().toStdString(), cboDevicesOutput_->currentIndex(), 800);
  if (rc != 0) {
    Log(TimeText() + QStringLiteral(": Error Play Start:") + Q(player.ErrorTextOut(rc)) + kCrLf);
    return;
  }
  const int32_t d = nearest(player.Info_Duration());
  // Keeps the slider's range from being empty: a length of 0.3 seconds rounds to 0 and gives a
  // maximum of 1, while 215.4 gives 215. The label beside it still shows the rounded length
  // itself.
  cSlider1_->setMaximum(d > 0 ? d : 1);
  lbTotalLengthSec_->setText(Q(player.GetSecondsAsTimeString(d)));
  lbTotalLengthSec_->adjustSize();
  tmSlider_->start();
  Log(kCrLf + TimeText() + QStringLiteral(": PlayeStart Success.") + kCrLf);
  // Showing details opens a file through the same player that is now playing; cPlayer1_DonePlay
  // enables the button again.
  cmdFileDetails_->setEnabled(false);
  tmrAudioData_->start();
}

// Stops the graph updates and the player, then logs the outcome. The slider timer, the File
// Details button and the cleared displays are not handled here but in cPlayer1_DonePlay.
void frmMain::cmdStop_Click() {
  cPlayer& player = cPlayer1_->control();
  if (!player.IsPlaying()) return;
  tmrAudioData_->stop();
  const int32_t rc = player.PlayStop();
  Log(TimeText() +
      (rc != 0 ? QStringLiteral(": Error PlayStop .") + Q(player.ErrorTextOut(rc)) : QStringLiteral(": PlayStop Success.")) +
      kCrLf);
}

// The timers keep running while playback is paused; only the player's own state changes.
void frmMain::cmdPauseOut_Click() {
  cPlayer1_->control().PlayPause();
  Log(TimeText() + QStringLiteral(": PlayPause.") + kCrLf);
}

void frmMain::cmdUnPauseOut_Click() {
  cPlayer1_->control().PlayUnPause();
  Log(TimeText() + QStringLiteral(": PlayUnPause.") + kCrLf);
}

// Holds back the position updates during a drag; otherwise the next tick, at most 200 ms away,
// would pull the handle back to the playing position.
void frmMain::cSlider1_MouseDown() {
  if (cPlayer1_->control().IsPlaying()) tmSlider_->stop();
}

// Seeks to where the handle was let go. The slider counts seconds, as cmdPlay_Click set its
// maximum, so releasing it at 100 calls PositionSet(100). If playback ended during the drag,
// nothing is sought and the timer stays stopped.
void frmMain::cSlider1_MouseUp() {
  cPlayer& player = cPlayer1_->control();
  if (!player.IsPlaying()) return;
  player.PositionSet(cSlider1_->value());
  // Restarted after the seek, so the next tick reads the new position and not the old one.
  tmSlider_->start();
}

// Moves the slider and the clock to the player's position. QSlider limits the value to its range,
// so a position past the rounded length leaves the handle at the end.
void frmMain::tmSlider_Timer() {
  cPlayer& player = cPlayer1_->control();
  cSlider1_->setValue(player.PositionGet());
  lblCurrentPositionSec_->setText(Q(player.GetSecondsAsTimeString(player.PositionGet())));
  lblCurrentPositionSec_->adjustSize();
}

// The graphs draw the samples being heard now; the buffer refilled last (AudioDataOut) lies
// up to the whole ring ahead of them.
void frmMain::tmrAudioData_Timer() {
  cPlayer& player = cPlayer1_->control();
  // A tick can still arrive after playback has ended and before cPlayer1_DonePlay stops the timer.
  if (!player.IsPlaying()) return;
  cAudioGraphAmp_->SetAudioData(player.AudioDataHeard());
  cAudioGraphAmp_->Display();
  cAudioGraphFreq_->SetAudioData(player.AudioDataHeard());
  cAudioGraphFreq_->Display();
}

// Returns the window to its idle state after playback. The timers are stopped before the displays
// are reset, so no later tick writes over the zeros. The slider's maximum and the total length
// stay as they are until the next successful start.
void frmMain::cPlayer1_DonePlay() {
  cmdFileDetails_->setEnabled(true);
  tmrAudioData_->stop();
  tmSlider_->stop();
  Log(TimeText() + QStringLiteral(": DonePlay Event.") + kCrLf);
  cSlider1_->setValue(0);
  cAudioGraphFreq_->ClearGraph();
  cAudioGraphAmp_->ClearGraph();
  lblCurrentPositionSec_->setText(QStringLiteral("0:00:00"));
  // Done after the graphs are cleared, so the bar ends at 0 even if clearing them sends a last
  // Meter value.
  prgMeter_->setValue(0);
}

// Only reports the error, in the same form as Guard; the timers and buttons are left as they are.
void frmMain::cPlayer1_Err(const QString& description) {
  Log(TimeText() + QStringLiteral(": Error ") + description + kCrLf);
}

}  // namespace quillon::demo
