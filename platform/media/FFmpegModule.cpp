// SPDX-License-Identifier: MIT
#include "platform/media/FFmpegModule.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstring>

// Defined by the module, and by programs that link it statically; weak here so that its
// absence leaves the address null instead of failing the link.
extern "C" const quillon::platform::FFmpegEntry* quillon_ffmpeg_entry() __attribute__((weak));

namespace quillon::platform {

namespace {

using EntryFn = const FFmpegEntry* (*)();

bool usable(const FFmpegEntry* e) noexcept {
  return e != nullptr && e->version == kFFmpegEntryVersion && e->size == sizeof(FFmpegEntry);
}

// The folder of the file that holds this code: libQuillon.so, or a program that links the
// static modules.
std::string own_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&FFmpegModule::Candidates), &info) == 0 || info.dli_fname == nullptr)
    return {};
  std::string file = info.dli_fname;
  // The main program is named as it was started (possibly relative, or bare).
  if (file.empty() || file == program_invocation_name || file.find('/') == std::string::npos) {
    std::array<char, PATH_MAX> buf{};
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return {};
    file.assign(buf.data(), static_cast<size_t>(n));
  }
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? std::string{} : file.substr(0, slash);
}

}  // namespace

std::vector<std::string> FFmpegModule::Candidates() {
  std::vector<std::string> out;
  const std::string dir = own_folder();
  if (!dir.empty()) {
    out.push_back(dir + "/" + kSoname);
    out.push_back(dir + "/quillon/" + kSoname);  // the installed library's private folder
    out.push_back(dir + "/../lib/" + kSoname);
  }
  return out;
}

bool FFmpegModule::Present() noexcept {
  if (quillon_ffmpeg_entry != nullptr) return true;
  try {
    for (const std::string& name : Candidates()) {
      struct stat st {};
      if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
  } catch (...) {  // out of memory while building the names
  }
  return false;
}

const FFmpegEntry* FFmpegModule::Load(const std::vector<std::string>& candidates) noexcept {
  for (const std::string& name : candidates) {
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) continue;
    auto fn = reinterpret_cast<EntryFn>(dlsym(handle, "quillon_ffmpeg_entry"));
    const FFmpegEntry* e = fn != nullptr ? fn() : nullptr;
    if (usable(e)) return e;  // kept loaded: its objects may live as long as the process
    dlclose(handle);
  }
  return nullptr;
}

const FFmpegEntry* FFmpegModule::Entry() noexcept {
  static const FFmpegEntry* const entry = []() noexcept -> const FFmpegEntry* {
    if (quillon_ffmpeg_entry != nullptr) return usable(quillon_ffmpeg_entry()) ? quillon_ffmpeg_entry() : nullptr;
    try {
      return Load(Candidates());
    } catch (...) {  // out of memory while building the names
      return nullptr;
    }
  }();
  return entry;
}

}  // namespace quillon::platform
