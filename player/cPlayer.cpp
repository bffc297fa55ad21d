// SPDX-License-Identifier: MIT
#include <quillon/player/cPlayer.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <utility>

#include "decoders/DecMedia.hpp"
#include "msghook/MSubclass.hpp"
#include "player/HeardLog.hpp"
#include <quillon/platform/Error.hpp>
#include "stream/cPCM.hpp"

namespace quillon {

using namespace platform;

namespace {

// An addition: the decoder that opens a file by what it holds, when its name finds no decoder or
// the one it finds refuses it. The further formats' decoder probes the content (of local
// regular files only) and plays whatever its reader recognises; nullptr when that fails too.
cSoundSTRM* OpenByContent(const DecoderList& decoders, const std::string& path, const cSoundSTRM* refused) {
  for (const auto& d : decoders)
    if (auto* media = dynamic_cast<DecMedia*>(d.get()); media != nullptr && media != refused && media->OpenSource(path) == 0)
      return media;
  return nullptr;
}

// The messages Init attaches, in its order. Only the first two are handled.
constexpr std::array<UINT, 4> kAttached = {MM_WOM_DONE, MM_WOM_CLOSE, MM_WIM_DATA, MM_WIM_CLOSE};

constexpr int32_t kAlreadyPlaying = -201;
constexpr int32_t kConversionFailed = 5;
constexpr size_t kAudioOutStartSamples = 1024;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The text after the last "." of the whole path (so "my.dir/file" gives "dir/file"); "" when
// there is none.
std::string GetExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// At least two digits, the sign in front: 5 -> "05", -1 -> "-01".
std::string TwoDigits(int64_t v) {
  std::string digits = std::to_string(v < 0 ? -v : v);
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return v < 0 ? "-" + digits : digits;
}

}  // namespace

cPlayer::cPlayer() : cPlayer(DecoderFactory(AppendDecoders)) {}

cPlayer::cPlayer(DecoderFactory makeDecoders)
    : makeDecoders_(std::move(makeDecoders)),
      hwnd_(CreateWindow()),
      ring_(std::make_unique<Ring>()),
      heard_(std::make_unique<HeardLog>()) {}

cPlayer::~cPlayer() {
  // No events from here on: the host may be half gone.
  onDonePlay_ = nullptr;
  onErr_ = nullptr;
  onTrackChanged_ = nullptr;
  FinishPlayback();
  DropQueue(true);
  DetachAll();
  DestroyWindow(hwnd_);
}

// ---------------------------------------------------------------- lifecycle

int32_t cPlayer::Init() {
  try {
    done_ = true;
    for (UINT m : kAttached) MSubclass::AttachMessage(*this, hwnd_, m);
    initialised_ = true;
    // The decoders live as long as the control: an Init after DeInit keeps the set it has. A
    // set left unfinished by a decoder that could not be created is made afresh, in order.
    if (!decodersComplete_) {
      decoders_.clear();
      if (makeDecoders_) makeDecoders_(decoders_);
      decodersComplete_ = true;
    }
    return 0;
  } catch (const Error& e) {
    RaiseErr("FunInit:", e.number(), e.description());
    return e.number();
  } catch (const std::exception& e) {
    RaiseErr("FunInit:", errc::InvalidCall, e.what());
    return errc::InvalidCall;
  }
}

int32_t cPlayer::DeInit() {
  FinishPlayback();
  DropQueue(true);
  DetachAll();
  initialised_ = false;
  current_ = nullptr;
  return 0;
}

void cPlayer::DetachAll() noexcept {
  for (UINT m : kAttached) MSubclass::DetachMessage(*this, hwnd_, m);
}

// Ends a running playback without waiting for the device's messages, which may never reach
// this control again (DeInit detaches it, the destructor destroys the window). Nothing is done
// when no playback runs.
void cPlayer::FinishPlayback() noexcept {
  if (!started_ && !awaitingClose_ && !ending_) return;
  // Whatever was under way for this playback (a refill, a close whose handler called us) stops.
  ++playback_;
  DropQueue(true);
  ending_ = false;
  if (started_) {
    feeding_ = false;
    waveOutReset(hwo_);
    for (WAVEHDR& h : ring_->headers) waveOutUnprepareHeader(hwo_, &h, sizeof(WAVEHDR));
    waveOutClose(hwo_);
    started_ = false;
  }
  closing_ = false;
  awaitingClose_ = false;
  primesPending_ = 0;
  drain_ = 0;
  notQueued_ = 0;
  source_.Detach();
  try {
    CloseCurrentStreamAndConverter();
  } catch (...) {
    // Best effort: the decoders are destroyed with the control in any case.
  }
  converter_.reset();
  done_ = true;
}

// ---------------------------------------------------------------- events and errors

void cPlayer::RaiseErr(std::string functionName, int32_t number, std::string description) {
  if (onErr_) onErr_(functionName, number, description);
}

void cPlayer::RaiseDonePlay() {
  if (onDonePlay_) onDonePlay_();
}

void cPlayer::RaiseTrackChanged(std::string path) {
  if (onTrackChanged_) onTrackChanged_(path);
}

std::string cPlayer::ErrorTextOut(int32_t lErrNum) const {
  switch (lErrNum) {
    case -101: return "Error opening file";
    case -102: return "Not audio file";
    case -201: return "Control already playing, use the PlayStop function to stop playing.";
    case -202: return "Control already recording, use the RecordStop function to stop recording.";
    default: return "";
  }
}

cPlayer::ControlSize cPlayer::Resize(int32_t, int32_t) const noexcept {
  return {kControlSize, kControlSize};
}

void cPlayer::Samples(int16_t*, int32_t, int16_t) {}

// ---------------------------------------------------------------- window messages

LRESULT cPlayer::WindowProc(HWND, UINT iMsg, WPARAM wParam, LPARAM lParam) {
  if (iMsg == MM_WOM_DONE || iMsg == MM_WOM_CLOSE) {
    try {
      WindowProcOut(iMsg, wParam, lParam);
    } catch (const Error&) {
      // The rest of this message's work is skipped; its Err events were raised already.
    } catch (const std::exception&) {
    }
  }
  return 0;
}

void cPlayer::WindowProcOut(UINT iMsg, WPARAM wParam, LPARAM lParam) {
  if (iMsg == MM_WOM_DONE) {
    // A notice with no playback started belongs to none (a start that failed after some of
    // its priming posts, a device finished by DeInit): counting it would close a device that
    // is not open.
    if (!started_ || !OwnDoneNotice(wParam)) return;
    if (fedCount_ > 0) {
      const uint64_t playback = playback_;
      CheckHeard();
      // A TrackChanged handler may have ended or stopped the playback.
      if (playback != playback_ || !started_) return;
    }
    if (feeding_) {
      const uint64_t playback = playback_;
      bool queued = false;
      try {
        queued = Refill(playback);
      } catch (...) {
        if (playback == playback_) HeaderNotQueued();
        throw;
      }
      // A handler of an Err raised by the refill may have ended this playback (DeInit).
      if (playback == playback_ && !queued) HeaderNotQueued();
    } else {
      ++drain_;
      if (drain_ + notQueued_ >= kBuffers) StopPlayProc();
    }
  } else if (iMsg == MM_WOM_CLOSE) {
    // Only the close that StopPlayProc asked for ends a playback: not the close of a start that
    // failed half-way, nor a late notice of a device that DeInit finished.
    if (!awaitingClose_ || static_cast<HWAVEOUT>(wParam) != closingHwo_) return;
    // The device failed while it played out its last audio after the close: a failed close,
    // reported before the end (still busy for a start from the handler).
    if (lParam != 0) {
      const uint64_t playback = playback_;
      RaiseErr("StopPlayProc:waveOutClose", static_cast<int32_t>(lParam), std::to_string(lParam));
      if (playback != playback_ || !awaitingClose_) return;  // the handler ended it itself
    }
    awaitingClose_ = false;
    EndPlayback();
  }
}

// Whether a device-done notice belongs to the playback that runs: one of its own eight start
// notices (wParam 0), or a header handed back by its own device. Notices still queued from an
// earlier playback (its start notices, or headers that its device returned on a reset or a
// failure) would otherwise refill headers that are already queued.
bool cPlayer::OwnDoneNotice(WPARAM wParam) {
  if (wParam == 0) {
    if (primesPending_ == 0) return false;
    --primesPending_;
    return true;
  }
  return static_cast<HWAVEOUT>(wParam) == hwo_;
}

// The device of this playback is closed. What it played has all been heard; a queued file
// that needs the device in another format opens it again; otherwise the stream and the
// converter go, and the host hears that the playback has ended.
void cPlayer::EndPlayback() {
  ++playback_;
  const uint64_t playback = playback_;
  // Until the playback has ended or goes on, a handler's PlayStart must wait for its DonePlay.
  ending_ = true;
  while (playback == playback_ && fedCount_ > 0 && !queue_.front()->awaitsReopen) {
    std::unique_ptr<Track> heard = std::move(queue_.front());
    queue_.pop_front();
    --fedCount_;
    MakeHeard(std::move(heard));
  }
  if (playback != playback_) return;  // a handler finished the playback (DeInit)
  // Files queued after feeding had stopped follow with an open of their own.
  if (!reopenPending_ && fedCount_ < queue_.size()) {
    deviceFormat_ = {};
    NextTrack(0);
    if (playback != playback_) return;
  }
  if (reopenPending_ && Reopen()) {
    ending_ = false;
    return;
  }
  ending_ = false;
  DropQueue(true);
  done_ = true;
  try {
    CloseCurrentStreamAndConverter();
  } catch (...) {
    // The playback has ended all the same; its decoder is closed again by the next open.
    converter_.reset();
  }
  RaiseDonePlay();
}

void cPlayer::CloseCurrentStreamAndConverter() {
  if (current_) current_->CloseSource();
  if (converter_) {
    converter_->CloseConverter();
    converter_.reset();
  }
}

// Refills the next ring entry from the converter and queues it. True when the device took it.
// After each Err it raises, the refill goes on only while the host's handler has left the
// playback running: a handler that stopped it (the converter is gone) leaves this header
// unwritten, one that ended it (`playback` is over) leaves everything as the handler made it.
bool cPlayer::Refill(uint64_t playback) {
  ringIndex_ = ringIndex_ == kBuffers - 1 ? 0 : ringIndex_ + 1;
  const auto index = static_cast<size_t>(ringIndex_);
  RingSamples& samples = ring_->samples[index];
  WAVEHDR* hdr = &ring_->headers[index];
  const auto stillRunning = [&] { return playback == playback_ && converter_ != nullptr; };

  MMRESULT r = waveOutUnprepareHeader(hwo_, hdr, sizeof(WAVEHDR));
  if (r != MMSYSERR_NOERROR) {
    RaiseErr("WindowProcOut:waveOutUnprepareHeader", static_cast<int32_t>(r),
             ErrorTextOut(static_cast<int32_t>(r)));
    if (!stillRunning()) return false;
  }
  if (!converter_) return false;

  auto* bytes = reinterpret_cast<uint8_t*>(samples.data());
  int32_t delivered = 0;
  // The last buffer before the device opens again in another format plays only what it holds.
  bool lastBeforeReopen = false;
  try {
    delivered = std::clamp(ConvertInto(*converter_, bytes), 0, bufferSize_);
    for (;;) {
      // Feeding stops once the converter has handed out its last byte, not merely when the
      // source has ended: the converted block still pending at that moment is played too.
      if (!converter_->Drained()) break;
      // The next queued file's first frame follows the last one in this same buffer.
      const bool next = NextTrack(delivered);
      if (!stillRunning()) return false;  // a handler of its Err ended or stopped the playback
      if (!next || reopenPending_) {
        feeding_ = false;
        lastBeforeReopen = next;
        break;
      }
      // Its stream starts at frame 0, here or at the next buffer.
      if (delivered >= bufferSize_) {
        nextStreamFrame_ = 0;
        break;
      }
      if (pieceCount_ == pieces_.size()) pieces_.emplace_back();
      pieces_[pieceCount_++] = {delivered / outputAlign_, 0};
      int32_t got = 0;
      if (!converter_->GetSamples(bytes + delivered, bufferSize_ - delivered, got)) got = 0;
      delivered += std::clamp(got, 0, bufferSize_ - delivered);
      const auto& last = pieces_[pieceCount_ - 1];
      nextStreamFrame_ = last.second + (delivered / outputAlign_ - last.first);
    }
  } catch (const Error& e) {
    return ReadFailed(e.number(), e.description());
  } catch (const std::exception& e) {
    return ReadFailed(errc::InvalidCall, e.what());
  }
  // The header always plays its full length: what the converter did not fill is silence,
  // never what this entry held eight buffers ago. So is the part of the entry beyond the
  // header's whole frames, which only AudioDataOut shows.
  std::memset(bytes + delivered, outputBits_ == 8 ? 0x80 : 0,
              sizeof(RingSamples) - static_cast<size_t>(delivered));
  lastFilled_ = &samples;
  if (lastBeforeReopen) {
    const uint32_t align = std::max<uint32_t>(deviceFormat_.nBlockAlign, 1);
    hdr->dwBufferLength = static_cast<uint32_t>(delivered) / align * align;
    if (hdr->dwBufferLength == 0) return false;  // nothing of the file was left for it
  }

  r = waveOutPrepareHeader(hwo_, hdr, sizeof(WAVEHDR));
  if (r != MMSYSERR_NOERROR) {
    RaiseErr("WindowProcOut:waveOutPrepareHeader", static_cast<int32_t>(r),
             ErrorTextOut(static_cast<int32_t>(r)));
    if (!stillRunning()) return false;
  }

  r = waveOutWrite(hwo_, hdr, sizeof(WAVEHDR));
  if (r != MMSYSERR_NOERROR) {
    RaiseErr("WindowProcOut:waveOutWrite", static_cast<int32_t>(r),
             ErrorTextOut(static_cast<int32_t>(r)));
    return false;
  }
  LogWritten(bytes, delivered, hdr->dwBufferLength);
  return true;
}

// The decoder could not read (the system's read failed): that is an error, not the end of the
// file. Feeding stops, so the buffers already queued play out and the playback ends in
// DonePlay; the entry being refilled, holding part of a buffer at most, is not written.
bool cPlayer::ReadFailed(int32_t number, std::string description) {
  feeding_ = false;
  RaiseErr("WindowProcOut:Read", number, std::move(description));
  return false;
}

// A header of this playback that the device does not hold will never come back: count it as
// returned, so the drain still completes (and once none is left, close at once).
void cPlayer::HeaderNotQueued() {
  if (!started_) return;
  ++notQueued_;
  if (drain_ + notQueued_ >= kBuffers) StopPlayProc();
}

void cPlayer::StopPlayProc() {
  const uint64_t playback = playback_;
  feeding_ = false;
  // Every buffer is back: a PlayStop from a handler below has nothing to reset.
  closing_ = true;
  // A notice pumped by a handler below must not start a second close.
  drain_ = 0;
  notQueued_ = 0;
  for (int32_t i = 0; i < kBuffers; ++i) {
    MMRESULT r =
        waveOutUnprepareHeader(hwo_, &ring_->headers[static_cast<size_t>(i)], sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) {
      RaiseErr("StopPlayProc:waveOutUnprepareHeader :hdr(" + std::to_string(i) + ")",
               static_cast<int32_t>(r), ErrorTextOut(static_cast<int32_t>(r)));
      if (playback != playback_) return;  // the handler ended the playback itself
    }
  }
  MMRESULT r = waveOutClose(hwo_);
  if (r != MMSYSERR_NOERROR) {
    const uint32_t lastError = GetLastError();
    RaiseErr("StopPlayProc:waveOutClose", static_cast<int32_t>(r), std::to_string(lastError));
    if (playback != playback_) return;
    closing_ = false;
    started_ = false;
    // No close notice will follow: the playback ends here, so that it still reports its end
    // and the control takes the next start.
    EndPlayback();
    return;
  }
  closing_ = false;
  started_ = false;
  awaitingClose_ = true;
  closingHwo_ = hwo_;
}

int32_t cPlayer::StopPlayAudio() {
  feeding_ = false;
  MMRESULT r = waveOutReset(hwo_);
  if (r != MMSYSERR_NOERROR)
    RaiseErr("StopPlayAudio:waveOutReset", static_cast<int32_t>(r), std::to_string(GetLastError()));
  return static_cast<int32_t>(r);
}

// ---------------------------------------------------------------- playback members

int32_t cPlayer::PlayStart(const std::string& sAudioFile, int32_t DeviceIndex, int32_t) {
  // Busy until the previous playback's close notice has been handled; and without Init (or
  // after DeInit) nothing would bring the device's notices to this control.
  if (started_ || awaitingClose_ || ending_ || !initialised_) return kAlreadyPlaying;
  ringIndex_ = kBuffers - 1;
  deviceIndex_ = DeviceIndex;
  if (int32_t r = OpenAudioFile(sAudioFile)) return r;
  if (int32_t r = StartWaveOut(DeviceIndex)) return r;
  ++playback_;
  started_ = true;
  done_ = false;
  return 0;
}

int32_t cPlayer::StartWaveOut(int32_t deviceId) {
  converter_ = std::make_unique<cPCM>();
  source_.Attach(*current_);
  bool force16 = false;
  if (!converter_->InitConversion(source_, *this, force16)) {
    RaiseErr("InitConversion", kConversionFailed, "Can't init conversion");
    return kConversionFailed;
  }
  return OpenDevice(deviceId);
}

// Opens the device in the converter's output format and starts the refill cycle.
int32_t cPlayer::OpenDevice(int32_t deviceId) {
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = static_cast<uint16_t>(converter_->OutputChannels());
  wfx.nSamplesPerSec = static_cast<uint32_t>(converter_->OutputSamplerate());
  wfx.wBitsPerSample = static_cast<uint16_t>(converter_->OutputBitsPerSample());
  wfx.nBlockAlign = static_cast<uint16_t>(wfx.nChannels * wfx.wBitsPerSample / 8);
  wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
  wfx.cbSize = 0;
  outputBits_ = wfx.wBitsPerSample;
  deviceFormat_ = wfx;

  // Whole frames in every buffer: a device plays frames, and a part frame at the end of one
  // buffer would shift every channel of the next.
  bufferSize_ = kBufferBytes - kBufferBytes % std::max<int32_t>(wfx.nBlockAlign, 1);
  // The ring is emptied for the new playback: the audio-out buffer keeps the last one's samples
  // until this start has succeeded.
  if (lastFilled_) audioOut_.assign(lastFilled_->begin(), lastFilled_->end());
  lastFilled_ = nullptr;
  *ring_ = {};

  const uint32_t flags = CALLBACK_WINDOW | (deviceId != -1 ? WAVE_MAPPED : 0);
  MMRESULT r = waveOutOpen(&hwo_, static_cast<UINT>(deviceId), &wfx, hwnd_, 0, flags);
  if (r != MMSYSERR_NOERROR) return static_cast<int32_t>(r);
  outputAlign_ = std::max<uint16_t>(wfx.nBlockAlign, 1);
  outputRate_ = wfx.nSamplesPerSec;
  nextStreamFrame_ = 0;
  skipFrames_ = 0;
  seekTargetMs_ = -1;
  jumpFrame_ = -1;
  heard_->Open(outputAlign_, wfx.nAvgBytesPerSec, outputBits_ == 8 ? 0x80 : 0, 0);
  lastHeard_ = 0;
  lastHeardAt_ = 0;
  waveOutSetVolume(hwo_, VolumeWord());

  for (int32_t i = 0; i < kBuffers; ++i) {
    WAVEHDR& h = ring_->headers[static_cast<size_t>(i)];
    h.lpData = reinterpret_cast<char*>(ring_->samples[static_cast<size_t>(i)].data());
    h.dwBufferLength = static_cast<uint32_t>(bufferSize_);
    h.dwUser = static_cast<std::uintptr_t>(i);
    r = waveOutPrepareHeader(hwo_, &h, sizeof(WAVEHDR));
    if (r != MMSYSERR_NOERROR) {
      // A device left open would be held by nobody: close it again.
      CloseStartedDevice(i);
      return static_cast<int32_t>(r);
    }
  }

  drain_ = 0;
  notQueued_ = 0;
  // Eight made-up completion notices start the refill cycle, one buffer each.
  const auto first = static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(&ring_->headers[0]));
  primesPending_ = 0;
  for (int32_t i = 0; i < kBuffers; ++i) {
    if (PostMessage(hwnd_, MM_WOM_DONE, 0, first)) {
      ++primesPending_;
    } else {
      // Nothing would ever feed the device: report the failure rather than a start.
      const uint32_t lastError = GetLastError();
      primesPending_ = 0;
      CloseStartedDevice(kBuffers);
      return lastError != 0 ? static_cast<int32_t>(lastError)
                            : static_cast<int32_t>(MMSYSERR_ERROR);
    }
  }

  audioOut_.assign(kAudioOutStartSamples, 0);
  lastFilled_ = nullptr;
  feeding_ = true;
  paused_ = false;
  return 0;
}

void cPlayer::CloseStartedDevice(int32_t preparedHeaders) noexcept {
  for (int32_t i = 0; i < preparedHeaders; ++i)
    waveOutUnprepareHeader(hwo_, &ring_->headers[static_cast<size_t>(i)], sizeof(WAVEHDR));
  waveOutClose(hwo_);
}

int32_t cPlayer::PlayStop() {
  // A PlayStop from a handler of the Err that this one raised has nothing more to do.
  if (!IsPlaying() || inStop_) return 0;
  // The whole queue ends with the file being played.
  DropQueue(true);
  // Every buffer is back already (the device is closing or closed): nothing to reset.
  if (!started_ || closing_) {
    CloseCurrentStreamAndConverter();
    return 0;
  }
  const uint64_t playback = playback_;
  int32_t r;
  {
    inStop_ = true;
    struct Clear {
      bool& flag;
      ~Clear() { flag = false; }
    } clear{inStop_};
    r = StopPlayAudio();
  }
  if (playback == playback_) CloseCurrentStreamAndConverter();
  return r;
}

int32_t cPlayer::PlayPause() {
  // Closed, its last audio playing out until the close notice: nothing is left to pause, and
  // the playback ends as it would have.
  if (awaitingClose_) {
    paused_ = true;
    return 0;
  }
  MMRESULT r = waveOutPause(hwo_);
  if (r == MMSYSERR_NOERROR) paused_ = true;
  return static_cast<int32_t>(r);
}

int32_t cPlayer::PlayUnPause() {
  if (awaitingClose_) {
    paused_ = false;
    return 0;
  }
  MMRESULT r = waveOutRestart(hwo_);
  if (r == MMSYSERR_NOERROR) paused_ = false;
  return static_cast<int32_t>(r);
}

int32_t cPlayer::PositionGet() const {
  if (!current_) return 0;
  return round_half_away(current_->Info().position() / 1000.0);
}

int32_t cPlayer::PositionSet(int32_t lPosition) {
  if (current_) {
    int32_t mode = 1;
    // The heard position follows the jump once the converter has played what it held.
    if (current_->SeekTo(lPosition, mode) == 0 && converter_ && source_.IsAttachedTo(*current_)) {
      jumpFrame_ = static_cast<int64_t>(lPosition) * outputRate_;
      skipFrames_ = 0;
      seekTargetMs_ = -1;
    }
  }
  return 0;
}

std::intptr_t cPlayer::AudioDataOut() const {
  if (audioOut_.empty()) throw Error(errc::ObjectNotSet);
  if (lastFilled_) audioOut_.assign(lastFilled_->begin(), lastFilled_->end());
  return reinterpret_cast<std::intptr_t>(audioOut_.data());
}

// ---------------------------------------------------------------- files, tags, information

namespace {

// The first decoder of `decoders` whose extensions, joined with ";", contain the path's
// extension (case ignored); nullptr when none does.
cSoundSTRM* FindDecoderIn(const DecoderList& decoders, const std::string& path) {
  const std::string ext = Lower(GetExtension(path));
  for (const auto& decoder : decoders) {
    std::string joined;
    for (const std::string& e : decoder->Extensions()) {
      if (!joined.empty()) joined += ';';
      joined += e;
    }
    if (Lower(joined).find(ext) != std::string::npos) return decoder.get();
  }
  return nullptr;
}

}  // namespace

cSoundSTRM* cPlayer::FindDecoder(const std::string& path) const {
  return FindDecoderIn(decoders_, path);
}

int32_t cPlayer::OpenAudioFile(const std::string& strFile) {
  // The path names one file; it is not a pattern.
  if (!IsRegularFile(strFile)) {
    RaiseErr("", 1, "File doen't exist");
    return 1;
  }
  // A playback that runs ends with this file's opening, its queue with it: the files it
  // would have gone on to are dropped, so that none of them takes the current stream's place.
  if (IsPlaying() && (fedCount_ > 0 || !queue_.empty())) {
    DropQueue(true);
    source_.Detach();
  }
  if (current_) {
    // A playback reading this stream meets its end instead of the next file's data.
    if (source_.IsAttachedTo(*current_)) source_.Detach();
    current_->CloseSource();
  }
  return OpenIn(decoders_, strFile, current_);
}

// Steps after the existence test that OpenAudioFile and QueueNext share: `opened` becomes the
// decoder chosen from `decoders` (none when no decoder takes the file), whatever its
// OpenSource then answers or throws.
int32_t cPlayer::OpenIn(DecoderList& decoders, const std::string& strFile, cSoundSTRM*& opened) {
  opened = FindDecoderIn(decoders, strFile);
  if (!opened) {
    if ((opened = OpenByContent(decoders, strFile, nullptr)) != nullptr) return 0;
    RaiseErr("", 1, "Format not supported");
    return 2;
  }
  if (opened->OpenSource(strFile) != 0) {
    if (cSoundSTRM* byContent = OpenByContent(decoders, strFile, opened)) {
      opened = byContent;
      return 0;
    }
    RaiseErr("", 1, "Could not open file");
    return 3;
  }
  return 0;
}

int32_t cPlayer::GetID3Tags(const std::string& strFile) {
  tagArtist_.clear();
  tagAlbum_.clear();
  tagTitle_.clear();
  tagSongYear_.clear();
  tagTrackNumber_.clear();
  tagGenre_.clear();
  tagComment_.clear();

  const std::string key3 = Upper(strFile.size() > 3 ? strFile.substr(strFile.size() - 3) : strFile);
  // An addition: a decoder that names its tags itself says how, whatever the file is called.
  const char* comment = current_ ? current_->Info().Tags().CommentName().c_str() : "";
  if (*comment != '\0') {
  } else if (key3 == "OGG")
    comment = "description";
  else if (key3 == "MP3" || key3 == "APE" || key3 == "WMA")
    comment = "comment";
  else if (dynamic_cast<const DecMedia*>(current_) != nullptr)
    comment = "comment";  // an addition: the further formats' decoder names its tags as DecWMAMP3 does
  else
    comment = nullptr;

  // In the order the keys are compared.
  const std::array<std::pair<const char*, std::string*>, 7> keys = {{
      {"artist", &tagArtist_},
      {"album", &tagAlbum_},
      {"title", &tagTitle_},
      {"year", &tagSongYear_},
      {"tracknumber", &tagTrackNumber_},
      {"genre", &tagGenre_},
      {comment, &tagComment_},
  }};

  const StrmTags& tags = CurrentInfo().Tags();
  if (comment == nullptr) return 0;
  for (const StrmTag& tag : tags) {
    const std::string name = Lower(tag.TagName());
    for (const auto& [key, target] : keys) {
      if (name == key) {
        *target = tag.TagValue();
        break;
      }
    }
  }
  return 0;
}

cSoundInf& cPlayer::CurrentInfo() const {
  if (!current_) throw Error(errc::ObjectNotSet);
  return current_->Info();
}

int32_t cPlayer::Info_Bitrate() const {
  return CurrentInfo().Bitrate();
}
int32_t cPlayer::Info_BitsPerSample() const {
  return CurrentInfo().bitspersample();
}
int16_t cPlayer::Info_Channels() const {
  return CurrentInfo().channels();
}
double cPlayer::Info_Duration() const {
  return CurrentInfo().Duration() / 1000.0;
}
int32_t cPlayer::Info_Samplerate() const {
  return CurrentInfo().SampleRate();
}

// ---------------------------------------------------------------- devices and time text

int32_t cPlayer::NumOfAudioDevices(InOut iInOut) const {
  return static_cast<int32_t>(iInOut == AUDIOIN ? waveInGetNumDevs() : waveOutGetNumDevs());
}

int32_t cPlayer::GetDetailsDevice(int32_t DeviceIndex, InOut iInOut,
                                  AudioDeviceDetails& DeviceDetails) {
  const auto id = static_cast<UINT>(DeviceIndex);
  MMRESULT r;
  uint32_t version, formats;
  uint16_t channels;
  char name[sizeof(WAVEOUTCAPS::szPname) + 1] = {};
  if (iInOut == AUDIOOUT) {
    WAVEOUTCAPS caps{};
    r = waveOutGetDevCapsA(id, &caps, sizeof(WAVEOUTCAPS));
    std::memcpy(name, caps.szPname, sizeof caps.szPname);
    version = caps.vDriverVersion;
    formats = caps.dwFormats;
    channels = caps.wChannels;
  } else {
    // The input record is read without its trailing reserved field.
    WAVEINCAPS caps{};
    r = waveInGetDevCapsA(id, &caps, offsetof(WAVEINCAPS, wReserved1));
    std::memcpy(name, caps.szPname, sizeof caps.szPname);
    version = caps.vDriverVersion;
    formats = caps.dwFormats;
    channels = caps.wChannels;
  }
  DeviceDetails.DeviceName = name;  // up to the first zero; the extra byte ends a full field
  DeviceDetails.DeviceDriver = std::to_string(version);
  DeviceDetails.DeviceChannels = static_cast<int16_t>(channels);
  DeviceDetails.DeviceFormat = static_cast<int32_t>(formats);
  return static_cast<int32_t>(r);
}

std::string cPlayer::GetSecondsAsTimeString(int32_t Seconds) const {
  const int64_t s = Seconds;
  const auto hours = static_cast<int64_t>(std::floor(static_cast<double>(s) / 3600.0));
  const auto minutes = static_cast<int64_t>(std::floor(static_cast<double>(s) / 60.0)) - hours * 60;
  const int64_t seconds = s % 60;
  return std::to_string(hours) + ":" + TwoDigits(minutes) + ":" + TwoDigits(seconds);
}

// ---------------------------------------------------------------- what is heard, seeking to the
// millisecond, volume (additions)

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// ms x rate / 1000 frames, halves to even.
int64_t MsToFrames(int64_t ms, int64_t rate) {
  const int64_t scaled = ms * rate;
  int64_t q = scaled / 1000;
  const int64_t r = scaled % 1000;
  if (r > 500 || (r == 500 && q % 2 != 0)) ++q;
  return q;
}

}  // namespace

// Fills `dest` with a buffer of converter output and answers the bytes delivered. What a
// PositionSetMs left to drop goes first; after a PositionSet, the frame the converter's first
// read of the moved stream brings is found frame by frame, and there the buffer's stream
// position jumps (pieces_ tells where).
int32_t cPlayer::ConvertInto(cPCM& pcm, uint8_t* dest) {
  const int32_t align = outputAlign_;
  DropSkippedFrames(pcm, dest);
  pieces_[0] = {0, nextStreamFrame_};
  pieceCount_ = 1;
  int32_t delivered = 0;
  bool ended = false;
  while (jumpFrame_ >= 0 && delivered + align <= bufferSize_) {
    const uint64_t reads = source_.Reads();
    int32_t got = 0;
    if (!pcm.GetSamples(dest + delivered, align, got)) got = 0;
    got = std::clamp(got, 0, align);
    if (source_.Reads() != reads) {
      pieces_[1] = {delivered / align, jumpFrame_};
      pieceCount_ = 2;
      jumpFrame_ = -1;
    }
    delivered += got;
    if (got < align) {
      ended = true;
      break;
    }
  }
  if (!ended && delivered < bufferSize_) {
    int32_t got = 0;
    if (!pcm.GetSamples(dest + delivered, bufferSize_ - delivered, got)) got = 0;
    delivered += std::clamp(got, 0, bufferSize_ - delivered);
  }
  const auto& last = pieces_[pieceCount_ - 1];
  nextStreamFrame_ = last.second + (delivered / align - last.first);
  return delivered;
}

// Decodes and drops the frames between the whole second the stream was moved to and the
// target of PositionSetMs, using `scratch` (a buffer's worth) as room.
void cPlayer::DropSkippedFrames(cPCM& pcm, uint8_t* scratch) {
  const int32_t align = outputAlign_;
  while (skipFrames_ > 0) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(skipFrames_ * align, bufferSize_ - bufferSize_ % align));
    int32_t got = 0;
    if (!pcm.GetSamples(scratch, want, got)) got = 0;
    skipFrames_ -= std::clamp(got, 0, want) / align;
    if (got < want) skipFrames_ = 0;  // the stream ended first
  }
  seekTargetMs_ = -1;
}

// The header just queued, for the heard clock: its whole length, `queued` bytes (what the
// converter did not fill is silence standing at the position reached).
void cPlayer::LogWritten(const uint8_t* data, int32_t delivered, uint32_t queued) {
  const int32_t align = outputAlign_;
  const uint64_t audio = static_cast<uint64_t>(delivered / align);
  for (size_t i = 0; i < pieceCount_; ++i) {
    const auto from = static_cast<uint64_t>(pieces_[i].first);
    const uint64_t to = i + 1 < pieceCount_ ? static_cast<uint64_t>(pieces_[i + 1].first)
                                            : static_cast<uint64_t>(queued / static_cast<uint32_t>(align));
    const uint64_t audioHere = audio > from ? std::min(audio, to) - from : 0;
    heard_->Written(data + from * align, static_cast<size_t>((to - from) * align), pieces_[i].second,
                    audioHere);
  }
}

// Frames the device has played since it opened or was reset. Once it is closed and plays out
// what it holds, it can no longer be asked: the clock runs on from its last reading at the
// output's rate, up to what was written. A device that failed stands at its last reading.
uint64_t cPlayer::HeardFrames() const {
  const int64_t now = SteadyNs();
  if (started_ && !closing_) {
    MMTIME t{};
    t.wType = TIME_SAMPLES;
    if (waveOutGetPosition(hwo_, &t, sizeof t) == MMSYSERR_NOERROR && t.wType == TIME_SAMPLES) {
      lastHeard_ = heard_->Widen(t.u.sample);
      lastHeardAt_ = now;
    }
    return lastHeard_;
  }
  // The play-out after the close is never paused (a pause then answers without pausing).
  if (lastHeardAt_ == 0) return lastHeard_;
  const auto ran = static_cast<uint64_t>(static_cast<double>(now - lastHeardAt_) * outputRate_ / 1e9);
  return std::min(heard_->WrittenFrames(), lastHeard_ + ran);
}

double cPlayer::PositionHeard() const {
  if (!IsPlaying() || !heard_->IsOpen() || outputRate_ == 0) return 0.0;
  return static_cast<double>(heard_->StreamFrameAt(HeardFrames())) / outputRate_;
}

std::intptr_t cPlayer::AudioDataHeard() const {
  if (!heardOut_) heardOut_ = std::make_unique<std::array<uint8_t, kBufferBytes>>();
  uint8_t* out = heardOut_->data();
  if (IsPlaying() && heard_->IsOpen())
    heard_->CopyFrom(HeardFrames(), out, kBufferBytes);
  else
    std::memset(out, 0, kBufferBytes);
  return reinterpret_cast<std::intptr_t>(out);
}

int32_t cPlayer::PositionSetMs(int32_t ms) {
  if (!current_) return 0;
  if (ms < 0 || ms > current_->Info().Duration()) return 0;
  const int32_t second = ms / 1000;
  int32_t mode = 1;
  if (current_->SeekTo(second, mode) != 0) return 0;
  // Only a playback reading this stream has audio queued to drop.
  if (!started_ || closing_ || !converter_ || !source_.IsAttachedTo(*current_)) return 0;

  const int64_t target = MsToFrames(ms, outputRate_);
  skipFrames_ = target - static_cast<int64_t>(second) * outputRate_;
  seekTargetMs_ = ms;
  jumpFrame_ = -1;
  nextStreamFrame_ = target;
  converter_->ResetACM();
  // Every queued header comes back with its notice and is refilled from the new place; the
  // device's clock starts from 0 with it.
  waveOutReset(hwo_);
  heard_->Restart(target);
  lastHeard_ = 0;
  lastHeardAt_ = SteadyNs();
  if (!feeding_) {
    // The stream had ended: the headers already back since then wait for no notice, so each
    // gets a start notice of its own, as at a start.
    const int32_t idle = drain_ + notQueued_;
    drain_ = 0;
    notQueued_ = 0;
    feeding_ = true;
    const auto first = static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(&ring_->headers[0]));
    for (int32_t i = 0; i < idle; ++i) {
      if (PostMessage(hwnd_, MM_WOM_DONE, 0, first))
        ++primesPending_;
      else
        ++notQueued_;
    }
  }
  return 0;
}

int32_t cPlayer::PositionGetMs() const {
  if (!current_) return 0;
  if (skipFrames_ > 0 && seekTargetMs_ >= 0) return seekTargetMs_;
  return current_->Info().position();
}

void cPlayer::Volume(int32_t value) {
  if (value < 0 || value > 100) throw Error(errc::Overflow);
  volume_ = value;
  ApplyVolume();
}

void cPlayer::Mute(bool value) {
  mute_ = value;
  ApplyVolume();
}

// The volume as the device's gain on both channels, (v/100)^3: 0xFFFF (100) plays the samples
// unchanged.
uint32_t cPlayer::VolumeWord() const {
  const double v = mute_ ? 0.0 : volume_ / 100.0;
  const auto g = static_cast<uint32_t>(nearest(v * v * v * 65535.0));
  return g | g << 16;
}

void cPlayer::ApplyVolume() {
  if (started_ && !closing_) waveOutSetVolume(hwo_, VolumeWord());
}

}  // namespace quillon
