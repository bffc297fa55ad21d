// SPDX-License-Identifier: MIT
#pragma once
// The synchronous media reader: opens a file, exposes one output per stream, hands out the
// samples of every output in file order, decoded to the chosen PCM format for audio outputs.
// Every call blocks until it has its answer and returns an HRESULT (S_OK = success). One
// reader serves one caller thread at a time; it takes no locks. Releasing a reader (or any
// object it handed out) is destroying it. No call throws, except std::bad_alloc when memory
// runs out.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/media/INSSBuffer.hpp"
#include "platform/media/IWMHeaderInfo3.hpp"
#include "platform/media/IWMOutputMediaProps.hpp"
#include "platform/media/wmtypes.hpp"

namespace quillon::platform {

class IWMSyncReader {
 public:
  virtual ~IWMSyncReader() = default;

  // Opens the file at `path` (passed to the system unchanged, never taken for an address).
  // E_FILE_NOT_FOUND when it does not exist, E_FAIL when it is not a regular file or holds no
  // media the reader understands, NS_E_INVALID_REQUEST while a file is open.
  virtual HRESULT Open(const std::string& path) = 0;
  // Releases the file; the reader can open another. NS_E_INVALID_REQUEST when none is open.
  virtual HRESULT Close() = 0;

  // Calls below answer NS_E_INVALID_REQUEST when no file is open and E_INVALIDARG for an
  // output or format number out of range.
  virtual HRESULT GetOutputCount(uint32_t& outputs) = 0;
  virtual HRESULT GetOutputFormatCount(uint32_t output, uint32_t& formats) = 0;
  virtual HRESULT GetOutputFormat(uint32_t output, uint32_t format,
                                  std::unique_ptr<IWMOutputMediaProps>& props) = 0;
  // From now on the output delivers in the format of `props` (one the output offered).
  virtual HRESULT SetOutputProps(uint32_t output, const IWMOutputMediaProps& props) = 0;
  // Reads frames [frame, frame + count) of stream streamNum (1-based); count 0: to the end.
  virtual HRESULT SetRangeByFrame(uint16_t streamNum, uint64_t frame, int64_t count) = 0;
  // The next samples start at `start` (100 ns units) and end at start + duration (0: the end).
  virtual HRESULT SetRange(uint64_t start, int64_t duration) = 0;
  // The next sample of any output (streamNum 0) or of stream streamNum only: its data, its
  // presentation time and duration (100 ns), flags (WM_SF_CLEANPOINT) and output number;
  // streamNumOut, when not null, receives its 1-based stream number. NS_E_NO_MORE_SAMPLES at
  // the end of the file or range.
  virtual HRESULT GetNextSample(uint16_t streamNum, std::unique_ptr<INSSBuffer>& sample,
                                uint64_t& sampleTime, uint64_t& sampleDuration, uint32_t& flags,
                                uint32_t& outputNum, uint16_t* streamNumOut) = 0;
  // IID_IWMHeaderInfo3: the header attributes of the open file (E_NOINTERFACE for any other
  // identifier, NS_E_INVALID_REQUEST when no file is open).
  virtual HRESULT QueryInterface(const GUID& iid, std::unique_ptr<IWMHeaderInfo3>& header) = 0;
};

// Creates a reader. pUnkCert must be null; rights is WMT_RIGHT_PLAYBACK. E_FAIL when the media
// libraries cannot be used (the FFmpeg module does not load, or the FFmpeg libraries found at
// run time are not those built against). Any thread.
HRESULT WMCreateSyncReader(void* pUnkCert, uint32_t rights, std::unique_ptr<IWMSyncReader>& reader);

}  // namespace quillon::platform
