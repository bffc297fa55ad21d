# SPDX-License-Identifier: MIT
# DecMedia: the further formats the media reader decodes (Opus, AAC, ALAC, WavPack, Matroska,
# AC-3, TTA, Musepack, CAF, ...), sharing DecWMAMP3's code.
quillon_module(decoders_formats SOURCES DecMedia.cpp DEPS qn_decoders_media)
