// SPDX-License-Identifier: MIT
#pragma once
// The player's published enumeration and record: which direction of wave device a device
// query is about, and what it tells of one device.

#include <cstdint>
#include <string>

namespace quillon {

// 32-bit underlying type: a member taking InOut accepts any 32-bit value given to it.
enum InOut : int32_t {
  AUDIOIN = 1,
  AUDIOOUT = 2,
};

// Filled by cPlayer::GetDetailsDevice, in this field order.
struct AudioDeviceDetails {
  std::string DeviceName;    // the product name
  std::string DeviceDriver;  // the driver version number in decimal ("256" for 1.0)
  int16_t DeviceChannels = 0;  // the most channels the device takes
  int32_t DeviceFormat = 0;  // bit mask of the standard formats supported
};

}  // namespace quillon
