// SPDX-License-Identifier: MIT
#pragma once
// The graph control: given blocks of 1,024 signed 16-bit samples it draws either the wave
// (amplitude style) or one bar per band of the block's spectrum with slowly falling peaks
// (frequency style), and reports a level from 0 to 100 through its Meter event.
//
// Threads: everything runs on the host's UI thread. The amplitude drawing lets pending
// window messages run once per column (platform::YieldToMessages), so a handler may call
// the control again in the middle of a Display; that is allowed, except destroying it.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <quillon/graph/AudioGraphTypes.hpp>
#include <quillon/graph/PropertyBag.hpp>
#include <quillon/graph/clsFourier.hpp>
#include <quillon/platform/draw/Surface.hpp>
#include <quillon/platform/draw/draw.hpp>
#include <quillon/platform/win/win.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

// The graph control. Threads: construct it and call every member on the host's UI thread; the
// Meter and property events are raised there, inside the member that causes them. Errors:
// members answer 0 or throw quillon::Error where they say so (SetAudioData 91, Display 11,
// Resize 5).
class QUILLON_API cAudioGraph {
 public:
  static constexpr int32_t kSamples = 1024;  // samples of one block (SetAudioData)
  // Size of the band peak table; bands beyond it have nothing to show.
  static constexpr int32_t kPeakTableSize = 1024;

  // The Meter event, and the event raised with the key of each property a setter changed.
  using MeterHandler = std::function<void(int32_t& Meter)>;
  using PropertyChangedHandler = std::function<void(const std::string& key)>;

  // A control with its own window and the creation values of its properties (as
  // InitProperties gives them). The graph surface is 0 x 0 until the container calls Resize.
  cAudioGraph();
  ~cAudioGraph();
  cAudioGraph(const cAudioGraph&) = delete;
  cAudioGraph& operator=(const cAudioGraph&) = delete;

  // ---- Members, in the order of the published interface ----

  // Erases both surfaces to their background colours; peaks and meter stay. Answers 0.
  int32_t ClearGraph();

  // The border of the graph surface: stored, and applied to it at once.
  enum BorderStyle BorderStyle() const noexcept { return borderStyle_; }
  void BorderStyle(enum BorderStyle value);

  // The control's own window; valid for the control's life.
  platform::HWND hWnd() const noexcept { return hwnd_; }

  // 0 amplitude, 1 frequency; any other value makes Display draw nothing. Stored unchanged.
  AudioGraphStyle GraphStyle() const noexcept { return graphStyle_; }
  void GraphStyle(AudioGraphStyle value);

  // Number of bars. The setter accepts 10..100 only and ignores other values silently.
  int32_t Bands() const noexcept { return bands_; }
  void Bands(int32_t value);
  // Pixels between bars, and each bar's width. Stored unchanged.
  int32_t BandsSpace() const noexcept { return bandsSpace_; }
  void BandsSpace(int32_t value);
  int32_t BandsWidth() const noexcept { return bandsWidth_; }
  void BandsWidth(int32_t value);

  // Colours (0x00BBGGRR). The background colour is applied to the graph surface at once,
  // which erases it.
  platform::COLORREF BackgroundColor() const noexcept { return backgroundColor_; }
  void BackgroundColor(platform::COLORREF value);
  platform::COLORREF AmplitudeColor() const noexcept { return amplitudeColor_; }
  void AmplitudeColor(platform::COLORREF value);
  platform::COLORREF FreqColor() const noexcept { return freqColor_; }
  void FreqColor(platform::COLORREF value);

  // Copies 1,024 samples (2,048 bytes) from the address, which must hold that many, then
  // raises Meter with the value of the previous Display (0 before the first). Answers 0.
  // Throws Error 91 for a null address (nothing changes, no event).
  int32_t SetAudioData(std::intptr_t pAudioData);

  // Draws the current block in the current style and updates the peaks and the meter.
  // Throws Error 11 in amplitude style when the graph surface is 0 pixels wide or 2,046 or
  // wider (the wave has no columns to spread over); the band analysis of that call then
  // does not run. The frequency analysis never throws.
  void Display();

  // Applies the background colour to the graph surface. Answers 0, or the number of the
  // error that stopped it.
  int32_t Init();
  // Answers 0; nothing to release.
  int32_t DeInit();

  // ---- Events ----

  // The host's Meter handler (empty: none). Its argument is the control's copy; changes to
  // it are not read back.
  void SetMeterHandler(MeterHandler handler) { onMeter_ = std::move(handler); }

  // ---- Container hooks ----

  // Told the key of every property a setter changed, so the container can save it.
  void SetPropertyChangedHandler(PropertyChangedHandler handler) {
    onPropertyChanged_ = std::move(handler);
  }
  // First creation: the creation values; background and border applied to the graph surface.
  void InitProperties();
  // Loading: the eight keys with their read defaults, taken as stored (the Bands rule is the
  // setter's only); the background is applied at once, the border by the next Resize.
  void ReadProperties(PropertyBag& bag);
  // Saving: the eight keys with their write defaults ("GraphStyle" always written).
  void WriteProperties(PropertyBag& bag) const;
  // The control's new size in pixels: the graph surface covers all of it, with the border
  // style applied. Throws Error 5 for a negative size.
  void Resize(int32_t width, int32_t height);

  // The visible graph (pixels) and the hidden surface the band analysis draws on in
  // amplitude style (1,455 x 975 layout units).
  platform::Surface& picGraph() noexcept { return picGraph_; }
  const platform::Surface& picGraph() const noexcept { return picGraph_; }
  platform::Surface& picHideForMeter() noexcept { return picHideForMeter_; }
  const platform::Surface& picHideForMeter() const noexcept { return picHideForMeter_; }

  // 0.5 (1 - cos(x 2 pi / n)) with x and 2 pi as 32-bit floats, as a 32-bit float.
  static float BandWeight(int32_t x, int64_t n) noexcept;

 private:
  void DrawAmplitude(platform::Surface& s);
  int32_t DrawBands(platform::Surface& s) noexcept;
  void Changed(const char* key);

  platform::HWND hwnd_;
  platform::Surface picGraph_;
  platform::Surface picHideForMeter_;

  AudioGraphStyle graphStyle_ = FREQUENCY_STYLE;
  int32_t bands_ = 50;
  int32_t bandsSpace_ = 1;
  int32_t bandsWidth_ = 3;
  platform::COLORREF backgroundColor_ = 0x404040;
  platform::COLORREF amplitudeColor_ = 0x00FF00;
  platform::COLORREF freqColor_ = 0x00FF00;
  enum BorderStyle borderStyle_ = StyleNone;

  std::array<int16_t, kSamples> samples_{};
  std::array<double, kPeakTableSize> peaks_{};
  std::array<float, kSamples> spectrum_{};
  int32_t meter_ = 0;
  std::unique_ptr<clsFourier> fourier_;

  MeterHandler onMeter_;
  PropertyChangedHandler onPropertyChanged_;
};

}  // namespace quillon
