// SPDX-License-Identifier: MIT
#pragma once
// The demo window: lists the output devices, picks a file, plays, pauses, resumes and stops
// it, follows and sets the position with a slider, logs every action with the time of day,
// shows the file's details and tags, and feeds two graphs and a level meter while it plays.
// All audio work goes through the controls' public members. Every child carries its control
// name as objectName. GUI thread.

#include <QDialog>
#include <QString>

#include "demo/CommonDialog.hpp"
#include <quillon/player/PlayerTypes.hpp>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

namespace quillon::widgets {
class QuillonAudioGraph;
class QuillonPlayer;
}  // namespace quillon::widgets

namespace quillon::demo {

class frmMain : public QDialog {
  Q_OBJECT

 public:
  // Builds the window and loads it: Init on the player, then the amplitude graph, then the
  // frequency graph, then fills the device list.
  explicit frmMain(QWidget* parent = nullptr);
  // Unloads the window (if closing did not already) and releases the controls.
  ~frmMain() override;

  // The file dialog's filter list, in the dialog service's "description|pattern|" form.
  static QString FileFilter();
  // The time of day in the locale's time format, without a time zone: the log's stamp.
  static QString TimeText();

  // Pre-fills the audio file box (the program's optional argument).
  void SetAudioFile(const QString& path);
  // Selects the device line whose index (decimal) or device name is `device`. False, and the
  // selection unchanged, when no line matches.
  bool SelectDevice(const QString& device);

  // The dialog service cmdSource uses (tests answer it through Qt's dialog).
  CommonDialog& commonDialog() noexcept { return dialog_; }
  widgets::QuillonPlayer& player() noexcept { return *cPlayer1_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Build();
  void Load();
  void Unload();

  void SetAudioDevices(QComboBox& cCboDevices, InOut pInOut);
  void ShowFileDetails(const QString& path);
  void Log(const QString& entry);
  // Runs a handler; an error that reaches it is logged, never passed on.
  template <typename F>
  void Guard(F&& handler);

  void cmdSource_Click();
  void cmdFileDetails_Click();
  void cmdPlay_Click();
  void cmdStop_Click();
  void cmdPauseOut_Click();
  void cmdUnPauseOut_Click();
  void cSlider1_MouseDown();
  void cSlider1_MouseUp();
  void tmSlider_Timer();
  void tmrAudioData_Timer();
  void cPlayer1_DonePlay();
  void cPlayer1_Err(const QString& description);
  void txtResults_Change();

  QComboBox* cboDevicesOutput_ = nullptr;
  QLineEdit* txtAudioFile_ = nullptr;
  QPushButton* cmdFileDetails_ = nullptr;
  QPushButton* cmdSource_ = nullptr;
  QPushButton* cmdPlay_ = nullptr;
  QPushButton* cmdStop_ = nullptr;
  QPushButton* cmdPauseOut_ = nullptr;
  QPushButton* cmdUnPauseOut_ = nullptr;
  QSlider* cSlider1_ = nullptr;
  QLabel* lblCurrentPositionSec_ = nullptr;
  QLabel* lbTotalLengthSec_ = nullptr;
  QTimer* tmSlider_ = nullptr;
  QTimer* tmrAudioData_ = nullptr;
  QPlainTextEdit* txtResults_ = nullptr;
  QProgressBar* prgMeter_ = nullptr;
  widgets::QuillonAudioGraph* cAudioGraphFreq_ = nullptr;
  widgets::QuillonAudioGraph* cAudioGraphAmp_ = nullptr;
  widgets::QuillonPlayer* cPlayer1_ = nullptr;
  QLineEdit* txtTagArtist_ = nullptr;
  QLineEdit* txtTagSong_ = nullptr;
  QLineEdit* txtTagYear_ = nullptr;
  QLineEdit* txtTagAlbum_ = nullptr;
  QLineEdit* txtTagGenre_ = nullptr;
  QLineEdit* txtTagTrack_ = nullptr;
  QPlainTextEdit* txtTagComment_ = nullptr;
  CommonDialog dialog_;
  bool loaded_ = false;
};

}  // namespace quillon::demo
