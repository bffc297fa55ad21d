// SPDX-License-Identifier: MIT
#include <quillon/widgets/QuillonPlayer.hpp>

#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include "widgets/QtMessagePump.hpp"
#include "widgets/Twips.hpp"

namespace quillon::widgets {

// Shows a cPlayer as a fixed-size icon and turns its handlers into Qt signals, converting strings
// on the way. The control, not the layout, decides the size: ControlSize offers it the widget's
// size in twips and converts the answer to pixels, and the constructor, sizeHint and resizeEvent
// all rely on that. Volume and mute live in player_, and their setters signal real changes only.
QuillonPlayer::QuillonPlayer(QWidget* parent)
    : QuillonPlayer(cPlayer::DecoderFactory(AppendDecoders), parent) {}

QuillonPlayer::QuillonPlayer(cPlayer::DecoderFactory makeDecoders, QWidget* parent)
    : QWidget(parent),
      pump_(QtMessagePump::Acquire()),
      player_(std::make_unique<cPlayer>(std::move(makeDecoders))),
      dispatch_(*player_) {
  player_->SetDonePlayHandler([this] { emit DonePlay(); });
  player_->SetErrHandler([this](std::string& f, int32_t& n, std::string& d) {
    emit Err(QString::fromStdString(f), n, QString::fromStdString(d));
  });
  player_->SetTrackChangedHandler([this](std::string& file) { emit TrackChanged(QString::fromStdString(file)); });
  setFixedSize(ControlSize());
  setToolTip(QStringLiteral("Quillon player"));
}

// The control goes first: its destructor finishes a playback while the pump still exists.
QuillonPlayer::~QuillonPlayer() {
  // Cleared before the reset, so a playback that ends inside the control's destructor emits
  // nothing from a widget being destroyed.
  player_->SetDonePlayHandler({});
  player_->SetErrHandler({});
  player_->SetTrackChangedHandler({});
  player_.reset();
}

QSize QuillonPlayer::ControlSize() const {
  const cPlayer::ControlSize s = player_->Resize(PixelsToTwipsX(*this, width()), PixelsToTwipsY(*this, height()));
  return TwipsToPixels(*this, s.Width, s.Height);
}

QSize QuillonPlayer::sizeHint() const { return ControlSize(); }

void QuillonPlayer::setVolume(int v) {
  // Out-of-range values are ignored, not clamped: 101 leaves the volume as it was. Skipping equal
  // values also stops two controls bound to each other from signalling endlessly.
  if (v < 0 || v > 100 || v == player_->Volume()) return;
  player_->Volume(v);
  emit VolumeChanged(v);
}

void QuillonPlayer::setMute(bool v) {
  if (v == player_->Mute()) return;
  player_->Mute(v);
  emit MuteChanged(v);
}

void QuillonPlayer::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const QSize fixed = ControlSize();
  // resize() leads to another resizeEvent, so it is called only on a mismatch; once the sizes
  // agree, the recursion ends.
  if (event->size() != fixed) resize(fixed);
}

// The icon: a loudspeaker with two sound waves on a dark rounded tile.
void QuillonPlayer::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset centres the one-pixel outline on whole pixels and keeps it inside the
  // widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The icon is laid out on a grid of 16 units taken from the width, for both axes. A widget 33
  // pixels wide gives r a width of 32 and u = 2.
  const double u = r.width() / 16.0;
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
  p.setBrush(QColor(0x3F, 0x3F, 0x3F));
  p.drawRoundedRect(r, 3 * u, 3 * u);

  QPainterPath speaker;
  speaker.moveTo(r.left() + 3 * u, r.top() + 6 * u);
  speaker.lineTo(r.left() + 5.5 * u, r.top() + 6 * u);
  speaker.lineTo(r.left() + 8.5 * u, r.top() + 3 * u);
  speaker.lineTo(r.left() + 8.5 * u, r.top() + 13 * u);
  speaker.lineTo(r.left() + 5.5 * u, r.top() + 10 * u);
  speaker.lineTo(r.left() + 3 * u, r.top() + 10 * u);
  speaker.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x00, 0xFF, 0x00));
  p.drawPath(speaker);

  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(0x00, 0xFF, 0x00), std::max(1.0, u)));
  // Both waves are centred on the middle of the speaker's mouth, which runs from 3u to 13u.
  const QPointF c(r.left() + 8.5 * u, r.top() + 8 * u);
  // drawArc counts in sixteenths of a degree: start at -45 degrees and sweep 90 counter-clockwise,
  // so the waves open to the right.
  for (double radius : {2.5 * u, 5.0 * u})
    p.drawArc(QRectF(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius), -45 * 16, 90 * 16);
}

}  // namespace quillon::widgets
