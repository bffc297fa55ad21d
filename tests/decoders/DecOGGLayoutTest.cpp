// SPDX-License-Identifier: MIT
// The records DecOGG shares with libvorbis and libvorbisfile, checked against the libraries'
// own headers where they are installed (libvorbis-dev): the stream record must fit the room
// kept for it, and vorbis_info must match field by field.

#include <gtest/gtest.h>

#include <cstddef>

#include "decoders/DecOGG.hpp"

#if __has_include(<vorbis/vorbisfile.h>)
#include <vorbis/vorbisfile.h>
#define QN_HAVE_VORBIS_HEADERS 1
#endif

namespace quillon {
namespace {

TEST(DecOGGLayout, MatchesTheLibraryHeaders) {
#ifdef QN_HAVE_VORBIS_HEADERS
  EXPECT_LE(sizeof(OggVorbis_File), DecOGG::kStreamRecordSize);
  EXPECT_LE(alignof(OggVorbis_File), alignof(std::max_align_t));

  using Ours = vorbis::vorbis_info;
  using Theirs = ::vorbis_info;
  EXPECT_EQ(sizeof(Ours), sizeof(Theirs));
  EXPECT_EQ(offsetof(Ours, version), offsetof(Theirs, version));
  EXPECT_EQ(offsetof(Ours, channels), offsetof(Theirs, channels));
  EXPECT_EQ(offsetof(Ours, rate), offsetof(Theirs, rate));
  EXPECT_EQ(offsetof(Ours, bitrate_upper), offsetof(Theirs, bitrate_upper));
  EXPECT_EQ(offsetof(Ours, bitrate_nominal), offsetof(Theirs, bitrate_nominal));
  EXPECT_EQ(offsetof(Ours, bitrate_lower), offsetof(Theirs, bitrate_lower));
  EXPECT_EQ(offsetof(Ours, bitrate_window), offsetof(Theirs, bitrate_window));
  EXPECT_EQ(offsetof(Ours, codec_setup), offsetof(Theirs, codec_setup));
#else
  GTEST_SKIP() << "libvorbis-dev headers not installed: layouts not checked";
#endif
}

}  // namespace
}  // namespace quillon
