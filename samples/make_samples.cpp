// Writes the sample files of samples/: one small file per kind we read, all
// made here from drawn pictures so that the project owns every byte.
//   build/linux/zan_make_samples samples
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "isobmff/movie_writer.h"
#include "meta/utils.h"
#include "platform/codecs.h"
#include "platform/encoders.h"
#include "raw/raw_writer.h"

namespace {

using zan::Bitmap32;
using zan::PngImage;
using zan::TMemoryStream;

// A sunset over hills: smooth gradients and a few hard edges.
Bitmap32 Landscape(int32_t w, int32_t h) {
  Bitmap32 b(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double fx = double(x) / w, fy = double(y) / h;
      const double hill = 0.65 + 0.08 * std::sin(fx * 9.0) + 0.05 * std::sin(fx * 23.0 + 1.0);
      const double sun = std::hypot(fx - 0.7, fy - 0.35);
      uint32_t r, g, bl;
      if (fy > hill) {
        r = uint32_t(30 + 40 * fy);
        g = uint32_t(90 + 80 * (1 - fy));
        bl = 40;
      } else if (sun < 0.08) {
        r = 255;
        g = 230;
        bl = 120;
      } else {
        r = uint32_t(255 * (0.4 + 0.6 * fy));
        g = uint32_t(120 + 90 * fy);
        bl = uint32_t(200 * (1 - fy) + 40);
      }
      b.SetPixel(x, y, 0xFF000000u | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(bl, 255u));
    }
  }
  return b;
}

void Save(const std::string& dir, const std::string& name, TMemoryStream& s) {
  std::ofstream(dir + "/" + name, std::ios::binary)
      .write(reinterpret_cast<const char*>(s.Memory()), static_cast<std::streamsize>(s.GetSize()));
  std::printf("%s/%s (%lld bytes)\n", dir.c_str(), name.c_str(), static_cast<long long>(s.GetSize()));
}

void Bmp(const std::string& dir) {
  const Bitmap32 pic = Landscape(200, 150);
  TMemoryStream s;
  zan::WriteBitmapHeaders(s, pic.Width(), pic.Height(), 24, false);
  std::vector<uint8_t> row(size_t(zan::BitmapRowSize(pic.Width(), 24)));
  for (int32_t y = pic.Height() - 1; y >= 0; --y) {
    for (int32_t x = 0; x < pic.Width(); ++x) {
      const uint32_t c = pic.Pixel(x, y);
      row[size_t(x) * 3] = uint8_t(c);
      row[size_t(x) * 3 + 1] = uint8_t(c >> 8);
      row[size_t(x) * 3 + 2] = uint8_t(c >> 16);
    }
    s.WriteBuffer(row.data(), int64_t(row.size()));
  }
  Save(dir, "landscape.bmp", s);
}

void Jpeg(const std::string& dir) {
  TMemoryStream s;
  zan::JpegEncode(s, Landscape(1600, 1200), 85);
  Save(dir, "landscape.jpg", s);
}

void PngAlpha(const std::string& dir) {
  // A soft-edged disc on a transparent background.
  PngImage png;
  png.width = png.height = 160;
  png.colorType = PngImage::kRGBA;
  png.Allocate();
  for (int32_t y = 0; y < 160; ++y)
    for (int32_t x = 0; x < 160; ++x) {
      const double d = std::hypot(x - 79.5, y - 79.5);
      uint8_t* p = png.PixelPtr(x, y);
      p[0] = uint8_t(40 + x);
      p[1] = uint8_t(200 - y);
      p[2] = 220;
      p[3] = uint8_t(std::clamp(255.0 * (70.0 - d) / 6.0, 0.0, 255.0));
    }
  TMemoryStream s;
  zan::PngWrite(s, png, 9);
  Save(dir, "disc-alpha.png", s);
}

void PngPalette(const std::string& dir) {
  // A 4-bit palette image whose index 0 is transparent.
  PngImage png;
  png.width = 96;
  png.height = 64;
  png.colorType = PngImage::kPalette;
  png.bitDepth = 4;
  for (int i = 0; i < 16; ++i) png.palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 12), uint8_t(i * 7)});
  png.paletteAlpha = {0};
  png.Allocate();
  for (int32_t y = 0; y < png.height; ++y)
    for (int32_t x = 0; x < png.width; ++x)
      *png.PixelPtr(x, y) = ((x / 8 + y / 8) & 1) ? uint8_t(1 + (x + y) % 15) : 0;
  TMemoryStream s;
  zan::PngWrite(s, png, 9);
  Save(dir, "checker-trns.png", s);
}

void Gif(const std::string& dir) {
  // A ring with a transparent centre and corners.
  const int32_t w = 80, h = 80;
  std::vector<uint8_t> idx(size_t(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const double d = std::hypot(x - 39.5, y - 39.5);
      idx[size_t(y) * w + x] = (d > 20 && d < 36) ? uint8_t(1 + (x / 10) % 3) : 0;
    }
  TMemoryStream s;
  zan::GifEncode(s, w, h, idx, {{0, 0, 0}, {220, 40, 40}, {40, 160, 40}, {40, 40, 220}}, 0);
  Save(dir, "ring.gif", s);
}

// ---- containers with embedded previews ----------------------------------

class Bytes {
 public:
  void U8(uint32_t v) { b_.push_back(uint8_t(v)); }
  void U16LE(uint32_t v) { U8(v), U8(v >> 8); }
  void U32LE(uint32_t v) { U16LE(v & 0xFFFF), U16LE(v >> 16); }
  void U16BE(uint32_t v) { U8(v >> 8), U8(v); }
  void U32BE(uint32_t v) { U16BE(v >> 16), U16BE(v & 0xFFFF); }
  void Raw(const void* p, size_t n) {
    const auto* c = static_cast<const uint8_t*>(p);
    b_.insert(b_.end(), c, c + n);
  }
  void Raw(TMemoryStream& s) { Raw(s.Memory(), size_t(s.GetSize())); }
  void Text(const char* t) { Raw(t, std::strlen(t)); }
  size_t Size() const { return b_.size(); }
  void Put32LEAt(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b_[at + size_t(i)] = uint8_t(v >> (8 * i));
  }
  void Raw(const std::vector<uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); }
  void Save(const std::string& dir, const std::string& name) {
    TMemoryStream s;
    s.WriteBuffer(b_.data(), int64_t(b_.size()));
    ::Save(dir, name, s);
  }
  std::vector<uint8_t>& Data() { return b_; }

 private:
  std::vector<uint8_t> b_;
};

TMemoryStream JpegOf(const Bitmap32& picture, int quality) {
  TMemoryStream s;
  zan::JpegEncode(s, picture, quality);
  return s;
}

// A little-endian TIFF block: IFD0 empty but for its orientation, IFD1
// naming a JPEG thumbnail by tags 513/514.
std::vector<uint8_t> ExifTiff(TMemoryStream& thumb, uint32_t orientation) {
  Bytes t;
  t.Text("II");
  t.U16LE(42);
  t.U32LE(8);
  t.U16LE(1);  // IFD0: orientation
  t.U16LE(274), t.U16LE(3), t.U32LE(1), t.U32LE(orientation);
  t.U32LE(8 + 2 + 12 + 4);  // IFD1 follows
  const uint32_t ifd1 = 8 + 2 + 12 + 4;
  t.U16LE(2);
  const uint32_t data = ifd1 + 2 + 2 * 12 + 4;
  t.U16LE(513), t.U16LE(4), t.U32LE(1), t.U32LE(data);
  t.U16LE(514), t.U16LE(4), t.U32LE(1), t.U32LE(uint32_t(thumb.GetSize()));
  t.U32LE(0);
  t.Raw(thumb);
  return t.Data();
}

// A camera-style JPEG: a 3000x2000 picture with a 160x120 Exif thumbnail.
void CameraJpeg(const std::string& dir) {
  TMemoryStream thumb = JpegOf(Landscape(160, 120), 85);
  const std::vector<uint8_t> tiff = ExifTiff(thumb, 1);
  TMemoryStream main = JpegOf(Landscape(3000, 2000), 80);
  Bytes f;
  f.Raw(main.Memory(), 2);  // SOI
  f.U16BE(0xFFE1);
  f.U16BE(uint32_t(2 + 6 + tiff.size()));
  f.Raw("Exif\0\0", 6);
  f.Raw(tiff.data(), tiff.size());
  f.Raw(main.Memory() + 2, size_t(main.GetSize() - 2));
  f.Save(dir, "camera-exif.jpg");
}

// A TIFF file: a 300x200 RGB main image in one uncompressed strip (IFD0)
// and a 160x107 JPEG thumbnail (IFD1).
void Tiff(const std::string& dir) {
  const Bitmap32 pic = Landscape(300, 200);
  TMemoryStream thumb = JpegOf(Landscape(160, 107), 85);
  Bytes t;
  t.Text("II");
  t.U16LE(42);
  t.U32LE(8);
  const uint16_t n0 = 9;
  const uint32_t ifd0End = 8 + 2 + n0 * 12 + 4;
  const uint32_t bitsAt = ifd0End;  // three SHORTs
  const uint32_t ifd1 = bitsAt + 6;
  const uint32_t ifd1End = ifd1 + 2 + 2 * 12 + 4;
  const uint32_t thumbAt = ifd1End;
  const uint32_t stripAt = thumbAt + uint32_t(thumb.GetSize());
  const uint32_t stripBytes = 300 * 200 * 3;
  auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
    t.U16LE(tag), t.U16LE(type), t.U32LE(count), t.U32LE(value);
  };
  t.U16LE(n0);
  entry(256, 3, 1, 300);
  entry(257, 3, 1, 200);
  entry(258, 3, 3, bitsAt);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, stripAt);
  entry(277, 3, 1, 3);
  entry(278, 3, 1, 200);
  entry(279, 4, 1, stripBytes);
  t.U32LE(ifd1);
  t.U16LE(8), t.U16LE(8), t.U16LE(8);
  t.U16LE(2);
  entry(513, 4, 1, thumbAt);
  entry(514, 4, 1, uint32_t(thumb.GetSize()));
  t.U32LE(0);
  t.Raw(thumb);
  for (int32_t y = 0; y < 200; ++y)
    for (int32_t x = 0; x < 300; ++x) {
      const uint32_t c = pic.Pixel(x, y);
      t.U8(c >> 16), t.U8(c >> 8), t.U8(c);
    }
  t.Save(dir, "two-images.tif");
}

// A Photoshop document: a 240x160 RGB image with a JPEG thumbnail resource.
void Psd(const std::string& dir) {
  const int32_t w = 240, h = 160;
  const Bitmap32 pic = Landscape(w, h);
  TMemoryStream thumb = JpegOf(Landscape(160, 107), 85);
  Bytes p;
  p.Text("8BPS");
  p.U16BE(1);
  p.Raw("\0\0\0\0\0\0", 6);
  p.U16BE(3), p.U32BE(h), p.U32BE(w), p.U16BE(8), p.U16BE(3);
  p.U32BE(0);  // no colour-mode data
  const size_t thumbBlock = 28 + size_t(thumb.GetSize());
  const size_t padded = thumbBlock + (thumbBlock & 1);
  p.U32BE(uint32_t(4 + 2 + 2 + 4 + padded));
  p.Text("8BIM");
  p.U16BE(1036);
  p.U16BE(0);  // empty name, padded
  p.U32BE(uint32_t(thumbBlock));
  p.U32BE(1);  // JPEG RGB
  p.U32BE(160), p.U32BE(107), p.U32BE(160 * 3), p.U32BE(160 * 3 * 107), p.U32BE(uint32_t(thumb.GetSize()));
  p.U16BE(24), p.U16BE(1);
  p.Raw(thumb);
  if (thumbBlock & 1) p.U8(0);
  p.U32BE(0);  // no layers
  p.U16BE(0);  // raw image data, planar
  for (int ch = 2; ch >= 0; --ch)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) p.U8(pic.Pixel(x, y) >> (8 * ch));
  p.Save(dir, "document.psd");
}

// An icon (16x16 and 48x48, 32 bits with alpha) or a cursor (32x32 with a
// hot spot): a disc of colour on a transparent ground, its colours turned
// by `phase` (0 to 1).
Bytes IconData(bool cursor, const std::vector<int32_t>& sizes, double phase = 0) {
  Bytes f;
  f.U16LE(0), f.U16LE(cursor ? 2 : 1), f.U16LE(uint32_t(sizes.size()));
  std::vector<size_t> entryAt;
  for (int32_t s : sizes) {
    f.U8(uint32_t(s)), f.U8(uint32_t(s)), f.U8(0), f.U8(0);
    if (cursor) f.U16LE(uint32_t(s / 4)), f.U16LE(uint32_t(s / 4));  // hot spot
    else f.U16LE(1), f.U16LE(32);
    entryAt.push_back(f.Size());
    f.U32LE(0), f.U32LE(0);  // size and offset, filled in below
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    const int32_t s = sizes[i];
    const size_t start = f.Size();
    f.U32LE(40), f.U32LE(uint32_t(s)), f.U32LE(uint32_t(2 * s)), f.U16LE(1), f.U16LE(32);
    for (int k = 0; k < 6; ++k) f.U32LE(0);
    for (int32_t y = s - 1; y >= 0; --y)
      for (int32_t x = 0; x < s; ++x) {
        const double d = std::hypot(x - (s - 1) / 2.0, y - (s - 1) / 2.0) / (s / 2.0);
        const uint32_t a = uint32_t(std::clamp((1.0 - d) * 4.0, 0.0, 1.0) * 255);
        uint32_t g = uint32_t(60 + 150 * x / s), b = uint32_t(220 - 150 * y / s);
        if (phase != 0) {
          const double turn = phase * 2 * 3.14159265358979;
          const double u = (x - s / 2.0) * std::cos(turn) - (y - s / 2.0) * std::sin(turn) + s / 2.0;
          const double v = (x - s / 2.0) * std::sin(turn) + (y - s / 2.0) * std::cos(turn) + s / 2.0;
          g = uint32_t(std::clamp(60 + 150 * u / s, 0.0, 255.0));
          b = uint32_t(std::clamp(220 - 150 * v / s, 0.0, 255.0));
        }
        f.U8(200), f.U8(g), f.U8(b), f.U8(a);
      }
    const int32_t maskRow = ((s + 31) / 32) * 4;
    for (int32_t k = 0; k < maskRow * s; ++k) f.U8(0);
    f.Put32LEAt(entryAt[i], uint32_t(f.Size() - start));
    f.Put32LEAt(entryAt[i] + 4, uint32_t(start));
  }
  return f;
}

void IconFile(const std::string& dir, const std::string& name, bool cursor, const std::vector<int32_t>& sizes) {
  IconData(cursor, sizes).Save(dir, name);
}

// An animated cursor: four 32x32 cursor frames whose colours turn, shown
// a sixth of a second each.
void AnimatedCursor(const std::string& dir) {
  Bytes frames;
  frames.Text("fram");
  for (int i = 0; i < 4; ++i) {
    Bytes frame = IconData(true, {32}, i / 4.0);
    frames.Text("icon");
    frames.U32LE(uint32_t(frame.Size()));
    frames.Raw(frame.Data());
    if (frame.Size() & 1) frames.U8(0);
  }
  Bytes body;
  body.Text("ACON");
  body.Text("anih");
  body.U32LE(36);
  // Header size, frames, steps, width and height, bits, planes (0: the
  // frames are icon files), display rate in sixtieths of a second, flags
  // (the frames are icons).
  for (uint32_t v : {36u, 4u, 4u, 0u, 0u, 0u, 0u, 10u, 1u}) body.U32LE(v);
  body.Text("LIST");
  body.U32LE(uint32_t(frames.Size()));
  body.Raw(frames.Data());
  Bytes f;
  f.Text("RIFF");
  f.U32LE(uint32_t(body.Size()));
  f.Raw(body.Data());
  f.Save(dir, "spinner.ani");
}

// A placeable WMF of 240 x 160 pixels at 96 dpi (1440 units an inch): a sky,
// a sun and a hill, drawn without outlines.
void Wmf(const std::string& dir) {
  Bytes r;  // the records after the 18-byte metafile header
  uint32_t largest = 0;
  auto record = [&](uint16_t function, std::vector<uint16_t> params) {
    const uint32_t words = 3 + uint32_t(params.size());
    largest = std::max(largest, words);
    r.U32LE(words);
    r.U16LE(function);
    for (uint16_t p : params) r.U16LE(p);
  };
  auto brush = [&](uint32_t rgb) {  // CreateBrushIndirect: solid, COLORREF 0x00BBGGRR
    record(0x02FC, {0, uint16_t(rgb & 0xFFFF), uint16_t(rgb >> 16), 0});
  };
  record(0x020B, {0, 0});        // SetWindowOrg (y, x)
  record(0x020C, {2400, 3600});  // SetWindowExt (y, x)
  record(0x02FA, {5, 0, 0, 0, 0});  // CreatePenIndirect: PS_NULL
  record(0x012D, {0});              // SelectObject 0
  brush(0x00F0C080);                // sky blue
  record(0x012D, {1});
  record(0x041B, {2400, 3600, 0, 0});  // Rectangle (bottom, right, top, left)
  record(0x01F0, {1});                 // DeleteObject 1
  brush(0x0030D0FF);                   // sun yellow
  record(0x012D, {1});
  record(0x0418, {1100, 3000, 300, 2200});  // Ellipse
  record(0x01F0, {1});
  brush(0x00309040);  // hill green
  record(0x012D, {1});
  record(0x0324, {5, 0, 2400, 0, 1500, 1400, 1100, 3600, 1700, 3600, 2400});  // Polygon
  record(0x0000, {});                                                            // EOF
  Bytes f;
  f.U32LE(0x9AC6CDD7);  // placeable key
  f.U16LE(0);           // handle
  for (uint32_t v : {0u, 0u, 3600u, 2400u}) f.U16LE(v);  // bounding box
  f.U16LE(1440);        // units per inch
  f.U32LE(0);           // reserved
  uint16_t sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum ^= uint16_t(f.Data()[i] | (f.Data()[i + 1] << 8));
  f.U16LE(sum);
  // The metafile header: memory metafile, 9 words, version 3.0.
  f.U16LE(1), f.U16LE(9), f.U16LE(0x0300);
  f.U32LE(uint32_t((18 + r.Size()) / 2));
  f.U16LE(2);  // objects
  f.U32LE(largest);
  f.U16LE(0);
  f.Raw(r.Data());
  f.Save(dir, "drawing.wmf");
}

// An EMF of 200 x 150 pixels: a night sky, a moon and a roof.
void Emf(const std::string& dir) {
  Bytes f;
  f.U32LE(1);  // EMR_HEADER
  f.U32LE(88);
  for (uint32_t v : {0u, 0u, 199u, 149u}) f.U32LE(v);      // bounds, device pixels, inclusive
  for (uint32_t v : {0u, 0u, 5291u, 3968u}) f.U32LE(v);    // frame, .01 mm, inclusive
  f.U32LE(0x464D4520);  // " EMF"
  f.U32LE(0x10000);
  f.U32LE(0);  // total bytes, set below
  f.U32LE(0);  // records, set below
  f.U16LE(2);  // handles
  f.U16LE(0);
  f.U32LE(0), f.U32LE(0), f.U32LE(0);
  f.U32LE(1024), f.U32LE(768);  // reference device: 1024 x 768 pixels,
  f.U32LE(271), f.U32LE(203);   // 271 x 203 mm (96 dpi)
  uint32_t records = 1;
  auto record = [&](uint32_t type, std::vector<uint32_t> params) {
    f.U32LE(type);
    f.U32LE(8 + 4 * uint32_t(params.size()));
    for (uint32_t p : params) f.U32LE(p);
    ++records;
  };
  record(37, {0x80000008u});             // SelectObject NULL_PEN
  record(39, {1, 0, 0x00502010u, 0});    // CreateBrushIndirect 1: solid, night blue
  record(37, {1});                       // SelectObject 1
  record(43, {0, 0, 200, 150});          // Rectangle
  record(40, {1});                       // DeleteObject 1
  record(39, {1, 0, 0x00C0F0F0u, 0});    // moon
  record(37, {1});
  record(42, {130, 15, 175, 60});        // Ellipse
  record(40, {1});
  record(39, {1, 0, 0x002040A0u, 0});    // roof
  record(37, {1});
  // Polygon16: bounds, count, points.
  record(86, {20, 70, 120, 150, 5, (150u << 16) | 20u, (95u << 16) | 20u, (70u << 16) | 70u, (95u << 16) | 120u,
              (150u << 16) | 120u});
  record(14, {0, 16, 20});  // EOF
  f.Put32LEAt(48, uint32_t(f.Size()));
  f.Put32LEAt(52, records);
  f.Save(dir, "drawing.emf");
}

// ---- raw files -------------------------------------------------------------

// A TIFF structure laid out in memory: directories one after another, each
// followed by the values that do not fit in its entries, then the blobs
// (pixel data, JPEG previews) the entries point at.
class TiffLayout {
 public:
  TiffLayout(bool bigEndian, uint32_t headerSize) : be_(bigEndian), headerSize_(headerSize) {}

  int AddBlob(std::vector<uint8_t> bytes) {
    blobs_.push_back(std::move(bytes));
    return int(blobs_.size()) - 1;
  }
  int AddIfd() {
    ifds_.emplace_back();
    return int(ifds_.size()) - 1;
  }
  void Next(int ifd, int next) { ifds_[size_t(ifd)].next = next; }
  void Short(int ifd, uint16_t tag, std::vector<uint32_t> values) { Add(ifd, {tag, 3, std::move(values), {}, -1, {}}); }
  void Long(int ifd, uint16_t tag, std::vector<uint32_t> values) { Add(ifd, {tag, 4, std::move(values), {}, -1, {}}); }
  void ByteValues(int ifd, uint16_t tag, std::vector<uint8_t> bytes) { Add(ifd, {tag, 1, {}, std::move(bytes), -1, {}}); }
  // A LONG holding a blob's offset, and one holding its length.
  void BlobAt(int ifd, uint16_t tag, int blob) { Add(ifd, {tag, 4, {0}, {}, blob, {}}); }
  void BlobLength(int ifd, uint16_t tag, int blob) { Long(ifd, tag, {uint32_t(blobs_[size_t(blob)].size())}); }
  // Tag 330: the offsets of sub-directories.
  void SubIfds(int ifd, std::vector<int> subs) { Add(ifd, {330, 4, std::vector<uint32_t>(subs.size()), {}, -1, subs}); }

  // The bytes: the header's first eight bytes as TIFF writes them, then
  // whatever `header` adds up to headerSize, then the layout.
  std::vector<uint8_t> Build(const std::vector<uint8_t>& extraHeader = {}) {
    // Where everything goes.
    std::vector<uint32_t> ifdAt, blobAt;
    uint32_t at = headerSize_;
    for (Ifd& d : ifds_) {
      std::sort(d.entries.begin(), d.entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
      ifdAt.push_back(at);
      at += 2 + 12 * uint32_t(d.entries.size()) + 4;
      for (const Entry& e : d.entries) at += Even(OutOfLine(e));
    }
    for (const auto& b : blobs_) {
      blobAt.push_back(at);
      at += Even(uint32_t(b.size()));
    }
    out_.clear();
    out_.insert(out_.end(), {be_ ? uint8_t('M') : uint8_t('I'), be_ ? uint8_t('M') : uint8_t('I')});
    U16(42);
    U32(ifds_.empty() ? 0 : ifdAt[0]);
    out_.insert(out_.end(), extraHeader.begin(), extraHeader.end());
    out_.resize(headerSize_, 0);
    for (size_t i = 0; i < ifds_.size(); ++i) {
      Ifd& d = ifds_[i];
      uint32_t extra = ifdAt[i] + 2 + 12 * uint32_t(d.entries.size()) + 4;
      std::vector<uint8_t> values;
      U16(uint32_t(d.entries.size()));
      for (Entry& e : d.entries) {
        if (e.blob >= 0) e.values = {blobAt[size_t(e.blob)]};
        for (size_t k = 0; k < e.subs.size(); ++k) e.values[k] = ifdAt[size_t(e.subs[k])];
        const std::vector<uint8_t> data = Encoded(e);
        U16(e.tag), U16(e.type), U32(Count(e));
        if (data.size() <= 4) {
          out_.insert(out_.end(), data.begin(), data.end());
          out_.resize(out_.size() + 4 - data.size(), 0);
        } else {
          U32(extra + uint32_t(values.size()));
          values.insert(values.end(), data.begin(), data.end());
          values.resize(Even(uint32_t(values.size())), 0);
        }
      }
      U32(d.next >= 0 ? ifdAt[size_t(d.next)] : 0);
      out_.insert(out_.end(), values.begin(), values.end());
    }
    for (const auto& b : blobs_) {
      out_.insert(out_.end(), b.begin(), b.end());
      out_.resize(Even(uint32_t(out_.size())), 0);
    }
    return out_;
  }

 private:
  struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
    std::vector<uint8_t> bytes;
    int blob;
    std::vector<int> subs;
  };
  struct Ifd {
    std::vector<Entry> entries;
    int next = -1;
  };
  void Add(int ifd, Entry e) { ifds_[size_t(ifd)].entries.push_back(std::move(e)); }
  static uint32_t Even(uint32_t n) { return n + (n & 1); }
  static uint32_t Count(const Entry& e) { return e.type == 1 ? uint32_t(e.bytes.size()) : uint32_t(e.values.size()); }
  static uint32_t OutOfLine(const Entry& e) {
    const uint32_t size = e.type == 1 ? Count(e) : Count(e) * (e.type == 3 ? 2 : 4);
    return size > 4 ? size : 0;
  }
  std::vector<uint8_t> Encoded(const Entry& e) const {
    if (e.type == 1) return e.bytes;
    std::vector<uint8_t> v;
    for (uint32_t x : e.values) {
      const int n = e.type == 3 ? 2 : 4;
      for (int i = 0; i < n; ++i) v.push_back(uint8_t(x >> (8 * (be_ ? n - 1 - i : i))));
    }
    return v;
  }
  void U16(uint32_t v) {
    if (be_) out_.insert(out_.end(), {uint8_t(v >> 8), uint8_t(v)});
    else out_.insert(out_.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  void U32(uint32_t v) {
    if (be_) U16(v >> 16), U16(v & 0xFFFF);
    else U16(v & 0xFFFF), U16(v >> 16);
  }

  bool be_;
  uint32_t headerSize_;
  std::vector<Ifd> ifds_;
  std::vector<std::vector<uint8_t>> blobs_;
  std::vector<uint8_t> out_;
};

std::vector<uint8_t> JpegBytes(const Bitmap32& picture, int quality) {
  TMemoryStream s = JpegOf(picture, quality);
  return std::vector<uint8_t>(s.Memory(), s.Memory() + s.GetSize());
}

// The sensor data of a raw file: a small colour-filter-array directory of
// 16-bit samples, described as cameras describe it.
void SensorIfd(TiffLayout& t, int ifd, int blob) {
  t.Long(ifd, 254, {0});
  t.Short(ifd, 256, {32});
  t.Short(ifd, 257, {24});
  t.Short(ifd, 258, {16});
  t.Short(ifd, 259, {1});
  t.Short(ifd, 262, {32803});  // colour filter array
  t.BlobAt(ifd, 273, blob);
  t.Short(ifd, 277, {1});
  t.BlobLength(ifd, 279, blob);
}

std::vector<uint8_t> SensorData() {
  std::vector<uint8_t> v(32 * 24 * 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i * 37);
  return v;
}

// Raw files of the two layouts TIFF-based cameras use, one per kind the
// desktop thumbnailer claims:
//  - sub-directories: IFD0 a small uncompressed RGB thumbnail, its SubIFDs
//    (tag 330) a large JPEG preview and the sensor data;
//  - chain: IFD0 the sensor data with a JPEG preview named by tags
//    513/514, IFD1 a small JPEG thumbnail the same way. The Canon kind
//    carries its own mark in the header (IFD0 at 16).
void RawFiles(const std::string& dir) {
  // The sub-directory layout keeps a large preview, the chain a smaller one.
  const std::vector<uint8_t> large = JpegBytes(Landscape(640, 427), 75);
  const std::vector<uint8_t> preview = JpegBytes(Landscape(320, 213), 80);
  const std::vector<uint8_t> thumb = JpegBytes(Landscape(160, 107), 80);
  std::vector<uint8_t> rgb;
  const Bitmap32 small = Landscape(64, 43);
  for (int32_t y = 0; y < small.Height(); ++y)
    for (int32_t x = 0; x < small.Width(); ++x) {
      const uint32_t c = small.Pixel(x, y);
      rgb.insert(rgb.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
  struct Kind {
    const char* name;
    bool subIfds, bigEndian, dng, canonHeader;
  };
  const Kind kinds[] = {
      {"camera.dng", true, false, true, false},   {"camera.nef", true, true, false, false},
      {"camera.nrw", true, false, false, false},  {"camera.cr2", false, false, false, true},
      {"camera.arw", false, false, false, false}, {"camera.sr2", false, false, false, false},
      {"camera.srf", false, true, false, false},  {"camera.pef", false, true, false, false},
      {"camera.dcr", false, false, false, false}, {"camera.kdc", false, false, false, false},
      {"camera.k25", false, false, false, false}, {"camera.srw", false, false, false, false},
  };
  for (const Kind& k : kinds) {
    TiffLayout t(k.bigEndian, k.canonHeader ? 16 : 8);
    const int sensor = t.AddBlob(SensorData());
    const int ifd0 = t.AddIfd();
    if (k.subIfds) {
      const int thumbBlob = t.AddBlob(rgb);
      const int previewBlob = t.AddBlob(large);
      t.Long(ifd0, 254, {1});
      t.Short(ifd0, 256, {64});
      t.Short(ifd0, 257, {43});
      t.Short(ifd0, 258, {8, 8, 8});
      t.Short(ifd0, 259, {1});
      t.Short(ifd0, 262, {2});
      t.BlobAt(ifd0, 273, thumbBlob);
      t.Short(ifd0, 274, {1});
      t.Short(ifd0, 277, {3});
      t.BlobLength(ifd0, 279, thumbBlob);
      if (k.dng) t.ByteValues(ifd0, 50706, {1, 4, 0, 0});  // DNGVersion
      const int previewIfd = t.AddIfd();
      t.Long(previewIfd, 254, {1});
      t.Short(previewIfd, 256, {640});
      t.Short(previewIfd, 257, {427});
      t.Short(previewIfd, 258, {8, 8, 8});
      t.Short(previewIfd, 259, {7});  // JPEG
      t.Short(previewIfd, 262, {6});
      t.BlobAt(previewIfd, 273, previewBlob);
      t.Short(previewIfd, 277, {3});
      t.BlobLength(previewIfd, 279, previewBlob);
      const int sensorIfd = t.AddIfd();
      SensorIfd(t, sensorIfd, sensor);
      t.SubIfds(ifd0, {previewIfd, sensorIfd});
    } else {
      const int previewBlob = t.AddBlob(preview);
      const int thumbBlob = t.AddBlob(thumb);
      SensorIfd(t, ifd0, sensor);
      t.Short(ifd0, 274, {1});
      t.BlobAt(ifd0, 513, previewBlob);
      t.BlobLength(ifd0, 514, previewBlob);
      const int ifd1 = t.AddIfd();
      t.Short(ifd1, 259, {6});
      t.BlobAt(ifd1, 513, thumbBlob);
      t.BlobLength(ifd1, 514, thumbBlob);
      t.Next(ifd0, ifd1);
    }
    // The Canon mark: "CR", version 2.0, and where the sensor's directory
    // would be (none here).
    const std::vector<uint8_t> bytes = t.Build(k.canonHeader ? std::vector<uint8_t>{'C', 'R', 2, 0, 0, 0, 0, 0}
                                                             : std::vector<uint8_t>{});
    Bytes f;
    f.Raw(bytes);
    f.Save(dir, k.name);
  }
}

// Raw files of their own layouts, written by the tests' writers, one per
// kind the desktop thumbnailer claims. Each keeps a 640 x 427 preview and a
// 160 x 120 thumbnail (where its layout has a place for one); a CR3 also
// keeps its full-size JPEG, here 960 x 640.
void RawLayoutFiles(const std::string& dir) {
  using zan::test::TiffBuilder;
  const std::vector<uint8_t> preview = JpegBytes(Landscape(640, 427), 75);
  const std::vector<uint8_t> thumb = JpegBytes(Landscape(160, 120), 80);
  auto save = [&](const char* name, const std::vector<uint8_t>& bytes) {
    Bytes f;
    f.Raw(bytes);
    f.Save(dir, name);
  };
  // The preview as cameras embed it: with its own Exif, IFD1 the thumbnail.
  TiffBuilder exif(false);
  auto& ifd0 = exif.AddIfd();
  ifd0.entries = {exif.Ascii(271, "Camera"), exif.Short(274, {1})};
  const int thumbBlob = exif.AddBlob(thumb);
  auto& ifd1 = exif.AddIfd();
  ifd1.entries = {exif.Short(259, {6}), exif.BlobOffset(513, thumbBlob), exif.Long(514, {uint32_t(thumb.size())})};
  const std::vector<uint8_t> previewWithExif = zan::test::JpegWithExif({exif.Build()}, preview);

  zan::test::Cr3Options cr3;
  cr3.thumbnail = thumb;
  cr3.preview = preview;
  cr3.previewWidth = 640;
  cr3.previewHeight = 427;
  cr3.full = JpegBytes(Landscape(960, 640), 70);
  TiffBuilder cmt1(false);
  auto& orientation = cmt1.AddIfd();
  orientation.entries = {cmt1.Ascii(271, "Canon"), cmt1.Short(274, {1})};
  cr3.cmt1 = cmt1.Build();
  save("camera.cr3", zan::test::Cr3File(cr3));
  save("camera.crw", zan::test::CrwFile(zan::test::CiffHeap(
                         {{0x2007, preview},
                          {0x300A, zan::test::CiffHeap({{0x1810, zan::test::CiffImageInfo(0)}, {0x2008, thumb}})}})));
  save("camera.raf", zan::test::RafFile({previewWithExif, {}, {}}));
  save("camera.rw2", zan::test::Rw2File(previewWithExif, 1, {}, 24));
  save("camera.raw", zan::test::Rw2File(previewWithExif, 1));
  save("camera.orf", zan::test::OrfFile(zan::test::OlympusNote(thumb, preview), 1));
  save("camera.mrw", zan::test::MrwFile(preview, 1));
  save("camera.x3f", zan::test::X3fFile({{thumb}, {preview}}));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "samples";
  try {
    Bmp(dir);
    Jpeg(dir);
    PngAlpha(dir);
    PngPalette(dir);
    Gif(dir);
    CameraJpeg(dir);
    Tiff(dir);
    Psd(dir);
    IconFile(dir, "disc.ico", false, {16, 48});
    IconFile(dir, "pointer.cur", true, {32});
    AnimatedCursor(dir);
    Wmf(dir);
    Emf(dir);
    RawFiles(dir);
    RawLayoutFiles(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}
