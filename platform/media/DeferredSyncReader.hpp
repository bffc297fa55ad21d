// SPDX-License-Identifier: MIT
#pragma once
// The reader WMCreateSyncReader hands out: it loads the FFmpeg module and creates the real
// reader on its first call, so that a player that creates its decoders at start-up maps
// FFmpeg only when a file is opened through it. Forwards every call; answers E_FAIL to every
// call when the module cannot be loaded or refuses to create a reader.

#include <memory>

#include "platform/media/IWMSyncReader.hpp"

namespace quillon::platform {

class DeferredSyncReader final : public IWMSyncReader {
 public:
  HRESULT Open(const std::string& path) override;
  HRESULT Close() override;
  HRESULT GetOutputCount(uint32_t& outputs) override;
  HRESULT GetOutputFormatCount(uint32_t output, uint32_t& formats) override;
  HRESULT GetOutputFormat(uint32_t output, uint32_t format,
                          std::unique_ptr<IWMOutputMediaProps>& props) override;
  HRESULT SetOutputProps(uint32_t output, const IWMOutputMediaProps& props) override;
  HRESULT SetRangeByFrame(uint16_t streamNum, uint64_t frame, int64_t count) override;
  HRESULT SetRange(uint64_t start, int64_t duration) override;
  HRESULT GetNextSample(uint16_t streamNum, std::unique_ptr<INSSBuffer>& sample,
                        uint64_t& sampleTime, uint64_t& sampleDuration, uint32_t& flags,
                        uint32_t& outputNum, uint16_t* streamNumOut) override;
  HRESULT QueryInterface(const GUID& iid, std::unique_ptr<IWMHeaderInfo3>& header) override;

 private:
  // The real reader, created on first use; null when that failed (and every call after).
  IWMSyncReader* Real();

  std::unique_ptr<IWMSyncReader> real_;
  HRESULT failed_ = S_OK;  // the creation's failure, answered from then on
};

}  // namespace quillon::platform
