// libtiff reading (and, for tests, writing) one of our streams through its
// client-open interface. Only the platform layer includes this header.
#pragma once

#include <cstdint>
#include <memory>

#include <tiffio.h>

#include "platform/stream.h"

namespace zan {

struct TiffClient {
  TStream* stream;
  int64_t base;  // the stream position of the file's first byte
  bool writable;
};

struct TiffCloser {
  void operator()(TIFF* tif) const;
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Opens the stream from the client's base position; libtiff may allocate at
// most maxAlloc bytes at once. Null when libtiff refuses the file or is not
// at hand (on Linux it is opened on first use).
TiffPtr OpenTiffClient(TiffClient& client, const char* mode, int64_t maxAlloc);

}  // namespace zan
