// SPDX-License-Identifier: MIT
#include "platform/media/ffmpeg/Quiet.hpp"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}
#include <taglib/tdebuglistener.h>
#include <taglib/tstring.h>

namespace quillon::platform::ffmpeg {

namespace {

// Two counters drive the quieting. The process-wide one, guarded by the mutex, decides when
// FFmpeg's level is switched and put back; the per-thread one needs no lock and tells the TagLib
// listener whether to drop a message. Scopes may nest and overlap across threads.
std::mutex g_mutex;
int g_depth = 0;               // scopes alive, all threads
int g_saved = AV_LOG_INFO;     // the level found when the first began
thread_local int t_depth = 0;  // scopes alive on this thread

class Listener final : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String& msg) override {
    if (t_depth > 0 && !DebugMessages()) return;
    std::cerr << msg.to8Bit(true);
  }
};

}  // namespace

bool DebugMessages() noexcept {
  static const bool on = [] {
    const char* v = std::getenv("QUILLON_DEBUG");
    return v != nullptr && *v != '\0' && std::strcmp(v, "0") != 0;
  }();
  return on;
}

QuietScope::QuietScope() noexcept {
  static Listener listener;
  // The static initialiser runs once even when several threads arrive together.
  static const bool installed = (TagLib::setDebugListener(&listener), true);
  (void)installed;
  ++t_depth;
  if (DebugMessages()) return;
  const std::lock_guard<std::mutex> lock(g_mutex);
  // Only the first scope saves the level; a later one would record AV_LOG_QUIET as the level to
  // restore.
  if (g_depth++ == 0) {
    g_saved = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);
  }
}

QuietScope::~QuietScope() {
  --t_depth;
  // Mirrors the constructor's early return; the answer is fixed for the process, so g_depth stays
  // balanced.
  if (DebugMessages()) return;
  const std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_depth == 0 && av_log_get_level() == AV_LOG_QUIET) av_log_set_level(g_saved);
}

}  // namespace quillon::platform::ffmpeg
