// SPDX-License-Identifier: MIT
#include "cdaudio/cdASPI.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/aspi/aspi.hpp"
#include "platform/cdrom/scsi.hpp"

namespace quillon {

namespace pf = quillon::platform;
namespace aspi = quillon::platform::aspi;

namespace {

constexpr uint32_t kInquiryBytes = 76;
constexpr uint32_t kTocBytes = 804;
constexpr int32_t kMaxTrack = 99;
constexpr uint8_t kLuns = 8;

std::string Text(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

uint8_t Status(const void* srb) {
  // The layer may complete the block from another thread: every look is a fresh read.
  auto* header = const_cast<aspi::SRB_Header*>(static_cast<const aspi::SRB_Header*>(srb));
  return std::atomic_ref<uint8_t>(header->SRB_Status).load(std::memory_order_acquire);
}

}  // namespace

cdASPI::cdASPI() : cdASPI(pf::SystemCdromHost()) {}

cdASPI::cdASPI(pf::CdromHost& host, std::string library)
    : host_(host), library_(std::move(library)) {}

cdASPI::~cdASPI() {
  if (attached_) {
    try {
      dll_.CallFunc<aspi::AttachASPI32DriveHostFn>("DetachASPI32DriveHost", &host_);
    } catch (const Error&) {
      // Attached through a layer that then lost the entry point: nothing is left to undo.
    }
  }
  dll_.UnloadDLL();
}

uint32_t cdASPI::SupportInfo() {
  return static_cast<uint32_t>(dll_.CallFunc<aspi::GetASPI32SupportInfoFn>("GetASPI32SupportInfo"));
}

namespace {
// The folder of the file that holds this code (libQuillon.so, or a program linking it in).
std::string OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  const std::string file = info.dli_fname;
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string{} : file.substr(0, slash);
}
}  // namespace

// Our own layer is looked for beside the library first (and in ../lib for programs that link
// the code in), then by soname; a run path alone is not enough where dlopen is intercepted, as
// under the sanitizers.
bool cdASPI::LoadLayer() {
  if (library_ == kLibrary) {
    const std::string dir = OwnFolder();
    if (!dir.empty()) {
      for (const std::string& candidate : {dir + "/" + kLibrary, dir + "/../lib/" + kLibrary})
        if (dll_.LoadDLL(candidate)) return true;
    }
  }
  return dll_.LoadDLL(library_);
}

int32_t cdASPI::InitMe() {
  if (dll_.ModuleHandle() == 0 && !LoadLayer()) return 4;
  dll_.IsCDECL(true);
  // Our layer reaches the drives of this process through the host; another layer has no such
  // entry point and serves the drives it knows.
  if (!attached_) {
    try {
      dll_.CallFunc<aspi::AttachASPI32DriveHostFn>("AttachASPI32DriveHost", &host_);
      attached_ = true;
    } catch (const Error&) {
      attached_ = false;
    }
  }
  if ((SupportInfo() >> 8 & 0xFF) != aspi::SS_COMP) return 4;
  initialised_ = true;
  Scan();
  return devices_.empty() ? 4 : 0;
}

void cdASPI::Scan() {
  devices_.clear();
  const uint32_t adapters = SupportInfo() & 0xFF;
  for (uint32_t ha = 0; ha < adapters; ++ha) {
    aspi::SRB_HAInquiry inquiry{};
    inquiry.SRB_Cmd = aspi::SC_HA_INQUIRY;
    inquiry.SRB_HaId = static_cast<uint8_t>(ha);
    dll_.CallFunc<aspi::SendASPI32CommandFn>("SendASPI32Command", &inquiry);
    if (Status(&inquiry) != aspi::SS_COMP) continue;
    const uint32_t targets = inquiry.HA_Unique[3] == 0 ? 8 : inquiry.HA_Unique[3];
    for (uint32_t target = 0; target < targets; ++target) {
      for (uint8_t lun = 0; lun < kLuns; ++lun) {
        aspi::SRB_GDEVBlock query{};
        query.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
        query.SRB_HaId = static_cast<uint8_t>(ha);
        query.SRB_Target = static_cast<uint8_t>(target);
        query.SRB_Lun = lun;
        dll_.CallFunc<aspi::SendASPI32CommandFn>("SendASPI32Command", &query);
        if (Status(&query) != aspi::SS_COMP || query.SRB_DeviceType != aspi::DTYPE_CDROM)
          continue;
        Device d{static_cast<uint8_t>(ha), static_cast<uint8_t>(target), lun, {}, {}, {}};
        std::array<uint8_t, kInquiryBytes> answer{};
        const uint8_t cdb[6] = {pf::scsiop::INQUIRY, 0, 0, 0, kInquiryBytes, 0};
        if (Execute(d, cdb, sizeof cdb, answer.data(), kInquiryBytes)[0] == aspi::SS_COMP) {
          d.vendor = Text(&answer[8], 8);
          d.product = Text(&answer[16], 16);
          d.revision = Text(&answer[32], 4);
        }
        devices_.push_back(std::move(d));
      }
    }
  }
}

cdASPI::Result cdASPI::Execute(const Device& d, const uint8_t* cdb, uint8_t cdbLength,
                               void* data, uint32_t dataLength) {
  aspi::SRB_ExecSCSICmd srb{};
  srb.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
  srb.SRB_HaId = d.ha;
  // Every command is sent data-in, also those that move no data.
  srb.SRB_Flags = aspi::SRB_DIR_IN;
  srb.SRB_Target = d.target;
  srb.SRB_Lun = d.lun;
  srb.SRB_BufLen = dataLength;
  srb.SRB_BufPointer = dataLength > 0 ? static_cast<uint8_t*>(data) : nullptr;
  srb.SRB_SenseLen = aspi::SENSE_LEN;
  srb.SRB_CDBLen = cdbLength;
  std::memcpy(srb.CDBByte, cdb, cdbLength);
  dll_.CallFunc<aspi::SendASPI32CommandFn>("SendASPI32Command", &srb);
  // Without a completion routine the status is the only word of the end: the wait lasts until
  // the layer completes the request.
  while (Status(&srb) == aspi::SS_PENDING) std::this_thread::yield();
  Result r{};
  r[0] = Status(&srb);
  std::memcpy(&r[1], srb.SenseArea, aspi::SENSE_LEN);
  return r;
}

const cdASPI::Device* cdASPI::Selected() const {
  if (selected_ < 0 || selected_ >= static_cast<int32_t>(devices_.size())) return nullptr;
  return &devices_[static_cast<size_t>(selected_)];
}

int32_t cdASPI::DeInitMe() {
  initialised_ = false;
  return 0;
}

int32_t cdASPI::SelectDevice(int32_t index) {
  if (index < 0 || index > DeviceCount() - 1) return 3;
  selected_ = index;
  return 0;
}

std::string cdASPI::DeviceChar(int32_t index) {
  if (index < 0 || index >= DeviceCount()) return "";
  const Device& d = devices_[static_cast<size_t>(index)];
  // The drive whose own address is the device's; the channel plays no part.
  for (const std::string& path : host_.ListDrives()) {
    const auto drive = host_.OpenDrive(path, pf::CdromAccess::ReadOnly);
    pf::SCSI_ADDRESS a{};
    if (!drive || !drive->GetScsiAddress(a)) continue;
    if (a.PortNumber == d.ha && a.TargetId == d.target && a.Lun == d.lun) return path;
  }
  return "";
}

std::string cdASPI::DeviceName(int32_t index) {
  if (index < 0 || index >= DeviceCount()) return "";
  const Device& d = devices_[static_cast<size_t>(index)];
  return d.vendor + " " + d.product + " " + d.revision;
}

int32_t cdASPI::GetTOC(std::unique_ptr<cTOC>& clsTOC) {
  const Device* d = Selected();
  if (d == nullptr) return 9;
  std::array<uint8_t, kTocBytes> answer{};
  const uint8_t readToc[10] = {pf::scsiop::READ_TOC, 0, 0, 0, 0, 0, 0,
                               static_cast<uint8_t>(kTocBytes >> 8),
                               static_cast<uint8_t>(kTocBytes & 0xFF), 0};
  if (Execute(*d, readToc, sizeof readToc, answer.data(), kTocBytes)[0] != aspi::SS_COMP) return 4;
  const int32_t last = answer[3];
  // No disc has a track above 99: such an answer is not a table.
  if (last == 0 || last > kMaxTrack) return 4;
  auto toc = std::make_unique<cTOC>();
  toc->TrackCount(last + 1);
  for (int32_t i = 1; i <= last + 1; ++i) {
    TrackDescriptor desc;
    std::memcpy(desc.data(), &answer[static_cast<size_t>(4 + 8 * (i - 1))], desc.size());
    toc->AddTrack(desc);
  }
  clsTOC = std::move(toc);
  return 0;
}

int32_t cdASPI::ReadSectorsRAW(int32_t LBA, int32_t sectors, void* ptr) {
  const Device* d = Selected();
  if (d == nullptr || ptr == nullptr || sectors < 0 || sectors > 0xFFFFFF) return 5;
  const uint64_t bytes = static_cast<uint64_t>(sectors) * pf::kRawSectorBytes;
  if (bytes > UINT32_MAX) return 5;
  const auto lba = static_cast<uint32_t>(LBA);
  const auto n = static_cast<uint32_t>(sectors);
  const auto readCd = pf::ReadCdCdb(lba, n);
  return Execute(*d, readCd.data(), static_cast<uint8_t>(readCd.size()), ptr, static_cast<uint32_t>(bytes))[0] == aspi::SS_COMP
             ? 0
             : 5;
}

int32_t cdASPI::OpenCD() {
  const Device* d = Selected();
  if (d == nullptr) return 9;
  const uint8_t eject[6] = {pf::scsiop::START_STOP_UNIT, 0, 0, 0, 0x02, 0};
  return Execute(*d, eject, sizeof eject, nullptr, 0)[0] == aspi::SS_COMP ? 0 : 4;
}

int32_t cdASPI::CloseCD() {
  const Device* d = Selected();
  if (d == nullptr) return 9;
  const uint8_t load[6] = {pf::scsiop::START_STOP_UNIT, 0, 0, 0, 0x03, 0};
  return Execute(*d, load, sizeof load, nullptr, 0)[0] == aspi::SS_COMP ? 0 : 4;
}

bool cdASPI::IsDiscPresent() {
  const Device* d = Selected();
  if (d == nullptr) return false;
  const uint8_t testUnitReady[6] = {pf::scsiop::TEST_UNIT_READY, 0, 0, 0, 0, 0};
  return Execute(*d, testUnitReady, sizeof testUnitReady, nullptr, 0)[0] == aspi::SS_COMP;
}

}  // namespace quillon
