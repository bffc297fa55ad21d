// SPDX-License-Identifier: MIT
#include "designer/QuillonDesignerPlugin.hpp"

#include <QPainter>
#include <QPainterPath>

#include "designer/WidgetPlugin.hpp"
#include <quillon/widgets/QuillonAudioGraph.hpp>
#include <quillon/widgets/QuillonPlayer.hpp>

namespace {

const QColor kInk(0x2a, 0x5d, 0x9f);

// The player: a round button with a play triangle.
void PaintPlayer(QPainter& p, int side) {
  const qreal s = side;
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
  QPainterPath triangle;
  triangle.moveTo(s * 0.38, s * 0.26);
  triangle.lineTo(s * 0.76, s * 0.5);
  triangle.lineTo(s * 0.38, s * 0.74);
  triangle.closeSubpath();
  p.setBrush(Qt::white);
  p.drawPath(triangle);
}

// The graph: a framed screen with spectrum bars.
void PaintGraph(QPainter& p, int side) {
  const qreal s = side;
  p.setPen(QPen(kInk, qMax<qreal>(1.0, s / 16)));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(s * 0.06, s * 0.1, s * 0.88, s * 0.8));
  p.setPen(Qt::NoPen);
  p.setBrush(kInk);
  const qreal heights[] = {0.35, 0.6, 0.45, 0.7, 0.25};
  const qreal width = s * 0.12;
  for (int i = 0; i < 5; ++i) {
    const qreal h = s * heights[i];
    p.drawRect(QRectF(s * 0.16 + i * s * 0.14, s * 0.82 - h, width, h));
  }
}

}  // namespace

QuillonDesignerPlugin::QuillonDesignerPlugin(QObject* parent) : QObject(parent) {
  using quillon::widgets::QuillonAudioGraph;
  using quillon::widgets::QuillonPlayer;
  // A form opened in Designer is only being edited: the controls are created but never
  // initialised, so no device is opened and no decoder library is bound.
  widgets_.append(new WidgetPlugin(
      {QString::fromLatin1(QuillonPlayer::staticMetaObject.className()),
       QStringLiteral("Player"),
       QStringLiteral("quillon/quillon.hpp"),
       PaintPlayer,
       QStringLiteral("Quillon audio player"),
       QStringLiteral("Plays audio files on an output device; raises DonePlay and Err."),
       QSize(34, 34)},
      [](QWidget* parent) { return new QuillonPlayer(parent); }, this));
  widgets_.append(new WidgetPlugin(
      {QString::fromLatin1(QuillonAudioGraph::staticMetaObject.className()),
       QStringLiteral("Audio Graph"),
       QStringLiteral("quillon/quillon.hpp"),
       PaintGraph,
       QStringLiteral("Quillon audio graph"),
       QStringLiteral("Draws samples as a wave or a bar spectrum and raises Meter."),
       QSize(200, 100)},
      [](QWidget* parent) { return new QuillonAudioGraph(parent); }, this));
}
