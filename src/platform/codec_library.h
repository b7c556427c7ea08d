// Codec libraries that only some requests need (HEIF, JPEG XL, WebP, TIFF,
// Cairo), reached through a table of typed function pointers, so that a
// request pays only for the libraries it uses.
//
// On Linux the table is filled on first use: the library is opened by its
// soname (which the build takes from the library file it compiled against)
// and each function looked up, once per process under std::call_once. The
// process maps nothing of a codec until a file needs it, and a machine
// without the library still runs every other format: the codec then refuses
// its files as a failed decode does. In the Windows modules, whose libraries
// are linked statically, the table holds the functions' addresses from the
// start and loading always succeeds.
//
// A codec source lists the functions it calls once:
//
//   #define ZAN_HEIF_FUNCTIONS(X) X(heif_init) X(heif_context_alloc) ...
//   ZAN_CODEC_LIBRARY(Heif, ZAN_HEIF_FUNCTIONS, ZAN_SONAME_HEIF)
//
// inside `namespace zan` (an unnamed namespace within it), once per source
// file (a codec whose functions come from two libraries names both
// sonames; they are searched in order). That declares the table
// (`codecFunctions`), `bool HeifLoad()` (true when every function is at
// hand) and, for each function, a reference of the same name to its table
// entry. Code in namespace zan keeps calling `heif_init(nullptr)`:
// ordinary lookup finds the reference before the library's declaration in
// the global namespace, and since it names a variable, no
// argument-dependent lookup brings the global one back. A call that
// escaped the list would name the library's own symbol, which the build no
// longer links: it fails to link.
//
// Only the platform layer includes this header.
#pragma once

#include <string>

#if !defined(_WIN32)
#include <mutex>
#endif

namespace zan {

#if !defined(_WIN32)
// The libraries the process has been told to treat as missing: the
// environment variable ZANPICTORS_MISSING_LIBRARIES, a comma-separated list
// of sonames or their stems ("libheif,libjxl"), read at each load. It lets
// the tests (and a user chasing a fault) see how a request fares on a
// machine without a library.
bool CodecLibraryMarkedMissing(const char* soname);

// Opens the library named by its soname (RTLD_NOW, RTLD_LOCAL) and keeps it
// open for the life of the process; null when it cannot be opened, with the
// cause in `error`.
void* OpenCodecLibrary(const char* soname, std::string& error);
// The address of a function of an open library, or null.
void* CodecLibrarySymbol(void* handle, const char* name);

// Why the last load that failed failed ("" when none has).
std::string LastCodecLibraryError();
void SetLastCodecLibraryError(const std::string& error);
#else
inline std::string LastCodecLibraryError() { return {}; }
#endif

}  // namespace zan

#define ZAN_CODEC_POINTER_(name) decltype(&::name) name;
#define ZAN_CODEC_ADDRESS_(name) &::name,
#define ZAN_CODEC_ALIAS_(name) [[maybe_unused]] decltype(&::name)& name = codecFunctions.name;

#if defined(_WIN32)

// Linked statically: the table is the functions' addresses.
#define ZAN_CODEC_LIBRARY(Name, LIST, ...)                        \
  struct Name##FunctionTable {                                    \
    LIST(ZAN_CODEC_POINTER_)                                      \
  };                                                              \
  Name##FunctionTable codecFunctions{LIST(ZAN_CODEC_ADDRESS_)};  \
  [[maybe_unused]] bool Name##Load() { return true; }             \
  LIST(ZAN_CODEC_ALIAS_)

#else

#define ZAN_CODEC_RESOLVE_(name)                                                   \
  if (ok) {                                                                        \
    void* address = nullptr;                                                       \
    for (void* handle : handles)                                                   \
      if (address == nullptr) address = ::zan::CodecLibrarySymbol(handle, #name);  \
    if (address == nullptr) {                                                      \
      ok = false;                                                                  \
      ::zan::SetLastCodecLibraryError(std::string("no function ") + #name);        \
    }                                                                              \
    table.name = reinterpret_cast<decltype(table.name)>(address);                  \
  }

// Opened on first use: `Name##Load()` opens the libraries (the sonames, in
// order) and resolves every function once per process; false, with the
// cause in LastCodecLibraryError(), when a library or a function is missing.
#define ZAN_CODEC_LIBRARY(Name, LIST, ...)                                   \
  struct Name##FunctionTable {                                               \
    LIST(ZAN_CODEC_POINTER_)                                                 \
  };                                                                         \
  Name##FunctionTable codecFunctions{};                                      \
  [[maybe_unused]] bool Name##Load() {                                       \
    static std::once_flag once;                                              \
    static bool loaded = false;                                              \
    std::call_once(once, [] {                                                \
      const char* const sonames[] = {__VA_ARGS__};                           \
      void* handles[sizeof sonames / sizeof sonames[0]] = {};                \
      bool ok = true;                                                        \
      for (size_t i = 0; ok && i < sizeof sonames / sizeof sonames[0]; ++i) { \
        std::string error;                                                   \
        handles[i] = ::zan::OpenCodecLibrary(sonames[i], error);             \
        if (handles[i] == nullptr) {                                         \
          ok = false;                                                        \
          ::zan::SetLastCodecLibraryError(error);                            \
        }                                                                    \
      }                                                                      \
      Name##FunctionTable table{};                                           \
      LIST(ZAN_CODEC_RESOLVE_)                                               \
      if (ok) codecFunctions = table;                                        \
      loaded = ok;                                                           \
    });                                                                      \
    return loaded;                                                           \
  }                                                                          \
  LIST(ZAN_CODEC_ALIAS_)

#endif
