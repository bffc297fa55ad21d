// SPDX-License-Identifier: MIT
#pragma once
// A drive host for tests: the drives of another host (the virtual drives, usually), with every
// command and CD-ROM ioctl logged, and hooks that may answer either in the drive's place.

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cdrom/CdromHost.hpp"

namespace quillon::testhost {

namespace pf = quillon::platform;

struct Sent {
  std::string drive;
  std::vector<uint8_t> cdb;  // CdbLength bytes
  pf::SCSI_PASS_THROUGH_DIRECT request;  // as sent

  int32_t ReadCdLba() const {
    return static_cast<int32_t>(uint32_t(cdb[2]) << 24 | cdb[3] << 16 | cdb[4] << 8 | cdb[5]);
  }
  int32_t ReadCdCount() const { return cdb[6] << 16 | cdb[7] << 8 | cdb[8]; }
};

class TestHost final : public pf::CdromHost {
 public:
  // Answers a command instead of the drive when it returns a value (the call's result).
  using Hook = std::function<std::optional<bool>(const std::string& drive,
                                                 pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE&)>;

  // Answers an ioctl instead of the drive when it returns a value (the ioctl's result).
  using IoctlHook = std::function<std::optional<int>(unsigned long request, void* arg)>;

  explicit TestHost(pf::CdromHost* inner) : inner_(inner) {}

  std::vector<std::string> ListDrives() override {
    return inner_ ? inner_->ListDrives() : std::vector<std::string>{};
  }
  std::unique_ptr<pf::CdromDrive> OpenDrive(const std::string& name, pf::CdromAccess a) override {
    opens.push_back(a);
    if (!inner_ || (refuseReadWrite && a == pf::CdromAccess::ReadWrite)) return nullptr;
    auto drive = inner_->OpenDrive(name, a);
    if (!drive) return nullptr;
    return std::make_unique<Logged>(*this, name, std::move(drive));
  }

  // The commands sent whose operation code is `op`, in order.
  std::vector<Sent> Commands(uint8_t op) const {
    std::vector<Sent> out;
    for (const Sent& s : log) {
      if (s.cdb[0] == op) out.push_back(s);
    }
    return out;
  }

  std::vector<Sent> log;
  Hook hook;
  std::vector<unsigned long> ioctls;  // requests, in order
  std::vector<pf::CdromAccess> opens;  // the access of every open asked for
  bool refuseReadWrite = false;  // as a node the user may only read
  IoctlHook ioctlHook;

 private:
  class Logged final : public pf::CdromDrive {
   public:
    Logged(TestHost& host, std::string name, std::unique_ptr<pf::CdromDrive> inner)
        : host_(host), name_(std::move(name)), inner_(std::move(inner)) {}
    bool PassThrough(pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r) override {
      host_.log.push_back(Sent{name_, std::vector<uint8_t>(r.sptd.Cdb, r.sptd.Cdb + r.sptd.CdbLength),
                               r.sptd});
      if (host_.hook) {
        if (const std::optional<bool> answer = host_.hook(name_, r)) return *answer;
      }
      return inner_->PassThrough(r);
    }
    int CdromIoctl(unsigned long request, void* arg) override {
      host_.ioctls.push_back(request);
      if (host_.ioctlHook) {
        if (const std::optional<int> answer = host_.ioctlHook(request, arg)) return *answer;
      }
      return inner_->CdromIoctl(request, arg);
    }
    bool GetScsiAddress(pf::SCSI_ADDRESS& address) override {
      return inner_->GetScsiAddress(address);
    }

   private:
    TestHost& host_;
    std::string name_;
    std::unique_ptr<pf::CdromDrive> inner_;
  };

  pf::CdromHost* inner_;
};

// Makes `r` a refused command: CHECK CONDITION, nothing transferred.
inline bool Refuse(pf::SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& r) {
  r.sptd.ScsiStatus = pf::SCSISTAT_CHECK_CONDITION;
  r.sptd.DataTransferLength = 0;
  return true;
}

}  // namespace quillon::testhost
