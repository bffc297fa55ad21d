// SPDX-License-Identifier: MIT
#pragma once
// Captures everything played through ALSA's default PCM into a file, for tests that check the
// bytes a playback produces.
//
//   AlsaCapture cap;                 // from now on "default" writes to cap.Path()
//   ... open the wave mapper or device 0, play, close ...
//   EXPECT_EQ(cap.Bytes(), expected);
//
// The default PCM becomes ALSA's `file` plugin over `null`: every byte written is stored in
// raw form, as fast as it is written (nothing paces it). Each open of the PCM starts the file
// afresh, and the file plugin may hold back up to a buffer of audio until the PCM is drained,
// dropped or closed, so read Bytes() once the device has been closed (or reset).
//
// The constructor points ALSA_CONFIG_PATH at a test configuration of its own in a fresh
// scratch folder (the system's configuration is left out, so no sound server or card is
// touched; cards are still counted but do not open) and makes ALSA reload it, so several
// captures may follow one another in one process. Only one may be alive at a time; create it on the test's
// thread while no PCM is open. The destructor restores the previous setting and removes the
// folder.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quillon::testsupport {

class AlsaCapture {
 public:
  static constexpr size_t kNever = std::numeric_limits<size_t>::max();

  // Faults of the PCM under the file plugin, counted in frames it has taken since it opened.
  struct Faults {
    // Takes that many frames, then fails as an unplugged device would (-ENODEV): every later
    // transfer and prepare fails. The frames it took are still captured.
    size_t failAfterFrames = kNever;
    // Reports one under-run once it has taken that many frames.
    size_t underrunAtFrames = kNever;
    // ... and from then on at every look, however often it is prepared again, as a sound
    // server's dead connection does.
    bool underrunForever = false;
    // Plays in real time instead of as fast as it is written, while its descriptor always
    // reports room (as a sound server's plugin may report room it cannot take at once).
    bool paced = false;
    // Opening the PCM takes that long, as a sound server that does not answer makes it.
    unsigned openDelayMs = 0;
    // False: the PCM cannot pause (snd_pcm_pause is refused), as some devices do.
    bool canPause = true;
  };

  // Throws std::runtime_error when the scratch folder or configuration cannot be written.
  AlsaCapture() : AlsaCapture(Faults{}) {}
  // `moreConfig` is added to the test configuration as it stands (further PCM definitions).
  explicit AlsaCapture(Faults faults, const std::string& moreConfig = "");
  ~AlsaCapture();
  AlsaCapture(const AlsaCapture&) = delete;
  AlsaCapture& operator=(const AlsaCapture&) = delete;

  // The bytes captured so far (empty before anything was written).
  std::vector<uint8_t> Bytes() const;
  // The capture file.
  const std::string& Path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
  std::string config_;
  bool hadPrevious_ = false;
  std::string previous_;
};

}  // namespace quillon::testsupport
