// SPDX-License-Identifier: MIT
#include "platform/cdrom/VirtualDrives.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include <quillon/platform/Error.hpp>
#include "platform/cdrom/SgCdromHost.hpp"
#include "platform/cdrom/VirtualDrive.hpp"

namespace quillon::platform {

namespace {

// Virtual drives sit as targets (LUN 0) of one adapter of their own; a drive keeps its target
// for as long as it is attached.
constexpr int kMaxTargets = 255;

// A handle on a virtual drive; the drive lives as long as a handle or the registry holds it.
class VirtualDriveHandle final : public CdromDrive {
 public:
  VirtualDriveHandle(std::shared_ptr<VirtualDrive> drive, int adapter, int target)
      : drive_(std::move(drive)), adapter_(adapter), target_(target) {}
  bool PassThrough(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request) override {
    return drive_->PassThrough(request);
  }
  int CdromIoctl(unsigned long request, void* arg) override {
    return drive_->CdromIoctl(request, arg);
  }
  bool GetScsiAddress(SCSI_ADDRESS& address) override {
    if (adapter_ < 0 || adapter_ > 255 || target_ >= kMaxTargets) return false;
    address = SCSI_ADDRESS{sizeof(SCSI_ADDRESS), static_cast<uint8_t>(adapter_), 0,
                           static_cast<uint8_t>(target_), 0};
    return true;
  }

 private:
  std::shared_ptr<VirtualDrive> drive_;
  int adapter_;
  int target_;
};

class Registry final : public CdromHost {
 public:
  std::string Attach(const std::string& cuePath) {
    auto drive = std::make_shared<VirtualDrive>(std::make_shared<const DiscImage>(cuePath));
    std::lock_guard lock(mutex_);
    if (Find(cuePath) != drives_.end())
      throw Error(errc::InvalidCall, "Disc image already attached: " + cuePath);
    // The lowest target no attached drive holds.
    int target = 0;
    while (std::any_of(drives_.begin(), drives_.end(),
                       [&](const Entry& e) { return e.target == target; }))
      ++target;
    drives_.push_back(Entry{cuePath, std::move(drive), target});
    return cuePath;
  }

  bool Detach(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto it = Find(name);
    if (it == drives_.end()) return false;
    drives_.erase(it);
    return true;
  }

  std::vector<std::string> ListDrives() override {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& d : drives_) names.push_back(d.name);
    return names;
  }

  // Virtual drives take every command with either access. Alone, their adapter is 0.
  std::unique_ptr<CdromDrive> OpenDrive(const std::string& name, CdromAccess) override {
    return Open(name, 0);
  }

  std::unique_ptr<CdromDrive> Open(const std::string& name, int adapter) {
    std::lock_guard lock(mutex_);
    const auto it = Find(name);
    if (it == drives_.end()) return nullptr;
    return std::make_unique<VirtualDriveHandle>(it->drive, adapter, it->target);
  }

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<VirtualDrive> drive;
    int target;
  };
  std::vector<Entry>::iterator Find(const std::string& name) {
    return std::find_if(drives_.begin(), drives_.end(),
                        [&](const Entry& e) { return e.name == name; });
  }

  std::mutex mutex_;
  std::vector<Entry> drives_;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The kernel's drives, then the virtual ones.
class SystemHost final : public CdromHost {
 public:
  std::vector<std::string> ListDrives() override {
    std::vector<std::string> names = kernel_.ListDrives();
    for (std::string& n : TheRegistry().ListDrives()) names.push_back(std::move(n));
    return names;
  }
  std::unique_ptr<CdromDrive> OpenDrive(const std::string& name, CdromAccess access) override {
    if (auto drive = TheRegistry().Open(name, VirtualAdapter())) return drive;
    return kernel_.OpenDrive(name, access);
  }

 private:
  // Beside the kernel's drives, the virtual ones take the adapter number above every host
  // adapter the kernel has, so no two drives share an address.
  static int VirtualAdapter() {
    int next = 0;
    DIR* dir = ::opendir("/sys/class/scsi_host");
    if (dir == nullptr) return next;
    while (const dirent* e = ::readdir(dir)) {
      const std::string n = e->d_name;
      if (n.size() < 5 || n.size() > 9 || n.compare(0, 4, "host") != 0) continue;
      if (n.find_first_not_of("0123456789", 4) != std::string::npos) continue;
      next = std::max(next, std::atoi(n.c_str() + 4) + 1);
    }
    ::closedir(dir);
    return next;
  }

  SgCdromHost kernel_;
};

}  // namespace

std::string AttachVirtualDrive(const std::string& cuePath) { return TheRegistry().Attach(cuePath); }

bool DetachVirtualDrive(const std::string& name) { return TheRegistry().Detach(name); }

std::vector<std::string> VirtualDriveNames() { return TheRegistry().ListDrives(); }

CdromHost& VirtualDriveHost() { return TheRegistry(); }

CdromHost& SystemCdromHost() {
  static SystemHost host;
  return host;
}

}  // namespace quillon::platform
