// Small metafiles made by hand that ask a player for far more work than
// their size suggests: records that each repaint the whole picture, clips
// that pile up, transforms scaled until the shapes are huge, a very wide
// pen along a long polyline, an object table of 65,535 slots filled one at
// a time, a polygon whose edges all cross, thousands of small drawings
// inside a clip path of many edges, dashed lines millions of pixels long,
// hatched fills by XOR, and large glyphs that are all different. Shared by
// the tests, the benchmark of hostile inputs and the Windows module's
// hostile set. Every file is a plain WMF or EMF; MetafileClasses() lists
// them by name, each at two sizes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

namespace zan::hostile {

using Bytes = std::vector<uint8_t>;

namespace metafile_bytes {

inline void Le(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void SetLe32(Bytes& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A placeable WMF: a box of `units` x `units` at `unitsPerInch`, the
// metafile header, then the records (words after the header) and the end.
class Wmf {
 public:
  Wmf(uint16_t units, uint16_t unitsPerInch, uint16_t objects) {
    Le(b_, 0x9AC6CDD7u, 4);
    Le(b_, 0, 2);
    for (uint32_t v : {0u, 0u, uint32_t(units), uint32_t(units)}) Le(b_, v, 2);
    Le(b_, unitsPerInch, 2);
    Le(b_, 0, 4);
    uint16_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum ^= static_cast<uint16_t>(b_[i] | (b_[i + 1] << 8));
    Le(b_, sum, 2);
    Le(b_, 1, 2);        // in memory
    Le(b_, 9, 2);        // header words
    Le(b_, 0x0300, 2);   // version
    Le(b_, 0, 4);        // size in words, set by Bytes()
    Le(b_, objects, 2);
    Le(b_, 0, 4);        // largest record, set by Bytes()
    Le(b_, 0, 2);
  }
  Wmf& Rec(uint16_t function, const std::vector<uint16_t>& params) {
    Le(b_, 3 + static_cast<uint32_t>(params.size()), 4);
    Le(b_, function, 2);
    for (uint16_t p : params) Le(b_, p, 2);
    largest_ = std::max<uint32_t>(largest_, 3 + static_cast<uint32_t>(params.size()));
    return *this;
  }
  Bytes Done() {
    Rec(0x0000, {});
    Bytes out = b_;
    SetLe32(out, 22 + 6, static_cast<uint32_t>((out.size() - 22) / 2));
    SetLe32(out, 22 + 12, largest_);
    return out;
  }

 private:
  Bytes b_;
  uint32_t largest_ = 3;
};

// An EMF whose frame is `mm` millimetres square on a 96-dpi reference
// device (logical units are its pixels until a record changes the mapping).
class Emf {
 public:
  Emf(uint32_t mm, uint16_t handles) {
    const uint32_t px = mm * 96 * 10 / 254;
    Le(b_, 1, 4);
    Le(b_, 88, 4);
    for (uint32_t v : {0u, 0u, px - 1, px - 1}) Le(b_, v, 4);           // bounds
    for (uint32_t v : {0u, 0u, mm * 100, mm * 100}) Le(b_, v, 4);      // frame, .01 mm
    Le(b_, 0x464D4520u, 4);  // " EMF"
    Le(b_, 0x10000u, 4);
    Le(b_, 0, 4);            // bytes, set by Done()
    Le(b_, 0, 4);            // records, set by Done()
    Le(b_, handles, 2);
    Le(b_, 0, 2);
    for (int i = 0; i < 3; ++i) Le(b_, 0, 4);
    for (uint32_t v : {960u, 960u, 254u, 254u}) Le(b_, v, 4);          // reference device
  }
  Emf& Rec(uint32_t type, const std::vector<uint32_t>& params) {
    Le(b_, type, 4);
    Le(b_, 8 + 4 * static_cast<uint32_t>(params.size()), 4);
    for (uint32_t p : params) Le(b_, p, 4);
    ++records_;
    return *this;
  }
  Bytes Done() {
    Rec(14, {0, 16, 20});  // EMR_EOF
    Bytes out = b_;
    SetLe32(out, 48, static_cast<uint32_t>(out.size()));
    SetLe32(out, 52, records_);
    return out;
  }

 private:
  Bytes b_;
  uint32_t records_ = 1;
};

}  // namespace metafile_bytes

// A placeable WMF of `rectangles` records that each fill the whole picture
// (a box that the player draws at the largest size it allows), 14 bytes a
// record: 100 of them make 1.5 KB.
inline Bytes CoveringRectanglesWmf(int rectangles) {
  metafile_bytes::Wmf w(32000, 100, 1);
  w.Rec(0x020B, {0, 0});           // SetWindowOrg
  w.Rec(0x020C, {1000, 1000});     // SetWindowExt
  w.Rec(0x02FC, {0, 0x00FF, 0x0000, 0});  // CreateBrushIndirect: solid red
  w.Rec(0x012D, {0});              // SelectObject
  for (int i = 0; i < rectangles; ++i) w.Rec(0x041B, {1000, 1000, 0, 0});  // Rectangle (b, r, t, l)
  return w.Done();
}

// An EMF of `runs` runs of SaveDC, IntersectClipRect and a rectangle over
// the whole picture, under a slightly turned world transform so that no
// clip is a set of boxes: each clip stays in force (the saved levels nest)
// and every later fill is clipped by all of them (56 bytes a run).
inline Bytes SaveClipFillEmf(int runs) {
  using metafile_bytes::FloatBits;
  metafile_bytes::Emf e(1000, 2);
  const float c = std::cos(0.05f), s = std::sin(0.05f);
  e.Rec(35, {FloatBits(c), FloatBits(s), FloatBits(-s), FloatBits(c), 0, 0});  // SetWorldTransform
  e.Rec(39, {1, 0, 0x00C08040u, 0});   // CreateBrushIndirect 1
  e.Rec(37, {1});                      // SelectObject
  e.Rec(37, {0x80000008u});            // NULL_PEN
  for (int i = 0; i < runs; ++i) {
    const uint32_t inset = static_cast<uint32_t>(i % 200);
    e.Rec(33, {});                                           // SaveDC
    e.Rec(30, {inset, inset, 4000 - inset, 4000 - inset});   // IntersectClipRect
    e.Rec(43, {0, 0, 4000, 4000});                           // Rectangle
  }
  return e.Done();
}

// An EMF whose world transform is scaled by ModifyWorldTransform before
// every ellipse, drawn with a wide geometric pen: the shapes grow until
// their outlines are millions of pixels across (56 bytes a step).
inline Bytes WorldScalingEmf(int steps) {
  using metafile_bytes::FloatBits;
  metafile_bytes::Emf e(1000, 3);
  e.Rec(12, {1890, 1890});  // SetViewportOrgEx: the origin at the picture's centre
  // ExtCreatePen 1: PS_GEOMETRIC | PS_SOLID, round ends and joins, 40 units wide.
  e.Rec(95, {1, 52, 0, 52, 0, 0x00010000u, 40, 0, 0x00208040u, 0, 0});
  e.Rec(37, {1});
  e.Rec(39, {2, 0, 0x004080C0u, 0});  // CreateBrushIndirect 2: solid
  e.Rec(37, {2});
  // Turned a little and scaled by 1.5 about the picture's centre each step.
  const float c = 1.5f * std::cos(0.1f), s = 1.5f * std::sin(0.1f);
  for (int i = 0; i < steps; ++i) {
    e.Rec(36, {FloatBits(c), FloatBits(s), FloatBits(-s), FloatBits(c), 0, 0, 2});  // MWT_LEFTMULTIPLY
    e.Rec(42, {uint32_t(-50), uint32_t(-50), 50, 50});  // Ellipse
  }
  return e.Done();
}

// A placeable WMF with a pen 32,767 units wide and one polyline of `points`
// points zigzagging across the picture (4 bytes a point: 40,000 make
// 160 KB).
inline Bytes WidePenPolylineWmf(int points) {
  metafile_bytes::Wmf w(32000, 100, 1);
  w.Rec(0x020B, {0, 0});
  w.Rec(0x020C, {100, 100});
  w.Rec(0x02FA, {0, 32767, 0, 0x00FF, 0x0000});  // CreatePenIndirect: solid, 32767 wide, red
  w.Rec(0x012D, {0});
  std::vector<uint16_t> params{static_cast<uint16_t>(points)};
  for (int i = 0; i < points; ++i) {
    params.push_back(static_cast<uint16_t>(i % 2 == 0 ? 0 : 100));
    params.push_back(static_cast<uint16_t>((i / 2) % 100));
  }
  w.Rec(0x0325, params);  // Polyline
  return w.Done();
}

// A placeable WMF whose object table has `slots` slots, filled one brush at
// a time (a new object takes the lowest free slot, which GDI looks for one
// slot after another), then a rectangle in the last brush (14 bytes a slot:
// 65,535 make 900 KB).
inline Bytes ObjectTableWmf(int slots) {
  metafile_bytes::Wmf w(1000, 1000, static_cast<uint16_t>(slots));
  w.Rec(0x020C, {1000, 1000});
  for (int i = 0; i < slots; ++i)
    w.Rec(0x02FC, {0, static_cast<uint16_t>(i), static_cast<uint16_t>(i >> 8), 0});  // CreateBrushIndirect
  w.Rec(0x012D, {static_cast<uint16_t>(slots - 1)});
  w.Rec(0x041B, {900, 900, 100, 100});
  return w.Done();
}

// A polygon of `points` points, each across the picture from the last, so
// that every edge crosses almost every other (8 bytes a point).
inline Bytes CrossingPolygonEmf(int points) {
  metafile_bytes::Emf e(1000, 2);
  e.Rec(39, {1, 0, 0x000000FFu, 0});  // CreateBrushIndirect 1: solid red
  e.Rec(37, {1});
  std::vector<uint32_t> params{0, 0, 0, 0, static_cast<uint32_t>(points)};
  for (int i = 0; i < points; ++i) {
    const double a = i * std::numbers::pi * (points / 2 - 1) * 2.0 / points;
    params.push_back(static_cast<uint32_t>(static_cast<int32_t>(1890 + 1800 * std::cos(a))));
    params.push_back(static_cast<uint32_t>(static_cast<int32_t>(1890 + 1800 * std::sin(a))));
  }
  e.Rec(3, params);  // Polygon
  return e.Done();
}

// A clip path of a 2,000-point circle, then `rectangles` rectangles of a
// few pixels inside it: each drawing is clipped by every edge (24 bytes a
// rectangle).
inline Bytes ClipPathEmf(int rectangles) {
  metafile_bytes::Emf e(1000, 2);
  e.Rec(39, {1, 0, 0x000000FFu, 0});
  e.Rec(37, {1});
  e.Rec(37, {0x80000008u});  // NULL_PEN
  e.Rec(59, {});             // BeginPath
  std::vector<uint32_t> params{0, 0, 0, 0, 2000};
  for (int i = 0; i < 2000; ++i) {
    params.push_back(static_cast<uint32_t>(static_cast<int32_t>(1890 + 1800 * std::cos(i * 2 * std::numbers::pi / 2000))));
    params.push_back(static_cast<uint32_t>(static_cast<int32_t>(1890 + 1800 * std::sin(i * 2 * std::numbers::pi / 2000))));
  }
  e.Rec(3, params);
  e.Rec(60, {});  // EndPath
  e.Rec(67, {5}); // SelectClipPath, RGN_COPY
  for (int i = 0; i < rectangles; ++i) {
    const uint32_t x = static_cast<uint32_t>(100 + i % 3000);
    e.Rec(43, {x, 1890, x + 3, 1893});
  }
  return e.Done();
}

// A dashed one-pixel pen along a polyline of `points` points that alternate
// between 4,000,000 units left and right of the picture (8 bytes a point).
inline Bytes DashedLinesEmf(int points) {
  metafile_bytes::Emf e(1000, 2);
  e.Rec(38, {1, 1, 0, 0, 0});  // CreatePen 1: PS_DASH, width 0
  e.Rec(37, {1});
  std::vector<uint32_t> params{0, 0, 0, 0, static_cast<uint32_t>(points)};
  for (int i = 0; i < points; ++i) {
    params.push_back(i % 2 == 0 ? static_cast<uint32_t>(-4000000) : 4000000u);
    params.push_back(static_cast<uint32_t>(i % 3000));
  }
  e.Rec(4, params);  // Polyline
  return e.Done();
}

// `rectangles` rectangles over the whole picture in a hatched brush, each
// painted by XOR (24 bytes a rectangle).
inline Bytes XorHatchEmf(int rectangles) {
  metafile_bytes::Emf e(1000, 2);
  e.Rec(39, {1, 2, 0x000000FFu, 5});  // CreateBrushIndirect 1: HS_DIAGCROSS
  e.Rec(37, {1});
  e.Rec(20, {7});  // SetROP2: R2_XORPEN
  for (int i = 0; i < rectangles; ++i) e.Rec(43, {0, 0, 4000, 4000});
  return e.Done();
}

// `texts` text records of four different glyphs each, 250 pixels high,
// none repeated: every glyph is rasterised (84 bytes a text).
inline Bytes LargeGlyphsEmf(int texts) {
  metafile_bytes::Emf e(1000, 2);
  std::vector<uint32_t> font = {1, static_cast<uint32_t>(-250), 0, 0, 0, 400};
  font.resize(1 + 23 + 16, 0);  // the handle, a LOGFONTW and room for its face
  e.Rec(82, font);  // ExtCreateFontIndirectW 1
  e.Rec(37, {1});
  e.Rec(18, {1});  // SetBkMode: TRANSPARENT
  for (int i = 0; i < texts; ++i) {
    // ExtTextOutW: bounds, graphics mode, scales, then the text: reference
    // point, 4 characters at offset 76, no options, no rectangle or spacing.
    std::vector<uint32_t> text = {0, 0, 0, 0, 1, 0, 0, static_cast<uint32_t>((i * 97) % 3000),
                                  static_cast<uint32_t>((i * 57) % 3000), 4, 76, 0, 0, 0, 0, 0, 0};
    const uint32_t c = 0x4E00 + 4 * static_cast<uint32_t>(i);
    text.push_back(c | ((c + 1) << 16));
    text.push_back((c + 2) | ((c + 3) << 16));
    e.Rec(84, text);
  }
  return e.Done();
}

// Every class by name, each at a small and a large size (the file sizes
// grow with the size; the time to draw must not grow faster). `amplifies`:
// the larger file asks for more than its allowance and is cut short.
struct MetafileClass {
  const char* name;       // a file name: what it is, and its extension
  Bytes (*make)(int size);
  int small, large;
  bool amplifies;
};

inline const std::vector<MetafileClass>& MetafileClasses() {
  static const std::vector<MetafileClass> classes = {
      {"covering-rectangles.wmf", CoveringRectanglesWmf, 100, 11000, true},
      {"save-clip-fill.emf", SaveClipFillEmf, 100, 2000, true},
      {"world-scaling.emf", WorldScalingEmf, 100, 2000, true},
      {"wide-pen-polyline.wmf", WidePenPolylineWmf, 4000, 40000, true},
      {"object-table.wmf", ObjectTableWmf, 16384, 65535, true},
      {"crossing-polygon.emf", CrossingPolygonEmf, 2000, 20000, true},
      {"clip-path.emf", ClipPathEmf, 2000, 20000, true},
      {"dashed-lines.emf", DashedLinesEmf, 200, 2000, false},
      {"xor-hatch.emf", XorHatchEmf, 300, 3000, true},
      {"large-glyphs.emf", LargeGlyphsEmf, 200, 2000, true},
  };
  return classes;
}

}  // namespace zan::hostile
