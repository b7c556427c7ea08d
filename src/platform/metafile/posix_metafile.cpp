// Metafile rendering on POSIX systems: the records that pass the record
// reader's checks are interpreted here and drawn with Cairo. This file is
// only the interpreter: the device-context state (pens, brushes, fonts,
// clipping, paths, saved levels) and the translation of each drawing record
// into Cairo paths, text and images. The mapping (mapping modes, window and
// viewport, world transform) is the meter's (metafile_meter.h), which
// charges every record to the request's work allowance before it is drawn
// and ends the play, keeping what was drawn, when a charge does not fit.
//
// The picture is played once, onto a transparent canvas: Cairo keeps every
// pixel's coverage in its alpha, so a pixel the drawing left alone stays
// transparent and one it covered in part (an antialiased edge) keeps its
// share.
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codecs.h"
#include "platform/codepage.h"
#include "platform/metafile/metafile_meter.h"
#include "platform/codec_library.h"
#include "platform/metafile/metafile_records.h"
#include "platform/metafile/posix_metafile_fonts.h"

namespace zan {

namespace {

// Cairo, and fontconfig for FcFini, opened when the first metafile is drawn.
#define ZAN_CAIRO_FUNCTIONS(X) \
  X(FcFini) X(cairo_append_path) X(cairo_arc) X(cairo_arc_negative) X(cairo_clip) X(cairo_close_path) \
  X(cairo_copy_path) X(cairo_create) X(cairo_curve_to) X(cairo_debug_reset_static_data) X(cairo_destroy) \
  X(cairo_fill) X(cairo_fill_preserve) X(cairo_font_options_create) X(cairo_font_options_destroy) \
  X(cairo_font_options_set_hint_metrics) X(cairo_get_scaled_font) X(cairo_glyph_extents) \
  X(cairo_glyph_path) X(cairo_has_current_point) X(cairo_identity_matrix) \
  X(cairo_image_surface_create_for_data) X(cairo_line_to) X(cairo_matrix_init_rotate) \
  X(cairo_matrix_init_scale) X(cairo_matrix_invert) X(cairo_matrix_multiply) \
  X(cairo_matrix_transform_point) X(cairo_move_to) X(cairo_new_path) X(cairo_new_sub_path) X(cairo_paint) \
  X(cairo_paint_with_alpha) X(cairo_path_destroy) X(cairo_pattern_create_for_surface) \
  X(cairo_pattern_destroy) X(cairo_pattern_set_extend) X(cairo_pattern_set_filter) \
  X(cairo_pattern_set_matrix) X(cairo_rectangle) X(cairo_rel_line_to) X(cairo_reset_clip) X(cairo_restore) \
  X(cairo_save) X(cairo_scale) X(cairo_scaled_font_status) X(cairo_set_antialias) X(cairo_set_dash) \
  X(cairo_set_fill_rule) X(cairo_set_font_face) X(cairo_set_font_matrix) X(cairo_set_font_options) \
  X(cairo_set_line_cap) X(cairo_set_line_join) X(cairo_set_line_width) X(cairo_set_operator) \
  X(cairo_set_source) X(cairo_set_source_rgba) X(cairo_set_tolerance) X(cairo_show_glyphs) X(cairo_status) \
  X(cairo_stroke) X(cairo_surface_destroy) X(cairo_surface_flush) X(cairo_surface_status) \
  X(cairo_translate)
ZAN_CODEC_LIBRARY(Cairo, ZAN_CAIRO_FUNCTIONS, ZAN_SONAME_CAIRO, ZAN_SONAME_FONTCONFIG)

using namespace metafile;

double Channel(uint32_t rgb, int shift) { return ((rgb >> shift) & 0xFF) / 255.0; }

// Windows-1252 for the bytes 0x80..0x9F; the rest map to themselves.
constexpr char16_t kCp1252[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                  0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};

void AppendUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000 || c > 0x10FFFF) {
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) c = 0xFFFD;
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

struct Pen {
  uint32_t style = 0;  // PS_SOLID
  double width = 0;    // logical units; 0 is one device pixel
  uint32_t color = 0;
  bool cosmetic = true;
};

struct Brush {
  uint32_t style = 0;  // BS_SOLID, BS_NULL 1, BS_HATCHED 2, patterns 3, 5, 6
  uint32_t color = 0xFFFFFF;
  uint32_t hatch = 0;
  std::shared_ptr<Bitmap32> pattern;
  bool mono = false;  // a monochrome pattern: text colour for 0 bits, background for 1 bits
};

struct Font {
  int32_t height = 0, width = 0, escapement = 0, weight = 400;
  bool italic = false, underline = false, strikeout = false;
  uint8_t charset = 0;
  uint8_t pitchAndFamily = 0;
  std::string face;  // UTF-8
};

struct Object {
  enum Kind { Empty, PenObj, BrushObj, FontObj, PaletteObj, RegionObj } kind = Empty;
  Pen pen;
  Brush brush;
  Font font;
  std::vector<double> region;  // rectangles, four values each, logical units
};

struct State {
  Pen pen;
  Brush brush;
  Font font;
  uint32_t textColor = 0, bkColor = 0xFFFFFF;
  int bkMode = 2;    // OPAQUE
  int polyFill = 1;  // ALTERNATE
  int rop2 = 13;     // R2_COPYPEN
  uint32_t textAlign = 0;
  int arcDirection = 1;  // AD_COUNTERCLOCKWISE
  double curX = 0, curY = 0;
};

struct Point {
  double x, y;
};

// The bytes a player may still allocate for bitmaps.
struct Allowance {
  uint64_t left = 0;
  bool Take(uint64_t bytes) {
    if (bytes > left) return false;
    left -= bytes;
    return true;
  }
};

// Decodes a checked bitmap into 32-bit pixels (alpha as stored) through our
// BMP reader; empty when it does not fit the allowance or does not decode.
Bitmap32 DecodeDib(const Dib& dib, uint32_t usage, Allowance& allowance) {
  if (usage == 1) return Bitmap32();  // indices into a logical palette: not drawn
  const uint64_t rows = static_cast<uint64_t>(dib.height < 0 ? -int64_t(dib.height) : dib.height);
  const uint64_t bytes = uint64_t(dib.width) * rows * 4;
  if (!allowance.Take(bytes)) return Bitmap32();
  std::vector<uint8_t> file(14);
  file[0] = 'B';
  file[1] = 'M';
  const uint64_t total = 14 + uint64_t(dib.infoSize) + dib.bitsSize;
  const uint32_t offBits = 14 + dib.infoSize;
  for (int i = 0; i < 4; ++i) file[2 + i] = uint8_t(std::min<uint64_t>(total, UINT32_MAX) >> (8 * i));
  for (int i = 0; i < 4; ++i) file[10 + i] = uint8_t(offBits >> (8 * i));
  file.insert(file.end(), dib.info, dib.info + dib.infoSize);
  if (dib.bitCount == 32 && dib.compression == 3 && !dib.core && U32(dib.info) == 40 && dib.infoSize >= 52 &&
      U32(dib.info + 40) == 0x00FF0000u && U32(dib.info + 44) == 0x0000FF00u && U32(dib.info + 48) == 0x000000FFu) {
    // The usual masks: read as plain 32-bit pixels, so the fourth byte (the
    // alpha that AlphaBlend uses) is kept.
    file[14 + 16] = 0;
  }
  if (usage == 2 && !dib.core && dib.bitCount == 1 && dib.infoSize >= 40) {
    // A monochrome bitmap without colours: black and white stand for its
    // two values (the brush maps them to the device context's colours).
    const uint32_t header = U32(dib.info);
    file.resize(14 + header);
    file[14 + 32] = 2;
    file[14 + 33] = file[14 + 34] = file[14 + 35] = 0;
    const uint8_t colours[8] = {0, 0, 0, 0, 255, 255, 255, 0};
    file.insert(file.end(), colours, colours + 8);
    const uint32_t at = static_cast<uint32_t>(file.size());
    for (int i = 0; i < 4; ++i) file[10 + i] = uint8_t(at >> (8 * i));
  }
  file.insert(file.end(), dib.bits, dib.bits + dib.bitsSize);
  try {
    TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
    Bitmap32 out = BmpDecode(s);
    allowance.left += bytes;  // the caller accounts for what it keeps
    return out;
  } catch (const Exception&) {
    allowance.left += bytes;
    return Bitmap32();
  }
}

// A Cairo image surface over a bitmap's pixels (premultiplied ARGB).
struct ImageSurface {
  cairo_surface_t* s = nullptr;
  explicit ImageSurface(Bitmap32& b) {
    s = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(b.Bits()), CAIRO_FORMAT_ARGB32,
                                            b.Width(), b.Height(), b.Width() * 4);
  }
  ~ImageSurface() { cairo_surface_destroy(s); }
  ImageSurface(const ImageSurface&) = delete;
  ImageSurface& operator=(const ImageSurface&) = delete;
};

class Player {
 public:
  Player(cairo_t* cr, const Checked& mf, const Placement& place, Meter& meter, uint64_t allowance)
      : cr_(cr), mf_(mf), meter_(meter), maxPen_(MaxPenWidth(place.width, place.height)) {
    const Matrix& i = place.init;
    init_ = cairo_matrix_t{i.xx, i.yx, i.xy, i.yy, i.x0, i.y0};
    allowance_.left = allowance;
  }

  // Plays the records the meter admits; the first it does not ends the play.
  void Play() {
    const std::vector<Record> records = Records(mf_);
    const bool emf = mf_.kind == Kind::Emf;
    size_t objects = 0;
    if (emf && !records.empty()) objects = U16(records[0].data + 56);
    if (!emf) objects = U16(mf_.bytes.data() + 10);
    objects_.resize(std::min<size_t>(objects, kMaxObjects));
    if (!emf) free_ = FreeSlots(objects_.size());
    for (const Record& r : records) {
      if (r.type == (emf ? uint32_t(kEmrEof) : uint32_t(kMetaEof))) break;
      const Meter::Verdict verdict = meter_.Admit(r);
      if (verdict == Meter::Verdict::Stop) break;
      if (verdict == Meter::Verdict::Skip) continue;
      if (emf)
        Emf(r);
      else
        Wmf(r);
      if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) break;
    }
  }

 private:
  // ---- coordinates -----------------------------------------------------------

  // Logical to surface: world, then window to viewport, then the picture's
  // placement on the surface, as the meter keeps them.
  cairo_matrix_t Transform() const {
    const Matrix m = meter_.Transform();
    return cairo_matrix_t{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  }

  static bool Usable(const cairo_matrix_t& m) {
    const double det = m.xx * m.yy - m.xy * m.yx;
    return std::isfinite(det) && std::fabs(det) > 1e-12 && std::isfinite(m.x0) && std::isfinite(m.y0);
  }

  static double Clamp(double v) { return ClampCoord(v); }

  Point Dev(double x, double y) const {
    double dx = x, dy = y;
    cairo_matrix_transform_point(&m_, &dx, &dy);
    return {Clamp(dx) + offset_, Clamp(dy) + offset_};
  }

  // Surface pixels per logical unit, on average and along each axis.
  double Scale() const { return std::sqrt(std::fabs(m_.xx * m_.yy - m_.xy * m_.yx)); }
  double ScaleX() const { return std::hypot(m_.xx, m_.yx); }
  double ScaleY() const { return std::hypot(m_.xy, m_.yy); }

  // ---- drawing ---------------------------------------------------------------

  void SetColor(uint32_t rgb, double alpha = 1.0) {
    cairo_set_source_rgba(cr_, Channel(rgb, 0), Channel(rgb, 8), Channel(rgb, 16), alpha);
  }

  // The operator of the current binary raster operation; false: draw nothing.
  bool Rop2(uint32_t& color) {
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    switch (s_.rop2) {
      case 1: color = 0; return true;                  // R2_BLACK
      case 16: color = 0xFFFFFF; return true;          // R2_WHITE
      case 11: return false;                           // R2_NOP
      case 6: case 7: case 10:                         // R2_NOT, R2_XORPEN, R2_NOTXORPEN
        if (s_.rop2 == 6) color = 0xFFFFFF;
        cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
        return true;
      case 9: cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY); return true;  // R2_MASKPEN
      case 15: cairo_set_operator(cr_, CAIRO_OPERATOR_LIGHTEN); return true;  // R2_MERGEPEN
      case 4: color = ~color & 0xFFFFFF; return true;  // R2_NOTCOPYPEN
      default: return true;
    }
  }

  // Sets the brush as the source; false for the null brush.
  bool SetBrush(const Brush& b) {
    if (b.style == 1) return false;
    uint32_t color = b.color;
    if (!Rop2(color)) return false;
    if ((b.style == 3 || b.style == 5 || b.style == 6) && b.pattern && !b.pattern->Empty()) {
      Bitmap32* tile = b.pattern.get();
      if (b.mono) {
        // The bitmap's colours stand for the two of the device context.
        hatchTile_ = *b.pattern;
        uint32_t* px = hatchTile_.Bits();
        const uint32_t fg = 0xFF000000u | Swap(s_.textColor), bg = 0xFF000000u | Swap(s_.bkColor);
        for (size_t i = 0, n = size_t(hatchTile_.Width()) * hatchTile_.Height(); i < n; ++i) {
          const uint32_t c = px[i];
          px[i] = ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) < 384 ? fg : bg;
        }
        tile = &hatchTile_;
      }
      ImageSurface img(*tile);
      cairo_pattern_t* p = cairo_pattern_create_for_surface(img.s);
      cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
      cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
      cairo_set_source(cr_, p);
      cairo_pattern_destroy(p);
      return true;
    }
    if (b.style == 2) return SetHatch(b.hatch, color);
    SetColor(color);
    return true;
  }

  // An 8 x 8 hatch in the brush colour over the background colour (or
  // nothing, in transparent background mode), repeated in device space.
  bool SetHatch(uint32_t hatch, uint32_t color) {
    Bitmap32 tile(8, 8);
    const uint32_t bk = s_.bkMode == 2 ? (0xFF000000u | Swap(s_.bkColor)) : 0u;
    const uint32_t fg = 0xFF000000u | Swap(color);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        bool on = false;
        switch (hatch) {
          case 0: on = y == 7; break;                           // HS_HORIZONTAL
          case 1: on = x == 7; break;                           // HS_VERTICAL
          case 2: on = x == y; break;                           // HS_FDIAGONAL
          case 3: on = x == 7 - y; break;                       // HS_BDIAGONAL
          case 4: on = x == 7 || y == 7; break;                 // HS_CROSS
          default: on = x == y || x == 7 - y; break;            // HS_DIAGCROSS
        }
        tile.SetPixel(x, y, on ? fg : bk);
      }
    ImageSurface img(tile);
    cairo_pattern_t* p = cairo_pattern_create_for_surface(img.s);
    cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
    cairo_set_source(cr_, p);
    cairo_pattern_destroy(p);
    hatchTile_ = std::move(tile);  // the pattern refers to these pixels until the fill
    return true;
  }

  // COLORREF (0x00BBGGRR) to a pixel word's 0x00RRGGBB.
  static uint32_t Swap(uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

  // Sets up the pen for a stroke; false for the null pen.
  bool SetPen() {
    const Pen& p = s_.pen;
    const uint32_t style = p.style & 0xF;
    if (style == 5) return false;  // PS_NULL
    uint32_t color = p.color;
    if (!Rop2(color)) return false;
    SetColor(color);
    double w = p.cosmetic || p.width <= 0 ? 1.0 : p.width * Scale();
    if (!std::isfinite(w) || w < 1) w = 1;
    // A pen wider than the canvas's reach covers no more of it.
    w = std::min(w, maxPen_);
    cairo_set_line_width(cr_, w);
    const bool geometric = !p.cosmetic;
    cairo_set_line_cap(cr_, !geometric ? CAIRO_LINE_CAP_BUTT
                            : (p.style & 0xF00) == 0x100 ? CAIRO_LINE_CAP_SQUARE
                            : (p.style & 0xF00) == 0x200 ? CAIRO_LINE_CAP_BUTT
                                                         : CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr_, !geometric ? CAIRO_LINE_JOIN_MITER
                             : (p.style & 0xF000) == 0x1000 ? CAIRO_LINE_JOIN_BEVEL
                             : (p.style & 0xF000) == 0x2000 ? CAIRO_LINE_JOIN_MITER
                                                            : CAIRO_LINE_JOIN_ROUND);
    static const double kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6},
                        kDashDotDot[] = {9, 3, 3, 3, 3, 3};
    const double unit = w > 1 ? w / 1.0 : 1.0;
    double dashes[6];
    int n = 0;
    const double* src = nullptr;
    switch (style) {
      case 1: src = kDash; n = 2; break;
      case 2: case 8: src = kDot; n = 2; break;
      case 3: src = kDashDot; n = 4; break;
      case 4: src = kDashDotDot; n = 6; break;
      default: break;
    }
    // A stroke of more dashes than one record may make is drawn solid.
    if (src != nullptr && (w <= 1.5 || geometric) && !meter_.Stroke().solid) {
      for (int i = 0; i < n; ++i) dashes[i] = src[i] * (geometric ? unit / 3 : 1);
      cairo_set_dash(cr_, dashes, n, 0);
    } else {
      cairo_set_dash(cr_, nullptr, 0, 0);
    }
    return true;
  }

  // Fills and strokes a path that `build` makes in device space. Strokes of
  // thin pens are laid on pixel centres (half a pixel over), as GDI lights
  // the pixel whose corner a coordinate names.
  template <class Build>
  void Draw(Build build, bool fill, bool stroke) {
    if (inPath_) {
      offset_ = 0;
      build(false);
      return;
    }
    if (fill && SetBrush(s_.brush)) {
      cairo_new_path(cr_);
      offset_ = 0;
      build(false);
      cairo_set_fill_rule(cr_, s_.polyFill == 1 ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr_);
    }
    if (stroke && SetPen()) {
      cairo_new_path(cr_);
      const bool thin = s_.pen.cosmetic || s_.pen.width * Scale() <= 1.5;
      offset_ = thin ? 0.5 : 0;
      build(true);
      offset_ = 0;
      // A stroke that would make more edges than one record may is
      // flattened more coarsely.
      const double tolerance = meter_.Stroke().tolerance;
      if (tolerance != limits::kTolerance) cairo_set_tolerance(cr_, tolerance);
      cairo_stroke(cr_);
      if (tolerance != limits::kTolerance) cairo_set_tolerance(cr_, limits::kTolerance);
    }
    cairo_new_path(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  }

  void PolyPath(const std::vector<Point>& pts, bool close, bool continueFigure) {
    if (pts.empty()) return;
    if (continueFigure && cairo_has_current_point(cr_)) {
      cairo_line_to(cr_, pts[0].x, pts[0].y);
    } else {
      cairo_move_to(cr_, pts[0].x, pts[0].y);
    }
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
    if (close) cairo_close_path(cr_);
  }

  // Logical points to device points (with the current offset).
  template <class Get>
  std::vector<Point> Points(size_t n, Get get) const {
    std::vector<Point> pts(n);
    for (size_t i = 0; i < n; ++i) {
      const Point p = get(i);
      pts[i] = Dev(p.x, p.y);
    }
    return pts;
  }

  template <class Get>
  void Polyline(size_t n, Get get) {
    Draw([&](bool) { PolyPath(Points(n, get), false, false); }, false, true);
  }

  template <class Get>
  void Polygon(size_t n, Get get) {
    Draw([&](bool) { PolyPath(Points(n, get), true, false); }, true, true);
  }

  // Lines from the current position, which moves to the last point.
  template <class Get>
  void PolylineTo(size_t n, Get get) {
    if (n == 0) return;
    const Point start{s_.curX, s_.curY};
    Draw(
        [&](bool) {
          if (!inPath_ || !cairo_has_current_point(cr_)) {
            const Point d = Dev(start.x, start.y);
            cairo_move_to(cr_, d.x, d.y);
          }
          for (const Point& p : Points(n, get)) cairo_line_to(cr_, p.x, p.y);
        },
        false, true);
    const Point last = get(n - 1);
    s_.curX = last.x;
    s_.curY = last.y;
  }

  template <class Get>
  void Bezier(size_t n, Get get, bool fromCurrent) {
    if (fromCurrent ? n < 3 : n < 4) return;
    const Point start{s_.curX, s_.curY};
    Draw(
        [&](bool) {
          const std::vector<Point> p = Points(n, get);
          size_t i = 0;
          if (fromCurrent) {
            if (!inPath_ || !cairo_has_current_point(cr_)) {
              const Point d = Dev(start.x, start.y);
              cairo_move_to(cr_, d.x, d.y);
            }
          } else {
            cairo_move_to(cr_, p[0].x, p[0].y);
            i = 1;
          }
          for (; i + 2 < n; i += 3)
            cairo_curve_to(cr_, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
        },
        false, true);
    if (fromCurrent) {
      const Point last = get(n - 1);
      s_.curX = last.x;
      s_.curY = last.y;
    }
  }

  // A box of logical coordinates in device space, normalised; for a thin
  // stroke the right and bottom edges come in by one pixel (GDI draws the
  // outline inside [left, right) x [top, bottom)).
  struct Box {
    double l, t, r, b;
    bool axisAligned;
  };
  Box DeviceBox(double l, double t, double r, double b, bool stroke) const {
    Box box{};
    box.axisAligned = std::fabs(m_.xy) < 1e-9 && std::fabs(m_.yx) < 1e-9;
    const Point a = Dev(l, t), c = Dev(r, b);
    box.l = std::min(a.x, c.x);
    box.r = std::max(a.x, c.x);
    box.t = std::min(a.y, c.y);
    box.b = std::max(a.y, c.y);
    if (stroke && offset_ != 0) {
      box.r = std::max(box.l, box.r - 1);
      box.b = std::max(box.t, box.b - 1);
    }
    return box;
  }

  void RectPath(double l, double t, double r, double b, bool stroke) {
    const Box box = DeviceBox(l, t, r, b, stroke);
    if (box.axisAligned) {
      cairo_rectangle(cr_, box.l, box.t, box.r - box.l, box.b - box.t);
      return;
    }
    const Point p[4] = {Dev(l, t), Dev(r, t), Dev(r, b), Dev(l, b)};
    cairo_move_to(cr_, p[0].x, p[0].y);
    for (int i = 1; i < 4; ++i) cairo_line_to(cr_, p[i].x, p[i].y);
    cairo_close_path(cr_);
  }

  // An elliptic arc of the box from angle a1 to a2 (device space, radians),
  // in the current arc direction; withMove false continues the path.
  void EllipseArc(const Box& box, double a1, double a2, bool withMove) {
    const double cx = (box.l + box.r) / 2, cy = (box.t + box.b) / 2;
    const double rx = (box.r - box.l) / 2, ry = (box.b - box.t) / 2;
    if (rx <= 0 || ry <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, cx, cy);
    cairo_scale(cr_, rx, ry);
    if (withMove) {
      cairo_new_sub_path(cr_);
    }
    if (s_.arcDirection == 1)
      cairo_arc_negative(cr_, 0, 0, 1, a1, a2);
    else
      cairo_arc(cr_, 0, 0, 1, a1, a2);
    cairo_restore(cr_);
  }

  // The angle of a logical point seen from the centre of a device box,
  // measured on the unit circle the ellipse is scaled from.
  double AngleOf(const Box& box, double x, double y) const {
    const Point p = Dev(x, y);
    const double cx = (box.l + box.r) / 2, cy = (box.t + box.b) / 2;
    const double rx = std::max(1e-9, (box.r - box.l) / 2), ry = std::max(1e-9, (box.b - box.t) / 2);
    return std::atan2((p.y - cy) / ry, (p.x - cx) / rx);
  }

  void Rectangle(double l, double t, double r, double b) {
    Draw([&](bool stroke) { RectPath(l, t, r, b, stroke); }, true, true);
  }

  void Ellipse(double l, double t, double r, double b) {
    Draw(
        [&](bool stroke) {
          const Box box = DeviceBox(l, t, r, b, stroke);
          const double cx = (box.l + box.r) / 2, cy = (box.t + box.b) / 2;
          const double rx = (box.r - box.l) / 2, ry = (box.b - box.t) / 2;
          if (rx <= 0 || ry <= 0) return;
          cairo_save(cr_);
          cairo_translate(cr_, cx, cy);
          cairo_scale(cr_, rx, ry);
          cairo_new_sub_path(cr_);
          cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
          cairo_restore(cr_);
          cairo_close_path(cr_);
        },
        true, true);
  }

  void RoundRect(double l, double t, double r, double b, double w, double h) {
    Draw(
        [&](bool stroke) {
          const Box box = DeviceBox(l, t, r, b, stroke);
          const double rx = std::min(std::fabs(w * ScaleX()) / 2, (box.r - box.l) / 2);
          const double ry = std::min(std::fabs(h * ScaleY()) / 2, (box.b - box.t) / 2);
          if (rx <= 0 || ry <= 0) {
            cairo_rectangle(cr_, box.l, box.t, box.r - box.l, box.b - box.t);
            return;
          }
          auto corner = [&](double cx, double cy, double from) {
            cairo_save(cr_);
            cairo_translate(cr_, cx, cy);
            cairo_scale(cr_, rx, ry);
            cairo_arc(cr_, 0, 0, 1, from, from + M_PI / 2);
            cairo_restore(cr_);
          };
          cairo_new_sub_path(cr_);
          corner(box.r - rx, box.t + ry, -M_PI / 2);
          corner(box.r - rx, box.b - ry, 0);
          corner(box.l + rx, box.b - ry, M_PI / 2);
          corner(box.l + rx, box.t + ry, M_PI);
          cairo_close_path(cr_);
        },
        true, true);
  }

  // Arc, chord (kind 1) and pie (kind 2); arcTo also draws the line from the
  // current position and moves it.
  void ArcShape(const uint8_t* p, int kind, bool arcTo, bool wmf) {
    double l, t, r, b, xs, ys, xe, ye;
    if (wmf) {  // yEnd, xEnd, yStart, xStart, bottom, right, top, left
      ye = S16(p), xe = S16(p + 2), ys = S16(p + 4), xs = S16(p + 6);
      b = S16(p + 8), r = S16(p + 10), t = S16(p + 12), l = S16(p + 14);
    } else {
      l = S32(p), t = S32(p + 4), r = S32(p + 8), b = S32(p + 12);
      xs = S32(p + 16), ys = S32(p + 20), xe = S32(p + 24), ye = S32(p + 28);
    }
    const Point from{s_.curX, s_.curY};
    Draw(
        [&](bool stroke) {
          const Box box = DeviceBox(l, t, r, b, stroke);
          double a1 = AngleOf(box, xs, ys), a2 = AngleOf(box, xe, ye);
          if (std::fabs(a1 - a2) < 1e-9) a2 = s_.arcDirection == 1 ? a1 - 2 * M_PI : a1 + 2 * M_PI;
          if (arcTo) {
            const Point d = Dev(from.x, from.y);
            if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, d.x, d.y);
            EllipseArc(box, a1, a2, false);
          } else if (kind == 2) {
            cairo_move_to(cr_, (box.l + box.r) / 2, (box.t + box.b) / 2);
            EllipseArc(box, a1, a2, false);
            cairo_close_path(cr_);
          } else {
            EllipseArc(box, a1, a2, true);
            if (kind == 1) cairo_close_path(cr_);
          }
        },
        kind != 0, true);
    if (arcTo) {
      // The current position ends on the arc's end point.
      const Box box = DeviceBox(l, t, r, b, false);
      const double a2 = AngleOf(box, xe, ye);
      cairo_matrix_t inv = m_;
      if (cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS) {
        double x = (box.l + box.r) / 2 + std::cos(a2) * (box.r - box.l) / 2;
        double y = (box.t + box.b) / 2 + std::sin(a2) * (box.b - box.t) / 2;
        cairo_matrix_transform_point(&inv, &x, &y);
        s_.curX = x;
        s_.curY = y;
      }
    }
  }

  // ---- text ------------------------------------------------------------------

  static LogicalFont Logical(const Font& f) {
    LogicalFont l;
    l.face = f.face;
    l.weight = f.weight;
    l.italic = f.italic;
    l.charset = f.charset;
    l.pitchAndFamily = f.pitchAndFamily;
    return l;
  }

  // Draws text at a logical reference point: characters, or with glyphIds
  // the glyph numbers of the chosen face (ETO_GLYPH_INDEX). dx (logical
  // units per character) places each character as the file says; without
  // it the face's own advances do. The logical font's ascent and descent
  // place the text on its reference point and size its cell.
  void Text(double x, double y, std::u32string text, bool glyphIds, const std::vector<double>& dx,
            uint32_t options, const double* rect) {
    if (inPath_) return;
    const Font& f = s_.font;
    const bool updateCp = (s_.textAlign & 1) != 0;
    if (updateCp) {
      x = s_.curX;
      y = s_.curY;
    }
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    // ETO_OPAQUE fills the rectangle, ETO_CLIPPED clips to it.
    if (rect != nullptr && (options & 0x6) != 0) {
      offset_ = 0;
      cairo_new_path(cr_);
      RectPath(rect[0], rect[1], rect[2], rect[3], false);
      if (options & 0x2) {
        SetColor(s_.bkColor);
        cairo_fill_preserve(cr_);
      }
      if (options & 0x4) cairo_clip(cr_);
      cairo_new_path(cr_);
    }
    const LogicalFont logical = Logical(f);
    const ChosenFont* base = text.empty() ? nullptr : fonts_.Base(logical);
    if (base == nullptr) {
      cairo_restore(cr_);
      return;
    }
    if (!glyphIds && base->symbolCodes)
      for (char32_t& c : text) c = SymbolToUnicode(c);
    const ChosenFont& font = glyphIds ? *base : *fonts_.Covering(logical, *base, text);
    cairo_set_font_face(cr_, font.face);
    // The height: negative is the em size, positive the cell (ascent plus
    // descent), 0 a default.
    const double sy = ScaleY(), sx = ScaleX();
    const double h = f.height == 0 ? 16.0 : std::fabs(double(f.height)) * sy;
    double em = h;
    if (f.height > 0 && font.ascent + font.descent > 0) em = h / (font.ascent + font.descent);
    if (!std::isfinite(em) || em < 0.5 || em > 1.0e5) {
      cairo_restore(cr_);
      return;
    }
    // A width asks for an average character width.
    double xscale = 1.0;
    if (f.width != 0 && font.averageWidth > 0)
      xscale = std::clamp(std::fabs(double(f.width)) * sx / (font.averageWidth * em), 0.05, 20.0);
    // Nor are glyphs of more than 32768 pixels along either side of the
    // em: FreeType's sizes (16-bit pixels per em) end before 65536, and
    // Cairo does not give back a font it fails to make.
    if (em * std::max(1.0, xscale) > 32768) {
      cairo_restore(cr_);
      return;
    }
    const double angle = f.escapement / 1800.0 * M_PI;  // tenths of a degree, anticlockwise
    cairo_matrix_t fm;
    cairo_matrix_init_scale(&fm, em * xscale, em);
    cairo_matrix_t rot;
    cairo_matrix_init_rotate(&rot, -angle);
    cairo_matrix_multiply(&fm, &fm, &rot);
    cairo_set_font_matrix(cr_, &fm);
    cairo_scaled_font_t* scaled = cairo_get_scaled_font(cr_);
    if (cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) {
      cairo_restore(cr_);
      return;
    }
    const double ascent = font.ascent * em, descent = font.descent * em;
    const double ux = std::cos(angle), uy = -std::sin(angle);  // along the baseline
    const double vx = -uy, vy = ux;                           // down, across it

    // The glyphs and their offsets from the first along the baseline, in
    // device pixels, a bounded run at a time.
    constexpr size_t kRun = 1024;
    std::vector<cairo_glyph_t> glyphs;
    std::vector<uint32_t> index(std::min(text.size(), kRun));
    auto forRuns = [&](auto&& each) {
      double ax = 0, ay = 0;  // the pen from the first glyph
      for (size_t first = 0; first < text.size(); first += kRun) {
        const size_t n = std::min(kRun, text.size() - first);
        if (glyphIds) {
          for (size_t i = 0; i < n; ++i) index[i] = uint32_t(text[first + i]);
        } else {
          GlyphsOf(scaled, text.data() + first, n, index.data());
        }
        glyphs.resize(n);
        for (size_t i = 0; i < n; ++i) {
          glyphs[i].index = index[i];
          glyphs[i].x = ax;
          glyphs[i].y = ay;
          if (!dx.empty()) {
            const double step = (first + i < dx.size() ? dx[first + i] : 0) * sx;
            ax += ux * step;
            ay += uy * step;
          } else {
            cairo_text_extents_t te;
            cairo_glyph_extents(cr_, &glyphs[i], 1, &te);
            ax += te.x_advance;
            ay += te.y_advance;
          }
        }
        each(glyphs);
      }
      return std::hypot(ax, ay);
    };
    double advance = 0;
    if (!dx.empty()) {
      for (size_t i = 0; i < text.size() && i < dx.size(); ++i) advance += dx[i] * sx;
    } else {
      advance = forRuns([](std::vector<cairo_glyph_t>&) {});
    }
    const Point ref = Dev(x, y);
    double ox = ref.x, oy = ref.y;
    switch (s_.textAlign & 6) {
      case 2: ox -= ux * advance, oy -= uy * advance; break;              // TA_RIGHT
      case 6: ox -= ux * advance / 2, oy -= uy * advance / 2; break;      // TA_CENTER
      default: break;
    }
    switch (s_.textAlign & 24) {
      case 0: ox += vx * ascent, oy += vy * ascent; break;                // TA_TOP
      case 8: ox -= vx * descent, oy -= vy * descent; break;              // TA_BOTTOM
      default: break;                                                      // TA_BASELINE
    }
    if (s_.bkMode == 2) {  // OPAQUE: the text's cell is painted first
      SetColor(s_.bkColor);
      cairo_move_to(cr_, ox - vx * ascent, oy - vy * ascent);
      cairo_rel_line_to(cr_, ux * advance, uy * advance);
      cairo_rel_line_to(cr_, vx * (ascent + descent), vy * (ascent + descent));
      cairo_rel_line_to(cr_, -ux * advance, -uy * advance);
      cairo_close_path(cr_);
      cairo_fill(cr_);
    }
    SetColor(s_.textColor);
    // Glyphs are drawn as masks Cairo rasterises once and caches; larger
    // ones are filled as outlines, so that no cached mask is large.
    const bool outlines = em * std::max(1.0, xscale) > limits::kMaskGlyphEm;
    forRuns([&](std::vector<cairo_glyph_t>& run) {
      for (cairo_glyph_t& g : run) {
        g.x += ox;
        g.y += oy;
      }
      if (!outlines) {
        cairo_show_glyphs(cr_, run.data(), int(run.size()));
        return;
      }
      cairo_new_path(cr_);
      cairo_glyph_path(cr_, run.data(), int(run.size()));
      cairo_save(cr_);
      cairo_set_antialias(cr_, CAIRO_ANTIALIAS_DEFAULT);
      cairo_fill(cr_);
      cairo_restore(cr_);
    });
    const double lineWidth = std::max(1.0, em / 14);
    for (int k = 0; k < 2; ++k) {
      if (!(k == 0 ? f.underline : f.strikeout)) continue;
      const double down = k == 0 ? std::max(1.0, descent / 2) : -ascent / 3;
      cairo_set_line_width(cr_, lineWidth);
      cairo_move_to(cr_, ox + vx * down, oy + vy * down);
      cairo_rel_line_to(cr_, ux * advance, uy * advance);
      cairo_stroke(cr_);
    }
    cairo_restore(cr_);
    if (updateCp) {
      cairo_matrix_t inv = m_;
      if (cairo_matrix_invert(&inv) == CAIRO_STATUS_SUCCESS) {
        double ex = ref.x + ux * advance, ey = ref.y + uy * advance;
        cairo_matrix_transform_point(&inv, &ex, &ey);
        if ((s_.textAlign & 6) == 0) {
          s_.curX = ex;
          s_.curY = ey;
        }
      }
    }
  }

  // 8-bit text in the code page of its font's character set (the symbol
  // set's bytes are the font's own codes); `dx`, one value per byte when
  // given, becomes one per character, a double-byte character taking the
  // sum of its bytes'.
  static std::u32string Decode8(const uint8_t* p, size_t n, uint8_t charset, std::vector<double>* dx = nullptr) {
    std::u32string out;
    const uint32_t codePage = CharsetCodePage(charset);
    std::optional<std::vector<CodePageChar>> chars;
    if (codePage != 0 && codePage != 1252) chars = CodePageCharacters(p, n, codePage);
    if (!chars) {
      out.reserve(n);
      for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        out += codePage == 0 ? char32_t(c) : c >= 0x80 && c < 0xA0 ? char32_t(kCp1252[c - 0x80]) : char32_t(c);
      }
      return out;
    }
    out.reserve(chars->size());
    std::vector<double> each;
    const bool spaced = dx != nullptr && !dx->empty();
    size_t at = 0;
    for (const CodePageChar& c : *chars) {
      out += c.code;
      if (spaced) {
        double sum = 0;
        for (uint32_t k = 0; k < c.bytes; ++k) sum += at + k < dx->size() ? (*dx)[at + k] : 0;
        each.push_back(sum);
      }
      at += c.bytes;
    }
    if (spaced) *dx = std::move(each);
    return out;
  }

  // UTF-16 text as characters; a surrogate pair's spacing is the sum of
  // its two values.
  static std::u32string Decode16(const uint8_t* p, size_t n, std::vector<double>* dx = nullptr) {
    std::u32string out;
    out.reserve(n);
    std::vector<double> each;
    const bool spaced = dx != nullptr && !dx->empty();
    for (size_t i = 0; i < n; ++i) {
      char32_t c = U16(p + 2 * i);
      double step = spaced && i < dx->size() ? (*dx)[i] : 0;
      if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
        const char32_t low = U16(p + 2 * (i + 1));
        if (low >= 0xDC00 && low < 0xE000) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
          if (spaced && i < dx->size()) step += (*dx)[i];
        }
      }
      out += c;
      if (spaced) each.push_back(step);
    }
    if (spaced) *dx = std::move(each);
    return out;
  }

  // Glyph numbers (ETO_GLYPH_INDEX), 16 bits each.
  static std::u32string Glyphs16(const uint8_t* p, size_t n) {
    std::u32string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out += char32_t(U16(p + 2 * i));
    return out;
  }

  // ---- bitmaps ---------------------------------------------------------------

  // Draws pixels of `src` (source rectangle sx, sy, sw, sh, top-down) into
  // the logical rectangle (x, y, w, h) by the ternary raster operation.
  void Blit(Bitmap32* src, double sx, double sy, double sw, double sh, double x, double y, double w, double h,
            uint32_t rop, bool keepAlpha = false, double constantAlpha = 1.0) {
    if (inPath_) return;
    const uint32_t code = (rop >> 16) & 0xFF;
    cairo_save(cr_);
    cairo_new_path(cr_);
    offset_ = 0;
    const Point a = Dev(x, y), b = Dev(x + w, y + h);
    const Point c = Dev(x + w, y), d = Dev(x, y + h);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, c.x, c.y);
    cairo_line_to(cr_, b.x, b.y);
    cairo_line_to(cr_, d.x, d.y);
    cairo_close_path(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
    auto solid = [&](uint32_t rgb) {
      SetColor(rgb);
      cairo_fill(cr_);
    };
    const bool usesSource = ((code >> 2) ^ code) & 0x33;
    if (code == 0x00) {
      solid(0);
    } else if (code == 0xFF) {
      solid(0xFFFFFF);
    } else if (code == 0xAA) {
      // the destination as it is
    } else if (code == 0x55) {  // DSTINVERT
      cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
      solid(0xFFFFFF);
    } else if (!usesSource) {
      // A pattern operation: PATCOPY, PATINVERT and the like.
      if (SetBrush(s_.brush)) {
        if (code == 0x5A) cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE);
        cairo_fill(cr_);
      }
    } else if (src == nullptr || src->Empty()) {
      // A source operation without a source draws nothing.
    } else if (sw != 0 && sh != 0 && w != 0 && h != 0) {
      // The record's own bitmap, changed in place: nothing else uses it.
      Bitmap32& copy = *src;
      if (!keepAlpha) copy.ResetAlpha();
      if (code == 0x33 || code == 0xBB) {  // NOTSRCCOPY, MERGEPAINT: the source inverted
        uint32_t* p = copy.Bits();
        for (size_t i = 0, n = size_t(copy.Width()) * copy.Height(); i < n; ++i) p[i] ^= 0x00FFFFFFu;
      }
      ImageSurface img(copy);
      cairo_pattern_t* pat = cairo_pattern_create_for_surface(img.s);
      // The pattern maps device space onto source pixels: the inverse of
      // source -> logical destination -> device.
      cairo_matrix_t srcToDest{w / sw, 0, 0, h / sh, x - sx * (w / sw), y - sy * (h / sh)}, full;
      cairo_matrix_multiply(&full, &srcToDest, &m_);
      if (Usable(full) && cairo_matrix_invert(&full) == CAIRO_STATUS_SUCCESS) {
        cairo_pattern_set_matrix(pat, &full);
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        const bool enlarging = std::fabs(w / sw * ScaleX()) >= 1 && std::fabs(h / sh * ScaleY()) >= 1;
        cairo_pattern_set_filter(pat, enlarging ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
        switch (code) {
          case 0xEE: case 0xBB: cairo_set_operator(cr_, CAIRO_OPERATOR_LIGHTEN); break;    // SRCPAINT
          case 0x88: cairo_set_operator(cr_, CAIRO_OPERATOR_MULTIPLY); break;              // SRCAND
          case 0x66: cairo_set_operator(cr_, CAIRO_OPERATOR_DIFFERENCE); break;            // SRCINVERT
          default: break;
        }
        cairo_set_source(cr_, pat);
        cairo_clip(cr_);
        if (constantAlpha < 1.0)
          cairo_paint_with_alpha(cr_, constantAlpha);
        else
          cairo_paint(cr_);
      }
      cairo_pattern_destroy(pat);
    }
    cairo_restore(cr_);
    cairo_new_path(cr_);
  }

  // A bitmap of a record: the four offBmi, cbBmi, offBits, cbBits fields at
  // `at`; empty when absent or not decoded.
  Bitmap32 RecordBitmap(const Record& r, uint32_t at, uint32_t usage, uint32_t scans = 0) {
    if (at + 16 > r.size) return Bitmap32();
    const uint32_t offBmi = U32(r.data + at), cbBmi = U32(r.data + at + 4), offBits = U32(r.data + at + 8),
                   cbBits = U32(r.data + at + 12);
    if (cbBmi == 0 || uint64_t(offBmi) + cbBmi > r.size || uint64_t(offBits) + cbBits > r.size) return Bitmap32();
    Dib dib;
    if (!CheckDib(r.data + offBmi, cbBmi, r.data + offBits, cbBits, usage, scans, dib)) return Bitmap32();
    if (scans != 0) {
      // SetDIBitsToDevice: only the rows the bits hold.
      std::vector<uint8_t> info(r.data + offBmi, r.data + offBmi + cbBmi);
      if (!dib.core && info.size() >= 12) {
        const int32_t hh = dib.height < 0 ? -int32_t(scans) : int32_t(scans);
        for (int i = 0; i < 4; ++i) info[8 + i] = uint8_t(uint32_t(hh) >> (8 * i));
        Dib part = dib;
        part.info = info.data();
        part.height = hh;
        return DecodeDib(part, usage, allowance_);
      }
    }
    return DecodeDib(dib, usage, allowance_);
  }

  // Keeps the pixels of `src` whose mask bit (the mask's pixel at dx, dy
  // from them; bright pixels are 1) is `on`, opaque, and clears the rest;
  // false when none is kept.
  static bool Masked(Bitmap32& src, const Bitmap32& mask, int64_t dx, int64_t dy, bool on) {
    if (src.Empty()) return false;
    src.ResetAlpha();
    bool any = false;
    for (int32_t y = 0; y < src.Height(); ++y) {
      uint32_t* row = src.Bits() + size_t(y) * size_t(src.Width());
      const int64_t my = y + dy;
      for (int32_t x = 0; x < src.Width(); ++x) {
        const int64_t mx = x + dx;
        bool bit = false;
        if (mx >= 0 && my >= 0 && mx < mask.Width() && my < mask.Height()) {
          const uint32_t m = mask.Pixel(int32_t(mx), int32_t(my));
          bit = ((m >> 16) & 0xFF) + ((m >> 8) & 0xFF) + (m & 0xFF) >= 384;
        }
        if (bit == on) {
          any = true;
        } else {
          row[x] = 0;
        }
      }
    }
    return any;
  }

  // A packed bitmap at the end of a WMF record.
  Bitmap32 PackedBitmap(const uint8_t* p, size_t bytes, uint32_t usage) {
    if (bytes < 12) return Bitmap32();
    const uint32_t header = U32(p);
    uint64_t table = 0;
    if (header == 12) {
      const uint16_t bits = U16(p + 10);
      table = bits <= 8 ? (uint64_t(1) << bits) * 3 : 0;
    } else if (header >= 40 && bytes >= 40) {
      const uint16_t bits = U16(p + 14);
      const uint32_t used = U32(p + 32);
      const uint64_t colors =
          bits <= 8 ? (used == 0 || used > (1u << bits) ? (1u << bits) : used) : std::min(used, 256u);
      table = colors * (usage == 1 ? 2 : usage == 2 ? 0 : 4);
      if (U32(p + 16) == 3 && header == 40) table += 12;
    } else {
      return Bitmap32();
    }
    const uint64_t at = header + table;
    if (at > bytes) return Bitmap32();
    Dib dib;
    if (!CheckDib(p, at, p + at, bytes - at, usage, 0, dib)) return Bitmap32();
    return DecodeDib(dib, usage, allowance_);
  }

  // A pattern brush keeps its bitmap; the allowance counts it.
  bool KeepPattern(Brush& brush, Bitmap32 bmp) {
    const uint64_t bytes = uint64_t(bmp.Width()) * bmp.Height() * 4;
    if (bmp.Empty() || !allowance_.Take(bytes)) return false;
    bmp.ResetAlpha();
    brush.pattern = std::make_shared<Bitmap32>(std::move(bmp));
    return true;
  }

  // ---- regions and clipping --------------------------------------------------

  // Rectangles of region data (32-byte header, then left, top, right, bottom).
  static std::vector<double> RegionRects(const uint8_t* p, uint32_t bytes) {
    std::vector<double> out;
    if (bytes < 32) return out;
    const uint32_t n = U32(p + 8);
    for (uint32_t i = 0; i < n && 32 + uint64_t(i + 1) * 16 <= bytes; ++i) {
      const uint8_t* q = p + 32 + 16 * uint64_t(i);
      out.insert(out.end(), {double(S32(q)), double(S32(q + 4)), double(S32(q + 8)), double(S32(q + 12))});
    }
    return out;
  }

  // Rectangles as a path: in logical units (through the transform) or in
  // the reference device's pixels (through the placement only).
  void RectsPath(const std::vector<double>& rects, bool logical) {
    for (size_t i = 0; i + 3 < rects.size(); i += 4) {
      Point a, b;
      if (logical) {
        a = Dev(rects[i], rects[i + 1]);
        b = Dev(rects[i + 2], rects[i + 3]);
      } else {
        double x1 = rects[i], y1 = rects[i + 1], x2 = rects[i + 2], y2 = rects[i + 3];
        cairo_matrix_transform_point(&init_, &x1, &y1);
        cairo_matrix_transform_point(&init_, &x2, &y2);
        a = {Clamp(x1), Clamp(y1)};
        b = {Clamp(x2), Clamp(y2)};
      }
      cairo_rectangle(cr_, std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
    }
  }

  // Combines the clip with the path that `build` makes (RGN_AND 1, RGN_OR 2,
  // RGN_XOR 3, RGN_DIFF 4, RGN_COPY 5). Unions and copies start again from
  // the whole surface, as the clip of a saved level cannot be widened here;
  // the union keeps the new area only.
  template <class Build>
  void Clip(int mode, Build build) {
    cairo_identity_matrix(cr_);
    cairo_new_path(cr_);
    if (mode == 5 || mode == 2) cairo_reset_clip(cr_);
    if (mode == 4) {
      cairo_rectangle(cr_, -kCoordLimit, -kCoordLimit, 2 * kCoordLimit, 2 * kCoordLimit);
      build();
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    } else {
      build();
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
    }
    cairo_clip(cr_);
    cairo_new_path(cr_);
  }

  // ---- saved levels ----------------------------------------------------------

  void Save() {
    if (saved_.size() >= kMaxSavedLevels) {
      ++overflow_;
      return;
    }
    saved_.push_back(s_);
    cairo_save(cr_);
  }

  void Restore(int32_t n) {
    // Negative: relative to the current level; positive: an absolute level.
    const int64_t depth = int64_t(saved_.size()) + overflow_;
    int64_t target = n < 0 ? depth + n : int64_t(n) - 1;
    if (target < 0 || target >= depth) return;
    while (int64_t(saved_.size()) + overflow_ > target) {
      if (overflow_ > 0) {
        --overflow_;
        continue;
      }
      s_ = saved_.back();
      saved_.pop_back();
      cairo_restore(cr_);
    }
  }

  // ---- objects ---------------------------------------------------------------

  Object* Slot(uint32_t index) { return index < objects_.size() ? &objects_[index] : nullptr; }

  void Select(const Object& o) {
    switch (o.kind) {
      case Object::PenObj: s_.pen = o.pen; break;
      case Object::BrushObj: s_.brush = o.brush; break;
      case Object::FontObj: s_.font = o.font; break;
      default: break;
    }
  }

  void SelectStock(uint32_t index) {
    static const uint32_t greys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
    if (index <= 4) {
      s_.brush = Brush();
      s_.brush.color = greys[index];
    } else if (index == 5) {
      s_.brush = Brush();
      s_.brush.style = 1;
    } else if (index == 6 || index == 7) {
      s_.pen = Pen();
      s_.pen.color = index == 6 ? 0xFFFFFF : 0;
    } else if (index == 8) {
      s_.pen = Pen();
      s_.pen.style = 5;
    } else if (index >= 10 && index <= 17 && index != 15) {
      s_.font = Font();
    }
  }

  static Pen MakePen(uint32_t style, double width, uint32_t color, bool extended) {
    Pen p;
    p.style = style;
    p.width = width;
    p.color = color;
    // Old pens of width 0 or 1 and extended pens without PS_GEOMETRIC are
    // cosmetic: one device pixel wide.
    p.cosmetic = extended ? (style & 0x10000) == 0 : width == 0;
    if (!extended && width > 1 && (style & 0xF) >= 1 && (style & 0xF) <= 4) p.style = 0;
    return p;
  }

  static Font MakeFont(const uint8_t* p, bool wide, size_t faceBytes) {
    Font f;
    f.height = wide ? S32(p) : S16(p);
    f.width = wide ? S32(p + 4) : S16(p + 2);
    f.escapement = wide ? S32(p + 8) : S16(p + 4);
    f.weight = wide ? S32(p + 16) : S16(p + 8);
    const uint8_t* q = p + (wide ? 20 : 10);
    f.italic = q[0] != 0;
    f.underline = q[1] != 0;
    f.strikeout = q[2] != 0;
    f.charset = q[3];
    f.pitchAndFamily = q[7];
    const uint8_t* face = p + (wide ? 28 : 18);
    std::u32string name;
    if (wide) {
      size_t units = 0;
      while (units < 32 && 2 * units + 1 < faceBytes && U16(face + 2 * units) != 0) ++units;
      name = Decode16(face, units);
    } else {
      // An 8-bit face name is in its character set's code page ("\xCB\xCE\xCC\xE5" is SimSun's
      // Chinese name in GB2312).
      size_t bytes = 0;
      while (bytes < 32 && bytes < faceBytes && face[bytes] != 0) ++bytes;
      name = Decode8(face, bytes, f.charset == 2 ? 0 : f.charset);
    }
    for (char32_t c : name) AppendUtf8(f.face, c);
    return f;
  }

  // ---- EMF records -----------------------------------------------------------

  void Emf(const Record& r) {
    const uint8_t* d = r.data;
    m_ = Transform();
    if (!Usable(m_) && r.type != kEmrSetworldtransform && r.type != kEmrModifyworldtransform) {
      // A degenerate mapping draws nothing; state records still apply.
      switch (r.type) {
        case kEmrPolybezier: case kEmrPolygon: case kEmrPolyline: case kEmrPolybezierto: case kEmrPolylineto:
        case kEmrPolypolyline: case kEmrPolypolygon: case kEmrPolybezier16: case kEmrPolygon16:
        case kEmrPolyline16: case kEmrPolybezierto16: case kEmrPolylineto16: case kEmrPolypolyline16:
        case kEmrPolypolygon16: case kEmrRectangle: case kEmrEllipse: case kEmrRoundrect: case kEmrArc:
        case kEmrChord: case kEmrPie: case kEmrExttextoutw: case kEmrExttextouta: case kEmrStretchdibits:
        case kEmrBitblt: case kEmrStretchblt: case kEmrSetdibitstodevice: case kEmrLineto:
        case kEmrMaskblt: case kEmrPlgblt:
          return;
        default:
          break;
      }
    }
    auto p32 = [&](uint32_t first) {
      return [d, first](size_t i) { return Point{double(S32(d + first + 8 * i)), double(S32(d + first + 8 * i + 4))}; };
    };
    auto p16 = [&](uint32_t first) {
      return [d, first](size_t i) { return Point{double(S16(d + first + 4 * i)), double(S16(d + first + 4 * i + 2))}; };
    };
    switch (r.type) {
      case kEmrHeader:
        break;
      case kEmrPolygon: Polygon(U32(d + 24), p32(28)); break;
      case kEmrPolygon16: Polygon(U32(d + 24), p16(28)); break;
      case kEmrPolyline: Polyline(U32(d + 24), p32(28)); break;
      case kEmrPolyline16: Polyline(U32(d + 24), p16(28)); break;
      case kEmrPolylineto: PolylineTo(U32(d + 24), p32(28)); break;
      case kEmrPolylineto16: PolylineTo(U32(d + 24), p16(28)); break;
      case kEmrPolybezier: Bezier(U32(d + 24), p32(28), false); break;
      case kEmrPolybezier16: Bezier(U32(d + 24), p16(28), false); break;
      case kEmrPolybezierto: Bezier(U32(d + 24), p32(28), true); break;
      case kEmrPolybezierto16: Bezier(U32(d + 24), p16(28), true); break;
      case kEmrPolypolyline: case kEmrPolypolygon: case kEmrPolypolyline16: case kEmrPolypolygon16: {
        const bool small = r.type == kEmrPolypolyline16 || r.type == kEmrPolypolygon16;
        const bool closed = r.type == kEmrPolypolygon || r.type == kEmrPolypolygon16;
        const uint32_t polys = U32(d + 24);
        const uint32_t first = 32 + 4 * polys;
        Draw(
            [&](bool) {
              size_t start = 0;
              for (uint32_t i = 0; i < polys; ++i) {
                const uint32_t n = U32(d + 32 + 4 * i);
                auto get = [&](size_t k) {
                  return small ? p16(first)(start + k) : p32(first)(start + k);
                };
                PolyPath(Points(n, get), closed, false);
                start += n;
              }
            },
            closed, true);
        break;
      }
      case kEmrPolydraw: case kEmrPolydraw16: {
        const bool small = r.type == kEmrPolydraw16;
        const uint32_t n = U32(d + 24);
        const uint8_t* types = d + 28 + n * (small ? 4 : 8);
        auto get = [&](size_t k) { return small ? p16(28)(k) : p32(28)(k); };
        const Point start{s_.curX, s_.curY};
        Draw(
            [&](bool) {
              const std::vector<Point> p = Points(n, get);
              const Point s0 = Dev(start.x, start.y);
              if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, s0.x, s0.y);
              for (uint32_t i = 0; i < n; ++i) {
                const uint8_t t = types[i] & 0x6;
                if (t == 6) {
                  cairo_move_to(cr_, p[i].x, p[i].y);
                } else if (t == 4 && i + 2 < n) {
                  cairo_curve_to(cr_, p[i].x, p[i].y, p[i + 1].x, p[i + 1].y, p[i + 2].x, p[i + 2].y);
                  i += 2;
                } else {
                  cairo_line_to(cr_, p[i].x, p[i].y);
                }
                if (types[i] & 1) cairo_close_path(cr_);
              }
            },
            false, true);
        if (n > 0) {
          const Point last = get(n - 1);
          s_.curX = last.x;
          s_.curY = last.y;
        }
        break;
      }
      // The mapping records (window, viewport, mapping mode, world
      // transform) are the meter's.
      case kEmrSetbkmode: s_.bkMode = int(U32(d + 8)); break;
      case kEmrSetpolyfillmode: s_.polyFill = int(U32(d + 8)); break;
      case kEmrSetrop2: s_.rop2 = int(U32(d + 8)); break;
      case kEmrSettextalign: s_.textAlign = U32(d + 8); break;
      case kEmrSettextcolor: s_.textColor = U32(d + 8) & 0xFFFFFF; break;
      case kEmrSetbkcolor: s_.bkColor = U32(d + 8) & 0xFFFFFF; break;
      case kEmrSetarcdirection: s_.arcDirection = int(U32(d + 8)); break;
      case kEmrMovetoex: s_.curX = S32(d + 8), s_.curY = S32(d + 12);
        if (inPath_) {
          const Point p = Dev(s_.curX, s_.curY);
          cairo_move_to(cr_, p.x, p.y);
        }
        break;
      case kEmrLineto: {
        const Point to{double(S32(d + 8)), double(S32(d + 12))};
        PolylineTo(1, [&](size_t) { return to; });
        break;
      }
      case kEmrSavedc: Save(); break;
      case kEmrRestoredc: Restore(S32(d + 8)); break;
      case kEmrSelectobject: {
        const uint32_t i = U32(d + 8);
        if (i & 0x80000000u) SelectStock(i & 0x7FFFFFFF);
        else if (Object* o = Slot(i)) Select(*o);
        break;
      }
      case kEmrDeleteobject:
        if (Object* o = Slot(U32(d + 8))) *o = Object();
        break;
      case kEmrCreatepen:
        if (Object* o = Slot(U32(d + 8))) {
          *o = Object();
          o->kind = Object::PenObj;
          o->pen = MakePen(U32(d + 12), S32(d + 16), U32(d + 24) & 0xFFFFFF, false);
        }
        break;
      case kEmrExtcreatepen:
        if (Object* o = Slot(U32(d + 8))) {
          *o = Object();
          o->kind = Object::PenObj;
          const uint32_t brushStyle = U32(d + 36);
          o->pen = MakePen(brushStyle == 1 ? 5 : U32(d + 28), U32(d + 32), U32(d + 40) & 0xFFFFFF, true);
        }
        break;
      case kEmrCreatebrushindirect:
        if (Object* o = Slot(U32(d + 8))) {
          *o = Object();
          o->kind = Object::BrushObj;
          o->brush.style = U32(d + 12);
          o->brush.color = U32(d + 16) & 0xFFFFFF;
          o->brush.hatch = U32(d + 20);
          if (o->brush.style != 1 && o->brush.style != 2) o->brush.style = 0;
        }
        break;
      case kEmrCreatemonobrush: case kEmrCreatedibpatternbrushpt:
        if (Object* o = Slot(U32(d + 8))) {
          *o = Object();
          o->kind = Object::BrushObj;
          o->brush.style = 6;
          o->brush.mono = r.type == kEmrCreatemonobrush;
          if (!KeepPattern(o->brush, RecordBitmap(r, 16, U32(d + 12)))) {
            o->brush.style = 0;
            o->brush.color = 0x808080;
          }
        }
        break;
      case kEmrExtcreatefontindirectw:
        if (Object* o = Slot(U32(d + 8))) {
          *o = Object();
          o->kind = Object::FontObj;
          o->font = MakeFont(d + 12, true, r.size - 40);
        }
        break;
      case kEmrRectangle: Rectangle(S32(d + 8), S32(d + 12), S32(d + 16), S32(d + 20)); break;
      case kEmrEllipse: Ellipse(S32(d + 8), S32(d + 12), S32(d + 16), S32(d + 20)); break;
      case kEmrRoundrect:
        RoundRect(S32(d + 8), S32(d + 12), S32(d + 16), S32(d + 20), S32(d + 24), S32(d + 28));
        break;
      case kEmrArc: ArcShape(d + 8, 0, false, false); break;
      case kEmrArcto: ArcShape(d + 8, 0, true, false); break;
      case kEmrChord: ArcShape(d + 8, 1, false, false); break;
      case kEmrPie: ArcShape(d + 8, 2, false, false); break;
      case kEmrAnglearc: {
        const double cx = S32(d + 8), cy = S32(d + 12), radius = U32(d + 16);
        const double start = FloatAt(d + 20) * M_PI / 180, sweep = FloatAt(d + 24) * M_PI / 180;
        if (!std::isfinite(start) || !std::isfinite(sweep) || radius > 1e7) break;
        const Point from{s_.curX, s_.curY};
        Draw(
            [&](bool) {
              const Point f = Dev(from.x, from.y);
              if (!inPath_ || !cairo_has_current_point(cr_)) cairo_move_to(cr_, f.x, f.y);
              const int steps = 64;
              for (int i = 0; i <= steps; ++i) {
                const double a = start + sweep * i / steps;
                const Point q = Dev(cx + radius * std::cos(a), cy - radius * std::sin(a));
                cairo_line_to(cr_, q.x, q.y);
              }
            },
            false, true);
        s_.curX = cx + radius * std::cos(start + sweep);
        s_.curY = cy - radius * std::sin(start + sweep);
        break;
      }
      case kEmrSetpixelv: {
        const Point p = Dev(S32(d + 8), S32(d + 12));
        SetColor(U32(d + 16) & 0xFFFFFF);
        cairo_rectangle(cr_, std::floor(p.x), std::floor(p.y), 1, 1);
        cairo_fill(cr_);
        break;
      }
      case kEmrBeginpath:
        inPath_ = true;
        cairo_new_path(cr_);
        break;
      case kEmrEndpath:
        if (inPath_) {
          inPath_ = false;
          path_.reset(cairo_copy_path(cr_));
          cairo_new_path(cr_);
        }
        break;
      case kEmrAbortpath:
        inPath_ = false;
        path_.reset();
        cairo_new_path(cr_);
        break;
      case kEmrClosefigure:
        if (inPath_ && cairo_has_current_point(cr_)) cairo_close_path(cr_);
        break;
      case kEmrFillpath: case kEmrStrokepath: case kEmrStrokeandfillpath:
        if (path_ && !inPath_) {
          cairo_path_t* p = path_.get();
          Draw([&](bool) { cairo_append_path(cr_, p); }, r.type != kEmrStrokepath, r.type != kEmrFillpath);
          path_.reset();
        }
        break;
      case kEmrSelectclippath:
        if (path_ && !inPath_) {
          cairo_path_t* p = path_.get();
          Clip(int(U32(d + 8)), [&] { cairo_append_path(cr_, p); });
          path_.reset();
        }
        break;
      case kEmrIntersectcliprect: case kEmrExcludecliprect: {
        const double l = S32(d + 8), t = S32(d + 12), rr = S32(d + 16), b = S32(d + 20);
        Clip(r.type == kEmrIntersectcliprect ? 1 : 4, [&] { RectPath(l, t, rr, b, false); });
        break;
      }
      case kEmrExtselectcliprgn: {
        const uint32_t bytes = U32(d + 8), mode = U32(d + 12);
        if (bytes == 0) {
          if (mode == 5) cairo_reset_clip(cr_);
          break;
        }
        const std::vector<double> rects = RegionRects(d + 16, bytes);
        Clip(int(mode), [&] { RectsPath(rects, false); });
        break;
      }
      case kEmrFillrgn: case kEmrPaintrgn: {
        const bool fill = r.type == kEmrFillrgn;
        const std::vector<double> rects = RegionRects(d + (fill ? 32 : 28), U32(d + 24));
        const State keep = s_;
        if (fill) {
          const uint32_t i = U32(d + 28);
          if (i & 0x80000000u) SelectStock(i & 0x7FFFFFFF);
          else if (Object* o = Slot(i)) Select(*o);
        }
        s_.pen.style = 5;
        Draw([&](bool) { RectsPath(rects, true); }, true, false);
        s_ = keep;
        break;
      }
      case kEmrExttextouta: case kEmrExttextoutw: EmfText(r, 36, r.type == kEmrExttextoutw); break;
      case kEmrPolytextouta: case kEmrPolytextoutw:
        for (uint32_t i = 0, n = U32(d + 36); i < n; ++i) EmfText(r, 40 + 40 * i, r.type == kEmrPolytextoutw);
        break;
      case kEmrSmalltextout: {
        const uint32_t n = U32(d + 16), options = U32(d + 20);
        const uint32_t at = 36 + ((options & 0x100) ? 0 : 16);
        const bool glyphIds = (options & 0x10) != 0 && (options & 0x200) == 0;  // ETO_GLYPH_INDEX
        std::u32string text = (options & 0x200) ? Decode8(d + at, n, s_.font.charset)
                              : glyphIds        ? Glyphs16(d + at, n)
                                                : Decode16(d + at, n);
        double rect[4] = {double(S32(d + 36)), double(S32(d + 40)), double(S32(d + 44)), double(S32(d + 48))};
        Text(S32(d + 8), S32(d + 12), std::move(text), glyphIds, {}, options, (options & 0x100) ? nullptr : rect);
        break;
      }
      case kEmrBitblt: case kEmrStretchblt: {
        const double x = S32(d + 24), y = S32(d + 28), w = S32(d + 32), h = S32(d + 36);
        const uint32_t rop = U32(d + 40);
        Bitmap32 src = RecordBitmap(r, 84, U32(d + 80));
        double sw = w, sh = h;
        if (r.type == kEmrStretchblt) sw = S32(d + 100), sh = S32(d + 104);
        Blit(&src, S32(d + 44), S32(d + 48), sw, sh, x, y, w, h, rop);
        break;
      }
      case kEmrAlphablend: case kEmrTransparentblt: {
        const double x = S32(d + 24), y = S32(d + 28), w = S32(d + 32), h = S32(d + 36);
        const uint32_t fn = U32(d + 40);
        Bitmap32 src = RecordBitmap(r, 84, U32(d + 80));
        if (src.Empty()) break;
        bool keepAlpha = false;
        double constant = 1.0;
        if (r.type == kEmrAlphablend) {
          // AC_SRC_ALPHA: the premultiplied alpha of a 32-bit source.
          const uint32_t offBmi = U32(d + 84);
          keepAlpha = ((fn >> 24) & 1) != 0 && uint64_t(offBmi) + 16 <= r.size && U16(d + offBmi + 14) == 32;
          constant = ((fn >> 16) & 0xFF) / 255.0;
        } else {
          const uint32_t key = 0xFF000000u | Swap(fn & 0xFFFFFF);
          uint32_t* p = src.Bits();
          for (size_t i = 0, n = size_t(src.Width()) * src.Height(); i < n; ++i)
            p[i] = (p[i] | 0xFF000000u) == key ? 0u : (p[i] | 0xFF000000u);
          keepAlpha = true;
        }
        Blit(&src, S32(d + 44), S32(d + 48), S32(d + 100), S32(d + 104), x, y, w, h, 0x00CC0020, keepAlpha,
             constant);
        break;
      }
      case kEmrMaskblt: {
        // The foreground operation where the mask's bits are 1, the
        // background one where they are 0 (a four-operand raster code).
        const double x = S32(d + 24), y = S32(d + 28), w = S32(d + 32), h = S32(d + 36);
        const int32_t sx = S32(d + 44), sy = S32(d + 48);
        const uint32_t rop = U32(d + 40);
        const Bitmap32 mask = RecordBitmap(r, 112, U32(d + 108));
        const uint32_t fore = (rop >> 16) & 0xFF, back = (rop >> 24) & 0xFF;
        if (mask.Empty()) {
          Bitmap32 src = RecordBitmap(r, 84, U32(d + 80));
          Blit(&src, sx, sy, w, h, x, y, w, h, fore << 16);
          break;
        }
        for (const bool on : {false, true}) {
          const uint32_t code = on ? fore : back;
          if (code == 0xAA) continue;  // the destination kept
          Bitmap32 src = RecordBitmap(r, 84, U32(d + 80));
          if (!Masked(src, mask, S32(d + 100) - sx, S32(d + 104) - sy, on)) continue;
          Blit(&src, sx, sy, w, h, x, y, w, h, code << 16, true);
        }
        break;
      }
      case kEmrPlgblt: {
        // The source rectangle onto a parallelogram: its top-left, top-right
        // and bottom-left corners go to the three points.
        const double sx = S32(d + 48), sy = S32(d + 52), sw = S32(d + 56), sh = S32(d + 60);
        if (sw == 0 || sh == 0) break;
        Bitmap32 src = RecordBitmap(r, 96, U32(d + 92));
        if (src.Empty()) break;
        const Bitmap32 mask = RecordBitmap(r, 124, U32(d + 120));
        if (!mask.Empty() && !Masked(src, mask, S32(d + 112) - int32_t(sx), S32(d + 116) - int32_t(sy), true)) break;
        const double x0 = S32(d + 24), y0 = S32(d + 28), x1 = S32(d + 32), y1 = S32(d + 36);
        const double x2 = S32(d + 40), y2 = S32(d + 44);
        cairo_matrix_t toLogical{(x1 - x0) / sw, (y1 - y0) / sw, (x2 - x0) / sh, (y2 - y0) / sh, 0, 0};
        toLogical.x0 = x0 - toLogical.xx * sx - toLogical.xy * sy;
        toLogical.y0 = y0 - toLogical.yx * sx - toLogical.yy * sy;
        const cairo_matrix_t keep = m_;
        cairo_matrix_multiply(&m_, &toLogical, &keep);
        if (Usable(m_)) Blit(&src, sx, sy, sw, sh, sx, sy, sw, sh, 0x00CC0020, !mask.Empty());
        m_ = keep;
        break;
      }
      case kEmrStretchdibits: {
        const double x = S32(d + 24), y = S32(d + 28);
        const double sx = S32(d + 32), sy = S32(d + 36), sw = S32(d + 40), sh = S32(d + 44);
        const double w = S32(d + 72), h = S32(d + 76);
        Bitmap32 src = RecordBitmap(r, 48, U32(d + 64));
        if (src.Empty()) break;
        // The source rectangle of a bottom-up bitmap counts from the bottom.
        const uint32_t offBmi = U32(d + 48);
        const bool bottomUp = U32(d + offBmi) == 12 || S32(d + offBmi + 8) > 0;
        const double top = bottomUp ? src.Height() - sy - sh : sy;
        Blit(&src, sx, top, sw, sh, x, y, w, h, U32(d + 68));
        break;
      }
      case kEmrSetdibitstodevice: {
        const double x = S32(d + 24), y = S32(d + 28);
        const double sx = S32(d + 32), sy = S32(d + 36), sw = S32(d + 40), sh = S32(d + 44);
        const uint32_t start = U32(d + 68), scans = U32(d + 72);
        Bitmap32 src = RecordBitmap(r, 48, U32(d + 64), scans);
        if (src.Empty()) break;
        const uint32_t offBmi = U32(d + 48);
        const bool bottomUp = U32(d + offBmi) == 12 || S32(d + offBmi + 8) > 0;
        const double top = bottomUp ? src.Height() - (sy - start) - sh : sy - start;
        // One bitmap pixel to one pixel of the reference device, from the
        // destination point on.
        offset_ = 0;
        const Point o = Dev(x, y);
        const cairo_matrix_t keep = m_;
        m_ = cairo_matrix_t{init_.xx, 0, 0, init_.yy, o.x, o.y};
        Blit(&src, sx, top, sw, sh, 0, 0, sw, sh, 0x00CC0020);
        m_ = keep;
        break;
      }
      default:
        break;
    }
  }

  static double FloatAt(const uint8_t* p) {
    const uint32_t u = U32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }

  // An EMRTEXT at `at` of an EMF text record.
  void EmfText(const Record& r, uint32_t at, bool wide) {
    const uint8_t* d = r.data;
    const uint8_t* t = d + at;
    const uint32_t n = U32(t + 8), offString = U32(t + 12), options = U32(t + 16), offDx = U32(t + 36);
    // ETO_GLYPH_INDEX: 16-bit glyph numbers of the chosen face.
    const bool glyphIds = (options & 0x10) != 0 && wide;
    std::vector<double> dx;
    if (offDx != 0 && n > 0) {
      const uint32_t step = (options & 0x2000) ? 8 : 4;
      dx.resize(n);
      for (uint32_t i = 0; i < n; ++i) dx[i] = S32(d + offDx + step * i);
    }
    std::u32string text;
    if (n > 0) {
      text = glyphIds ? Glyphs16(d + offString, n)
             : wide   ? Decode16(d + offString, n, &dx)
                      : Decode8(d + offString, n, s_.font.charset, &dx);
    }
    const double rect[4] = {double(S32(t + 20)), double(S32(t + 24)), double(S32(t + 28)), double(S32(t + 32))};
    Text(S32(t), S32(t + 4), std::move(text), glyphIds, dx, options, rect);
  }

  // ---- WMF records -----------------------------------------------------------

  void Wmf(const Record& r) {
    const uint8_t* p = r.data + 6;
    const uint32_t params = (r.size - 6) / 2;
    auto w = [&](uint32_t i) -> int16_t { return i < params ? S16(p + 2 * i) : 0; };
    auto uw = [&](uint32_t i) -> uint16_t { return i < params ? U16(p + 2 * i) : 0; };
    auto color = [&](uint32_t i) -> uint32_t { return i + 1 < params ? (U32(p + 2 * i) & 0xFFFFFF) : 0; };
    m_ = Transform();
    auto pts = [&](uint32_t first) {
      return [=](size_t k) { return Point{double(S16(p + 2 * first + 4 * k)), double(S16(p + 2 * first + 4 * k + 2))}; };
    };
    switch (r.type) {
      // The mapping records (window, viewport, mapping mode) are the meter's.
      case kMetaSetbkmode: s_.bkMode = uw(0); break;
      case kMetaSetpolyfillmode: s_.polyFill = uw(0); break;
      case kMetaSetrop2: s_.rop2 = uw(0); break;
      case kMetaSettextalign: s_.textAlign = uw(0); break;
      case kMetaSettextcolor: s_.textColor = color(0); break;
      case kMetaSetbkcolor: s_.bkColor = color(0); break;
      case kMetaSavedc: Save(); break;
      case kMetaRestoredc: Restore(w(0)); break;
      case kMetaMoveto: s_.curX = w(1), s_.curY = w(0); break;
      case kMetaLineto: {
        const Point to{double(w(1)), double(w(0))};
        if (!Usable(m_)) break;
        PolylineTo(1, [&](size_t) { return to; });
        break;
      }
      case kMetaPolygon:
        if (Usable(m_)) Polygon(uw(0), pts(1));
        break;
      case kMetaPolyline:
        if (Usable(m_)) Polyline(uw(0), pts(1));
        break;
      case kMetaPolypolygon: {
        if (!Usable(m_)) break;
        const uint32_t polys = uw(0);
        const uint32_t first = 1 + polys;
        Draw(
            [&](bool) {
              size_t start = 0;
              for (uint32_t i = 0; i < polys; ++i) {
                const uint32_t n = uw(1 + i);
                auto get = [&](size_t k) { return pts(first)(start + k); };
                PolyPath(Points(n, get), true, false);
                start += n;
              }
            },
            true, true);
        break;
      }
      case kMetaRectangle:
        if (Usable(m_)) Rectangle(w(3), w(2), w(1), w(0));
        break;
      case kMetaEllipse:
        if (Usable(m_)) Ellipse(w(3), w(2), w(1), w(0));
        break;
      case kMetaRoundrect:
        if (Usable(m_)) RoundRect(w(5), w(4), w(3), w(2), w(1), w(0));
        break;
      case kMetaArc: if (Usable(m_)) ArcShape(p, 0, false, true); break;
      case kMetaChord: if (Usable(m_)) ArcShape(p, 1, false, true); break;
      case kMetaPie: if (Usable(m_)) ArcShape(p, 2, false, true); break;
      case kMetaSetpixel: {
        if (!Usable(m_)) break;
        const Point q = Dev(w(3), w(2));
        SetColor(color(0));
        cairo_rectangle(cr_, std::floor(q.x), std::floor(q.y), 1, 1);
        cairo_fill(cr_);
        break;
      }
      case kMetaSelectobject:
        if (Object* o = Slot(uw(0))) Select(*o);
        break;
      case kMetaDeleteobject:
        if (Object* o = Slot(uw(0))) {
          if (o->kind != Object::Empty) free_.Give(uw(0));
          *o = Object();
        }
        break;
      case kMetaCreatepenindirect: {
        Object o;
        o.kind = Object::PenObj;
        o.pen = MakePen(uw(0), w(1) < 0 ? -w(1) : w(1), color(3), false);
        AddObject(std::move(o));
        break;
      }
      case kMetaCreatebrushindirect: {
        Object o;
        o.kind = Object::BrushObj;
        o.brush.style = uw(0);
        o.brush.color = color(1);
        o.brush.hatch = uw(3);
        if (o.brush.style != 1 && o.brush.style != 2) o.brush.style = 0;
        AddObject(std::move(o));
        break;
      }
      case kMetaDibcreatepatternbrush: {
        Object o;
        o.kind = Object::BrushObj;
        o.brush.style = 5;
        if (!KeepPattern(o.brush, PackedBitmap(p + 4, size_t(params) * 2 - 4, uw(1)))) {
          o.brush.style = 0;
          o.brush.color = 0x808080;
        }
        AddObject(std::move(o));
        break;
      }
      case kMetaCreatefontindirect: {
        Object o;
        o.kind = Object::FontObj;
        o.font = MakeFont(p, false, params * 2 > 18 ? params * 2 - 18 : 0);
        AddObject(std::move(o));
        break;
      }
      case kMetaCreatepalette: case kMetaCreateregion: case kMetaCreatepatternbrush: {
        Object o;
        o.kind = r.type == kMetaCreatepalette ? Object::PaletteObj : Object::RegionObj;
        if (r.type == kMetaCreateregion) o.region = WmfRegion(p, params);
        AddObject(std::move(o));
        break;
      }
      case kMetaSelectclipregion:
        if (Object* o = Slot(uw(0)); o != nullptr && o->kind == Object::RegionObj) {
          const std::vector<double> rects = o->region;
          Clip(5, [&] { RectsPath(rects, true); });
        } else {
          cairo_reset_clip(cr_);
        }
        break;
      case kMetaIntersectcliprect: case kMetaExcludecliprect: {
        if (!Usable(m_)) break;
        const double l = w(3), t = w(2), rr = w(1), b = w(0);
        Clip(r.type == kMetaIntersectcliprect ? 1 : 4, [&] { RectPath(l, t, rr, b, false); });
        break;
      }
      case kMetaFillregion: case kMetaPaintregion: {
        Object* region = Slot(uw(0));
        if (region == nullptr || region->kind != Object::RegionObj || !Usable(m_)) break;
        const State keep = s_;
        if (r.type == kMetaFillregion)
          if (Object* b = Slot(uw(1))) Select(*b);
        s_.pen.style = 5;
        const std::vector<double> rects = region->region;
        Draw([&](bool) { RectsPath(rects, true); }, true, false);
        s_ = keep;
        break;
      }
      case kMetaTextout: {
        if (!Usable(m_)) break;
        const uint32_t n = uw(0);
        const uint32_t after = 1 + (n + 1) / 2;
        Text(w(after + 1), w(after), Decode8(p + 2, n, s_.font.charset), false, {}, 0, nullptr);
        break;
      }
      case kMetaExttextout: {
        if (!Usable(m_)) break;
        const double y = w(0), x = w(1);
        const uint32_t n = uw(2), options = uw(3);
        uint32_t at = 4;
        double rect[4] = {0, 0, 0, 0};
        const bool hasRect = (options & 0x6) != 0;
        if (hasRect) {
          rect[0] = w(4), rect[1] = w(5), rect[2] = w(6), rect[3] = w(7);
          at += 4;
        }
        if (options & 0x10) break;  // glyph numbers in 8 bits: not a form GDI writes
        std::vector<double> dx;
        const uint32_t dxAt = at + (n + 1) / 2;
        if (n > 0 && dxAt + n <= params) {
          dx.resize(n);
          for (uint32_t i = 0; i < n; ++i) dx[i] = w(dxAt + i);
        }
        std::u32string text = Decode8(p + 2 * at, n, s_.font.charset, &dx);
        Text(x, y, std::move(text), false, dx, options, hasRect ? rect : nullptr);
        break;
      }
      case kMetaPatblt: {
        if (!Usable(m_)) break;
        const uint32_t rop = U32(p);
        Blit(nullptr, 0, 0, 0, 0, w(5), w(4), w(3), w(2), rop);
        break;
      }
      case kMetaDibbitblt: case kMetaDibstretchblt: case kMetaStretchdib: {
        if (!Usable(m_)) break;
        const uint32_t rop = U32(p);
        if (r.type == kMetaDibbitblt) {
          if (params == 9) {
            Blit(nullptr, 0, 0, 0, 0, w(8), w(7), w(6), w(5), rop);
            break;
          }
          Bitmap32 src = PackedBitmap(p + 16, size_t(params) * 2 - 16, 0);
          const double top = src.Height() - w(2) - w(4);
          Blit(&src, w(3), top, w(5), w(4), w(7), w(6), w(5), w(4), rop);
        } else if (r.type == kMetaDibstretchblt) {
          if (params == 11) {
            Blit(nullptr, 0, 0, 0, 0, w(10), w(9), w(8), w(7), rop);
            break;
          }
          Bitmap32 src = PackedBitmap(p + 20, size_t(params) * 2 - 20, 0);
          const double sh = w(2), sw = w(3), sy = w(4), sx = w(5);
          Blit(&src, sx, src.Height() - sy - sh, sw, sh, w(9), w(8), w(7), w(6), rop);
        } else {
          Bitmap32 src = PackedBitmap(p + 22, size_t(params) * 2 - 22, uw(2));
          const double sh = w(3), sw = w(4), sy = w(5), sx = w(6);
          const uint32_t info = 22;
          const bool bottomUp = U32(p + info) == 12 || S32(p + info + 8) > 0;
          Blit(&src, sx, bottomUp ? src.Height() - sy - sh : sy, sw, sh, w(10), w(9), w(8), w(7), rop);
        }
        break;
      }
      case kMetaSetdibtodev: {
        if (!Usable(m_)) break;
        Bitmap32 src = PackedBitmap(p + 18, size_t(params) * 2 - 18, uw(0));
        if (src.Empty()) break;
        const double sy = w(3), sx = w(4), h = w(5), wd = w(6), y = w(7), x = w(8);
        Blit(&src, sx, src.Height() - sy - h, wd, h, x, y, wd, h, 0x00CC0020);
        break;
      }
      default:
        break;
    }
  }

  void AddObject(Object o) {
    // A new object takes the lowest free slot.
    const int64_t slot = free_.Take();
    if (slot >= 0 && size_t(slot) < objects_.size()) objects_[size_t(slot)] = std::move(o);
  }

  // A WMF region's scans as rectangles.
  static std::vector<double> WmfRegion(const uint8_t* p, uint32_t params) {
    std::vector<double> out;
    auto w = [&](uint64_t i) -> int32_t { return i < params ? S16(p + 2 * i) : 0; };
    if (params < 11) return out;
    uint64_t at = 11;
    const uint32_t scans = uint16_t(w(5));
    for (uint32_t s = 0; s < scans && at + 3 <= params; ++s) {
      const uint32_t n = uint16_t(w(at));
      const double top = w(at + 1), bottom = w(at + 2);
      for (uint32_t k = 0; k + 1 < n && at + 3 + k + 1 < params; k += 2)
        out.insert(out.end(), {double(w(at + 3 + k)), top, double(w(at + 3 + k + 1)), bottom});
      at += 3 + n + 1;
    }
    if (out.empty()) {  // an empty scan list: the bounding box
      out = {double(w(7)), double(w(8)), double(w(9)), double(w(10))};
    }
    return out;
  }

  struct PathFree {
    void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
  };

  cairo_t* cr_;
  const Checked& mf_;
  Meter& meter_;
  double maxPen_;
  cairo_matrix_t init_;
  Allowance allowance_;
  State s_;
  cairo_matrix_t m_{1, 0, 0, 1, 0, 0};
  double offset_ = 0;
  std::vector<State> saved_;
  int64_t overflow_ = 0;
  std::vector<Object> objects_;
  FreeSlots free_;  // a WMF's: where its next object goes
  bool inPath_ = false;
  std::unique_ptr<cairo_path_t, PathFree> path_;
  Bitmap32 hatchTile_;
  FontBook fonts_;
};

// Cairo and fontconfig keep caches of fonts for the life of the process;
// they are given back when it ends (or the library is unloaded), so that
// nothing stays allocated behind us.
struct FontCaches {
  FontCaches() = default;
  FontCaches(const FontCaches&) = delete;
  FontCaches& operator=(const FontCaches&) = delete;
  ~FontCaches() {
    cairo_debug_reset_static_data();
    FcFini();
  }
};

// Plays the checked metafile onto a transparent canvas, each record as the
// meter admits it.
bool PlayOn(Bitmap32& canvas, const Checked& mf, const Placement& place, Meter& meter, uint64_t allowance) {
  static FontCaches caches;
  canvas.Clear(0);
  ImageSurface img(canvas);
  if (cairo_surface_status(img.s) != CAIRO_STATUS_SUCCESS) return false;
  cairo_t* cr = cairo_create(img.s);
  // Font metrics unrounded: the text code measures the font at size 1.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_set_font_options(cr, options);
  cairo_font_options_destroy(options);
  // Shapes light the pixels whose centres they cover, as GDI's do: no
  // partly covered pixels along their edges.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_tolerance(cr, limits::kTolerance);
  {
    Player player(cr, mf, place, meter, allowance);
    player.Play();
  }
  cairo_destroy(cr);
  cairo_surface_flush(img.s);
  return true;
}

}  // namespace

Bitmap32 MetafileRender(TStream& stream, uint64_t maxBytes, TzanWorkAllowance* work, bool* cutShort,
                        MetafileBackdrop) {
  if (cutShort != nullptr) *cutShort = false;
  int32_t width = 0, height = 0;
  if (!MetafileSize(stream, width, height) || width <= 0 || height <= 0) return Bitmap32();
  // A machine without Cairo draws no metafile.
  if (!CairoLoad() || !metafile::MetafileFontsLoad()) return Bitmap32();
  const int64_t size = stream.Remaining();
  if (size > metafile::kMaxMetafileBytes) throw EOutOfResources("Metafile too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.ReadBuffer(bytes.data(), size);
  Checked mf;
  if (!CheckMetafile(bytes.data(), bytes.size(), mf)) return Bitmap32();
  bytes.clear();
  bytes.shrink_to_fit();

  // The canvas, of 4 bytes a pixel, takes half the allowance at most; a
  // larger picture is drawn smaller, in proportion.
  const double pixels = double(width) * double(height);
  const double fit = double(maxBytes / 2) / 4.0;
  if (pixels > fit) {
    const double scale = std::sqrt(fit / pixels);
    width = std::max(1, static_cast<int32_t>(width * scale));
    height = std::max(1, static_cast<int32_t>(height * scale));
  }
  CheckPixelLimit(width, height);
  const uint64_t canvasBytes = uint64_t(width) * uint64_t(height) * 4;
  if (canvasBytes > maxBytes) return Bitmap32();

  Placement place;
  if (!PlaceOnCanvas(mf, width, height, place)) return Bitmap32();
  // A drawing may spend half of what the request has left, so that the
  // previews after it can still be drawn when it is cut short.
  Meter meter(mf, place, work, work != nullptr ? work->RemainingForDrawing() / 2 : INT64_MAX, 1);
  if (!meter.AdmitCanvas()) {
    if (cutShort != nullptr) *cutShort = true;
    return Bitmap32();
  }
  Bitmap32 canvas(width, height);
  const bool played = PlayOn(canvas, mf, place, meter, maxBytes - canvasBytes);
  if (cutShort != nullptr) *cutShort = meter.CutShort();
  if (!played) return Bitmap32();
  // Cairo's premultiplied pixels to colour and coverage.
  uint32_t* out = canvas.Bits();
  for (size_t i = 0, n = size_t(width) * size_t(height); i < n; ++i) {
    const uint32_t p = out[i];
    const int a = int(p >> 24);
    if (a == 0) {
      out[i] = 0;
      continue;
    }
    if (a == 255) continue;
    uint32_t px = uint32_t(a) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
      const int c = int((p >> shift) & 0xFF);
      px |= uint32_t(std::min(255, (c * 255 + a / 2) / a)) << shift;
    }
    out[i] = px;
  }
  return canvas;
}

}  // namespace zan
