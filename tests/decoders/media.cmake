# SPDX-License-Identifier: MIT
quillon_test(test_decoders_wmamp3 SOURCES DecWMAMP3Test.cpp LIBS qn_decoders_media)
