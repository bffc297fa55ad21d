// SPDX-License-Identifier: MIT
#pragma once
// What the system's shell would show in an audio CD's root folder, for hosts on a system that
// shows nothing: the 44-byte track file of each audio track, and the attaching of disc images
// as virtual drives for users without a drive.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <quillon/cdaudio/cTOC.hpp>
#include <quillon/platform/Export.hpp>

namespace quillon {

using TrackFile = std::array<uint8_t, 44>;  // the bytes of one "TrackNN.cda" file

// The track file of slot `track` of `toc`: "RIFF", 36, "CDDA", "fmt ", 24, version 1, the track
// number, a disc identifier (the sum of the tracks' packed start positions), start and length
// in sectors, then start (absolute, from 00:02:00 for LBA 0) and length as frame, second,
// minute, 0. Throws Error 9 unless 1 <= track <= TrackCount - 1. Any thread.
QUILLON_API TrackFile MakeTrackFile(const cTOC& toc, int32_t track);

// Attaches the disc image whose CUE sheet is at `cuePath` as a virtual drive, found by every
// CD decoder created afterwards; answers the drive's DeviceChar. Throws Error 53 (sheet or BIN
// file missing) or 5 (malformed or already attached). Call before creating a player; any
// thread.
QUILLON_API std::string AttachDiscImage(const std::string& cuePath);

// Writes "TrackNN.cda" into the existing folder `folder` for each audio track of the disc in
// the first drive that holds an audio disc (a disc with at least one audio track); answers the
// paths written, in track order. Each file is written under a temporary name in the folder and
// renamed into place: an existing regular file of that name is replaced, anything else there
// (a symbolic link, even one to a regular file, a directory, a FIFO) is refused, never followed
// or written through; nothing is written unless every place is free or a regular file. Throws
// Error 53 when no drive holds an audio disc, Error 76 when the folder does not exist, Error 75
// (the text names the path and the reason) when a file cannot be written or its place is
// refused. UI thread of the host (it blocks while the drives answer).
QUILLON_API std::vector<std::string> WriteTrackFiles(const std::string& folder);

}  // namespace quillon
