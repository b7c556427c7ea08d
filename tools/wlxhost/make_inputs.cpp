// zan_make_inputs: writes the extra inputs of the parity test into a folder:
// kinds the committed samples do not cover (metafiles, more BMP and PNG
// layouts); and, given a second folder, the crafted hostile files of the
// hostile-input test (headers that claim huge pictures over a few bytes of
// data). Each is drawn here, so the project owns every byte.
//   zan_make_inputs OUTDIR [HOSTILE_DIR]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/encoders.h"
#include "platform/stream.h"
#include "support/hostile_inputs.h"
#include "support/hostile_metafiles.h"

namespace {

using Bytes = std::vector<uint8_t>;

void U8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
void U16(Bytes& b, uint32_t v) {
  U8(b, v);
  U8(b, v >> 8);
}
void U32(Bytes& b, uint32_t v) {
  U16(b, v);
  U16(b, v >> 16);
}
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Save(const std::string& dir, const std::string& name, const Bytes& bytes) {
  const std::string path = dir + "\\" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A placeable WMF, 192 x 96 pixels at 96 dpi (1440 units per inch): a red
// rectangle and a blue ellipse with the corners left untouched.
Bytes Wmf() {
  Bytes r;  // the records after the 18-byte metafile header
  auto record = [&](uint16_t function, std::vector<uint16_t> params) {
    U32(r, 3 + uint32_t(params.size()));
    U16(r, function);
    for (uint16_t p : params) U16(r, p);
  };
  record(0x020B, {0, 0});        // SetWindowOrg (y, x)
  record(0x020C, {1440, 2880});  // SetWindowExt (y, x)
  record(0x02FA, {5, 0, 0, 0, 0});                  // CreatePenIndirect: PS_NULL
  record(0x012D, {0});                              // SelectObject 0
  record(0x02FC, {0, 0x00FF & 0xD0, 0x0020, 0});    // CreateBrushIndirect: solid, RGB(0xD0, 0, 0x20)
  record(0x012D, {1});                              // SelectObject 1
  record(0x041B, {1300, 1400, 140, 140});           // Rectangle (bottom, right, top, left)
  record(0x01F0, {1});                              // DeleteObject 1
  record(0x02FC, {0, 0x4000, 0x00E0, 0});           // CreateBrushIndirect: solid, RGB(0, 0x40, 0xE0)
  record(0x012D, {1});                              // SelectObject 1
  record(0x0418, {1400, 2800, 40, 1500});           // Ellipse (bottom, right, top, left)
  record(0x0000, {});                               // EOF
  Bytes b;
  U32(b, 0x9AC6CDD7);  // placeable key
  U16(b, 0);           // handle
  U16(b, 0);
  U16(b, 0);
  U16(b, 2880);
  U16(b, 1440);        // bounding box
  U16(b, 1440);        // units per inch
  U32(b, 0);           // reserved
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(b[i] | (b[i + 1] << 8));
  U16(b, sum);
  // The metafile header: memory metafile, 9 words, version 3.0.
  U16(b, 1);
  U16(b, 9);
  U16(b, 0x0300);
  U32(b, uint32_t((18 + r.size()) / 2));
  U16(b, 2);   // objects
  U32(b, 8);   // largest record in words
  U16(b, 0);
  b.insert(b.end(), r.begin(), r.end());
  return b;
}

// An EMF, 160 x 120 pixels: a green ellipse and an orange rectangle.
Bytes Emf() {
  Bytes b;
  U32(b, 1);   // EMR_HEADER
  U32(b, 88);
  for (uint32_t v : {0u, 0u, 159u, 119u}) U32(b, v);        // bounds, device pixels, inclusive
  for (uint32_t v : {0u, 0u, 4233u, 3175u}) U32(b, v);      // frame, .01 mm, inclusive
  U32(b, 0x464D4520);  // " EMF"
  U32(b, 0x10000);
  U32(b, 0);           // total bytes, set below
  U32(b, 0);           // records, set below
  U16(b, 2);           // handles
  U16(b, 0);
  U32(b, 0);
  U32(b, 0);
  U32(b, 0);
  U32(b, 1024);        // reference device: 1024 x 768 pixels,
  U32(b, 768);
  U32(b, 271);         // 271 x 203 mm (96 dpi)
  U32(b, 203);
  uint32_t records = 1;
  auto record = [&](uint32_t type, std::vector<uint32_t> params) {
    U32(b, type);
    U32(b, 8 + 4 * uint32_t(params.size()));
    for (uint32_t p : params) U32(b, p);
    ++records;
  };
  record(37, {0x80000008u});               // SelectObject NULL_PEN
  record(39, {1, 0, 0x0030B040u, 0});      // CreateBrushIndirect 1: solid RGB(0x40, 0xB0, 0x30)
  record(37, {1});                         // SelectObject 1
  record(42, {10, 10, 100, 110});          // Ellipse
  record(40, {1});                         // DeleteObject 1
  record(39, {1, 0, 0x000080FFu, 0});      // CreateBrushIndirect 1: solid RGB(0xFF, 0x80, 0)
  record(37, {1});
  record(43, {90, 40, 150, 100});          // Rectangle
  record(14, {0, 16, 20});                 // EOF
  Put32(b, 48, uint32_t(b.size()));
  Put32(b, 52, records);
  return b;
}

// An EMF, 240 x 64 pixels, of small antialiased text on a transparent
// background: two lines of DejaVu Sans (11 and 16 pixels high, dark blue
// and black) with the advances given, and nothing else. Its glyphs' edges
// are partly covered pixels, which a drawing with alpha must keep as such.
// (Both builds find that font; the Arial under Wine is drawn without
// smoothing at small sizes.)
Bytes TextEmf() {
  Bytes b;
  U32(b, 1);  // EMR_HEADER
  U32(b, 88);
  for (uint32_t v : {0u, 0u, 239u, 63u}) U32(b, v);     // bounds, device pixels, inclusive
  for (uint32_t v : {0u, 0u, 6350u, 1693u}) U32(b, v);  // frame, .01 mm
  U32(b, 0x464D4520);                                    // " EMF"
  U32(b, 0x10000);
  U32(b, 0);  // total bytes, set below
  U32(b, 0);  // records, set below
  U16(b, 2);  // handles
  U16(b, 0);
  U32(b, 0);
  U32(b, 0);
  U32(b, 0);
  U32(b, 1024);  // reference device: 1024 x 768 pixels,
  U32(b, 768);
  U32(b, 271);  // 271 x 203 mm (96 dpi)
  U32(b, 203);
  uint32_t records = 1;
  auto record = [&](uint32_t type, const Bytes& params) {
    U32(b, type);
    U32(b, 8 + uint32_t(params.size()));
    b.insert(b.end(), params.begin(), params.end());
    ++records;
  };
  auto words = [](std::initializer_list<uint32_t> values) {
    Bytes p;
    for (uint32_t v : values) U32(p, v);
    return p;
  };
  // EMR_EXTCREATEFONTINDIRECTW: object 1, a LOGFONTW of the given height.
  auto font = [&](int32_t height) {
    Bytes p = words({1, uint32_t(-height), 0, 0, 0, 400});
    for (uint8_t v : {0, 0, 0, 0, 0, 0, 4 /* ANTIALIASED_QUALITY */, 0x22}) U8(p, v);
    const char16_t face[32] = u"DejaVu Sans";
    for (char16_t c : face) U16(p, c);
    record(82, p);
    record(37, words({1}));  // SelectObject 1
  };
  // EMR_EXTTEXTOUTW of the text at (x, y), each character `advance` wide.
  auto text = [&](int32_t x, int32_t y, const char* chars, uint32_t advance) {
    const uint32_t n = uint32_t(std::string(chars).size());
    const uint32_t stringAt = 76, stringBytes = (n * 2 + 3) / 4 * 4;
    Bytes p = words({0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 1 /* GM_COMPATIBLE */});
    for (float scale : {0.0f, 0.0f}) {
      uint32_t v;
      std::memcpy(&v, &scale, 4);
      U32(p, v);
    }
    for (uint32_t v : {uint32_t(x), uint32_t(y), n, stringAt, 0u, 0u, 0u, 0u, 0u, stringAt + stringBytes}) U32(p, v);
    for (uint32_t i = 0; i < n; ++i) U16(p, uint8_t(chars[i]));
    while (p.size() + 8 < stringAt + stringBytes) U8(p, 0);
    for (uint32_t i = 0; i < n; ++i) U32(p, advance);
    record(84, p);
  };
  record(18, words({1}));  // SetBkMode TRANSPARENT
  record(22, words({0}));  // SetTextAlign TA_TOP | TA_LEFT
  font(11);
  record(24, words({0x00802010u}));  // SetTextColor RGB(0x10, 0x20, 0x80)
  text(6, 6, "Small antialiased text 0123", 7);
  record(40, words({1}));  // DeleteObject 1
  font(16);
  record(24, words({0}));  // SetTextColor black
  text(6, 30, "Thumbnail Wg&Qy", 10);
  record(14, words({0, 16, 20}));  // EOF
  Put32(b, 48, uint32_t(b.size()));
  Put32(b, 52, records);
  return b;
}

// BMP file and info headers (40 bytes), bottom-up rows.
Bytes BmpHeaders(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t colors, uint32_t imageSize) {
  Bytes b;
  const uint32_t offset = 14 + 40 + colors * 4;
  U16(b, 0x4D42);
  U32(b, offset + imageSize);
  U32(b, 0);
  U32(b, offset);
  U32(b, 40);
  U32(b, uint32_t(w));
  U32(b, uint32_t(h));
  U16(b, 1);
  U16(b, bits);
  U32(b, compression);
  U32(b, imageSize);
  U32(b, 3780);
  U32(b, 3780);
  U32(b, colors);
  U32(b, 0);
  return b;
}

uint8_t Wave(int x, int y) { return static_cast<uint8_t>(128 + 127 * std::sin(x * 0.11) * std::cos(y * 0.07)); }

Bytes Bmp8() {
  const int w = 150, h = 90, stride = (w + 3) & ~3;
  Bytes b = BmpHeaders(w, h, 8, 0, 256, uint32_t(stride * h));
  for (int i = 0; i < 256; ++i) {
    U8(b, 255 - i);
    U8(b, i / 2);
    U8(b, i);
    U8(b, 0);
  }
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < stride; ++x) U8(b, x < w ? Wave(x, y) : 0);
  return b;
}

// 32 bits per pixel whose alpha bytes are all 0: drawn opaque all the same.
Bytes Bmp32ZeroAlpha() {
  const int w = 120, h = 80;
  Bytes b = BmpHeaders(w, h, 32, 0, 0, uint32_t(w * h * 4));
  for (int y = h - 1; y >= 0; --y)
    for (int x = 0; x < w; ++x) {
      U8(b, Wave(x, y));
      U8(b, uint8_t(x * 2));
      U8(b, uint8_t(y * 3));
      U8(b, 0);
    }
  return b;
}

// RLE8: runs of palette indices, one end-of-line per row.
Bytes BmpRle8() {
  const int w = 96, h = 64;
  Bytes data;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 16) {
      U8(data, 16);
      U8(data, uint8_t(((x / 16) + y / 8) % 4));
    }
    U8(data, 0);
    U8(data, 0);
  }
  U8(data, 0);
  U8(data, 1);
  Bytes b = BmpHeaders(w, h, 8, 1, 4, uint32_t(data.size()));
  const uint8_t palette[4][3] = {{20, 20, 200}, {30, 200, 30}, {220, 60, 10}, {240, 240, 240}};
  for (const auto& c : palette) {
    U8(b, c[0]);
    U8(b, c[1]);
    U8(b, c[2]);
    U8(b, 0);
  }
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes Png(const zan::PngImage& image) {
  zan::TMemoryStream s;
  zan::PngWrite(s, image, 6);
  return Bytes(s.Memory(), s.Memory() + s.Size());
}

Bytes PngGrey4() {
  zan::PngImage p;
  p.width = 100;
  p.height = 70;
  p.colorType = zan::PngImage::kGrey;
  p.bitDepth = 4;
  p.Allocate();
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) *p.PixelPtr(x, y) = uint8_t(Wave(x, y) >> 4);
  return Png(p);
}

// A palette with partial alpha in its transparency chunk.
Bytes PngPaletteAlpha() {
  zan::PngImage p;
  p.width = 90;
  p.height = 90;
  p.colorType = zan::PngImage::kPalette;
  p.bitDepth = 8;
  for (int i = 0; i < 16; ++i) {
    p.palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), 128});
    p.paletteAlpha.push_back(uint8_t(i * 17));
  }
  p.Allocate();
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) *p.PixelPtr(x, y) = uint8_t((x / 6 + y / 6) % 16);
  return Png(p);
}

// ---- hostile files -----------------------------------------------------------
// Each must end cleanly (a thumbnail or none) inside the 32-bit module's
// address space and in reasonable time.

uint32_t Crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}
void PutBE32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

zan::Bitmap32 Tile() {
  zan::Bitmap32 tile(16, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) tile.SetPixel(x, y, 0xFF000000u | uint32_t(Wave(x * 9, y * 9)) * 0x010101u);
  return tile;
}

// A 16 x 16 JPEG whose frame header claims width x height: the scan ends
// long before the picture does.
Bytes JpegClaiming(uint16_t width, uint16_t height) {
  zan::TMemoryStream s;
  zan::JpegEncode(s, Tile(), 90);
  Bytes b(s.Memory(), s.Memory() + s.Size());
  for (size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
      b[i + 5] = uint8_t(height >> 8);
      b[i + 6] = uint8_t(height);
      b[i + 7] = uint8_t(width >> 8);
      b[i + 8] = uint8_t(width);
      break;
    }
  }
  return b;
}

// A 16 x 16 PNG whose header claims width x height (its checksum made good,
// so the claim is believed as far as the data goes).
Bytes PngClaiming(uint32_t width, uint32_t height) {
  zan::PngImage p;
  p.width = 16;
  p.height = 16;
  p.colorType = zan::PngImage::kRGBA;
  p.Allocate();
  Bytes b = Png(p);
  PutBE32(b, 16, width);  // signature 8, length 4, "IHDR" 4
  PutBE32(b, 20, height);
  PutBE32(b, 29, Crc32(b.data() + 12, 17));
  return b;
}

// A one-frame GIF whose logical screen and frame claim width x height.
Bytes GifClaiming(uint16_t width, uint16_t height) {
  zan::TMemoryStream s;
  zan::GifEncode(s, 16, 16, std::vector<uint8_t>(256, 1), {{0, 0, 0}, {200, 100, 50}}, -1);
  Bytes b(s.Memory(), s.Memory() + s.Size());
  const auto put16 = [&](size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  put16(6, width);
  put16(8, height);
  for (size_t i = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0); i + 9 < b.size(); ++i) {
    if (b[i] == 0x2C) {  // the image descriptor: left, top, width, height
      put16(i + 5, width);
      put16(i + 7, height);
      break;
    }
  }
  return b;
}

// A BMP header claiming width x height at `bits` per pixel, with `data`
// bytes of pixels.
Bytes BmpClaiming(int32_t width, int32_t height, uint16_t bits, uint32_t data) {
  const uint32_t stride = ((uint32_t(width) * bits + 31) / 32) * 4;
  Bytes b = BmpHeaders(width, height, bits, 0, 0, stride * uint32_t(height));
  for (uint32_t i = 0; i < data; ++i) U8(b, uint8_t(i * 29));
  return b;
}

// An icon directory that claims 65535 images; the one entry there points
// far past the end of the file.
Bytes IconClaimingMany() {
  Bytes b;
  U16(b, 0);
  U16(b, 1);
  U16(b, 0xFFFF);
  U8(b, 0);  // 256 x 256
  U8(b, 0);
  U8(b, 0);
  U8(b, 0);
  U16(b, 1);
  U16(b, 32);
  U32(b, 0x7FFFFFF0u);  // bytes
  U32(b, 22);           // offset
  for (int i = 0; i < 40; ++i) U8(b, uint8_t(i));
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: zan_make_inputs OUTDIR [HOSTILE_DIR]\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  const std::pair<const char*, Bytes> files[] = {
      {"shapes.wmf", Wmf()},          {"shapes.emf", Emf()},          {"text.emf", TextEmf()},
      {"wave-8bit.bmp", Bmp8()},      {"wave-32bit-zero-alpha.bmp", Bmp32ZeroAlpha()},
      {"bands-rle8.bmp", BmpRle8()},  {"wave-grey4.png", PngGrey4()},
      {"tiles-palette-alpha.png", PngPaletteAlpha()},
  };
  for (const auto& [name, bytes] : files) {
    if (!Save(dir, name, bytes)) {
      std::fprintf(stderr, "zan_make_inputs: cannot write %s\\%s\n", dir.c_str(), name);
      return 2;
    }
  }
  if (argc < 3) return 0;
  // The hostile set: to add a case, add a line here (the test runs every
  // file of the folder).
  const std::string hostileDir = argv[2];
  const std::pair<const char*, Bytes> hostile[] = {
      {"jpeg-65500x65500-16x16-scan.jpg", JpegClaiming(65500, 65500)},
      {"png-100000x100000-16x16-data.png", PngClaiming(100000, 100000)},
      {"png-16384x16384-16x16-data.png", PngClaiming(16384, 16384)},
      {"gif-65535x65535-16x16-data.gif", GifClaiming(65535, 65535)},
      {"bmp-4x524542-24bit-16-bytes.bmp", BmpClaiming(4, 524542, 24, 16)},
      {"bmp-16384x16384-32bit-no-data.bmp", BmpClaiming(16384, 16384, 32, 0)},
      {"bmp-30000x30000-32bit-no-data.bmp", BmpClaiming(30000, 30000, 32, 0)},
      {"ico-65535-images.ico", IconClaimingMany()},
      // Files whose previews ask for far more than they hold, in number or
      // in size: the request's budget must end each cleanly.
      {"jpeg-120-raw-previews-2000x2700.jpg", zan::hostile::ManyRawPreviewSegments(120)},
      {"jpeg-app13-raw-photoshop-thumbnails.jpg", zan::hostile::PhotoshopResourceRun(1)},
      {"psd-1600-raw-thumbnails.psd", zan::hostile::PsdResourceRun(1600)},
      {"psd-30000x30000-empty-merged-rows.psd", zan::hostile::PsdMergedClaiming(30000, 30000)},
      {"jpeg-10000-failing-jfxx.jpg", zan::hostile::ManyFailingJfxxSegments(10000)},
      {"jpeg-2000-broken-jpeg-previews.jpg", zan::hostile::ManyBrokenJpegPreviews(2000)},
      // Structures that nest or loop: bounded depth, chains that end.
      {"riff-80000-nested-lists.avi", zan::hostile::NestedRiffLists(80000)},
      {"ole2-looping-preview-chain.doc", zan::hostile::LoopingCompoundFile()},
      // Files that make a reader work far beyond their size: the request's
      // work allowance must end each promptly.
      {"ole2-1400-streams-sharing-sectors.doc",
       zan::hostile::CompoundDocumentOfSharedStreams(1400, 64, zan::hostile::BlackPng(160, 120))},
      {"docx-2900-end-records-1400-entries.docx",
       zan::hostile::ZipWithManyEndRecords(1400, zan::hostile::BlackPng(160, 120))},
      {"odt-deflate-tiff-16384x16384.odt", zan::hostile::OdtWithHugeDeflateTiff()},
      {"ani-32-frames-1024x1024.ani",
       zan::hostile::AnimatedCursorOfLargeFrames(32, 1024, zan::hostile::PngIcon(zan::hostile::BlackPng(32, 32)))},
  };
  for (const auto& [name, bytes] : hostile) {
    if (!Save(hostileDir, name, bytes)) {
      std::fprintf(stderr, "zan_make_inputs: cannot write %s\\%s\n", hostileDir.c_str(), name);
      return 2;
    }
  }
  // Metafiles that amplify work, each class at its larger size.
  for (const zan::hostile::MetafileClass& c : zan::hostile::MetafileClasses()) {
    if (!Save(hostileDir, std::string("metafile-") + c.name, c.make(c.large))) {
      std::fprintf(stderr, "zan_make_inputs: cannot write %s\\metafile-%s\n", hostileDir.c_str(), c.name);
      return 2;
    }
  }
  return 0;
}
