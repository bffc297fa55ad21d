// SPDX-License-Identifier: MIT
#pragma once
// Quillon's public surface in one header: the two controls and their event types, the
// published enumerations and records, the dispatch tables for late-bound hosts, the window
// message loop a host runs, Error, the library version, and the CD calls: track files and
// disc images attached as virtual drives.
//
// The Qt widgets that host the controls come in as well when the including program is built
// with Qt Widgets (Qt defines QT_WIDGETS_LIB for it) and the library was built with them;
// a command-line host gets no Qt header.

#include "platform/Error.hpp"
#include "platform/version.hpp"
#include "platform/win/win.hpp"

#include "player/PlayerTypes.hpp"
#include "player/cPlayer.hpp"

#include "graph/AudioGraphTypes.hpp"
#include "graph/PropertyBag.hpp"
#include "graph/cAudioGraph.hpp"

#include "typelib/AudioGraphDispatch.hpp"
#include "typelib/PlayerDispatch.hpp"
#include "typelib/TypeInfo.hpp"
#include "typelib/TypeLib.hpp"

#include "cdaudio/CdBackend.hpp"
#include "cdaudio/TrackFiles.hpp"

#if defined(QT_WIDGETS_LIB) && __has_include("widgets/QuillonPlayer.hpp")
#include "widgets/QuillonAudioGraph.hpp"
#include "widgets/QuillonPlayer.hpp"
#endif
