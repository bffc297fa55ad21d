#include "platform/cdrom/VirtualDrives.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/Error.hpp"
#include "platform/cdrom/SgCdromHost.hpp"
#include "platform/cdrom/VirtualDrive.hpp"

namespace quillon::platform {

namespace {

// A handle on a virtual drive; the drive lives as long as a handle or the registry holds it.
class VirtualDriveHandle final : public CdromDrive {
 public:
  explicit VirtualDriveHandle(std::shared_ptr<VirtualDrive> drive) : drive_(std::move(drive)) {}
  bool PassThrough(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request) override {
    return drive_->PassThrough(request);
  }

 private:
  std::shared_ptr<VirtualDrive> drive_;
};

class Registry final : public CdromHost {
 public:
  std::string Attach(const std::string& cuePath) {
    auto drive = std::make_shared<VirtualDrive>(std::make_shared<const DiscImage>(cuePath));
    std::lock_guard lock(mutex_);
    if (Find(cuePath) != drives_.end())
      throw Error(errc::InvalidCall, "Disc image already attached: " + cuePath);
    drives_.emplace_back(cuePath, std::move(drive));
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
    for (const auto& d : drives_) names.push_back(d.first);
    return names;
  }

  // Virtual drives take pass-through commands with either access.
  std::unique_ptr<CdromDrive> OpenDrive(const std::string& name, CdromAccess) override {
    std::lock_guard lock(mutex_);
    const auto it = Find(name);
    if (it == drives_.end()) return nullptr;
    return std::make_unique<VirtualDriveHandle>(it->second);
  }

 private:
  using Entry = std::pair<std::string, std::shared_ptr<VirtualDrive>>;
  std::vector<Entry>::iterator Find(const std::string& name) {
    return std::find_if(drives_.begin(), drives_.end(),
                        [&](const Entry& e) { return e.first == name; });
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
    if (auto drive = TheRegistry().OpenDrive(name, access)) return drive;
    return kernel_.OpenDrive(name, access);
  }

 private:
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
