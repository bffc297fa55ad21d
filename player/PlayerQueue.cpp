// SPDX-License-Identifier: MIT
// The player's queue: files opened while another plays, each following the one before it in
// the same device buffers, and the moment each is heard.
#include <quillon/player/cPlayer.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include <quillon/platform/Error.hpp>
#include "player/HeardLog.hpp"
#include "stream/cPCM.hpp"

namespace quillon {

using namespace platform;

namespace {

// Decoder sets kept for files still to be queued: each costs the creation of every decoder.
constexpr size_t kSpareSets = 2;

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SameFormat(const cPCM& pcm, const WAVEFORMATEX& device) {
  return static_cast<uint32_t>(pcm.OutputSamplerate()) == device.nSamplesPerSec &&
         static_cast<uint16_t>(pcm.OutputChannels()) == device.nChannels &&
         static_cast<uint16_t>(pcm.OutputBitsPerSample()) == device.wBitsPerSample;
}

}  // namespace

int32_t cPlayer::QueueNext(const std::string& strFile) {
  if (!IsRegularFile(strFile)) {
    RaiseErr("", 1, "File doen't exist");
    return 1;
  }
  auto track = std::make_unique<Track>();
  track->path = strFile;
  track->decoders = TakeDecoderSet();
  int32_t r;
  try {
    r = OpenIn(track->decoders, strFile, track->stream);
  } catch (...) {
    SpareDecoderSet(std::move(track->decoders));
    throw;
  }
  if (r != 0) {
    if (track->stream) track->stream->CloseSource();
    SpareDecoderSet(std::move(track->decoders));
    return r;
  }
  queue_.push_back(std::move(track));
  return 0;
}

int32_t cPlayer::ClearQueue() {
  DropQueue(false);
  return 0;
}

// A decoder set for a queued file: one kept from a file that has played, or a new one.
DecoderList cPlayer::TakeDecoderSet() {
  if (!spareSets_.empty()) {
    DecoderList set = std::move(spareSets_.back());
    spareSets_.pop_back();
    return set;
  }
  DecoderList set;
  if (makeDecoders_) makeDecoders_(set);
  return set;
}

void cPlayer::SpareDecoderSet(DecoderList set) noexcept {
  try {
    if (!set.empty() && spareSets_.size() < kSpareSets) spareSets_.push_back(std::move(set));
  } catch (...) {
    // Not kept: the next queued file makes a set of its own.
  }
}

// Drops the queued files whose audio has not reached the device (and, with `fedToo`, those
// whose audio has, as a stop or a new file does): their decoders are closed and kept for
// later files. A converter made ready for a dropped file goes with it.
void cPlayer::DropQueue(bool fedToo) noexcept {
  size_t keep = fedToo ? 0 : fedCount_;
  if (reopenPending_) {
    // The file that waits for the device to open again has reached no device yet.
    keep = std::min(keep, fedCount_ - 1);
    reopenPending_ = false;
    if (converter_) {
      converter_->CloseConverter();
      converter_.reset();
    }
    source_.Detach();
  }
  if (fedToo && fedCount_ > 0) source_.Detach();  // the converter reads one of them
  while (queue_.size() > keep) {
    std::unique_ptr<Track> t = std::move(queue_.back());
    queue_.pop_back();
    try {
      if (t->stream) t->stream->CloseSource();
    } catch (...) {
      // Closed again when the set is reused or destroyed.
    }
    SpareDecoderSet(std::move(t->decoders));
  }
  fedCount_ = std::min(fedCount_, keep);
}

// The stream being fed has handed out its last byte: the next queued file whose audio converts
// takes over the converter. `delivered` bytes of the buffer being filled hold the ended file.
// True when one did: in the device's format its first frame is the buffer's next one;
// otherwise reopenPending_ is set and it waits for the device to open in its format. False
// when no file is left (or a handler of an Err raised here ended the playback).
bool cPlayer::NextTrack(int32_t delivered) {
  const uint64_t playback = playback_;
  while (fedCount_ < queue_.size()) {
    Track& next = *queue_[fedCount_];
    auto pcm = std::make_unique<cPCM>();
    source_.Attach(*next.stream);
    bool force16 = false;
    if (!pcm->InitConversion(source_, *this, force16)) {
      // Passed over: its audio cannot be converted. The ended file's converter stays (drained).
      std::unique_ptr<Track> t = std::move(queue_[fedCount_]);
      queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(fedCount_));
      source_.Detach();
      t->stream->CloseSource();
      SpareDecoderSet(std::move(t->decoders));
      RaiseErr("InitConversion", 5, "Can't init conversion");
      if (playback != playback_) return false;
      continue;
    }
    if (converter_) converter_->CloseConverter();
    converter_ = std::move(pcm);
    ++fedCount_;
    // A seek still to be reached in the ended file has nothing left to act on.
    skipFrames_ = 0;
    jumpFrame_ = -1;
    seekTargetMs_ = -1;
    if (deviceFormat_.nBlockAlign != 0 && SameFormat(*converter_, deviceFormat_)) {
      next.startFrame = heard_->WrittenFrames() + static_cast<uint64_t>(delivered) / deviceFormat_.nBlockAlign;
      next.awaitsReopen = false;
    } else {
      next.startFrame = 0;
      next.awaitsReopen = true;
      reopenPending_ = true;
    }
    return true;
  }
  return false;
}

// Raises TrackChanged for each file fed to the device whose first frame the device's heard
// position has passed.
void cPlayer::CheckHeard() {
  if (fedCount_ == 0 || queue_.front()->awaitsReopen) return;
  const uint64_t heard = HeardFrames();
  const uint64_t playback = playback_;
  while (playback == playback_ && fedCount_ > 0 && !queue_.front()->awaitsReopen &&
         heard > queue_.front()->startFrame) {
    std::unique_ptr<Track> next = std::move(queue_.front());
    queue_.pop_front();
    --fedCount_;
    MakeHeard(std::move(next));
  }
}

// `track` is being heard: the file heard until now has played and is closed; `track` becomes
// the current stream, its decoders the control's list (the old list is kept for later files).
void cPlayer::MakeHeard(std::unique_ptr<Track> track) {
  if (current_) {
    try {
      current_->CloseSource();
    } catch (...) {
      // Its file is released with its decoder in any case.
    }
  }
  std::swap(decoders_, track->decoders);
  current_ = track->stream;
  // A list left short by a decoder that could not be created serves no later file.
  if (decodersComplete_) SpareDecoderSet(std::move(track->decoders));
  decodersComplete_ = true;
  RaiseTrackChanged(std::move(track->path));
}

// Opens the device again, in the format of the queued file whose converter is ready, and
// starts feeding it as a start does. False when the device does not open (Err raised, the
// queue dropped).
bool cPlayer::Reopen() {
  reopenPending_ = false;
  queue_.front()->awaitsReopen = false;
  ringIndex_ = kBuffers - 1;
  const int32_t r = OpenDevice(deviceIndex_);
  if (r != 0) {
    const uint64_t playback = playback_;
    RaiseErr("QueueNext:waveOutOpen", r, "");
    if (playback == playback_) DropQueue(true);
    return false;
  }
  ++playback_;
  started_ = true;
  return true;
}

}  // namespace quillon
