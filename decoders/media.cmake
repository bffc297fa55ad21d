# SPDX-License-Identifier: MIT
# DecWMAMP3: WMA, MP3 and the sound of WMV through the media reader.
quillon_module(decoders_media SOURCES DecWMAMP3.cpp DEPS qn_stream qn_media)
