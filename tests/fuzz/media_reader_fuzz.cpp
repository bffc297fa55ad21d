// SPDX-License-Identifier: MIT
// Fuzzes the media reader with whole files: open, every output's formats and media types, the
// header attributes, samples in the width the first byte picks, a seek and samples again. Each
// input becomes the contents of an in-memory file opened by its path.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/media/IWMSyncReader.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace quillon::platform;

namespace {

// A broken promise of the reader: say which, then stop.
// Reads at most `limit` samples; audio samples of the chosen output hold whole blocks.
void ReadSome(IWMSyncReader& r, uint32_t audio, uint32_t align, int limit) {
  for (int i = 0; i < limit; ++i) {
    std::unique_ptr<INSSBuffer> s;
    uint64_t time = 0, duration = 0;
    uint32_t flags = 0, output = 0;
    const HRESULT hr = r.GetNextSample(0, s, time, duration, flags, output, nullptr);
    if (hr == NS_E_NO_MORE_SAMPLES) {
      Check(r.GetNextSample(0, s, time, duration, flags, output, nullptr) == NS_E_NO_MORE_SAMPLES);
      return;
    }
    Check(hr == S_OK && s != nullptr);
    uint8_t* data = nullptr;
    uint32_t length = 0;
    Check(s->GetBufferAndLength(data, length) == S_OK);
    if (output == audio && align > 0) Check(length % align == 0);
    if (length > 0) {  // touch both ends, so that a wrong length shows under AddressSanitizer
      Check(data != nullptr);
      volatile uint8_t ends = static_cast<uint8_t>(data[0] ^ data[length - 1]);
      (void)ends;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("media-fuzz", MFD_CLOEXEC);
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();

  std::unique_ptr<IWMSyncReader> r;
  Check(WMCreateSyncReader(nullptr, WMT_RIGHT_PLAYBACK, r) == S_OK);
  if (r->Open(path) != S_OK) return 0;

  uint32_t outputs = 0;
  Check(r->GetOutputCount(outputs) == S_OK && outputs > 0);
  uint32_t audio = UINT32_MAX, align = 0;
  const uint32_t wanted = size > 0 ? data[0] % 3 : 0;
  for (uint32_t o = 0; o < outputs; ++o) {
    uint32_t formats = 0;
    Check(r->GetOutputFormatCount(o, formats) == S_OK);
    for (uint32_t f = 0; f < formats; ++f) {
      std::unique_ptr<IWMOutputMediaProps> props;
      Check(r->GetOutputFormat(o, f, props) == S_OK && props);
      uint32_t need = 0;
      Check(props->GetMediaType(nullptr, need) == S_OK && need >= sizeof(WM_MEDIA_TYPE));
      std::vector<uint64_t> storage((need + 7) / 8);
      auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(storage.data());
      Check(props->GetMediaType(mt, need) == S_OK);
      if (mt->majortype == WMMEDIATYPE_Audio && audio == UINT32_MAX && f == wanted) {
        Check(mt->cbFormat >= 18 && mt->pbFormat != nullptr);
        Check(r->SetOutputProps(o, *props) == S_OK);
        audio = o;
        align = mt->lSampleSize;
      }
    }
  }

  std::unique_ptr<IWMHeaderInfo3> header;
  Check(r->QueryInterface(IID_IWMHeaderInfo3, header) == S_OK);
  uint16_t count = 0;
  Check(header->GetAttributeCountEx(WM_ALL_STREAMS, count) == S_OK);
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t nameLen = 0;
    uint32_t valueLen = 0;
    WMT_ATTR_DATATYPE type{};
    Check(header->GetAttributeByIndexEx(WM_ALL_STREAMS, i, nullptr, nameLen, type, nullptr, nullptr, valueLen) == S_OK);
    std::u16string name(nameLen, u'\0');
    std::vector<uint8_t> value(valueLen);
    Check(header->GetAttributeByIndexEx(WM_ALL_STREAMS, i, name.data(), nameLen, type, nullptr, value.data(),
                                        valueLen) == S_OK);
  }

  ReadSome(*r, audio, align, 64);
  if (r->SetRange(size > 1 ? data[1] * 1000000ull : 0, 0) == S_OK) ReadSome(*r, audio, align, 32);
  Check(r->Close() == S_OK);
  return 0;
}
