// SPDX-License-Identifier: MIT
// The deferred reader, and WMCreateSyncReader that hands it out: the real reader is in the
// FFmpeg module, loaded on first use.
#include "platform/media/DeferredSyncReader.hpp"
#include "platform/media/FFmpegModule.hpp"

namespace quillon::platform {

// Passes reader calls on to a real reader that the FFmpeg module creates when the first of them
// arrives. Each method asks Real() for it and forwards its arguments, or returns failed_ when
// there is none. The first attempt settles the matter: either real_ is set or failed_ holds an
// error, and creation is not tried again. WMCreateSyncReader checks only that a module is present,
// so a module that fails to load shows up as an error from a later call.
IWMSyncReader* DeferredSyncReader::Real() {
  if (real_ || failed_ != S_OK) return real_.get();
  const FFmpegEntry* ffmpeg = FFmpegModule::Entry();
  const HRESULT hr = ffmpeg != nullptr ? ffmpeg->createSyncReader(real_) : E_FAIL;
  // S_OK without a reader counts as a failure too. Otherwise failed_ would stay S_OK, and the
  // methods would report success with nothing behind them.
  if (hr != S_OK || !real_) {
    // A reader handed back along with an error is dropped, or the next call would find real_ set
    // and use it.
    real_.reset();
    failed_ = hr != S_OK ? hr : E_FAIL;
  }
  return real_.get();
}

HRESULT DeferredSyncReader::Open(const std::string& path) {
  IWMSyncReader* r = Real();
  return r ? r->Open(path) : failed_;
}

// As a first call this loads the module as well. The real reader is kept after closing, so a later
// Open goes to the same one.
HRESULT DeferredSyncReader::Close() {
  IWMSyncReader* r = Real();
  return r ? r->Close() : failed_;
}

HRESULT DeferredSyncReader::GetOutputCount(uint32_t& outputs) {
  IWMSyncReader* r = Real();
  return r ? r->GetOutputCount(outputs) : failed_;
}

HRESULT DeferredSyncReader::GetOutputFormatCount(uint32_t output, uint32_t& formats) {
  IWMSyncReader* r = Real();
  return r ? r->GetOutputFormatCount(output, formats) : failed_;
}

HRESULT DeferredSyncReader::GetOutputFormat(uint32_t output, uint32_t format,
                                            std::unique_ptr<IWMOutputMediaProps>& props) {
  IWMSyncReader* r = Real();
  return r ? r->GetOutputFormat(output, format, props) : failed_;
}

HRESULT DeferredSyncReader::SetOutputProps(uint32_t output, const IWMOutputMediaProps& props) {
  IWMSyncReader* r = Real();
  return r ? r->SetOutputProps(output, props) : failed_;
}

HRESULT DeferredSyncReader::SetRangeByFrame(uint16_t streamNum, uint64_t frame, int64_t count) {
  IWMSyncReader* r = Real();
  return r ? r->SetRangeByFrame(streamNum, frame, count) : failed_;
}

HRESULT DeferredSyncReader::SetRange(uint64_t start, int64_t duration) {
  IWMSyncReader* r = Real();
  return r ? r->SetRange(start, duration) : failed_;
}

HRESULT DeferredSyncReader::GetNextSample(uint16_t streamNum, std::unique_ptr<INSSBuffer>& sample,
                                          uint64_t& sampleTime, uint64_t& sampleDuration, uint32_t& flags,
                                          uint32_t& outputNum, uint16_t* streamNumOut) {
  IWMSyncReader* r = Real();
  return r ? r->GetNextSample(streamNum, sample, sampleTime, sampleDuration, flags, outputNum, streamNumOut)
           : failed_;
}

HRESULT DeferredSyncReader::QueryInterface(const GUID& iid, std::unique_ptr<IWMHeaderInfo3>& header) {
  IWMSyncReader* r = Real();
  return r ? r->QueryInterface(iid, header) : failed_;
}

// `reader` is assigned only on success; each error return leaves it as it was.
HRESULT WMCreateSyncReader(void* pUnkCert, uint32_t rights, std::unique_ptr<IWMSyncReader>& reader) {
  (void)rights;
  if (pUnkCert != nullptr) return E_INVALIDARG;
  // No module to load: refused now, as when FFmpeg cannot be used.
  if (!FFmpegModule::Present()) return E_FAIL;
  try {
    reader = std::make_unique<DeferredSyncReader>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace quillon::platform
