// zan_gdi_play: the system's own drawing of metafiles, with none of the
// module's logic: the file's bytes go to GDI as they are (a placeable WMF
// without its 22-byte header through SetWinMetaFileBits, an EMF through
// SetEnhMetaFileBits) and PlayEnhMetaFile draws them into a plain white
// 32-bit DIB section at the size the header gives; the drawing is fitted
// to the size asked for as thumbnails are, and written out as an RGB PNG. It is the reference the
// Linux player is compared with, and shows what the system's GDI itself
// makes of a file.
//
//   zan_gdi_play METAFILE_DIR SIZE_DIR OUT_DIR
// draws, for every X.png in SIZE_DIR, the metafile METAFILE_DIR\X fitted to
// that PNG's size into OUT_DIR\X.png; prints one line per file.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bitmap32.h"
#include "platform/codecs.h"
#include "platform/stream.h"

namespace {

std::vector<std::wstring> PngNames(const std::wstring& dir) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*.png").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.emplace_back(data.cFileName);
  while (FindNextFileW(find, &data));
  FindClose(find);
  return names;
}

std::u16string U16Name(const std::wstring& s) { return std::u16string(s.begin(), s.end()); }

std::vector<uint8_t> ReadAll(const std::wstring& path) {
  zan::TFileStream file(U16Name(path));
  std::vector<uint8_t> bytes(static_cast<size_t>(file.Size()));
  if (!bytes.empty()) file.ReadBuffer(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
int16_t S16(const uint8_t* p) { return int16_t(U16(p)); }
uint32_t U32(const uint8_t* p) { return U16(p) | (uint32_t(U16(p + 2)) << 16); }

HENHMETAFILE Load(const std::vector<uint8_t>& b) {
  if (b.size() > 22 && U32(b.data()) == 0x9AC6CDD7u) {
    const int inch = U16(&b[14]);
    if (inch == 0) return nullptr;
    METAFILEPICT picture{};
    picture.mm = MM_ANISOTROPIC;
    picture.xExt = MulDiv(std::abs(S16(&b[10]) - S16(&b[6])), 2540, inch);
    picture.yExt = MulDiv(std::abs(S16(&b[12]) - S16(&b[8])), 2540, inch);
    return SetWinMetaFileBits(UINT(b.size() - 22), b.data() + 22, nullptr, &picture);
  }
  if (b.size() >= 88 && U32(b.data()) == 1 && U32(&b[40]) == 0x464D4520u)
    return SetEnhMetaFileBits(UINT(b.size()), b.data());
  return nullptr;
}

// Plays the picture into a white w x h DIB section; its pixels in `out`
// (0x00RRGGBB). False when GDI refuses the play.
bool Draw(HENHMETAFILE emf, int w, int h, std::vector<uint32_t>& out) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bmp == nullptr || bits == nullptr) return false;
  auto* px = static_cast<uint32_t*>(bits);
  for (size_t i = 0, n = size_t(w) * h; i < n; ++i) px[i] = 0x00FFFFFFu;
  bool ok = false;
  if (HDC dc = CreateCompatibleDC(nullptr)) {
    HGDIOBJ old = SelectObject(dc, bmp);
    RECT r{0, 0, w, h};
    ok = PlayEnhMetaFile(dc, emf, &r) != 0;
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  GdiFlush();
  out.assign(px, px + size_t(w) * h);
  DeleteObject(bmp);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fputs("usage: zan_gdi_play METAFILE_DIR SIZE_DIR OUT_DIR\n", stderr);
    return 2;
  }
  const std::wstring metafiles = argv[1], sizes = argv[2], outDir = argv[3];
  int failed = 0;
  for (const std::wstring& name : PngNames(sizes)) {
    const std::wstring source = name.substr(0, name.size() - 4);
    const std::string shown(source.begin(), source.end());
    try {
      zan::TFileStream sizeFile(U16Name(sizes + L"\\" + name));
      const zan::PngImage reference = zan::PngRead(sizeFile);
      const std::vector<uint8_t> bytes = ReadAll(metafiles + L"\\" + source);
      HENHMETAFILE emf = Load(bytes);
      if (emf == nullptr) {
        std::printf("FAIL %s: GDI does not load it\n", shown.c_str());
        ++failed;
        continue;
      }
      // Drawn at the size the header gives, as the thumbnail pipeline draws
      // a metafile, then fitted to the reference's size by the pipeline's
      // own Lanczos resampling: the two drawings differ only in how they
      // are drawn.
      zan::TMemoryStream header(bytes.data(), bytes.size());
      int32_t width = 0, height = 0;
      if (!zan::MetafileSize(header, width, height) || width <= 0 || height <= 0 || width > 20000 || height > 20000) {
        std::printf("FAIL %s: no size in the header\n", shown.c_str());
        DeleteEnhMetaFile(emf);
        ++failed;
        continue;
      }
      std::vector<uint32_t> pixels;
      const bool played = Draw(emf, width, height, pixels);
      DeleteEnhMetaFile(emf);
      zan::Bitmap32 natural(width, height), fitted(reference.width, reference.height);
      for (size_t i = 0; i < pixels.size(); ++i) natural.Bits()[i] = pixels[i] | 0xFF000000u;
      natural.SetDrawMode(zan::DrawMode::Opaque);
      natural.SetResampler(zan::Resampler::Lanczos);
      natural.DrawTo(fitted);
      zan::TMemoryStream png;
      zan::PngWriteArgb(png, fitted.Bits(), reference.width, reference.height, false, 6);
      FILE* f = _wfopen((outDir + L"\\" + name).c_str(), L"wb");
      const bool written = f != nullptr && std::fwrite(png.Memory(), 1, size_t(png.Size()), f) == size_t(png.Size());
      if (f != nullptr) std::fclose(f);
      if (!written) {
        std::printf("FAIL %s: cannot write the picture\n", shown.c_str());
        ++failed;
        continue;
      }
      std::printf("%s %s: %dx%d\n", played ? "drawn" : "played in part", shown.c_str(), reference.width,
                  reference.height);
    } catch (const std::exception& e) {
      std::printf("FAIL %s: %s\n", shown.c_str(), e.what());
      ++failed;
    }
  }
  return failed == 0 ? 0 : 1;
}
