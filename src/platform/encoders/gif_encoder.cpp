// The GIF encoder through giflib 5: one frame of palette indices.
#include <gif_lib.h>

#include <string>
#include <vector>

#include "platform/encoders.h"

namespace zan {

namespace {

// giflib's write callback: UserData is the TStream given to EGifOpen, and any stream exception
// becomes a 0-byte write so it never crosses giflib's C frames.
int WriteFn(GifFileType* gif, const GifByteType* buf, int len) {
  auto* stream = static_cast<TStream*>(gif->UserData);
  if (len <= 0) return 0;
  try {
    return static_cast<int>(stream->Write(buf, len));
  } catch (...) {
    return 0;  // giflib sees a short write and fails the call
  }
}

[[noreturn]] void Raise(const char* what, int code) {
  const char* detail = GifErrorString(code);
  throw Exception(std::string("GIF error: ") + what + (detail ? std::string(" (") + detail + ")" : std::string()));
}

}  // namespace

void GifEncode(TStream& stream, int32_t width, int32_t height, const std::vector<uint8_t>& indices,
               const std::vector<PngColor>& palette, int transparentIndex) {
  // Each side is a 16-bit field in the descriptors, so sides run from 1 to 65535.
  if (width <= 0 || height <= 0 || width > 65535 || height > 65535) throw Exception("GIF error: invalid size");
  if (indices.size() < static_cast<size_t>(width) * height) throw Exception("GIF error: too few pixels");
  if (palette.empty() || palette.size() > 256) throw Exception("GIF error: invalid palette");
  // giflib wants a power of two of at least 2 colours.
  int mapSize = 2;
  while (mapSize < static_cast<int>(palette.size())) mapSize *= 2;
  // mapSize is the palette size rounded up to a power of two (5 colours give 2, 4, then 8; one
  // colour gives 2), and the padding entries stay black.
  std::vector<GifColorType> colours(static_cast<size_t>(mapSize), GifColorType{0, 0, 0});
  for (size_t i = 0; i < palette.size(); ++i) colours[i] = GifColorType{palette[i].r, palette[i].g, palette[i].b};
  ColorMapObject* map = GifMakeMapObject(mapSize, colours.data());
  if (!map) throw EOutOfResources("GIF error: out of memory");

  int err = 0;
  GifFileType* gif = EGifOpen(&stream, WriteFn, &err);
  if (!gif) {
    GifFreeMapObject(map);
    // The map is freed first because Raise throws.
    Raise("cannot start writing", err);
  }
  bool ok = true;
  EGifSetGifVersion(gif, true);
  ok = ok && EGifPutScreenDesc(gif, width, height, GifBitSize(mapSize), 0, map) == GIF_OK;
  // Only a transparentIndex of 0 or more writes the 4-byte graphics control extension.
  if (ok && transparentIndex >= 0) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.DelayTime = 0;
    gcb.TransparentColor = transparentIndex;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) == GIF_OK;
  }
  // No local map, so the frame uses the global one from the screen descriptor.
  ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_OK;
  for (int32_t y = 0; ok && y < height; ++y) {
    // Rows lie width indices apart; the cast only meets EGifPutLine's non-const parameter.
    auto* row = const_cast<GifPixelType*>(indices.data() + static_cast<size_t>(y) * width);
    ok = EGifPutLine(gif, row, width) == GIF_OK;
  }
  // Read before EGifCloseFile frees gif; closing runs even after a failure so giflib's handle is
  // released, and a write error wins over a close error.
  const int code = gif->Error;
  const bool closed = EGifCloseFile(gif, &err) == GIF_OK;
  GifFreeMapObject(map);
  if (!ok) Raise("cannot write", code);
  if (!closed) Raise("cannot write", err);
}

}  // namespace zan
