// SPDX-License-Identifier: MIT
#pragma once
// The player control in a Qt widget: owns a cPlayer, keeps it at its fixed 512 x 512 twips
// whatever size it is given, shows the control's icon, and raises the control's events as
// Qt signals. While it exists, the GUI thread's window messages (the wave device's
// notifications) run from the Qt event loop. GUI thread only.

#include <QWidget>
#include <memory>

#include <quillon/player/cPlayer.hpp>
#include <quillon/typelib/PlayerDispatch.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon::widgets {

class QtMessagePump;

// The player control as a widget. Threads: create it and call every member on the GUI thread;
// its signals are emitted there. Errors: the control's result codes and quillon::Error pass
// through unchanged; failures also reach the Err signal where the control raises Err.
class QUILLON_API QuillonPlayer : public QWidget {
  Q_OBJECT
  // Additions: the control's Volume and Mute, as Qt properties that Designer edits and saves.
  Q_PROPERTY(int Volume READ Volume WRITE setVolume NOTIFY VolumeChanged)
  Q_PROPERTY(bool Mute READ Mute WRITE setMute NOTIFY MuteChanged)

 public:
  // A widget over a player with the library's decoders.
  explicit QuillonPlayer(QWidget* parent = nullptr);
  // With a decoder list of the host's own (see cPlayer's constructor).
  explicit QuillonPlayer(cPlayer::DecoderFactory makeDecoders, QWidget* parent = nullptr);
  ~QuillonPlayer() override;

  // The hosted control; its event handlers belong to this widget (use the signals).
  cPlayer& control() noexcept { return *player_; }
  // Late-bound access to the control, for script bindings. Its Advise would take the events
  // away from the signals.
  PlayerDispatch& dispatch() noexcept { return dispatch_; }

  // The control's fixed size in pixels (512 x 512 twips).
  QSize sizeHint() const override;

  // An addition: the control's Volume (0..100) and Mute. A Volume outside 0..100 is ignored
  // (the control keeps its value); a change emits the property's signal.
  int Volume() const noexcept { return player_->Volume(); }
  bool Mute() const noexcept { return player_->Mute(); }
  void setVolume(int v);
  void setMute(bool v);

 signals:
  // A playback has ended and its device is closed.
  void DonePlay();
  // Something failed: the procedure, an error number and a description.
  void Err(const QString& FunctionName, int ErrorNumber, const QString& ErrorDecription);
  // A queued file has begun to be heard (an addition): the path it was queued with.
  void TrackChanged(const QString& sAudioFile);
  // The Volume or Mute property changed (an addition).
  void VolumeChanged(int Volume);
  void MuteChanged(bool Mute);

 protected:
  // Keeps the widget at the control's fixed size, and paints the control's icon.
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize ControlSize() const;

  std::shared_ptr<QtMessagePump> pump_;
  std::unique_ptr<cPlayer> player_;
  PlayerDispatch dispatch_;
};

}  // namespace quillon::widgets
