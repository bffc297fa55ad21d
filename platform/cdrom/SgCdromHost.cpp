// SPDX-License-Identifier: MIT
#include "platform/cdrom/SgCdromHost.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <scsi/scsi.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace quillon::platform {

namespace {

// The number N of a kernel name "srN", or -1 for any other text (so that nothing read from the
// information file can make a path outside the device folder).
long DriveNumber(const std::string& name) {
  // At most six digits follow the prefix, so the sum below cannot overflow a long. "sr12" gives
  // 12; "sr", "sda" and "sr1x" give -1.
  if (name.size() < 3 || name.size() > 8 || name.compare(0, 2, "sr") != 0) return -1;
  long n = 0;
  for (size_t i = 2; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// `found` tells whether the file could be opened, not whether it named a drive: a readable file
// without drives sets it true and gives an empty list.
std::vector<long> NumbersFromInfo(const std::string& infoFile, bool& found) {
  std::vector<long> numbers;
  std::ifstream in(infoFile);
  found = static_cast<bool>(in);
  std::string line;
  while (found && std::getline(in, line)) {
    static constexpr const char kKey[] = "drive name:";
    if (line.compare(0, sizeof kKey - 1, kKey) != 0) continue;
    std::istringstream words(line.substr(sizeof kKey - 1));
    std::string word;
    while (words >> word) {
      if (const long n = DriveNumber(word); n >= 0) numbers.push_back(n);
    }
    break;
  }
  return numbers;
}

std::vector<long> NumbersFromNodes(const std::string& devDir) {
  std::vector<long> numbers;
  DIR* dir = ::opendir(devDir.c_str());
  if (dir == nullptr) return numbers;
  while (const dirent* e = ::readdir(dir)) {
    if (const long n = DriveNumber(e->d_name); n >= 0) numbers.push_back(n);
  }
  ::closedir(dir);
  return numbers;
}

}  // namespace

SgCdromHost::SgCdromHost(std::string infoFile, std::string devDir)
    : infoFile_(std::move(infoFile)), devDir_(std::move(devDir)) {}

std::vector<std::string> SgCdromHost::ListDrives() {
  bool haveInfo = false;
  std::vector<long> numbers = NumbersFromInfo(infoFile_, haveInfo);
  // The nodes are searched just when the information file cannot be opened. If it opens and lists
  // nothing, the answer stays empty even where srN nodes exist.
  if (!haveInfo) numbers = NumbersFromNodes(devDir_);
  // The kernel lists its newest drive first; number order keeps sr0 as the first drive.
  std::sort(numbers.begin(), numbers.end());
  // unique drops only neighbouring equals, so it needs the sort before it: 10, 2, 2 becomes 2, 10.
  // Sorting numbers rather than names puts sr2 ahead of sr10.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::vector<std::string> names;
  for (const long n : numbers) names.push_back(devDir_ + "/sr" + std::to_string(n));
  return names;
}

std::unique_ptr<CdromDrive> SgCdromHost::OpenDrive(const std::string& name, CdromAccess access) {
  const int mode = access == CdromAccess::ReadWrite ? O_RDWR : O_RDONLY;
  const int fd = ::open(name.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<SgDrive>(fd);
}

SgDrive::~SgDrive() {
  if (fd_ >= 0) ::close(fd_);
}

bool SgDrive::PassThrough(SCSI_PASS_THROUGH_DIRECT_WITH_SENSE& request) {
  SCSI_PASS_THROUGH_DIRECT& r = request.sptd;
  if (r.CdbLength == 0 || r.CdbLength > sizeof r.Cdb) return false;
  if (r.DataTransferLength > 0 && r.DataBuffer == nullptr) return false;
  // The room for sense is capped at the 16 bytes of SenseBuf, so a request for 32 cannot make the
  // kernel write past it.
  const uint8_t senseWanted = std::min<uint8_t>(r.SenseInfoLength, sizeof request.SenseBuf);

  sg_io_hdr_t io{};
  io.interface_id = 'S';
  // A command without data has no data phase, whichever direction the request names.
  if (r.DataTransferLength == 0) io.dxfer_direction = SG_DXFER_NONE;
  else if (r.DataIn == SCSI_IOCTL_DATA_OUT) io.dxfer_direction = SG_DXFER_TO_DEV;
  else io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = r.CdbLength;
  io.mx_sb_len = senseWanted;
  io.dxfer_len = r.DataTransferLength;
  io.dxferp = r.DataBuffer;
  io.cmdp = r.Cdb;
  io.sbp = request.SenseBuf;
  const uint32_t maxSeconds = std::numeric_limits<unsigned int>::max() / 1000;
  // SG_IO takes milliseconds in an unsigned int. Capping the seconds at 4,294,967 first keeps the
  // product from wrapping: 5,000,000 seconds becomes 4,294,967,000 ms.
  io.timeout = std::min(r.TimeOutValue, maxSeconds) * 1000;

  int rc;
  do {
    rc = ::ioctl(fd_, SG_IO, &io);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return false;

  // A transport or driver failure is a failed call; the sense flag alone is not a failure.
  constexpr unsigned kDriverSense = 0x08;
  if (io.host_status != 0 || (io.driver_status & ~kDriverSense) != 0) return false;

  // The status and lengths are written from here on, so a false return leaves them as the caller
  // set them. A CHECK CONDITION gets here too and returns true with its sense.
  r.ScsiStatus = io.status;
  // resid is the part not moved: 2352 asked with a resid of 352 reports 2000. A result below zero
  // is reported as 0.
  const int moved = static_cast<int>(io.dxfer_len) - io.resid;
  r.DataTransferLength = moved > 0 ? static_cast<uint32_t>(moved) : 0;
  r.SenseInfoLength = std::min<uint8_t>(io.sb_len_wr, senseWanted);
  return true;
}


// Requests pass by list because each group needs its own argument: the caller's pointer, 0, or a
// slot number. `arg` is ignored for the last two.
int SgDrive::CdromIoctl(unsigned long request, void* arg) {
  int rc;
  switch (request) {
    case CDROMREADTOCHDR:
    case CDROMREADTOCENTRY:
    case CDROMREADAUDIO:
      if (arg == nullptr) {
        errno = EFAULT;
        return -1;
      }
      do rc = ::ioctl(fd_, request, arg);
      while (rc < 0 && errno == EINTR);
      return rc;
    case CDROMEJECT:
    case CDROMCLOSETRAY:
      do rc = ::ioctl(fd_, request, 0);
      while (rc < 0 && errno == EINTR);
      return rc;
    case CDROM_DRIVE_STATUS:
      do rc = ::ioctl(fd_, request, CDSL_CURRENT);
      while (rc < 0 && errno == EINTR);
      return rc;
    default:
      errno = ENOTTY;
      return -1;
  }
}

bool SgDrive::GetScsiAddress(SCSI_ADDRESS& address) {
  // dev_id packs target, LUN, channel and the low byte of the host number; the bus number
  // ioctl gives the whole host number.
  struct {
    int dev_id;
    int host_unique_id;
  } idlun{};
  int host = -1;
  if (::ioctl(fd_, SCSI_IOCTL_GET_IDLUN, &idlun) != 0) return false;
  if (::ioctl(fd_, SCSI_IOCTL_GET_BUS_NUMBER, &host) != 0) return false;
  // Unsigned, so the shifts bring in no sign bits. A dev_id of 0x02010003 gives target 3, LUN 0
  // and channel 1.
  const auto id = static_cast<uint32_t>(idlun.dev_id);
  // PortNumber is one byte, so host 256 would otherwise read as 0. The address is filled in after
  // this last check, so a failure leaves it untouched.
  if (host < 0 || host > 255) return false;
  address.Length = sizeof(SCSI_ADDRESS);
  address.PortNumber = static_cast<uint8_t>(host);
  address.PathId = static_cast<uint8_t>(id >> 16);
  address.TargetId = static_cast<uint8_t>(id);
  address.Lun = static_cast<uint8_t>(id >> 8);
  return true;
}

}  // namespace quillon::platform
