// SPDX-License-Identifier: MIT
#pragma once
// Keeps the messages of the libraries the FFmpeg module drives (FFmpeg, TagLib) off the host's
// streams: damaged files make them print to standard error from inside the library, and this
// system reports failures through its results only. QUILLON_DEBUG=1 in the environment lets
// them through, for whoever investigates a file.
//
// Both libraries keep their logging settings process-wide, and a host may use them itself.
// - FFmpeg: neither the host's callback nor its level is replaced. While one of our calls runs
//   (a QuietScope is alive on any thread) the level is AV_LOG_QUIET; the last scope to end
//   puts back the level it found, unless someone changed it in the meantime. A host's own
//   FFmpeg messages raised on other threads during such a call are dropped as well.
// - TagLib has no level: QuietScope installs a listener once, on first use; it drops what
//   arrives on a thread inside one of our calls and writes everything else to standard error,
//   as TagLib's own listener does. A host that installs its own listener afterwards receives
//   our messages too. (Debian's TagLib is built without its debug messages.)

namespace quillon::platform::ffmpeg {

class QuietScope {
 public:
  QuietScope() noexcept;
  ~QuietScope();
  QuietScope(const QuietScope&) = delete;
  QuietScope& operator=(const QuietScope&) = delete;
};

// True when QUILLON_DEBUG is set to anything but "" or "0" (read once).
bool DebugMessages() noexcept;

}  // namespace quillon::platform::ffmpeg
