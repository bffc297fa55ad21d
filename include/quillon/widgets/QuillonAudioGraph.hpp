// SPDX-License-Identifier: MIT
#pragma once
// The graph control in a Qt widget: owns a cAudioGraph, paints its graph surface, stretches
// that surface to the widget's size, raises Meter as a Qt signal and offers the eight persisted
// properties as Qt properties (their setters are the control's, rules included: Bands outside
// 10..100 is ignored; BackgroundColor and BorderStyle show at once). Colours are 0x00BBGGRR.
// GUI thread only.

#include <QVariantMap>
#include <QWidget>
#include <memory>

#include <quillon/graph/cAudioGraph.hpp>
#include <quillon/typelib/AudioGraphDispatch.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon::widgets {

class QtMessagePump;

// The graph control as a widget. Threads: create it and call every member on the GUI thread;
// its signals are emitted there. Errors: what the wrapped cAudioGraph throws (quillon::Error)
// passes through unchanged.
class QUILLON_API QuillonAudioGraph : public QWidget {
  Q_OBJECT
  // The eight persisted properties of the control, as Qt properties.
  Q_PROPERTY(int GraphStyle READ GraphStyle WRITE setGraphStyle NOTIFY GraphStyleChanged)
  Q_PROPERTY(int Bands READ Bands WRITE setBands NOTIFY BandsChanged)
  Q_PROPERTY(int BandsSpace READ BandsSpace WRITE setBandsSpace NOTIFY BandsSpaceChanged)
  Q_PROPERTY(int BandsWidth READ BandsWidth WRITE setBandsWidth NOTIFY BandsWidthChanged)
  Q_PROPERTY(int BackgroundColor READ BackgroundColor WRITE setBackgroundColor NOTIFY BackgroundColorChanged)
  Q_PROPERTY(int AmplitudeColor READ AmplitudeColor WRITE setAmplitudeColor NOTIFY AmplitudeColorChanged)
  Q_PROPERTY(int FreqColor READ FreqColor WRITE setFreqColor NOTIFY FreqColorChanged)
  Q_PROPERTY(int BorderStyle READ BorderStyle WRITE setBorderStyle NOTIFY BorderStyleChanged)

 public:
  // A control with the creation values of its properties (dark grey background, frequency
  // style, 50 bands).
  explicit QuillonAudioGraph(QWidget* parent = nullptr);
  ~QuillonAudioGraph() override;

  // The wrapped control; a change made through it is painted at the next repaint.
  cAudioGraph& control() noexcept { return *graph_; }
  // Late-bound access; it repaints after every call.
  AudioGraphDispatch& dispatch() noexcept { return dispatch_; }

  // The properties: each getter answers the control's value, each setter is the control's setter
  // (Bands outside 10..100 ignored). A change emits the property's own signal and PropertyChanged.
  int GraphStyle() const noexcept { return graph_->GraphStyle(); }
  int Bands() const noexcept { return graph_->Bands(); }
  int BandsSpace() const noexcept { return graph_->BandsSpace(); }
  int BandsWidth() const noexcept { return graph_->BandsWidth(); }
  int BackgroundColor() const noexcept { return static_cast<int>(graph_->BackgroundColor()); }
  int AmplitudeColor() const noexcept { return static_cast<int>(graph_->AmplitudeColor()); }
  int FreqColor() const noexcept { return static_cast<int>(graph_->FreqColor()); }
  int BorderStyle() const noexcept { return graph_->BorderStyle(); }
  void setGraphStyle(int v);
  void setBands(int v);
  void setBandsSpace(int v);
  void setBandsWidth(int v);
  void setBackgroundColor(int v);
  void setAmplitudeColor(int v);
  void setFreqColor(int v);
  void setBorderStyle(int v);

  // The control's members, each followed by a repaint. SetAudioData needs the address of
  // 1,024 readable samples; Display throws what the control's Display throws.
  int32_t SetAudioData(std::intptr_t pAudioData);
  void Display();
  int32_t ClearGraph();
  int32_t Init();
  int32_t DeInit();

  // Loads the eight properties from saved values (missing keys give the read defaults).
  void LoadProperties(const QVariantMap& saved);
  // The eight properties as a container saves them: keys equal to their write default are
  // left out, "GraphStyle" is always there.
  QVariantMap SaveProperties() const;

 signals:
  void Meter(int Meter);  // the control's Meter event: the level (0..100) of the previous Display
  // Every property a setter changed, under its key; a rejected Bands value changes nothing.
  void PropertyChanged(const QString& key);
  void GraphStyleChanged();
  void BandsChanged();
  void BandsSpaceChanged();
  void BandsWidthChanged();
  void BackgroundColorChanged();
  void AmplitudeColorChanged();
  void FreqColorChanged();
  void BorderStyleChanged();

 protected:
  // Stretches the graph surface to the widget's new size, and paints the surface (its frame when
  // BorderStyle shows one).
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Changed(const std::string& key);

  std::shared_ptr<QtMessagePump> pump_;
  std::unique_ptr<cAudioGraph> graph_;
  AudioGraphDispatch dispatch_;
};

}  // namespace quillon::widgets
