# SPDX-License-Identifier: MIT
# DecMedia: its extensions against the whole decoder list, its seeks, durations and tags.
quillon_test(test_decoders_formats SOURCES DecMediaTest.cpp LIBS qn_player)
# Every further format played whole through ALSA's file plugin against ffmpeg's own decode.
quillon_test(test_decoders_formats_alsa SOURCES DecMediaPlayTest.cpp LIBS qn_player qn_testsupport)
# Tags of every format through the player's tag properties, by writer and format.
quillon_test(test_decoders_tags SOURCES FileTagsTest.cpp LIBS qn_player)
