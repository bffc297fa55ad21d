// SPDX-License-Identifier: MIT
#pragma once
// The enumerations and records the library publishes. Those that belong to a control or to the
// window hook are defined beside it and re-exported here, so that a host sees every published
// type through this one header. The rest describe encoder settings that no member takes or
// returns; they are published with these values for hosts that exchange them.
//
// Enumerations have a 32-bit underlying type; record fields keep their stated widths.

#include <cstdint>

#include <quillon/graph/AudioGraphTypes.hpp>  // AudioGraphStyle, BorderStyle
#include <quillon/msghook/EMsgResponse.hpp>   // EMsgResponse
#include <quillon/player/PlayerTypes.hpp>     // InOut, AudioDeviceDetails

namespace quillon {

// Channel mode of an MP3 encoding.
enum MPEGMode : int32_t {
  STEREO_MODE = 0,
  JOINT_STEREO_MODE = 1,
  DUAL_CHANNEL_MODE = 2,
  MONO_MODE = 3,
  NOT_SET_MODE = 4,
  FORCE_JOINT_STEREO_MODE = 5,
};

// Bit-rate mode of an MP3 encoding: constant, one of the variable modes, or average (ABR).
enum VBRMode : int32_t {
  OFF_VBR = 0,
  MT_VBR = 1,
  RH_VBR = 2,
  ABR_VBR = 3,
  MTRH_VBR = 4,
  MAX_INDICATOR_VBR = 5,
  DEFAULT_VBR = 6,
};

// How an Ogg Vorbis encoding is steered: by quality or by nominal bit rate.
enum OGG_MODE : int32_t {
  Quality_Mode = 1,
  Bitrate_Mode = 2,
};

// The file format a recording would be written to.
enum eRecordTo : int32_t {
  RECORD_TO_WAV = 1,
  RECORD_TO_MP3 = 2,
  RECORD_TO_WMA = 3,
  RECORD_TO_OGG = 4,
  RECORD_TO_APE = 5,
};

// Bit values of the compression manager's format and driver queries.
enum eTagsMode : int32_t {
  ACM_ALL = 0,
  ACM_WFORMATTAG = 65536,
  ACM_NCHANNELS = 131072,
  ACM_NSAMPLESPERSEC = 262144,
  ACM_WBITSPERSAMPLE = 524288,
  ACM_CONVERT = 1048576,
  ACM_SUGGEST = 2097152,
  ACM_HARDWARE = 4194304,
  ACM_INPUT = 8388608,
  ACM_OUTPUT = 16777216,
};

// Settings of an MP3 encoding.
struct MP3_Properties {
  int32_t ABRBitrate = 0;  // average bit rate (kbit/s) in ABR mode
  int32_t Bitrate = 0;  // bit rate (kbit/s) in constant mode
  bool CopyrightBit = false;  // sets the frames' copyright bit
  bool ErrorProtection = false;  // adds a CRC to each frame
  MPEGMode Mode = STEREO_MODE;  // channel mode
  bool OriginalBit = false;  // sets the frames' original bit
  int32_t SampleRate = 0;  // output rate in Hz
  int32_t Quality = 0;  // encoder quality setting
  bool StrictISO = false;  // keeps strictly to the ISO standard
  VBRMode VBR = OFF_VBR;  // bit-rate mode
  bool VBRForceMinBitrate = false;  // holds the minimum bit rate even in silence
  int32_t VBRMinBitrate = 0;  // least bit rate (kbit/s) in variable modes
  int32_t VBRMaxBitrate = 0;  // greatest bit rate (kbit/s) in variable modes
  int32_t VBRQuality = 0;  // quality of the variable modes
  bool WriteVBRTag = false;  // writes a VBR header frame
};

// Settings of a Monkey's Audio encoding.
struct APE_Properties {
  int32_t lCompressionLevel = 0;  // compression level
};

// Settings of a Windows Media Audio encoding.
struct WMA_Properties {
  int32_t lCodec = 0;  // codec index
  int32_t lFormat = 0;  // format index within that codec
};

// Settings of a PCM WAV recording.
struct WAV_Properties {
  int32_t lSampleRate = 0;  // frames per second
  int16_t nChannels = 0;  // channels
  int16_t nBitsPerSample = 0;  // bits per sample
};

// Settings of an Ogg Vorbis encoding.
struct OGG_Properties {
  OGG_MODE eMode{};  // 0 until set, as in a zeroed record
  int32_t lBitrateNominal = 0;  // nominal bit rate in Bitrate_Mode
  int32_t lQuality = 0;  // quality in Quality_Mode
};

}  // namespace quillon
