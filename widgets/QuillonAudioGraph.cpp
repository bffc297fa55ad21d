// SPDX-License-Identifier: MIT
#include <quillon/widgets/QuillonAudioGraph.hpp>

#include <QImage>
#include <QPainter>
#include <QResizeEvent>

#include "widgets/QtMessagePump.hpp"
#include "widgets/VariantMapPropertyBag.hpp"

namespace quillon::widgets {

// Puts a cAudioGraph behind a Qt widget: setters and audio data go straight to graph_, its
// handlers come back as Qt signals, and paintEvent shows the surface that graph_ holds. The
// handlers are installed before InitProperties, so a property change reported during that call
// already reaches the signals. Drawing and showing are separate steps: update() merely queues a
// repaint, and the pixels are read later, when Qt calls paintEvent.
QuillonAudioGraph::QuillonAudioGraph(QWidget* parent)
    : QWidget(parent),
      pump_(QtMessagePump::Acquire()),
      graph_(std::make_unique<cAudioGraph>()),
      dispatch_(*graph_, [this] { update(); }) {
  graph_->SetMeterHandler([this](int32_t& meter) { emit Meter(meter); });
  graph_->SetPropertyChangedHandler([this](const std::string& key) { Changed(key); });
  graph_->InitProperties();
  // Qt stops erasing the background before paintEvent, so what appears comes from the painting
  // there alone.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

QuillonAudioGraph::~QuillonAudioGraph() {
  // Both handlers capture this. Clearing them first keeps graph_ from emitting signals through a
  // widget whose members are being destroyed.
  graph_->SetMeterHandler({});
  graph_->SetPropertyChangedHandler({});
}

void QuillonAudioGraph::Changed(const std::string& key) {
  static const std::pair<const char*, void (QuillonAudioGraph::*)()> kNotify[] = {
      {"GraphStyle", &QuillonAudioGraph::GraphStyleChanged},
      {"Bands", &QuillonAudioGraph::BandsChanged},
      {"BandsSpace", &QuillonAudioGraph::BandsSpaceChanged},
      {"BandsWidth", &QuillonAudioGraph::BandsWidthChanged},
      {"BackgroundColor", &QuillonAudioGraph::BackgroundColorChanged},
      {"AmplitudeColor", &QuillonAudioGraph::AmplitudeColorChanged},
      {"FreqColor", &QuillonAudioGraph::FreqColorChanged},
      {"BorderStyle", &QuillonAudioGraph::BorderStyleChanged},
  };
  // An exact, case-sensitive match emits the specific signal first, then the general one: "Bands"
  // gives BandsChanged, then PropertyChanged("Bands"). A key outside the table gives
  // PropertyChanged alone.
  for (const auto& [name, signal] : kNotify)
    if (key == name) emit(this->*signal)();
  emit PropertyChanged(QString::fromStdString(key));
}

void QuillonAudioGraph::setGraphStyle(int v) { graph_->GraphStyle(static_cast<AudioGraphStyle>(v)); }
void QuillonAudioGraph::setBands(int v) { graph_->Bands(v); }
void QuillonAudioGraph::setBandsSpace(int v) { graph_->BandsSpace(v); }
void QuillonAudioGraph::setBandsWidth(int v) { graph_->BandsWidth(v); }
void QuillonAudioGraph::setAmplitudeColor(int v) { graph_->AmplitudeColor(static_cast<platform::COLORREF>(v)); }
void QuillonAudioGraph::setFreqColor(int v) { graph_->FreqColor(static_cast<platform::COLORREF>(v)); }

void QuillonAudioGraph::setBackgroundColor(int v) {
  graph_->BackgroundColor(static_cast<platform::COLORREF>(v));
  update();
}

void QuillonAudioGraph::setBorderStyle(int v) {
  graph_->BorderStyle(static_cast<enum BorderStyle>(v));
  update();
}

int32_t QuillonAudioGraph::SetAudioData(std::intptr_t pAudioData) {
  return graph_->SetAudioData(pAudioData);
}

void QuillonAudioGraph::Display() {
  // Repainted also when Display fails part-way: the surface may already have changed.
  struct Repaint {
    QWidget* w;
    ~Repaint() { w->update(); }
  } repaint{this};
  // The destructor of repaint runs on return and on an exception alike; the exception still
  // reaches the caller.
  graph_->Display();
}

int32_t QuillonAudioGraph::ClearGraph() {
  const int32_t rc = graph_->ClearGraph();
  update();
  return rc;
}

int32_t QuillonAudioGraph::Init() {
  const int32_t rc = graph_->Init();
  update();
  return rc;
}

int32_t QuillonAudioGraph::DeInit() { return graph_->DeInit(); }

void QuillonAudioGraph::LoadProperties(const QVariantMap& saved) {
  VariantMapPropertyBag bag(saved);
  graph_->ReadProperties(bag);
  // The border is applied by the next resize, as the control expects from its container.
  graph_->Resize(width(), height());
  update();
}

QVariantMap QuillonAudioGraph::SaveProperties() const {
  // Starts from an empty bag, so values equal to their write default are missing from the map and
  // LoadProperties falls back to the read defaults.
  VariantMapPropertyBag bag;
  graph_->WriteProperties(bag);
  return bag.values();
}

void QuillonAudioGraph::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  graph_->Resize(event->size().width(), event->size().height());
  update();
}

void QuillonAudioGraph::paintEvent(QPaintEvent*) {
  const platform::Surface& s = graph_->picGraph();
  const platform::Raster& r = s.raster();
  QPainter p(this);
  const int inset = s.HasBorder() ? 1 : 0;
  if (s.HasBorder()) {
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws on the far edge too, hence the minus one: a width of 100 covers
    // columns 0 to 99.
    p.drawRect(0, 0, width() - 1, height() - 1);
  }
  if (r.width() > 0 && r.height() > 0) {
    // QImage wraps the raster's memory without copying it, so the raster must stay unchanged until
    // drawImage returns. Rows are packed at four bytes a pixel: 200 pixels make a stride of 800.
    const QImage image(reinterpret_cast<const uchar*>(r.data()), r.width(), r.height(),
                       4 * r.width(), QImage::Format_RGB32);
    p.drawImage(inset, inset, image);
  }
}

}  // namespace quillon::widgets
