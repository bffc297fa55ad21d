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

#include <quillon/platform/Error.hpp>
#include <quillon/platform/version.hpp>
#include <quillon/platform/win/win.hpp>

#include <quillon/player/PlayerTypes.hpp>
#include <quillon/player/cPlayer.hpp>

#include <quillon/graph/AudioGraphTypes.hpp>
#include <quillon/graph/PropertyBag.hpp>
#include <quillon/graph/cAudioGraph.hpp>

#include <quillon/typelib/AudioGraphDispatch.hpp>
#include <quillon/typelib/PlayerDispatch.hpp>
#include <quillon/typelib/TypeInfo.hpp>
#include <quillon/typelib/TypeLib.hpp>

#include <quillon/cdaudio/CdBackend.hpp>
#include <quillon/cdaudio/TrackFiles.hpp>

#if defined(QT_WIDGETS_LIB) && __has_include(<quillon/widgets/QuillonPlayer.hpp>)
#include <quillon/widgets/QuillonAudioGraph.hpp>
#include <quillon/widgets/QuillonPlayer.hpp>
#endif
