// SPDX-License-Identifier: MIT
#pragma once
// The two interfaces every decoder implements on one object: the stream (open, read, seek,
// close, format) and its descriptive information. All members are called on the control's
// user-interface thread. Result codes: 0 = success; each decoder documents its own others.

#include <cstdint>
#include <string>
#include <vector>

#include <quillon/platform/Error.hpp>
#include <quillon/platform/mmreg.hpp>
#include <quillon/stream/StrmTags.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

// The most channels a decoder accepts at open (libsndfile's own ceiling): a header that states
// more is damaged or hostile, and no channel count shown for a source is ever negative.
inline constexpr int32_t kMaxSourceChannels = 1024;

// The error a decoder's Read throws when the system fails to read its file (not the end of
// the file): number 57, "Device I/O error (<reason>)", the reason being the system's text.
inline constexpr int32_t kDeviceIOError = 57;
inline Error DeviceIOError(const std::string& reason) {
  return Error(kDeviceIOError, "Device I/O error (" + reason + ")");
}

// A decoder's information interface. Threads: the control's user-interface thread. Results:
// plain values, no result codes.
class QUILLON_API cSoundInf {
 public:
  virtual ~cSoundInf() = default;
  // The decoder's one tag collection, describing the source opened last.
  virtual StrmTags& Tags() = 0;
  // True: the converter must produce 16-bit output whatever the source's width.
  virtual bool Force16Bit() = 0;
  // The source's frames per second, channels and bits per sample.
  virtual int32_t SampleRate() = 0;
  virtual int16_t channels() = 0;
  virtual int16_t bitspersample() = 0;
  // Bits per second (bytes per second for the sndfile decoder).
  virtual int32_t Bitrate() = 0;
  // Read position, milliseconds from the start.
  virtual int32_t position() = 0;
  // Length, milliseconds.
  virtual int32_t Duration() = 0;
};

// A decoder's stream interface. Threads: the control's user-interface thread. Errors: result
// codes, 0 for success, each decoder's own otherwise; Read may throw DeviceIOError (Error 57).
class QUILLON_API cSoundSTRM {
 public:
  virtual ~cSoundSTRM() = default;
  // The decoder itself, seen as its information interface.
  virtual cSoundInf& Info() = 0;
  // Extensions claimed, lower case, without the dot; fixed for the decoder's life.
  virtual std::vector<std::string> Extensions() = 0;
  // Whether the stream stands at the end of its audio, and whether SeekTo can move in it.
  virtual bool EndOfStream() = 0;
  virtual bool Seekable() = 0;
  // The source format record (18 bytes plus cbSize bytes), valid from a successful
  // OpenSource until CloseSource.
  virtual const platform::WAVEFORMATEX* WFXPointer() = 0;
  // 0 = open and positioned at the start of the audio data; tags replaced.
  virtual int32_t OpenSource(const std::string& path) = 0;
  // Harmless when nothing is open.
  virtual int32_t CloseSource() = 0;
  // Copies up to `wanted` bytes to dest, stores the count in `delivered`. 0 while more may
  // follow; non-zero at the end (the bytes delivered with it count) or when nothing can be read.
  // A failing read of the file throws DeviceIOError where the decoder can tell it from the end.
  virtual int32_t Read(void* dest, int32_t wanted, int32_t& delivered) = 0;
  // Mode 0: value in percent; mode 1: whole seconds from the start. 0 = done.
  virtual int32_t SeekTo(int32_t value, int32_t& mode) = 0;
};

// The converter's per-block hook: called for every converted block of 16-bit output before
// any of it is handed out; changes made to the samples are what gets delivered.
// Threads: called on the thread that runs the conversion (the control's). Errors: what Samples
// throws reaches the caller of that conversion.
class QUILLON_API cCallback {
 public:
  virtual ~cCallback() = default;
  // intSamples: the block's interleaved 16-bit samples; datalength: its size in bytes; channels:
  // its channel count. Called on the converter's thread, only for 16-bit output.
  virtual void Samples(int16_t* intSamples, int32_t datalength, int16_t channels) = 0;
};

}  // namespace quillon
