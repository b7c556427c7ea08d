#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/codec_library.h"

namespace zan {

namespace {

std::mutex& ErrorLock() {
  static std::mutex lock;
  return lock;
}

std::string& ErrorText() {
  static std::string text;
  return text;
}

}  // namespace

bool CodecLibraryMarkedMissing(const char* soname) {
  const char* list = std::getenv("ZANPICTORS_MISSING_LIBRARIES");
  if (list == nullptr) return false;
  const std::string_view name(soname);
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (item.empty()) continue;
    // The whole soname, or its stem up to the first dot ("libheif").
    if (item == name || (name.size() > item.size() && name.substr(0, item.size()) == item && name[item.size()] == '.'))
      return true;
  }
  return false;
}

void* OpenCodecLibrary(const char* soname, std::string& error) {
  if (CodecLibraryMarkedMissing(soname)) {
    error = std::string(soname) + ": marked missing (ZANPICTORS_MISSING_LIBRARIES)";
    return nullptr;
  }
  // Never closed: the functions stay valid as long as the process may call
  // them (caches are given back by the libraries' own exit code).
  void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* e = ::dlerror();
    error = e != nullptr ? e : std::string("cannot load ") + soname;
  }
  return handle;
}

void* CodecLibrarySymbol(void* handle, const char* name) { return ::dlsym(handle, name); }

std::string LastCodecLibraryError() {
  std::lock_guard<std::mutex> guard(ErrorLock());
  return ErrorText();
}

void SetLastCodecLibraryError(const std::string& error) {
  std::lock_guard<std::mutex> guard(ErrorLock());
  ErrorText() = error;
}

}  // namespace zan
