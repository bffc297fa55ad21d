// SPDX-License-Identifier: MIT
#pragma once
// Run-time library binding: a shared library loaded by name with dlopen, and its exports found
// by name with dlsym. The thin owner of one dlopen reference; the binding class of the decoders
// (cDLL) builds on it. Any thread; one object must be used by one thread at a time. No call
// throws.

#include <string>

namespace quillon::platform {

class SharedLibrary {
 public:
  // Holds nothing.
  SharedLibrary() noexcept = default;
  // Releases the reference it holds.
  ~SharedLibrary() { reset(); }
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads `name` (a soname such as "libc.so.6", or a path) with the system's normal library
  // search, binding every symbol at once and keeping the library's symbols to itself. Returns
  // an empty object when it cannot be loaded; `error`, when given, then receives the loader's
  // reason.
  static SharedLibrary Open(const std::string& name, std::string* error = nullptr);

  // The address of the export `name` in the library or the libraries it depends on; nullptr
  // when none of them exports it or nothing is held (never a symbol found elsewhere in the
  // process).
  void* Symbol(const char* name) const noexcept;

  // The loader's handle; nullptr when nothing is held.
  void* native_handle() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

  // Releases the reference (the library stays mapped while others hold it). Harmless when
  // nothing is held.
  void reset() noexcept;

 private:
  explicit SharedLibrary(void* handle) noexcept : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace quillon::platform
