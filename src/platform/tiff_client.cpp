// libtiff over our streams: the client-open callbacks, shared by the
// decoder and the test writer. They keep C++ exceptions out of libtiff's
// frames and drop its messages.
#include "platform/tiff_client.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "platform/codec_library.h"

namespace zan {

namespace {

// The libtiff functions named here are the ones this file calls; OpenTiffClient checks
// TiffClientLoad before calling any of them.
#define ZAN_TIFF_CLIENT_FUNCTIONS(X)                                                                 \
  X(TIFFOpenOptionsAlloc) X(TIFFOpenOptionsFree) X(TIFFOpenOptionsSetMaxSingleMemAlloc)              \
  X(TIFFOpenOptionsSetErrorHandlerExtR) X(TIFFOpenOptionsSetWarningHandlerExtR) X(TIFFClientOpenExt) \
  X(TIFFClose)
ZAN_CODEC_LIBRARY(TiffClient, ZAN_TIFF_CLIENT_FUNCTIONS, ZAN_SONAME_TIFF)

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  // The handle is the client address that OpenTiffClient passes to TIFFClientOpenExt, so the cast
  // gets the client back.
  auto* c = static_cast<TiffClient*>(handle);
  try {
    return static_cast<tmsize_t>(c->stream->Read(buffer, static_cast<int64_t>(size)));
  } catch (...) {
    // A return of -1 tells libtiff the read failed, and no C++ exception crosses into libtiff's C
    // frames.
    return -1;
  }
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* c = static_cast<TiffClient*>(handle);
  // Writes are refused unless the client was opened as writable; the decoder opens its client
  // read-only.
  if (!c->writable) return -1;
  try {
    return static_cast<tmsize_t>(c->stream->Write(buffer, static_cast<int64_t>(size)));
  } catch (...) {
    return -1;
  }
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* c = static_cast<TiffClient*>(handle);
  try {
    int64_t target;
    const auto off = static_cast<int64_t>(offset);
    if (whence == SEEK_SET) {
      // SEEK_SET offsets count from the file's first byte, so base is added to them. The guard
      // keeps base + offset from overflowing int64_t. For example, with base 100 and offset 20 the
      // stream seeks to 120 and libtiff gets back 20.
      if (offset > static_cast<toff_t>(std::numeric_limits<int64_t>::max() - c->base)) return static_cast<toff_t>(-1);
      target = c->base + off;
    } else if (whence == SEEK_CUR) {
      target = c->stream->Position() + off;
    } else if (whence == SEEK_END) {
      target = c->stream->Size() + off;
    } else {
      return static_cast<toff_t>(-1);
    }
    // A target before base fails, for instance SEEK_CUR with a negative offset, so libtiff never
    // reaches bytes that precede the file.
    if (target < c->base) return static_cast<toff_t>(-1);
    const int64_t pos = c->stream->Seek(target, SeekOrigin::Begin);
    return static_cast<toff_t>(pos - c->base);
  } catch (...) {
    return static_cast<toff_t>(-1);
  }
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) {
  auto* c = static_cast<TiffClient*>(handle);
  try {
    // The size libtiff sees leaves out the bytes before base, and is 0 when base lies past the
    // stream's end.
    return static_cast<toff_t>(std::max<int64_t>(c->stream->Size() - c->base, 0));
  } catch (...) {
    return 0;
  }
}

// Returning 0 means no mapping, so libtiff reads through ReadProc.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Used as both error and warning handler, so every libtiff message is dropped.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

void TiffCloser::operator()(TIFF* tif) const { TIFFClose(tif); }

TiffPtr OpenTiffClient(TiffClient& client, const char* mode, int64_t maxAlloc) {
  if (!TiffClientLoad()) return TiffPtr();
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) throw EOutOfResources("TIFF: no memory for options");
  // This caps each single allocation libtiff makes at maxAlloc bytes.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(maxAlloc));
  TIFFOpenOptionsSetErrorHandlerExtR(options, &Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, &Quiet, nullptr);
  TIFF* tif = TIFFClientOpenExt("stream", mode, static_cast<thandle_t>(&client), &ReadProc, &WriteProc, &SeekProc,
                                &CloseProc, &SizeProc, &MapProc, &UnmapProc, options);
  TIFFOpenOptionsFree(options);
  return TiffPtr(tif);
}

}  // namespace zan
