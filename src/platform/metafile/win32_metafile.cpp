// Metafile rendering on Windows, by the system's GDI. GDI's record players
// trust every record's inner counts and offsets, so the file's own bytes
// never reach them: the record reader (metafile_records) walks the records
// first and GDI gets only those that hold up, and of those only the ones
// the meter (metafile_meter) admits within the request's work allowance,
// with pens and fonts no larger than the canvas can show. A placeable WMF's
// records go with the extent of its 22-byte header into an enhanced
// metafile (SetWinMetaFileBits), an EMF's records make one directly; either
// is played into a 32-bit DIB section at its natural size, on white and on
// black: the two plays give every pixel's coverage and colour (see
// CoverageFromTwoPlays in codecs.h), so antialiased edges and partly
// transparent pixels keep their share, and what the rendering does not touch
// ends transparent black (alpha 0).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <algorithm>
#include <cmath>

#include "platform/codecs.h"
#include "platform/metafile/metafile_meter.h"
#include "platform/metafile/metafile_records.h"
#include "platform/win32_util.h"

namespace zan {

namespace {

// Owns an enhanced-metafile handle.
struct EnhMetaFile {
  HENHMETAFILE handle = nullptr;
  ~EnhMetaFile() {
    if (handle != nullptr) DeleteEnhMetaFile(handle);
  }
};

HENHMETAFILE LoadMetafile(const metafile::Checked& mf) {
  const std::vector<uint8_t>& bytes = mf.bytes;
  if (mf.kind == metafile::Kind::Wmf && mf.placeable) {
    // The picture's extent in .01 mm from the bounding box and units per inch.
    if (mf.unitsPerInch == 0) return nullptr;
    const int w = std::abs(int(mf.right) - mf.left);
    const int h = std::abs(int(mf.bottom) - mf.top);
    METAFILEPICT picture{};
    picture.mm = MM_ANISOTROPIC;
    picture.xExt = MulDiv(w, 2540, mf.unitsPerInch);
    picture.yExt = MulDiv(h, 2540, mf.unitsPerInch);
    return SetWinMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data(), nullptr, &picture);
  }
  if (mf.kind == metafile::Kind::Emf) return SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
  return nullptr;
}

// Plays the metafile onto a background of the given colour; false when GDI
// refuses. The DIB section is created top-down, so its memory holds the rows
// in order.
bool Play(HENHMETAFILE emf, int32_t width, int32_t height, uint32_t background, std::vector<uint32_t>& out) {
  BITMAPINFO bi = zan::win32::TopDown32(width, height);
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp == nullptr || bits == nullptr) {
    if (bmp != nullptr) DeleteObject(bmp);
    return false;
  }
  const size_t n = size_t(width) * size_t(height);
  auto* pixels = static_cast<uint32_t*>(bits);
  for (size_t i = 0; i < n; ++i) pixels[i] = background;
  bool ok = false;
  if (HDC dc = CreateCompatibleDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT r{0, 0, width, height};
    ok = old != nullptr && PlayEnhMetaFile(dc, emf, &r) != 0;
    if (old != nullptr) SelectObject(dc, old);
    DeleteDC(dc);
  }
  GdiFlush();
  if (ok) out.assign(pixels, pixels + n);
  DeleteObject(bmp);
  return ok;
}

}  // namespace

Bitmap32 MetafileRender(TStream& stream, uint64_t maxBytes, TzanWorkAllowance* work, bool* cutShort,
                        MetafileBackdrop backdrop) {
  if (cutShort != nullptr) *cutShort = false;
  int32_t width = 0, height = 0;
  if (!MetafileSize(stream, width, height) || width <= 0 || height <= 0) return Bitmap32();
  const int64_t size = stream.Remaining();
  if (size > metafile::kMaxMetafileBytes) throw EOutOfResources("Metafile too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.ReadBuffer(bytes.data(), size);
  metafile::Checked checked;
  if (!metafile::CheckMetafile(bytes.data(), bytes.size(), checked)) return Bitmap32();

  // Two plays of 4 bytes a pixel, each a DIB section and a copy, and the
  // result: a picture that would take more than the allowance is drawn
  // smaller, in proportion.
  const double pixels = double(width) * double(height), fit = double(maxBytes) / 20.0;
  if (pixels > fit) {
    const double scale = std::sqrt(fit / pixels);
    width = std::max(1, static_cast<int32_t>(width * scale));
    height = std::max(1, static_cast<int32_t>(height * scale));
  }
  CheckPixelLimit(width, height);
  if (uint64_t(width) * uint64_t(height) * 20 > maxBytes) return Bitmap32();

  // GDI plays the picture twice: every record it gets is charged twice,
  // before either play. A drawing may spend half of what the request has
  // left, so that the previews after it can still be drawn when it is cut
  // short.
  metafile::Placement place;
  if (!metafile::PlaceOnCanvas(checked, width, height, place)) return Bitmap32();
  metafile::Meter meter(checked, place, work, work != nullptr ? work->RemainingForDrawing() / 2 : INT64_MAX, 2);
  metafile::Checked playable;
  const bool admitted = meter.AdmitCanvas() && metafile::PlayableRecords(checked, meter, playable);
  if (cutShort != nullptr) *cutShort = meter.CutShort();
  if (!admitted) return Bitmap32();
  checked = metafile::Checked();
  bytes = std::vector<uint8_t>();

  EnhMetaFile emf;
  emf.handle = LoadMetafile(playable);
  if (emf.handle == nullptr) return Bitmap32();

  // Played twice, on black and on white. A pixel the drawing covered with
  // coverage a (0..1) and colour c comes out as c*a on black and as
  // c*a + (1 - a) on white: the difference is 1 - a whatever the records
  // write into the alpha byte, and the play on black divided by a is the
  // colour. Channels drawn apart (subpixel text) differ by different
  // amounts: the largest difference counts, so that no channel is lost.
  // An untouched pixel differs by all, alpha 0; one the plays agree on is
  // opaque. A picture for a host that takes no alpha is the play on white
  // as it is.
  std::vector<uint32_t> onBlack, onWhite;
  if (!Play(emf.handle, width, height, 0x00FFFFFFu, onWhite)) return Bitmap32();
  Bitmap32 out(width, height);
  uint32_t* dst = out.Bits();
  if (backdrop == MetafileBackdrop::White) {
    for (size_t i = 0, n = onWhite.size(); i < n; ++i) dst[i] = onWhite[i] | 0xFF000000u;
    return out;
  }
  if (!Play(emf.handle, width, height, 0x00000000u, onBlack)) return Bitmap32();
  for (size_t i = 0, n = onBlack.size(); i < n; ++i) dst[i] = CoverageFromTwoPlays(onBlack[i], onWhite[i]);
  return out;
}

}  // namespace zan
