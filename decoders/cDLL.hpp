// SPDX-License-Identifier: MIT
#pragma once
// Binds one shared library at run time by name and calls its exports by name. The owners are
// the decoders that reach an outside decoding library this way (DecSND, DecOGG) and the ASPI
// backend. Each owner keeps one cDLL per library for as long as it needs the library; a cDLL
// belongs to one owner and is used on that owner's thread (the control's user-interface
// thread).
//
// Calls go through typed function pointers: the owner names the export's C signature and
// passes real arguments, which reach the function in declaration order. Every call looks the
// export up afresh; nothing is cached.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include <quillon/platform/Error.hpp>
#include "platform/dll/dll.hpp"

namespace quillon {

namespace cdll_detail {

template <typename Signature>
struct Export;

template <typename R, typename... P>
struct Export<R(P...)> {
  static_assert(!std::is_floating_point_v<R>,
                "a floating-point result cannot come back through CallFunc");
  // Integer results come back as 32 bits (a 64-bit count yields its low 32 bits, sign
  // included); addresses and void stay what they are.
  using Result = std::conditional_t<std::is_integral_v<R> || std::is_enum_v<R>, int32_t, R>;

  template <typename... A>
  static Result Invoke(void* address, A&&... args) {
    auto* function = reinterpret_cast<R (*)(P...)>(address);
    if constexpr (std::is_void_v<R>) {
      function(std::forward<A>(args)...);
    } else {
      return static_cast<Result>(function(std::forward<A>(args)...));
    }
  }
};

}  // namespace cdll_detail

class cDLL {
 public:
  // Error number and text raised when an export is missing.
  static constexpr int32_t kExportMissing = 1;
  static constexpr const char* kExportMissingText = "Export missing!";

  // Created empty: no library, IsCDECL false.
  cDLL() = default;
  // Releases a library that is still held.
  ~cDLL() = default;
  cDLL(const cDLL&) = delete;
  cDLL& operator=(const cDLL&) = delete;

  // Sets IsCDECL to false, then loads `strDLL` (a soname or path, with the system's normal
  // search) and keeps its handle, 0 when it cannot be loaded. A library held before is
  // released once the new load has been made. Returns true when a handle was obtained.
  // Does not throw.
  bool LoadDLL(const std::string& strDLL);

  // Releases the library and sets the handle to 0. Harmless when none is held.
  void UnloadDLL() noexcept { library_.reset(); }

  // The handle of the loaded library; 0 when none is loaded.
  uintptr_t ModuleHandle() const noexcept {
    return reinterpret_cast<uintptr_t>(library_.native_handle());
  }

  // The calling convention flag. There is one C calling convention on this platform, so it is
  // kept for the owners that set it but changes nothing about a call.
  bool IsCDECL() const noexcept { return is_cdecl_; }
  void IsCDECL(bool value) noexcept { is_cdecl_ = value; }

  // Calls the export `name`, declared as `Signature` (for example
  // CallFunc<long(void*, char*, int)>("ov_read", ...)), with `args` in declaration order.
  // Returns the function's result: an integer result as its low 32 bits (int32_t), an address
  // or void as is. Throws Error 1 "Export missing!" when no library is loaded or it does not
  // export `name`; the function is then not called.
  template <typename Signature, typename... Args>
  typename cdll_detail::Export<Signature>::Result CallFunc(const std::string& name, Args&&... args) {
    return cdll_detail::Export<Signature>::Invoke(Resolve(name), std::forward<Args>(args)...);
  }

 private:
  // The address of `name`; throws Error 1 when there is none.
  void* Resolve(const std::string& name) const;

  platform::SharedLibrary library_;
  bool is_cdecl_ = false;
};

}  // namespace quillon
