// SPDX-License-Identifier: MIT
#include <quillon/player/PlaybackSource.hpp>

#include <quillon/platform/Error.hpp>

namespace quillon {

// Tests the pointer alone, not attached_: Info and Extensions throw ObjectNotSet on null, while
// the members below check attached_ first and answer without a stream.
cSoundSTRM& PlaybackSource::Stream() {
  if (stream_ == nullptr) throw Error(errc::ObjectNotSet);
  return *stream_;
}

cSoundInf& PlaybackSource::Info() {
  return Stream().Info();
}

std::vector<std::string> PlaybackSource::Extensions() {
  return Stream().Extensions();
}

// Detached counts as ended, and the stream is not asked.
bool PlaybackSource::EndOfStream() {
  return !attached_ || Stream().EndOfStream();
}

bool PlaybackSource::Seekable() {
  return attached_ && Stream().Seekable();
}

const platform::WAVEFORMATEX* PlaybackSource::WFXPointer() {
  return attached_ ? Stream().WFXPointer() : nullptr;
}

int32_t PlaybackSource::OpenSource(const std::string& path) {
  return attached_ ? Stream().OpenSource(path) : 1;
}

int32_t PlaybackSource::CloseSource() {
  return attached_ ? Stream().CloseSource() : 0;
}

int32_t PlaybackSource::Read(void* dest, int32_t wanted, int32_t& delivered) {
  if (!attached_) {
    delivered = 0;
    return 1;
  }
  // Counted before the read, so a failing one counts too; cPlayer::ConvertInto compares the count
  // around each one-frame GetSamples to find where a moved stream's data begins.
  ++reads_;
  return Stream().Read(dest, wanted, delivered);
}

int32_t PlaybackSource::SeekTo(int32_t value, int32_t& mode) {
  return attached_ ? Stream().SeekTo(value, mode) : 1;
}

}  // namespace quillon
