#include "designer/QuillonDesignerPlugin.hpp"

#include "designer/WidgetPlugin.hpp"
#include "widgets/QuillonAudioGraph.hpp"
#include "widgets/QuillonPlayer.hpp"

QuillonDesignerPlugin::QuillonDesignerPlugin(QObject* parent) : QObject(parent) {
  using quillon::widgets::QuillonAudioGraph;
  using quillon::widgets::QuillonPlayer;
  // A form opened in Designer is only being edited: the controls are created but never
  // initialised, so no device is opened and no decoder library is bound.
  widgets_.append(new WidgetPlugin(
      {QString::fromLatin1(QuillonPlayer::staticMetaObject.className()),
       QStringLiteral("widgets/QuillonPlayer.hpp"),
       QStringLiteral("Quillon audio player"),
       QStringLiteral("Plays audio files on an output device; raises DonePlay and Err."),
       QSize(34, 34)},
      [](QWidget* parent) { return new QuillonPlayer(parent); }, this));
  widgets_.append(new WidgetPlugin(
      {QString::fromLatin1(QuillonAudioGraph::staticMetaObject.className()),
       QStringLiteral("widgets/QuillonAudioGraph.hpp"),
       QStringLiteral("Quillon audio graph"),
       QStringLiteral("Draws samples as a wave or a bar spectrum and raises Meter."),
       QSize(200, 100)},
      [](QWidget* parent) { return new QuillonAudioGraph(parent); }, this));
}
