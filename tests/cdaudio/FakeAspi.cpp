// SPDX-License-Identifier: MIT
// A scripted ASPI layer for the ASPI backend's tests: support status, adapters, targets and
// devices as the script says, and commands completed at once or later from another thread.

#include <atomic>
#include <chrono>
#include <cstring>

#include "platform/aspi/aspi.hpp"
#include "tests/cdaudio/FakeAspi.hpp"

namespace aspi = quillon::platform::aspi;

namespace {

// Answers ASPI calls from one Script per loaded library, a function static that both the exported
// entry points and the test use through the same pointer. A test fills in the answers before it
// calls, and SendASPI32Command logs what it is asked as it replies. Execution blocks complete at
// once or on a thread kept in the script, which has to be joined before the script is replaced.
quillon::fakeaspi::Script& TheScript() {
  static quillon::fakeaspi::Script script = [] {
    quillon::fakeaspi::Script s;
#ifdef FAKE_ASPI_WITHOUT_SEND
    s.supportInfo = 0x0101;  // one adapter to scan, and no way to send it anything
#endif
    return s;
  }();
  return script;
}

[[maybe_unused]] void SetStatus(void* srb, uint8_t status) {
  // The release store comes after the data is written, so a caller that sees the final status with
  // an acquire load also sees the buffer.
  std::atomic_ref<uint8_t>(static_cast<aspi::SRB_Header*>(srb)->SRB_Status)
      .store(status, std::memory_order_release);
}

// Writes the answer of an execution block and answers its status.
[[maybe_unused]] uint8_t Answer(aspi::SRB_ExecSCSICmd& b) {
  quillon::fakeaspi::Script& s = TheScript();
  if (b.CDBByte[0] == 0x12) {
    static const char kInquiry[] = "\x05\x80\x05\x02\x1F\0\0\0FAKEVENDFAKE CD PRODUCT 0001";
    // The literal holds 36 bytes without its terminator: 8 of header, 8 vendor, 16 product, 4
    // revision. A shorter buffer gets a cut answer, and a longer one keeps its old bytes behind
    // it.
    std::memcpy(b.SRB_BufPointer, kInquiry, std::min<size_t>(b.SRB_BufLen, sizeof kInquiry - 1));
    return aspi::SS_COMP;
  }
  if (b.CDBByte[0] == 0x43) {
    std::memcpy(b.SRB_BufPointer, s.tocAnswer.data(), std::min<size_t>(b.SRB_BufLen, s.tocAnswer.size()));
    return aspi::SS_COMP;
  }
  return s.execStatus;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) quillon::fakeaspi::Script* FakeAspiScript() {
  return &TheScript();
}

// Byte 1 is the support status and byte 0 the adapter count: 0x0103 is status 1 with three
// adapters.
extern "C" __attribute__((visibility("default"))) uint32_t GetASPI32SupportInfo() {
  return TheScript().supportInfo;
}

#ifndef FAKE_ASPI_WITHOUT_SEND
extern "C" __attribute__((visibility("default"))) uint32_t SendASPI32Command(void* srb) {
  quillon::fakeaspi::Script& s = TheScript();
  auto& h = *static_cast<aspi::SRB_Header*>(srb);
  switch (h.SRB_Cmd) {
    case aspi::SC_HA_INQUIRY: {
      auto& b = *static_cast<aspi::SRB_HAInquiry*>(srb);
      // The count test keeps operator[] from adding an entry to the script for an adapter it does
      // not list.
      b.HA_Unique[3] = s.targets.count(b.SRB_HaId) ? s.targets[b.SRB_HaId] : 0;
      SetStatus(srb, aspi::SS_COMP);
      return aspi::SS_COMP;
    }
    case aspi::SC_GET_DEV_TYPE: {
      auto& b = *static_cast<aspi::SRB_GDEVBlock*>(srb);
      // Logged before the lookup, so queries that find no device are recorded too.
      s.typeQueries.push_back({b.SRB_HaId, b.SRB_Target, b.SRB_Lun});
      for (const auto& d : s.devices) {
        if (d.ha == b.SRB_HaId && d.target == b.SRB_Target && d.lun == b.SRB_Lun) {
          b.SRB_DeviceType = d.type;
          SetStatus(srb, aspi::SS_COMP);
          return aspi::SS_COMP;
        }
      }
      SetStatus(srb, aspi::SS_NO_DEVICE);
      return aspi::SS_NO_DEVICE;
    }
    case aspi::SC_EXEC_SCSI_CMD: {
      auto& b = *static_cast<aspi::SRB_ExecSCSICmd*>(srb);
      s.cdbs.emplace_back(b.CDBByte, b.CDBByte + b.SRB_CDBLen);
      s.flags.push_back(b.SRB_Flags);
      if (s.pending > 0) {
        --s.pending;
        // Must precede the thread's start: stored later, it could overwrite the final status and
        // leave the caller waiting for good.
        SetStatus(srb, aspi::SS_PENDING);
        // The thread keeps the bare pointer, so the block and its buffer must live until the
        // status changes.
        s.completers.emplace_back([srb] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the drive at work
          SetStatus(srb, Answer(*static_cast<aspi::SRB_ExecSCSICmd*>(srb)));
        });
        return aspi::SS_PENDING;
      }
      const uint8_t status = Answer(b);
      SetStatus(srb, status);
      return status;
    }
    default:
      SetStatus(srb, aspi::SS_INVALID_CMD);
      return aspi::SS_INVALID_CMD;
  }
}
#endif
