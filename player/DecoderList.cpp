// SPDX-License-Identifier: MIT
#include <quillon/player/DecoderList.hpp>

#include "cdaudio/DecCDA.hpp"
#include "decoders/DecAPE.hpp"
#include "decoders/DecMedia.hpp"
#include "decoders/DecOGG.hpp"
#include "decoders/DecSND.hpp"
#include "decoders/DecWMAMP3.hpp"
#include "stream/DecWAV.hpp"

namespace quillon {

void AppendDecoders(DecoderList& list) {
  // The search takes the first decoder whose extension list contains the file's extension as a
  // substring, so this order decides every ambiguous name, including a path without one (the
  // first decoder). The full order is APE, Ogg Vorbis, WAV, the sndfile formats, WMA/MP3,
  // CD tracks; decoders not built into the library are left out and the rest keep their
  // places relative to each other.
  list.push_back(std::make_unique<DecAPE>());
  list.push_back(std::make_unique<DecOGG>());
  list.push_back(std::make_unique<DecWAV>());
  list.push_back(std::make_unique<DecSND>());
  list.push_back(std::make_unique<DecWMAMP3>());
  list.push_back(std::make_unique<DecCDA>());
  list.push_back(std::make_unique<DecMedia>());  // after every other: it takes only names they leave
}

}  // namespace quillon
