// SPDX-License-Identifier: MIT
#include <quillon/graph/cAudioGraph.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <quillon/platform/Error.hpp>

namespace quillon {

namespace {

namespace qp = platform;

// Property keys, their read defaults and their write defaults.
constexpr const char* kGraphStyle = "GraphStyle";
constexpr const char* kBands = "Bands";
constexpr const char* kBandsSpace = "BandsSpace";
constexpr const char* kBandsWidth = "BandsWidth";
constexpr const char* kBackgroundColor = "BackgroundColor";
constexpr const char* kAmplitudeColor = "AmplitudeColor";
constexpr const char* kFreqColor = "FreqColor";
constexpr const char* kBorderStyle = "BorderStyle";

// The hidden surface: 1,455 x 975 layout units.
constexpr int32_t kHiddenWidth = 1455 / qp::Surface::kTwipsPerPixel;
constexpr int32_t kHiddenHeight = 975 / qp::Surface::kTwipsPerPixel;

constexpr double kDecay = 0.07;
constexpr int32_t kSpectrumBins = 513;  // 1024 / 2 + 1

int32_t AsInt(qp::COLORREF c) { return static_cast<int32_t>(c); }
qp::COLORREF AsColor(int32_t v) { return static_cast<qp::COLORREF>(v); }

}  // namespace

cAudioGraph::cAudioGraph()
    : hwnd_(qp::CreateWindow()),
      picGraph_(0, 0),
      picHideForMeter_(kHiddenWidth, kHiddenHeight, qp::Surface::ScaleUnit::Twip) {
  InitProperties();
}

cAudioGraph::~cAudioGraph() { qp::DestroyWindow(hwnd_); }

void cAudioGraph::Changed(const char* key) {
  if (onPropertyChanged_) onPropertyChanged_(key);
}

// ---- Properties ----

void cAudioGraph::BorderStyle(enum BorderStyle value) {
  borderStyle_ = value;
  picGraph_.SetBorder(borderStyle_ == StyleFixed);
  Changed(kBorderStyle);
}

void cAudioGraph::GraphStyle(AudioGraphStyle value) {
  graphStyle_ = value;
  Changed(kGraphStyle);
}

void cAudioGraph::Bands(int32_t value) {
  if (value < 10 || value > 100) return;
  bands_ = value;
  Changed(kBands);
}

void cAudioGraph::BandsSpace(int32_t value) {
  bandsSpace_ = value;
  Changed(kBandsSpace);
}

void cAudioGraph::BandsWidth(int32_t value) {
  bandsWidth_ = value;
  Changed(kBandsWidth);
}

void cAudioGraph::BackgroundColor(qp::COLORREF value) {
  backgroundColor_ = value;
  picGraph_.BackColor(backgroundColor_);
  Changed(kBackgroundColor);
}

void cAudioGraph::AmplitudeColor(qp::COLORREF value) {
  amplitudeColor_ = value;
  Changed(kAmplitudeColor);
}

void cAudioGraph::FreqColor(qp::COLORREF value) {
  freqColor_ = value;
  Changed(kFreqColor);
}

// ---- Container hooks ----

void cAudioGraph::InitProperties() {
  graphStyle_ = FREQUENCY_STYLE;
  bands_ = 50;
  bandsSpace_ = 1;
  bandsWidth_ = 3;
  backgroundColor_ = 0x404040;
  amplitudeColor_ = 0x00FF00;
  freqColor_ = 0x00FF00;
  borderStyle_ = StyleNone;
  picGraph_.BackColor(backgroundColor_);
  picGraph_.SetBorder(borderStyle_ == StyleFixed);
}

void cAudioGraph::ReadProperties(PropertyBag& bag) {
  graphStyle_ = static_cast<AudioGraphStyle>(bag.ReadProperty(kGraphStyle, 1));
  bands_ = bag.ReadProperty(kBands, 50);
  bandsSpace_ = bag.ReadProperty(kBandsSpace, 1);
  bandsWidth_ = bag.ReadProperty(kBandsWidth, 3);
  backgroundColor_ = AsColor(bag.ReadProperty(kBackgroundColor, 0));
  amplitudeColor_ = AsColor(bag.ReadProperty(kAmplitudeColor, 65280));
  freqColor_ = AsColor(bag.ReadProperty(kFreqColor, 65280));
  borderStyle_ = static_cast<enum BorderStyle>(bag.ReadProperty(kBorderStyle, 0));
  picGraph_.BackColor(backgroundColor_);
}

void cAudioGraph::WriteProperties(PropertyBag& bag) const {
  bag.WriteProperty(kGraphStyle, graphStyle_, std::nullopt);
  bag.WriteProperty(kBands, bands_, 50);
  bag.WriteProperty(kBandsSpace, bandsSpace_, 1);
  bag.WriteProperty(kBandsWidth, bandsWidth_, 3);
  bag.WriteProperty(kBackgroundColor, AsInt(backgroundColor_), 0);
  bag.WriteProperty(kAmplitudeColor, AsInt(amplitudeColor_), 65280);
  bag.WriteProperty(kFreqColor, AsInt(freqColor_), 65280);
  bag.WriteProperty(kBorderStyle, borderStyle_, 0);
}

void cAudioGraph::Resize(int32_t width, int32_t height) {
  picGraph_.Resize(width, height);
  picGraph_.SetBorder(borderStyle_ == StyleFixed);
}

// ---- Methods ----

int32_t cAudioGraph::ClearGraph() {
  picGraph_.Cls();
  picHideForMeter_.Cls();
  return 0;
}

int32_t cAudioGraph::SetAudioData(std::intptr_t pAudioData) {
  if (pAudioData == 0) throw Error(errc::ObjectNotSet);
  std::memcpy(samples_.data(), reinterpret_cast<const void*>(pAudioData),
              sizeof(int16_t) * kSamples);
  int32_t meter = meter_;
  if (onMeter_) onMeter_(meter);
  return 0;
}

void cAudioGraph::Display() {
  switch (graphStyle_) {
    case AMPLITUDE_STYLE:
      DrawAmplitude(picGraph_);
      meter_ = DrawBands(picHideForMeter_);
      break;
    case FREQUENCY_STYLE:
      meter_ = DrawBands(picGraph_);
      break;
    default:
      break;
  }
}

int32_t cAudioGraph::Init() {
  try {
    picGraph_.BackColor(backgroundColor_);
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

int32_t cAudioGraph::DeInit() { return 0; }

// ---- Drawing ----

// The wave: one column per pixel of width, each the mean of the next P samples, drawn as
// a polyline at x = 2j (so only about the first half of the block lands on the surface).
// Positive samples go below the centre line.
void cAudioGraph::DrawAmplitude(qp::Surface& s) {
  const double scaleWidth = s.ScaleWidth();
  const int32_t w = nearest(scaleWidth);
  const int32_t h = nearest(s.ScaleHeight());
  const int32_t m = h / 2;
  const qp::HDC dc = s.hDC();
  qp::Rectangle(dc, 0, 0, w, h);
  s.ForeColor(amplitudeColor_);
  s.BackColor(backgroundColor_);  // erases, the rectangle included
  qp::MoveToEx(dc, 0, m, nullptr);
  if (scaleWidth == 0) throw Error(errc::DivisionByZero);
  const int32_t perColumn = nearest(1023 / scaleWidth);
  int32_t k = 0;
  for (int32_t j = 1; j <= w; ++j) {
    // Handlers that run here may call SetAudioData or Resize; the column reads whatever
    // block is current.
    qp::YieldToMessages();
    int32_t sum = 0;
    for (int32_t i = k; i < k + perColumn; ++i)
      if (i < 1023) sum += samples_[static_cast<size_t>(i)];
    k += perColumn;
    if (perColumn == 0) throw Error(errc::DivisionByZero);
    double b = static_cast<double>(sum) / perColumn / 32767;
    if (b > 1) b = 1;
    if (b < -1) b = -1;
    qp::LineTo(dc, 2 * j, nearest((m - 2) * b + m));
  }
}

float cAudioGraph::BandWeight(int32_t x, int64_t n) noexcept {
  const float twoPi = 6.2831855f;
  const float xf = static_cast<float>(x);
  return static_cast<float>(0.5 * (1 - std::cos(static_cast<double>(xf * twoPi) / n)));
}

// The bars: a windowed transform of the block, 513 magnitudes clamped to 0..1, five bins a
// band with an accumulator carried from band to band, peaks that fall by 0.07 a call.
// Answers the meter value. Bands beyond what the tables hold are left out rather than read
// outside them; a step that cannot be computed (a bar whose coordinates overflow) is skipped.
int32_t cAudioGraph::DrawBands(qp::Surface& s) noexcept {
  if (!fourier_) {
    try {
      auto f = std::make_unique<clsFourier>();
      f->NumberOfSamples(kSamples);
      f->WithTimeWindow(1);
      fourier_ = std::move(f);
    } catch (const std::exception&) {
      // No transform this time: the spectrum stays silent and the next call tries again.
    }
  }
  if (fourier_)
    for (int32_t i = 0; i < kSamples; ++i) fourier_->RealIn(i + 1, samples_[static_cast<size_t>(i)]);

  const int64_t bands = bands_;
  const int32_t used = static_cast<int32_t>(std::clamp<int64_t>(bands, 0, kPeakTableSize));

  for (int32_t i = 0; i < used; ++i) {
    double& p = peaks_[static_cast<size_t>(i)];
    p = p - kDecay;
    if (p < 0) p = 0;
  }

  spectrum_.fill(0.0f);
  for (int32_t i = 0; fourier_ && i < kSpectrumBins; ++i) {
    float v = static_cast<float>(fourier_->ComplexOut(i + 1) / 256 / 32767);
    if (v > 0.1) v = static_cast<float>(0.1);
    spectrum_[static_cast<size_t>(i)] = static_cast<float>(v / 0.1);
  }

  float a = 0;
  int64_t k = 1;
  for (int32_t i = 0; i < used; ++i) {
    // Bands past bin 1023 only carry the accumulator.
    if (k + 3 < kSamples) {
      const float* bin = &spectrum_[static_cast<size_t>(k)];
      a = a + bin[0] + bin[1] + bin[2] + bin[3];
    }
    k += 4;
    a = (BandWeight(i + 3, bands + 3) + 1) * a / 3;
    double& p = peaks_[static_cast<size_t>(i)];
    if (static_cast<float>(p) < a) p = a;
    if (p > 1) p = 1;
    k += 1;
  }

  s.Cls();
  const qp::HDC dc = s.hDC();
  const double sh = s.ScaleHeight();
  int32_t level = 0;
  for (int32_t i = 0; i < used; ++i) {
    const double p = peaks_[static_cast<size_t>(i)];
    try {
      if (i < 9) level = nearest(p * 100 + level);
      qp::HBRUSH brush = qp::CreateSolidBrush(freqColor_);
      const int64_t left = (static_cast<int64_t>(bandsWidth_) + bandsSpace_) * i + 1;
      const int64_t right = left + bandsWidth_;
      if (left < INT32_MIN || left > INT32_MAX || right < INT32_MIN || right > INT32_MAX) continue;
      const int32_t top = std::max(1, std::min(nearest(sh), nearest(sh - p * sh)) - 1);
      const qp::RECT bar{static_cast<int32_t>(left), top, static_cast<int32_t>(right),
                         nearest(sh - 1)};
      qp::FillRect(dc, &bar, brush);
      qp::DeleteObject(brush);
    } catch (const std::exception&) {
      // That bar is skipped; the others are still drawn.
    }
  }
  try {
    return nearest(level / 9.0);
  } catch (const Error&) {
    return 0;
  }
}

}  // namespace quillon
