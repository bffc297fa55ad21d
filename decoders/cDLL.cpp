// SPDX-License-Identifier: MIT
#include "decoders/cDLL.hpp"

namespace quillon {

// Holds one library handle that LoadDLL replaces and Resolve searches, so after a failed load each
// lookup ends in the missing-export error.
bool cDLL::LoadDLL(const std::string& strDLL) {
  is_cdecl_ = false;
  library_ = platform::SharedLibrary::Open(strDLL);
  return static_cast<bool>(library_);
}

void* cDLL::Resolve(const std::string& name) const {
  void* address = library_.Symbol(name.c_str());
  if (address == nullptr) throw Error(kExportMissing, kExportMissingText);
  return address;
}

}  // namespace quillon
