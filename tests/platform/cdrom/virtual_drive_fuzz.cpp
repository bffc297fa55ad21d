// SPDX-License-Identifier: MIT
// Fuzzes the virtual drive with arbitrary commands: the first byte is the CDB length, the next
// 16 the CDB, the next two the data buffer's length in sectors. The drive must answer within
// the buffer (guarded by a canary past its end) and never read outside the disc image.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/cdrom/DiscImage.hpp"
#include "platform/cdrom/VirtualDrive.hpp"

namespace {

quillon::platform::VirtualDrive& Drive() {
  static std::unique_ptr<quillon::platform::VirtualDrive> drive = [] {
    char dir[] = "/tmp/qn-vd-fuzz-XXXXXX";
    if (::mkdtemp(dir) == nullptr) std::abort();
    const std::string base = dir;
    std::ofstream(base + "/d.cue") << "FILE d.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                      "TRACK 02 MODE1/2352\nINDEX 01 00:00:05\n";
    std::vector<char> bin(9 * 2352 + 17, 'x');
    std::ofstream(base + "/d.bin", std::ios::binary).write(bin.data(), std::streamsize(bin.size()));
    auto image = std::make_shared<const quillon::platform::DiscImage>(base + "/d.cue");
    ::unlink((base + "/d.cue").c_str());
    ::unlink((base + "/d.bin").c_str());
    ::rmdir(dir);
    return std::make_unique<quillon::platform::VirtualDrive>(image);
  }();
  return *drive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 19) return 0;
  quillon::platform::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE req{};
  req.sptd.CdbLength = data[0];
  std::memcpy(req.sptd.Cdb, data + 1, 16);
  const size_t bytes = (size_t{data[17]} << 8 | data[18]) % 12 * 2352 + data[18] % 7;
  std::vector<uint8_t> buffer(bytes + 64, 0xA5);
  req.sptd.DataTransferLength = static_cast<uint32_t>(bytes);
  req.sptd.DataBuffer = bytes > 0 ? buffer.data() : nullptr;
  req.sptd.SenseInfoLength = size > 19 ? data[19] : 14;
  req.sptd.DataIn = 1;
  const bool called = Drive().PassThrough(req);
  for (size_t i = bytes; i < buffer.size(); ++i) {
    if (buffer[i] != 0xA5) std::abort();
  }
  if (called && (req.sptd.DataTransferLength > bytes || req.sptd.SenseInfoLength > 16)) std::abort();
  return 0;
}
