// Metafiles: natural sizes of placeable WMF and EMF files, the record
// reader's checks, and the drawing of each record kind (small metafiles
// written here, checked at a few pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/metafile/metafile_records.h"
#include "support/fixtures.h"

namespace zan {
namespace {

void Put(std::vector<uint8_t>& b, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> Placeable(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t inch) {
  std::vector<uint8_t> b = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0};
  for (int16_t v : {left, top, right, bottom}) Put(b, uint16_t(v), 2);
  Put(b, inch, 2);
  Put(b, 0, 4);
  Put(b, 0, 2);  // checksum, not checked
  Put(b, 0x00090001, 4);  // the start of a metafile header record
  return b;
}

std::vector<uint8_t> Emf(std::array<int32_t, 4> bounds, std::array<int32_t, 4> frame) {
  std::vector<uint8_t> b;
  Put(b, 1, 4);    // kEmrHeader
  Put(b, 108, 4);  // record size
  for (int32_t v : bounds) Put(b, uint32_t(v), 4);
  for (int32_t v : frame) Put(b, uint32_t(v), 4);
  Put(b, 0x464D4520, 4);  // " EMF"
  while (b.size() < 108) b.push_back(0);
  return b;
}

TEST(PlatformMetafile, NaturalSizes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    int32_t w, h;
  };
  const Case cases[] = {
      {"wmf 1440 units per inch", Placeable(0, 0, 2880, 1440, 1440), true, 192, 96},
      {"wmf with origin", Placeable(-100, 50, 900, 550, 1000), true, 96, 48},
      {"wmf upside down box", Placeable(0, 1440, 1440, 0, 1440), true, 96, 96},
      {"wmf rounding", Placeable(0, 0, 15, 5, 1000), true, 1, 0},  // 1.44 and 0.48
      {"wmf zero units per inch", Placeable(0, 0, 100, 100, 0), false, 0, 0},
      // 100 mm x 50 mm at 96 dpi
      {"emf frame", Emf({0, 0, 377, 188}, {0, 0, 10000, 5000}), true, 378, 189},
      {"emf empty frame uses bounds", Emf({10, 20, 109, 69}, {0, 0, 0, 0}), true, 100, 50},
      {"emf nothing usable", Emf({10, 20, 5, 5}, {0, 0, 0, 0}), false, 0, 0},
      {"too short", {0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0}, false, 0, 0},
      {"other data", std::vector<uint8_t>(120, 0x41), false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(3 + c.bytes.size(), 0xEE);  // read from an offset, which is kept
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + 3);
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    s.SetPosition(3);
    int32_t w = -1, h = -1;
    EXPECT_EQ(MetafileSize(s, w, h), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(w, c.w) << c.name;
      EXPECT_EQ(h, c.h) << c.name;
    }
    EXPECT_EQ(s.Position(), 3) << c.name;
  }
}

// ---- writing metafiles -------------------------------------------------------

// An EMF of 96 x 96 pixels whose logical units are the picture's pixels (a
// 96-dpi reference device, a frame of one inch).
class EmfWriter {
 public:
  EmfWriter() {
    b_ = Emf({0, 0, 95, 95}, {0, 0, 2540, 2540});
    Set(56, 16, 2);  // handles
    Set(72, 960, 4);
    Set(76, 960, 4);  // reference device: 960 x 960 pixels
    Set(80, 254, 4);
    Set(84, 254, 4);  // ... on 254 x 254 mm
  }
  EmfWriter& Rec(uint32_t type, std::vector<int32_t> values) {
    Put(b_, type, 4);
    Put(b_, uint32_t(8 + 4 * values.size()), 4);
    for (int32_t v : values) Put(b_, uint32_t(v), 4);
    return *this;
  }
  EmfWriter& Raw(const std::vector<uint8_t>& record) {
    b_.insert(b_.end(), record.begin(), record.end());
    return *this;
  }
  // A solid brush in slot 1 and the null pen, selected.
  EmfWriter& Brush(uint32_t colorref) {
    Rec(metafile::kEmrCreatebrushindirect, {1, 0, int32_t(colorref), 0});
    Rec(metafile::kEmrSelectobject, {1});
    return Rec(metafile::kEmrSelectobject, {int32_t(0x80000008)});  // NULL_PEN
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b = b_;
    Put(b, metafile::kEmrEof, 4);
    Put(b, 20, 4);
    Put(b, 0, 4);
    Put(b, 16, 4);
    Put(b, 20, 4);
    for (int i = 0; i < 4; ++i) b[48 + i] = uint8_t(b.size() >> (8 * i));
    return b;
  }

 private:
  void Set(size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b_[at + i] = uint8_t(v >> (8 * i));
  }
  std::vector<uint8_t> b_;
};

// An kEmrExttextoutw record of the text at (x, y), with its string at the
// given offset and length (normally right after the fixed part).
std::vector<uint8_t> TextRecord(int32_t x, int32_t y, const std::u16string& text, uint32_t offString = 76,
                                uint32_t chars = UINT32_MAX) {
  std::vector<uint8_t> b;
  const uint32_t size = 76 + uint32_t((text.size() * 2 + 3) / 4 * 4);
  Put(b, metafile::kEmrExttextoutw, 4);
  Put(b, size, 4);
  for (int i = 0; i < 4; ++i) Put(b, 0, 4);  // bounds
  Put(b, 1, 4);                              // GM_COMPATIBLE
  Put(b, 0, 4);
  Put(b, 0, 4);
  Put(b, uint32_t(x), 4);
  Put(b, uint32_t(y), 4);
  Put(b, chars == UINT32_MAX ? uint32_t(text.size()) : chars, 4);
  Put(b, offString, 4);
  Put(b, 0, 4);                              // options
  for (int i = 0; i < 4; ++i) Put(b, 0, 4);  // rectangle
  Put(b, 0, 4);                              // no spacing array
  for (char16_t c : text) Put(b, c, 2);
  while (b.size() < size) b.push_back(0);
  return b;
}

// A 2 x 2 bitmap (bottom-up rows: blue, white / red, green) stretched onto a
// logical rectangle.
std::vector<uint8_t> StretchDibRecord(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t bitsOffsetShift = 0) {
  std::vector<uint8_t> b;
  const uint32_t offBmi = 80, cbBmi = 40, offBits = 120 + bitsOffsetShift, cbBits = 16;
  Put(b, metafile::kEmrStretchdibits, 4);
  Put(b, 136, 4);
  for (int i = 0; i < 4; ++i) Put(b, 0, 4);
  for (int32_t v : {x, y, 0, 0, 2, 2}) Put(b, uint32_t(v), 4);
  for (uint32_t v : {offBmi, cbBmi, offBits, cbBits, 0u, 0x00CC0020u}) Put(b, v, 4);
  Put(b, uint32_t(w), 4);
  Put(b, uint32_t(h), 4);
  // BITMAPINFOHEADER: 2 x 2, 24 bits
  for (uint32_t v : {40u, 2u, 2u}) Put(b, v, 4);
  Put(b, 1, 2);
  Put(b, 24, 2);
  for (int i = 0; i < 6; ++i) Put(b, 0, 4);
  const uint8_t rows[16] = {255, 0, 0, 255, 255, 255, 0, 0,   // bottom: blue, white
                            0, 0, 255, 0, 255, 0, 0, 0};      // top: red, green
  b.insert(b.end(), rows, rows + 16);
  return b;
}

Bitmap32 Render(const std::vector<uint8_t>& bytes, uint64_t maxBytes = kMetafileDefaultBytes) {
  TReadOnlyMemoryStream s(bytes.data(), bytes.size());
  return MetafileRender(s, maxBytes);
}

// The colour of a pixel as 0xRRGGBB when it is opaque, or -1 when it is not.
int64_t Opaque(const Bitmap32& b, int x, int y) {
  const uint32_t p = b.Pixel(x, y);
  return (p >> 24) == 255 ? int64_t(p & 0xFFFFFF) : -1;
}
bool Untouched(const Bitmap32& b, int x, int y) { return (b.Pixel(x, y) >> 24) == 0; }

TEST(PlatformMetafile, DrawsEachRecordKind) {
  using namespace metafile;
  const uint32_t red = 0x0000FF, blue = 0xFF0000;  // COLORREFs
  struct Probe {
    int x, y;
    int64_t rgb;  // -1: nothing drawn there
  };
  struct Case {
    const char* name;
    std::function<void(EmfWriter&)> records;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      {"rectangle",
       [&](EmfWriter& w) { w.Brush(red).Rec(kEmrRectangle, {10, 10, 50, 50}); },
       {{30, 30, 0xFF0000}, {11, 11, 0xFF0000}, {70, 70, -1}, {5, 30, -1}}},
      {"polygon of 16-bit points",
       [&](EmfWriter& w) {
         w.Brush(blue).Rec(kEmrPolygon16, {0, 0, 0, 0, 3, (10 << 16) | 10, (10 << 16) | 90, (90 << 16) | 10});
       },
       {{20, 20, 0x0000FF}, {80, 80, -1}}},
      {"ellipse",
       [&](EmfWriter& w) { w.Brush(red).Rec(kEmrEllipse, {10, 10, 90, 90}); },
       {{50, 50, 0xFF0000}, {50, 12, 0xFF0000}, {12, 12, -1}, {88, 88, -1}}},
      {"polyline with the default pen",
       [&](EmfWriter& w) { w.Rec(kEmrPolyline, {0, 0, 0, 0, 2, 10, 20, 90, 20}); },
       {{50, 20, 0x000000}, {50, 24, -1}}},
      {"lines from the current position",
       [&](EmfWriter& w) { w.Rec(kEmrMovetoex, {30, 5}).Rec(kEmrLineto, {30, 90}); },
       {{30, 50, 0x000000}, {35, 50, -1}}},
      {"anisotropic mapping",
       [&](EmfWriter& w) {
         w.Rec(kEmrSetmapmode, {8}).Rec(kEmrSetwindowextex, {10, 10}).Rec(kEmrSetviewportextex, {96, 96});
         w.Brush(red).Rec(kEmrRectangle, {0, 0, 5, 5});
       },
       {{40, 40, 0xFF0000}, {60, 60, -1}}},
      {"world transform",
       [&](EmfWriter& w) {
         w.Rec(kEmrSetworldtransform, {0x3F800000, 0, 0, 0x3F800000, 0x42480000, 0});  // dx 50
         w.Brush(red).Rec(kEmrRectangle, {0, 0, 20, 20});
       },
       {{60, 10, 0xFF0000}, {10, 10, -1}}},
      {"clipping rectangle",
       [&](EmfWriter& w) { w.Rec(kEmrIntersectcliprect, {0, 0, 20, 96}).Brush(red).Rec(kEmrRectangle, {0, 0, 96, 96}); },
       {{10, 50, 0xFF0000}, {60, 50, -1}}},
      {"saved levels",
       [&](EmfWriter& w) {
         w.Brush(red).Rec(kEmrSavedc, {}).Rec(kEmrCreatebrushindirect, {2, 0, int32_t(blue), 0});
         w.Rec(kEmrSelectobject, {2}).Rec(kEmrRestoredc, {-1}).Rec(kEmrRectangle, {0, 0, 40, 40});
       },
       {{20, 20, 0xFF0000}}},
      {"filled path",
       [&](EmfWriter& w) {
         w.Brush(blue).Rec(kEmrBeginpath, {}).Rec(kEmrRectangle, {50, 50, 90, 90}).Rec(kEmrEndpath, {});
         w.Rec(kEmrFillpath, {0, 0, 0, 0});
       },
       {{70, 70, 0x0000FF}, {20, 20, -1}}},
      {"stretched bitmap",
       [&](EmfWriter& w) { w.Raw(StretchDibRecord(0, 0, 40, 40)); },
       {{10, 10, 0xFF0000}, {30, 10, 0x00FF00}, {10, 30, 0x0000FF}, {30, 30, 0xFFFFFF}, {60, 60, -1}}},
      {"text",
       [&](EmfWriter& w) {
         std::vector<int32_t> font = {1, -40, 0, 0, 0, 700, 0, 0};  // ih, LOGFONTW: 40 px em, bold
         font.resize(2 + 23 + 16, 0);
         w.Rec(kEmrExtcreatefontindirectw, font).Rec(kEmrSelectobject, {1});
         w.Rec(kEmrSetbkmode, {1}).Raw(TextRecord(5, 5, u"HH"));
       },
       {{90, 90, -1}}},
  };
  for (const Case& c : cases) {
    EmfWriter w;
    c.records(w);
    const Bitmap32 b = Render(w.Bytes());
    ASSERT_EQ(b.Width(), 96) << c.name;
    ASSERT_EQ(b.Height(), 96) << c.name;
    for (const Probe& p : c.probes) {
      if (p.rgb < 0)
        EXPECT_TRUE(Untouched(b, p.x, p.y)) << c.name << " at " << p.x << "," << p.y;
      else
        EXPECT_EQ(Opaque(b, p.x, p.y), p.rgb) << c.name << " at " << p.x << "," << p.y;
    }
    if (std::string(c.name) == "text") {
      int ink = 0;
      for (int y = 5; y < 50; ++y)
        for (int x = 5; x < 80; ++x) ink += (b.Pixel(x, y) >> 24) == 255 && (b.Pixel(x, y) & 0xFFFFFF) == 0;
      EXPECT_GT(ink, 100) << "the letters are drawn in black";
    }
  }
}

// A placeable WMF whose window maps onto the whole picture.
TEST(PlatformMetafile, DrawsWmfRecords) {
  std::vector<uint8_t> b = Placeable(0, 0, 1000, 1000, 1000);  // 96 x 96 pixels
  auto rec = [&](uint16_t fn, std::vector<int16_t> params) {
    Put(b, uint32_t(3 + params.size()), 4);
    Put(b, fn, 2);
    for (int16_t v : params) Put(b, uint16_t(v), 2);
  };
  b.resize(22);
  for (uint32_t v : {1u, 9u, 0x300u}) Put(b, v, 2);
  Put(b, 0, 4);  // size, rewritten by the reader
  Put(b, 2, 2);  // objects
  Put(b, 0, 4);
  Put(b, 0, 2);
  rec(metafile::kMetaSetwindoworg, {0, 0});
  rec(metafile::kMetaSetwindowext, {100, 100});  // y, x: 100 units across the picture
  rec(metafile::kMetaCreatebrushindirect, {0, 0x00FF, 0, 0});  // solid red
  rec(metafile::kMetaSelectobject, {0});
  rec(metafile::kMetaRectangle, {50, 50, 0, 0});  // bottom, right, top, left
  rec(metafile::kMetaPolygon, {3, 60, 60, 95, 60, 60, 95});
  rec(0, {});
  const Bitmap32 out = Render(b);
  ASSERT_EQ(out.Width(), 96);
  EXPECT_EQ(Opaque(out, 20, 20), 0xFF0000);
  EXPECT_EQ(Opaque(out, 62, 62), 0xFF0000);
  EXPECT_TRUE(Untouched(out, 90, 90));
  EXPECT_EQ(Opaque(out, 47, 20), 0x000000) << "the outline in the default pen";
}

// Glyphs of every size are drawn: those larger than the player keeps as
// cached masks are filled as outlines.
TEST(PlatformMetafile, DrawsTextOfAnySize) {
  using namespace metafile;
  for (const int32_t em : {40, 300, 3000}) {
    std::vector<int32_t> font = {1, -em, 0, 0, 0, 400, 0, 0};  // ih, LOGFONTW
    font.resize(2 + 23 + 16, 0);
    EmfWriter w;
    // Centred on the picture, on its baseline.
    w.Rec(kEmrExtcreatefontindirectw, font).Rec(kEmrSelectobject, {1});
    w.Rec(kEmrSetbkmode, {1}).Rec(kEmrSettextalign, {6 | 24}).Raw(TextRecord(48, 60 + em / 3, u"H"));
    const Bitmap32 b = Render(w.Bytes());
    int ink = 0;
    for (int y = 0; y < 96; ++y)
      for (int x = 0; x < 96; ++x) ink += Opaque(b, x, y) == 0;
    EXPECT_GT(ink, 50) << "em " << em;
  }
}

// A font stretched past 32768 pixels across its em (toward what FreeType's
// sizes do not hold) draws nothing, and leaves nothing allocated behind it.
TEST(PlatformMetafile, DrawsNothingOfFontsBeyondTheEmLimit) {
  std::vector<int32_t> font = {1, -9000, 90000, 900, 0, 400, 0, 0};  // ih, LOGFONTW: stretched, turned
  font.resize(2 + 23 + 16, 0);
  EmfWriter w;
  w.Rec(metafile::kEmrExtcreatefontindirectw, font).Rec(metafile::kEmrSelectobject, {1});
  w.Rec(metafile::kEmrSetbkmode, {1}).Raw(TextRecord(0, 0, u"HH"));
  const Bitmap32 b = Render(w.Bytes());
  ASSERT_EQ(b.Width(), 96);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) ASSERT_TRUE(Untouched(b, x, y)) << x << "," << y;
}

// A picture whose canvas (4 bytes a pixel) would take more than half the
// allowance is drawn smaller.
TEST(PlatformMetafile, DrawsWithinTheAllowance) {
  EmfWriter w;
  w.Brush(0x0000FF).Rec(metafile::kEmrRectangle, {0, 0, 96, 96});
  const Bitmap32 full = Render(w.Bytes());
  EXPECT_EQ(full.Width(), 96);
  const Bitmap32 small = Render(w.Bytes(), 2 * 48 * 48 * 4);
  EXPECT_EQ(small.Width(), 48);
  EXPECT_EQ(small.Height(), 48);
  EXPECT_EQ(Opaque(small, 24, 24), 0xFF0000);
  EXPECT_TRUE(Render(w.Bytes(), 3).Empty()) << "not even a pixel fits";
}

// ---- text: fonts, character sets, glyph numbers -----------------------------------

// An EMR_EXTCREATEFONTINDIRECTW in slot 1, selected: the height (negative
// an em, positive a cell, in pixels), face name, character set and average
// character width (0: the font's own).
void SelectFont(EmfWriter& w, int32_t height, const std::u16string& face, uint8_t charset = 0, int32_t width = 0) {
  std::vector<int32_t> font = {1, height, width, 0, 0, 400, int32_t(uint32_t(charset) << 24), 0};
  font.resize(2 + 23 + 16, 0);
  for (size_t k = 0; k < face.size() && k < 31; ++k) font[8 + k / 2] |= int32_t(uint32_t(face[k]) << (16 * (k % 2)));
  w.Rec(metafile::kEmrExtcreatefontindirectw, font).Rec(metafile::kEmrSelectobject, {1});
}

// An EMR_EXTTEXTOUTA (units are bytes) or EMR_EXTTEXTOUTW at (x, y) with
// the given options, without spacing.
std::vector<uint8_t> TextOut(bool wide, int32_t x, int32_t y, const std::vector<uint16_t>& units,
                             uint32_t options = 0) {
  std::vector<uint8_t> b;
  const uint32_t size = 76 + uint32_t((units.size() * (wide ? 2 : 1) + 3) / 4 * 4);
  Put(b, wide ? metafile::kEmrExttextoutw : metafile::kEmrExttextouta, 4);
  Put(b, size, 4);
  for (int i = 0; i < 4; ++i) Put(b, 0, 4);
  for (uint32_t v : {1u, 0u, 0u, uint32_t(x), uint32_t(y), uint32_t(units.size()), 76u, options}) Put(b, v, 4);
  for (int i = 0; i < 5; ++i) Put(b, 0, 4);  // rectangle, no spacing
  for (uint16_t u : units) Put(b, u, wide ? 2 : 1);
  while (b.size() < size) b.push_back(0);
  return b;
}

// Pixels inked (mostly opaque) and the lowest inked row.
struct Ink {
  int pixels = 0;
  int bottom = -1;
};
Ink InkOf(const Bitmap32& b) {
  Ink ink;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x)
      if ((b.Pixel(x, y) >> 24) >= 128) {
        ++ink.pixels;
        ink.bottom = y;
      }
  return ink;
}

int PixelsThatDiffer(const Bitmap32& a, const Bitmap32& b) {
  int n = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) n += a.Pixel(x, y) != b.Pixel(x, y);
  return n;
}

// Text aligned to its top or bottom sits on the baseline the logical font's
// own ascent and descent give: that of the metric-compatible face for the
// families documents name, the known metrics of a family drawn by another
// face (Tahoma: an ascent of one em, where its stand-in has 0.93), the
// face's own otherwise. A positive height is the cell's.
TEST(PlatformMetafile, PlacesTextByTheLogicalFontsAscent) {
  struct Case {
    std::u16string face;
    int32_t height;
    uint32_t align;  // TA_TOP 0, TA_BOTTOM 8
    int32_t y;
    double baseline;
  };
  const Case cases[] = {
      {u"Arial", -64, 0, 0, 64 * 1854 / 2048.0},
      {u"Times New Roman", -64, 0, 0, 64 * 1825 / 2048.0},
      {u"Courier New", -64, 0, 0, 64 * 1705 / 2048.0},
      {u"Calibri", -64, 0, 0, 64 * 1950 / 2048.0},
      {u"Tahoma", -64, 0, 0, 64 * 2049 / 2048.0},
      {u"Arial", 64, 0, 0, 64 * 1854 / (1854.0 + 434)},  // the cell: ascent and descent
      {u"Arial", -64, 8, 90, 90 - 64 * 434 / 2048.0},
  };
  for (const Case& c : cases) {
    EmfWriter w;
    SelectFont(w, c.height, c.face);
    w.Rec(metafile::kEmrSetbkmode, {1}).Rec(metafile::kEmrSettextalign, {int32_t(c.align)});
    w.Raw(TextOut(true, 4, c.y, {u'H'}));
    const Ink ink = InkOf(Render(w.Bytes()));
    EXPECT_GT(ink.pixels, 200) << std::string(c.face.begin(), c.face.end());
    // The letter stands on the baseline: its lowest row is the one above.
    EXPECT_NEAR(ink.bottom + 1, c.baseline, 1.0) << std::string(c.face.begin(), c.face.end()) << " " << c.height;
  }
}

// A logical font's width is the average character width it asks for, that
// of the named font (Arial's is 904/2048 em; its stand-in's own average is
// larger): the width Arial has at its height draws the letters unchanged.
TEST(PlatformMetafile, SizesTextByTheLogicalFontsAverageWidth) {
  auto inkWidth = [](int32_t width) {
    EmfWriter w;
    SelectFont(w, -32, u"Arial", 0, width);
    w.Rec(metafile::kEmrSetbkmode, {1}).Raw(TextOut(true, 2, 10, {u'H', u'H', u'H'}));
    const Bitmap32 b = Render(w.Bytes());
    int left = b.Width(), right = -1;
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x)
        if ((b.Pixel(x, y) >> 24) >= 128) left = std::min(left, x), right = std::max(right, x);
    return right - left + 1;
  };
  const int natural = inkWidth(0);
  EXPECT_GT(natural, 40);
  EXPECT_NEAR(inkWidth(14), natural, 1.5) << "32 x 904/2048 = 14.1";
  EXPECT_NEAR(inkWidth(7), natural / 2.0, 1.5);
}

// 8-bit text is read in the code page of its font's character set: the
// bytes draw what the same text in UTF-16 draws (Chinese, Japanese, Cyrillic
// and Greek letters), not the Western letters the bytes would be in 1252.
TEST(PlatformMetafile, ReadsEightBitTextInItsFontsCharacterSet) {
  struct Case {
    const char* what;
    uint8_t charset;
    std::vector<uint16_t> bytes, utf16;
  };
  const Case cases[] = {
      {"GB2312", 134, {0xD6, 0xD0, 0xCE, 0xC4}, {0x4E2D, 0x6587}},
      {"Shift-JIS", 128, {0x93, 0xFA, 0x96, 0x7B}, {0x65E5, 0x672C}},
      {"Big5", 136, {0xA4, 0xA4, 0xA4, 0xE5}, {0x4E2D, 0x6587}},
      {"Cyrillic", 204, {0xCF, 0xF0, 0xE8}, {0x041F, 0x0440, 0x0438}},
      {"Greek", 161, {0xE1, 0xE2, 0xE3}, {0x03B1, 0x03B2, 0x03B3}},
  };
  auto draw = [](uint8_t charset, bool wide, const std::vector<uint16_t>& units) {
    EmfWriter w;
    SelectFont(w, -30, u"", charset);
    w.Rec(metafile::kEmrSetbkmode, {1}).Raw(TextOut(wide, 4, 20, units));
    return Render(w.Bytes());
  };
  for (const Case& c : cases) {
    const Bitmap32 bytes = draw(c.charset, false, c.bytes);
    const Bitmap32 text = draw(c.charset, true, c.utf16);
    const Bitmap32 western = draw(0, false, c.bytes);
    EXPECT_GT(InkOf(text).pixels, 50) << c.what;
    EXPECT_EQ(PixelsThatDiffer(bytes, text), 0) << c.what;
    EXPECT_GT(PixelsThatDiffer(bytes, western), 50) << c.what << ": not the Western reading";
  }
}

// With ETO_GLYPH_INDEX the values are glyph numbers of the chosen face:
// they are drawn as such, not as characters.
TEST(PlatformMetafile, DrawsGlyphNumbers) {
  auto draw = [](const std::vector<uint16_t>& units, uint32_t options) {
    EmfWriter w;
    SelectFont(w, -40, u"Arial");
    w.Rec(metafile::kEmrSetbkmode, {1}).Raw(TextOut(true, 4, 10, units, options));
    return Render(w.Bytes());
  };
  const Bitmap32 glyphs = draw({43, 44, 45}, 0x10);  // three letters of the face
  EXPECT_GT(InkOf(glyphs).pixels, 150);
  EXPECT_GT(PixelsThatDiffer(glyphs, draw({43, 44, 45}, 0)), 50) << "not the characters 43, 44, 45 ('+,-')";
  EXPECT_EQ(InkOf(draw({0xFFFF}, 0x10)).pixels, 0) << "a glyph the face does not have draws nothing";
}

// A real picture whose labels are Chinese in GB2312, in fonts named in
// GB2312 (SimSun): read as Western bytes they would be other letters.
TEST(PlatformMetafile, CorpusChineseLabelsDrawInTheirCharacterSet) {
  const auto corpus = test::CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  const auto path = *corpus / "metafile" / "poi_64716_image3.wmf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
  const std::vector<uint8_t> file = test::ReadFileBytes(path.string());
  // The same picture with its fonts' character sets made ANSI.
  std::vector<uint8_t> western = file;
  int fonts = 0;
  for (size_t pos = 22 + 18; pos + 6 <= western.size();) {
    const uint32_t words = metafile::U32(&western[pos]);
    if (words < 3 || pos + uint64_t(words) * 2 > western.size()) break;
    if (metafile::U16(&western[pos + 4]) == metafile::kMetaCreatefontindirect && words * 2 >= 6 + 18 &&
        western[pos + 6 + 13] == 134) {
      western[pos + 6 + 13] = 0;
      ++fonts;
    }
    pos += size_t(words) * 2;
  }
  ASSERT_GT(fonts, 100) << "the file's GB2312 fonts";
  const Bitmap32 chinese = Render(file), latin = Render(western);
  ASSERT_FALSE(chinese.Empty());
  const int pixels = chinese.Width() * chinese.Height();
  EXPECT_GT(PixelsThatDiffer(chinese, latin), pixels / 50) << "the labels are other glyphs";
  EXPECT_GT(InkOf(chinese).pixels, pixels / 20);
}

// ---- mask and plane blits --------------------------------------------------------

// A 2 x 2 24-bit bitmap (top row red, green; bottom row blue, white) and a
// 2 x 2 mask (rows from the top as two bits each) for EMR_MASKBLT and
// EMR_PLGBLT, the logical units 20 pixels each.
std::vector<uint8_t> SourceInfo() {
  std::vector<uint8_t> b;
  for (uint32_t v : {40u, 2u, 2u}) Put(b, v, 4);
  Put(b, 1, 2);
  Put(b, 24, 2);
  for (int i = 0; i < 6; ++i) Put(b, 0, 4);
  return b;
}
const std::vector<uint8_t> kSourceBits = {255, 0, 0, 255, 255, 255, 0, 0,  // bottom: blue, white
                                          0, 0, 255, 0, 255, 0, 0, 0};     // top: red, green
std::vector<uint8_t> MaskInfo() {
  std::vector<uint8_t> b;
  for (uint32_t v : {40u, 2u, 2u}) Put(b, v, 4);
  Put(b, 1, 2);
  Put(b, 1, 2);
  for (int i = 0; i < 6; ++i) Put(b, 0, 4);
  for (uint32_t v : {0x000000u, 0xFFFFFFu}) Put(b, v, 4);  // 0 black, 1 white
  return b;
}
std::vector<uint8_t> MaskBits(uint8_t top, uint8_t bottom) {  // two bits a row, left first
  return {uint8_t(bottom << 6), 0, 0, 0, uint8_t(top << 6), 0, 0, 0};
}

std::vector<uint8_t> MaskBltRecord(uint32_t rop, uint8_t maskTop, uint8_t maskBottom) {
  std::vector<uint8_t> b;
  Put(b, metafile::kEmrMaskblt, 4);
  Put(b, 240, 4);
  for (int i = 0; i < 4; ++i) Put(b, 0, 4);
  for (uint32_t v : {0u, 0u, 2u, 2u, rop, 0u, 0u}) Put(b, v, 4);  // destination, rop, source point
  for (uint32_t v : {0x3F800000u, 0u, 0u, 0x3F800000u, 0u, 0u}) Put(b, v, 4);
  for (uint32_t v : {0u, 0u, 128u, 40u, 168u, 16u}) Put(b, v, 4);  // background, usage, source
  for (uint32_t v : {0u, 0u, 0u, 184u, 48u, 232u, 8u}) Put(b, v, 4);  // mask point, usage, mask
  for (const auto& part : {SourceInfo(), kSourceBits, MaskInfo(), MaskBits(maskTop, maskBottom)})
    b.insert(b.end(), part.begin(), part.end());
  return b;
}

std::vector<uint8_t> PlgBltRecord(std::array<int32_t, 6> points, uint8_t maskTop, uint8_t maskBottom) {
  std::vector<uint8_t> b;
  Put(b, metafile::kEmrPlgblt, 4);
  Put(b, 252, 4);
  for (int i = 0; i < 4; ++i) Put(b, 0, 4);
  for (int32_t v : points) Put(b, uint32_t(v), 4);
  for (uint32_t v : {0u, 0u, 2u, 2u}) Put(b, v, 4);  // source rectangle
  for (uint32_t v : {0x3F800000u, 0u, 0u, 0x3F800000u, 0u, 0u}) Put(b, v, 4);
  for (uint32_t v : {0u, 0u, 140u, 40u, 180u, 16u}) Put(b, v, 4);
  for (uint32_t v : {0u, 0u, 0u, 196u, 48u, 244u, 8u}) Put(b, v, 4);
  for (const auto& part : {SourceInfo(), kSourceBits, MaskInfo(), MaskBits(maskTop, maskBottom)})
    b.insert(b.end(), part.begin(), part.end());
  return b;
}

TEST(PlatformMetafile, DrawsMaskAndPlaneBlits) {
  const int64_t red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF, white = 0xFFFFFF, yellow = 0xFFFF00;
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    int64_t topLeft, topRight, bottomLeft, bottomRight;  // -1 untouched; yellow the destination kept
  };
  const Case cases[] = {
      {"mask blit: the source where the mask is 1, the destination elsewhere",
       MaskBltRecord(0xAACC0020u, 2, 1), red, yellow, yellow, white},
      {"mask blit: the background operation where the mask is 0",
       MaskBltRecord(0xCCAA0029u, 2, 1), yellow, green, blue, yellow},
      {"plane blit onto a mirrored square", PlgBltRecord({2, 0, 0, 0, 2, 2}, 3, 3), green, red, white, blue},
      {"plane blit through its mask", PlgBltRecord({0, 0, 2, 0, 0, 2}, 2, 1), red, -1, -1, white},
  };
  for (const Case& c : cases) {
    EmfWriter w;
    if (std::string(c.name).starts_with("mask")) w.Brush(0x00FFFF).Rec(metafile::kEmrRectangle, {0, 0, 41, 41});
    w.Rec(metafile::kEmrSetworldtransform, {0x41A00000, 0, 0, 0x41A00000, 0, 0});  // 20 pixels a unit
    w.Raw(c.record);
    const Bitmap32 b = Render(w.Bytes());
    const std::pair<int, int> at[4] = {{10, 10}, {30, 10}, {10, 30}, {30, 30}};
    const int64_t want[4] = {c.topLeft, c.topRight, c.bottomLeft, c.bottomRight};
    for (int i = 0; i < 4; ++i) {
      if (want[i] < 0)
        EXPECT_TRUE(Untouched(b, at[i].first, at[i].second)) << c.name << " " << i;
      else
        EXPECT_EQ(Opaque(b, at[i].first, at[i].second), want[i]) << c.name << " " << i;
    }
    EXPECT_TRUE(Untouched(b, 60, 60)) << c.name;
  }
}

// Writes the metafile fuzz target's seeds of text in character sets, the
// Symbol font and glyph numbers, and of mask and plane blits. Disabled: run
// it on purpose (--gtest_also_run_disabled_tests) to refresh them.
TEST(MetafileFuzzSeeds, DISABLED_Write) {
  EmfWriter text;
  text.Rec(metafile::kEmrSetbkmode, {1});
  SelectFont(text, -30, u"", 134);
  text.Raw(TextOut(false, 4, 10, {0xD6, 0xD0, 0xCE, 0xC4, 0xD6}));  // GB2312, a lead byte at the end
  SelectFont(text, -20, u"Symbol", 2);
  text.Raw(TextOut(false, 4, 40, {0x61, 0x62, 0xB4, 0xF0}));
  SelectFont(text, 20, u"Arial");
  text.Raw(TextOut(true, 4, 60, {43, 44, 45, 0xFFFF}, 0x10));
  test::WriteFuzzSeed("metafile", "text-charsets-glyphs.emf", text.Bytes());
  EmfWriter blits;
  blits.Rec(metafile::kEmrSetworldtransform, {0x41A00000, 0, 0, 0x41A00000, 0, 0});
  blits.Raw(MaskBltRecord(0xAACC0020u, 2, 1)).Raw(PlgBltRecord({2, 0, 0, 0, 2, 2}, 3, 1));
  test::WriteFuzzSeed("metafile", "mask-plane-blits.emf", blits.Bytes());
}

// ---- the record reader's checks ------------------------------------------------

// GDI's drawing played on black and on white gives each pixel's coverage
// and colour: partial coverage is kept, not thrown away.
TEST(PlatformMetafile, CoverageFromTwoPlays) {
  struct Case {
    const char* what;
    uint32_t onBlack, onWhite, expected;
  };
  const Case cases[] = {
      {"untouched", 0x000000, 0xFFFFFF, 0x00000000},
      {"opaque, the plays agree", 0x123456, 0x123456, 0xFF123456},
      {"the alpha byte GDI writes is ignored", 0xAB123456, 0x00123456, 0xFF123456},
      {"black text, half covered", 0x000000, 0x808080, 0x7F000000},
      {"red, a quarter covered", 0x400000, 0xFFBFBF, 0x40FF0000},
      {"blue, three quarters covered", 0x000060, 0x404060, 0xBF000080},
      // Subpixel text: each channel covered apart; the least covered one
      // (the largest difference) sets the alpha, none is lost.
      {"channels covered apart", 0x000000, 0x2080C0, 0x3F000000},
      {"grey, three quarters covered", 0x808080, 0xC0C0C0, 0xBFABABAB},
      {"a channel brighter than the alpha allows is clamped", 0xF00000, 0xF08080, 0x7FFF0000},
      // An inverting raster operation makes white darker than black.
      {"the play on white darker", 0xFFFFFF, 0x000000, 0xFFFFFFFF},
      {"barely covered", 0x000000, 0xFEFEFE, 0x01000000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CoverageFromTwoPlays(c.onBlack, c.onWhite), c.expected)
        << c.what << std::hex << ": got " << CoverageFromTwoPlays(c.onBlack, c.onWhite);
}

TEST(PlatformMetafileRecords, DropsRecordsWhoseInnerDataLeavesThem) {
  using namespace metafile;
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
  };
  std::vector<uint8_t> polygon;
  Put(polygon, kEmrPolygon, 4);
  Put(polygon, 44, 4);
  for (int i = 0; i < 4; ++i) Put(polygon, 0, 4);
  Put(polygon, 1000, 4);  // 1000 points in 16 bytes
  for (int i = 0; i < 4; ++i) Put(polygon, 0, 4);
  std::vector<uint8_t> badHeader = StretchDibRecord(0, 0, 10, 10);
  badHeader[48 + 0] = 200;  // offBmi past the record
  const Case cases[] = {
      {"string past the record", TextRecord(0, 0, u"abc", 200)},
      {"string longer than the record", TextRecord(0, 0, u"abc", 76, 0x40000000)},
      {"polygon count overrunning", polygon},
      {"bitmap header past the record", badHeader},
      {"bitmap bits past the record", StretchDibRecord(0, 0, 10, 10, 8)},
  };
  for (const Case& c : cases) {
    EmfWriter w;
    w.Brush(0x0000FF).Raw(c.record).Rec(kEmrRectangle, {0, 0, 10, 10});
    const std::vector<uint8_t> bytes = w.Bytes();
    Checked checked;
    ASSERT_TRUE(CheckMetafile(bytes.data(), bytes.size(), checked)) << c.name;
    EXPECT_EQ(checked.dropped, 1u) << c.name;
    const std::vector<Record> records = Records(checked);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().type, uint32_t(kEmrEof)) << c.name;
    EXPECT_EQ(records[records.size() - 2].type, uint32_t(kEmrRectangle)) << c.name << ": the rest is kept";
    EXPECT_EQ(U32(checked.bytes.data() + 48), checked.bytes.size()) << c.name;
    EXPECT_EQ(U32(checked.bytes.data() + 52), records.size()) << c.name;
    // And the player draws what was kept.
    const Bitmap32 b = Render(bytes);
    EXPECT_EQ(Opaque(b, 5, 5), 0xFF0000) << c.name;
  }
  // The good forms of the same records pass.
  for (const std::vector<uint8_t>& good : {TextRecord(0, 0, u"abc"), StretchDibRecord(0, 0, 10, 10)}) {
    EmfWriter w;
    w.Raw(good);
    const std::vector<uint8_t> bytes = w.Bytes();
    Checked checked;
    ASSERT_TRUE(CheckMetafile(bytes.data(), bytes.size(), checked));
    EXPECT_EQ(checked.dropped, 0u);
  }
}

TEST(PlatformMetafileRecords, ABrokenRecordSizeEndsTheWalk) {
  using namespace metafile;
  for (uint32_t size : {0u, 10u, 4096u}) {  // zero, not a multiple of 4, past the end
    EmfWriter w;
    w.Brush(0x0000FF).Rec(kEmrRectangle, {0, 0, 10, 10});
    std::vector<uint8_t> bytes = w.Bytes();
    const size_t eof = bytes.size() - 20;
    std::vector<uint8_t> broken = {0x2B, 0, 0, 0};  // a rectangle record
    Put(broken, size, 4);
    for (int i = 0; i < 4; ++i) Put(broken, 0, 4);
    bytes.insert(bytes.begin() + eof, broken.begin(), broken.end());
    Checked checked;
    ASSERT_TRUE(CheckMetafile(bytes.data(), bytes.size(), checked)) << size;
    EXPECT_EQ(checked.dropped, 1u) << size;
    EXPECT_EQ(Records(checked).back().type, uint32_t(kEmrEof)) << size;
    EXPECT_EQ(Opaque(Render(bytes), 5, 5), 0xFF0000) << size;
  }
}

TEST(PlatformMetafileRecords, RejectsBrokenHeaders) {
  using namespace metafile;
  std::vector<uint8_t> emf = EmfWriter().Bytes();
  Checked checked;
  ASSERT_TRUE(CheckMetafile(emf.data(), emf.size(), checked));
  emf[4] = 200;  // header size past the file
  EXPECT_FALSE(CheckMetafile(emf.data(), emf.size(), checked));
  emf[4] = 90;  // not a multiple of 4
  EXPECT_FALSE(CheckMetafile(emf.data(), emf.size(), checked));
  std::vector<uint8_t> wmf = Placeable(0, 0, 100, 100, 1000);
  wmf.resize(30);  // a WMF header cut short
  EXPECT_FALSE(CheckMetafile(wmf.data(), wmf.size(), checked));
  EXPECT_FALSE(CheckMetafile(nullptr, 0, checked));
}

// A bad object record of a WMF keeps its slot (a null brush takes it), so
// later objects land where the file meant them.
TEST(PlatformMetafileRecords, WmfObjectSlotsSurviveABadObject) {
  using namespace metafile;
  std::vector<uint8_t> b;
  for (uint32_t v : {1u, 9u, 0x300u}) Put(b, v, 2);
  Put(b, 0, 4);
  Put(b, 4, 2);
  Put(b, 0, 4);
  Put(b, 0, 2);
  auto rec = [&](uint16_t fn, std::vector<uint16_t> params) {
    Put(b, uint32_t(3 + params.size()), 4);
    Put(b, fn, 2);
    for (uint16_t v : params) Put(b, v, 2);
  };
  rec(kMetaCreatepalette, {0x300, 50});         // 50 entries in no room
  rec(kMetaCreatebrushindirect, {0, 255, 0, 0});
  rec(kMetaPolyline, {40, 1, 2});               // 40 points in one
  rec(kMetaSelectobject, {9});                  // no such slot
  rec(kMetaEof, {});
  Checked checked;
  ASSERT_TRUE(CheckMetafile(b.data(), b.size(), checked));
  const std::vector<Record> records = Records(checked);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].type, uint32_t(kMetaCreatebrushindirect));
  EXPECT_EQ(U16(records[0].data + 6), 1) << "the stand-in is a null brush";
  EXPECT_EQ(records[1].type, uint32_t(kMetaCreatebrushindirect));
  EXPECT_EQ(records[2].type, uint32_t(kMetaEof));
  EXPECT_EQ(checked.dropped, 3u);
  EXPECT_EQ(U32(checked.bytes.data() + 6) * 2, checked.bytes.size());
}

TEST(PlatformMetafileRecords, ChecksBitmaps) {
  using namespace metafile;
  std::vector<uint8_t> info;
  for (uint32_t v : {40u, 4u, 4u}) Put(info, v, 4);
  Put(info, 1, 2);
  Put(info, 8, 2);
  for (int i = 0; i < 6; ++i) Put(info, 0, 4);
  info.resize(40 + 256 * 4);
  std::vector<uint8_t> bits(16);
  Dib dib;
  EXPECT_TRUE(CheckDib(info.data(), info.size(), bits.data(), bits.size(), 0, 0, dib));
  EXPECT_FALSE(CheckDib(info.data(), info.size(), bits.data(), 15, 0, 0, dib)) << "rows need 16 bytes";
  EXPECT_FALSE(CheckDib(info.data(), 40 + 255 * 4, bits.data(), 16, 0, 0, dib)) << "colour table cut short";
  EXPECT_TRUE(CheckDib(info.data(), 40 + 256 * 2, bits.data(), 16, 1, 0, dib)) << "palette indices";
  info[4] = 0;
  info[7] = 0x40;  // 1 G pixels wide
  EXPECT_FALSE(CheckDib(info.data(), info.size(), bits.data(), 16, 0, 0, dib));
}

}  // namespace
}  // namespace zan
