// SPDX-License-Identifier: MIT
#include "platform/dll/dll.hpp"

#include <dlfcn.h>

#include <utility>

namespace quillon::platform {

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary SharedLibrary::Open(const std::string& name, std::string* error) {
  // An empty name would make dlopen answer the main program, which is not a library by name.
  if (name.empty()) {
    if (error) *error = "empty library name";
    return SharedLibrary();
  }
  // RTLD_LOCAL: two bindings of different libraries never see each other's symbols, so an
  // export is always looked up in the library that was asked for.
  void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr && error) {
    const char* why = ::dlerror();
    *error = why ? why : "cannot load " + name;
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::Symbol(const char* name) const noexcept {
  // dlsym on a null handle would search the global scope (RTLD_DEFAULT is 0).
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

void SharedLibrary::reset() noexcept {
  if (handle_ != nullptr) ::dlclose(std::exchange(handle_, nullptr));
}

}  // namespace quillon::platform
