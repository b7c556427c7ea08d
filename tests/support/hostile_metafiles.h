// Small metafiles made by hand that ask a player for far more work than
// their size suggests: records that each repaint the whole picture, clips
// that pile up, transforms scaled until the shapes are huge, a very wide
// pen along a long polyline, and an object table of 65,535 slots filled one
// at a time. Shared by the tests, the benchmark of hostile inputs and the
// Windows module's hostile set. Every file is a plain WMF or EMF; `Class`
// lists them by name, at a given size, for the callers that take them all.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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
// a time (a new object takes the lowest free slot), then a rectangle in
// the last brush (14 bytes a slot: 65,535 make 900 KB).
inline Bytes ObjectTableWmf(int slots) {
  metafile_bytes::Wmf w(1000, 1000, static_cast<uint16_t>(slots));
  w.Rec(0x020C, {1000, 1000});
  for (int i = 0; i < slots; ++i)
    w.Rec(0x02FC, {0, static_cast<uint16_t>(i), static_cast<uint16_t>(i >> 8), 0});  // CreateBrushIndirect
  w.Rec(0x012D, {static_cast<uint16_t>(slots - 1)});
  w.Rec(0x041B, {900, 900, 100, 100});
  return w.Done();
}

// Every class by name, each at a small and a large size (the file sizes
// grow with the size; the time to draw must not grow faster).
struct MetafileClass {
  const char* name;       // a file name: what it is, and its extension
  Bytes (*make)(int size);
  int small, large;
};

inline const std::vector<MetafileClass>& MetafileClasses() {
  static const std::vector<MetafileClass> classes = {
      {"covering-rectangles.wmf", CoveringRectanglesWmf, 100, 11000},
      {"save-clip-fill.emf", SaveClipFillEmf, 100, 2000},
      {"world-scaling.emf", WorldScalingEmf, 100, 2000},
      {"wide-pen-polyline.wmf", WidePenPolylineWmf, 4000, 40000},
      {"object-table.wmf", ObjectTableWmf, 16384, 65535},
  };
  return classes;
}

}  // namespace zan::hostile
