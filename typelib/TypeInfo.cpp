// SPDX-License-Identifier: MIT
#include <quillon/typelib/TypeInfo.hpp>

#include <array>

#include <quillon/typelib/DispatchTable.hpp>
#include <quillon/typelib/TypeLib.hpp>

namespace quillon {
namespace {

// Takes name and value from the same enumerator, so the published text cannot drift from the
// constant.
#define QN_M(x) EnumMemberInfo{#x, x}

// The count is part of the type. When an enumerator is added, raise it too: a count too small does
// not compile, one too large leaves an entry with an empty name.
constexpr std::array<EnumMemberInfo, 2> kInOut{{QN_M(AUDIOIN), QN_M(AUDIOOUT)}};
constexpr std::array<EnumMemberInfo, 6> kMPEGMode{{QN_M(STEREO_MODE), QN_M(JOINT_STEREO_MODE),
                                                   QN_M(DUAL_CHANNEL_MODE), QN_M(MONO_MODE),
                                                   QN_M(NOT_SET_MODE), QN_M(FORCE_JOINT_STEREO_MODE)}};
constexpr std::array<EnumMemberInfo, 7> kVBRMode{{QN_M(OFF_VBR), QN_M(MT_VBR), QN_M(RH_VBR), QN_M(ABR_VBR),
                                                  QN_M(MTRH_VBR), QN_M(MAX_INDICATOR_VBR), QN_M(DEFAULT_VBR)}};
constexpr std::array<EnumMemberInfo, 2> kOGG_MODE{{QN_M(Quality_Mode), QN_M(Bitrate_Mode)}};
constexpr std::array<EnumMemberInfo, 5> keRecordTo{{QN_M(RECORD_TO_WAV), QN_M(RECORD_TO_MP3),
                                                    QN_M(RECORD_TO_WMA), QN_M(RECORD_TO_OGG),
                                                    QN_M(RECORD_TO_APE)}};
constexpr std::array<EnumMemberInfo, 10> keTagsMode{
    {QN_M(ACM_ALL), QN_M(ACM_WFORMATTAG), QN_M(ACM_NCHANNELS), QN_M(ACM_NSAMPLESPERSEC),
     QN_M(ACM_WBITSPERSAMPLE), QN_M(ACM_CONVERT), QN_M(ACM_SUGGEST), QN_M(ACM_HARDWARE),
     QN_M(ACM_INPUT), QN_M(ACM_OUTPUT)}};
constexpr std::array<EnumMemberInfo, 3> kEMsgResponse{
    {QN_M(emrConsume), QN_M(emrPostProcess), QN_M(emrPreprocess)}};
constexpr std::array<EnumMemberInfo, 2> kAudioGraphStyle{{QN_M(AMPLITUDE_STYLE), QN_M(FREQUENCY_STYLE)}};
constexpr std::array<EnumMemberInfo, 2> kBorderStyle{{QN_M(StyleNone), QN_M(StyleFixed)}};

#undef QN_M

// Maps each published enumeration name to its member list. EnumValue searches it, and the record
// fields below use these names as types, as "MPEGMode" in kMP3, so a renamed entry must be changed
// in both places.
const std::array<EnumInfo, 9> kEnums{{
    {"InOut", kInOut},
    {"MPEGMode", kMPEGMode},
    {"VBRMode", kVBRMode},
    {"OGG_MODE", kOGG_MODE},
    {"eRecordTo", keRecordTo},
    {"eTagsMode", keTagsMode},
    {"EMsgResponse", kEMsgResponse},
    {"AudioGraphStyle", kAudioGraphStyle},
    {"BorderStyle", kBorderStyle},
}};

// Types are given by their Visual Basic names, where Integer is 16 bits and Long is 32.
// DeviceChannels is int16_t and DeviceFormat int32_t, which TypeLib.cpp asserts, so a change of
// width has to be made in both files.
constexpr std::array<FieldInfo, 4> kAudioDeviceDetails{{{"DeviceName", "String"},
                                                        {"DeviceDriver", "String"},
                                                        {"DeviceChannels", "Integer"},
                                                        {"DeviceFormat", "Long"}}};
// Mode and VBR name enumerations from kEnums instead of basic types; a reader can look up their
// members there.
constexpr std::array<FieldInfo, 15> kMP3{{{"ABRBitrate", "Long"},
                                          {"Bitrate", "Long"},
                                          {"CopyrightBit", "Boolean"},
                                          {"ErrorProtection", "Boolean"},
                                          {"Mode", "MPEGMode"},
                                          {"OriginalBit", "Boolean"},
                                          {"SampleRate", "Long"},
                                          {"Quality", "Long"},
                                          {"StrictISO", "Boolean"},
                                          {"VBR", "VBRMode"},
                                          {"VBRForceMinBitrate", "Boolean"},
                                          {"VBRMinBitrate", "Long"},
                                          {"VBRMaxBitrate", "Long"},
                                          {"VBRQuality", "Long"},
                                          {"WriteVBRTag", "Boolean"}}};
constexpr std::array<FieldInfo, 1> kAPE{{{"lCompressionLevel", "Long"}}};
constexpr std::array<FieldInfo, 2> kWMA{{{"lCodec", "Long"}, {"lFormat", "Long"}}};
// The two Integer fields match the int16_t members that TypeLib.cpp checks in WAV_Properties.
constexpr std::array<FieldInfo, 3> kWAV{
    {{"lSampleRate", "Long"}, {"nChannels", "Integer"}, {"nBitsPerSample", "Integer"}}};
constexpr std::array<FieldInfo, 3> kOGG{
    {{"eMode", "OGG_MODE"}, {"lBitrateNominal", "Long"}, {"lQuality", "Long"}}};

// Pairs each published record name with its fields. FindRecord returns references into this array,
// so it must stay in static storage.
const std::array<RecordInfo, 6> kRecords{{
    {"AudioDeviceDetails", kAudioDeviceDetails},
    {"MP3_Properties", kMP3},
    {"APE_Properties", kAPE},
    {"WMA_Properties", kWMA},
    {"WAV_Properties", kWAV},
    {"OGG_Properties", kOGG},
}};

}  // namespace

// Hands out the whole table in declaration order, as a view without copying.
std::span<const EnumInfo> PublishedEnums() { return kEnums; }
std::span<const RecordInfo> PublishedRecords() { return kRecords; }

// Finds the enumeration first and then the member inside it, so the same member name in another
// enumeration cannot match.
int32_t EnumValue(std::string_view enumeration, std::string_view member) {
  for (const EnumInfo& e : kEnums) {
    if (!detail::SameName(e.name, enumeration)) continue;
    for (const EnumMemberInfo& m : e.members)
      if (detail::SameName(m.name, member)) return m.value;
    // The enumeration was found but lacks the member. Its name occurs once in kEnums, so searching
    // further would be pointless.
    break;
  }
  // Reached for an unknown enumeration and for an unknown member alike. Failure is an exception,
  // so a returned 0 is a real value.
  throw DispatchError(kMemberNotFound);
}

// The reference points into the static table and may be kept. An unknown name throws instead of
// returning an empty record.
const RecordInfo& FindRecord(std::string_view name) {
  for (const RecordInfo& r : kRecords)
    if (detail::SameName(r.name, name)) return r;
  throw DispatchError(kMemberNotFound);
}

}  // namespace quillon
