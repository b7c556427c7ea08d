// The work of playing a metafile, record by record, charged to the request's
// work allowance before each record is played. Both players (our Cairo
// player and GDI's) go through it, so a record costs the same everywhere.
//
// The meter follows the device context as the players do: the mapping
// (mapping mode, window, viewport, world transform, saved levels), the
// selected pen, brush and font, the clip, the current position and paths.
// From that it knows, for every record, the device area the record can
// touch (its shape's bounding box, widened by the pen, clipped to the
// canvas and the clip's bounds) and how complex the shape is (edges after
// curves are flattened, the vertices of a wide pen's round joins, dashes,
// glyphs, bitmap pixels). A record is played only when its charge fits; the
// first one that does not fit ends the play, keeping what was drawn.
//
// The mapping the meter keeps is the one the Cairo player draws with, so
// the two can never disagree on where a shape lands. The limits that keep a
// single record's cost within its charge (the widest pen, the largest
// glyphs drawn as cached masks, the edges one stroke may make) live here too
// and are applied by the players.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/metafile/metafile_records.h"
#include "platform/work.h"

namespace zan::metafile {

// An affine transform laid out as Cairo's (x' = xx x + xy y + x0,
// y' = yx x + yy y + y0); Multiply(a, b) applies a, then b.
struct Matrix {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
};
Matrix Multiply(const Matrix& a, const Matrix& b);
void Apply(const Matrix& m, double& x, double& y);
// Finite, with a determinant far enough from zero to draw with.
bool Usable(const Matrix& m);
// Surface pixels per logical unit, on average and along each axis.
double Scale(const Matrix& m);
double ScaleX(const Matrix& m);
double ScaleY(const Matrix& m);

// Device coordinates are kept within what Cairo's fixed-point paths hold.
inline constexpr double kCoordLimit = 4.0e6;
double ClampCoord(double v);

// Saved levels a device context keeps; more SaveDC records are counted
// and undone by RestoreDC, but keep nothing.
inline constexpr size_t kMaxSavedLevels = 1024;
// Slots of the object table a player keeps.
inline constexpr size_t kMaxObjects = 65536;

// The lowest free slot of an object table of n slots (a WMF's new object
// takes it), in logarithmic time whatever the table's size.
class FreeSlots {
 public:
  explicit FreeSlots(size_t n = 0);
  // The lowest free slot, now taken; -1 when the table is full.
  int64_t Take();
  // Frees a taken slot (nothing when it is free already).
  void Give(size_t slot);

 private:
  std::vector<uint32_t> heap_;  // free slots, a min-heap
  std::vector<bool> free_;
};

// Where the picture's own coordinates land on the canvas, from the header:
// an EMF's frame (or bounds) mapped onto the canvas, a WMF's window onto the
// whole canvas (anisotropic).
struct Placement {
  Matrix init;                // picture to canvas
  double refPerMm = 96 / 25.4;  // reference-device pixels per millimetre
  bool wmf = false;
  int32_t width = 0, height = 0;  // the canvas
};
// False when the header gives no area to map.
bool PlaceOnCanvas(const Checked& mf, int32_t width, int32_t height, Placement& out);

// The mapping state of a device context.
struct Mapping {
  int mapMode = 1;  // MM_TEXT
  double wox = 0, woy = 0, wex = 1, wey = 1, vox = 0, voy = 0, vex = 1, vey = 1;
  Matrix world;
};

// Units charged: a record, and what its drawing touches and builds.
namespace units {
inline constexpr int64_t kRecord = 256;       // every record, plus its bytes
inline constexpr int64_t kEdge = 24;          // one line segment of a path (built, sorted, rasterised)
inline constexpr int64_t kRowStep = 2;        // one edge stepped to the next row of pixels
inline constexpr int64_t kRowSwap = 1;        // two edges of one row that may change places by the next
inline constexpr int64_t kDash = 48;          // one dash of a dashed pen
inline constexpr int64_t kSavedLevel = 64;    // one saved level given back
inline constexpr int64_t kBox = 16;           // one box of a clip the drawing goes through
inline constexpr int64_t kDecodedPixel = 4;   // one pixel of a record's bitmap decoded
inline constexpr int64_t kImagePixel = 8;     // one pixel drawn or read through a bitmap's filter
inline constexpr int64_t kPatternPixel = 4;   // one pixel painted with a hatch or pattern brush
inline constexpr int64_t kBlendPixel = 4;     // one pixel painted by a raster operation that reads the canvas
inline constexpr int64_t kGlyphPixel = 2;     // one pixel of a glyph rasterised
inline constexpr int64_t kShapeRow = 1;       // one row a filled or widened shape spans, on the canvas or not
inline constexpr int64_t kSlotScan = 1;       // one slot of a WMF's object table passed over for a free one
inline constexpr double kWidenArea = 256;     // the square pixels of a pen's size per edge charged for widening
}  // namespace units

// The limits that keep one record within its charge.
namespace limits {
// Edges one stroke may make (its flattened curves times the vertices of its
// pen's joins and caps); a stroke that would make more is flattened more
// coarsely.
inline constexpr double kStrokeEdges = double(1 << 19);
// Dashes one stroke may make; a dashed stroke that would make more is drawn
// solid.
inline constexpr double kDashes = double(1 << 17);
// Glyphs larger than this (em, in pixels) are filled as outlines instead of
// being kept as cached masks.
inline constexpr double kMaskGlyphEm = 256;
// The widest or tallest box (device pixels) of an ellipse or arc GDI is
// handed: Wine's GDI takes minutes over ellipses a little larger.
inline constexpr double kGdiCurve = double(1 << 19);
// Cairo's tolerance for flattening curves and pens, in pixels.
inline constexpr double kTolerance = 0.1;
}  // namespace limits

// The widest pen (device pixels) worth drawing on a canvas: wider ones
// cover no more of it.
double MaxPenWidth(int32_t canvasWidth, int32_t canvasHeight);
// The vertices Cairo gives a round pen of `width` device pixels at `tolerance`.
double PenVertices(double width, double tolerance);
// The flattening tolerance for a stroke of `segments` path segments with a
// pen of `width` device pixels and round joins or caps: the usual one, or a
// coarser one that keeps its edges within limits::kStrokeEdges.
double StrokeTolerance(double segments, double width);
// The line segments a curve of `length` pixels (its control polygon)
// becomes when flattened.
double CurveSegments(double length);
// The line segments a circle of radius r pixels becomes.
double CircleSegments(double r);

class Meter {
 public:
  enum class Verdict { Play, Skip, Stop };

  // How the record just admitted strokes its outline: the flattening
  // tolerance that keeps its edges within limits::kStrokeEdges, and whether
  // its dashes are drawn solid (more than limits::kDashes of them).
  struct StrokePlan {
    double tolerance = limits::kTolerance;
    bool solid = false;
  };

  // `work` (null: unlimited) pays; the play may spend at most `cap` units
  // of it. `plays` is how many times every record is drawn (GDI draws the
  // picture twice, on black and on white, for its alpha).
  Meter(const Checked& mf, const Placement& placement, TzanWorkAllowance* work, int64_t cap, int plays);

  // Charges the canvas itself (cleared, read back): false when even that
  // does not fit.
  bool AdmitCanvas();
  // Charges a record (its reading, and what its drawing touches and builds)
  // and applies its changes to the state. Play: draw it; Skip: it must not
  // be played (a world transform out of range, which the device context
  // keeps unchanged); Stop: the charge did not fit, and neither this record
  // nor any after it is played.
  Verdict Admit(const Record& r);

  // For a player that cannot apply the limits as it draws (GDI): the record
  // just admitted as it is to be played, when it creates a pen or a font
  // larger than the canvas can show under the mapping in force (brought
  // within it). False when the record is played as it is.
  bool Clamped(const Record& r, std::vector<uint8_t>& out) const;

  // Whether the record just admitted draws beyond the coordinates a player
  // can hold (kCoordLimit device pixels), an ellipse or arc larger than
  // limits::kGdiCurve, or a stroke with a pen wider than MaxPenWidth or of
  // more edges than limits::kStrokeEdges: Cairo draws it with its points
  // and pen brought within the limits; GDI is not handed it.
  bool Outside() const { return outside_; }

  // Logical units to canvas pixels, as the records admitted so far leave it.
  Matrix Transform() const;
  const StrokePlan& Stroke() const { return stroke_; }
  // Units charged so far (all plays), and whether a charge did not fit.
  int64_t Spent() const { return spent_; }
  bool CutShort() const { return cutShort_; }

 private:
  struct Extent {
    double l = 0, t = 0, r = 0, b = 0;
    bool empty = true;
    void Add(double x, double y);
    void Add(const Extent& e);
  };
  struct Pen {
    uint32_t style = 0;
    double width = 0;
    bool cosmetic = true;
  };
  struct Brush {
    uint32_t style = 0;  // 0 solid, 1 null, 2 hatch, 3, 5 and 6 patterns
  };
  struct Font {
    double height = 0, width = 0;
  };
  struct Object {
    enum Kind { Empty, PenObj, BrushObj, FontObj, PaletteObj, RegionObj } kind = Empty;
    Pen pen;
    Brush brush;
    Font font;
    Extent region;  // a region's bounds and rectangles, logical units
    double rects = 0;
    std::vector<double> rectList;
  };
  // The rows of pixels one segment (or curve) of a path spans.
  struct Span {
    float top, bottom;
    bool curve;
  };
  struct PathStats {
    Extent extent;          // device pixels
    double segments = 0;    // line segments after flattening
    double length = 0;      // device length, for dashes
    double area = 0;        // an upper bound of the area a fill covers
    std::vector<Span> spans;
    double startX = 0, startY = 0;  // the subpath's first point
    bool outside = false;           // a point lies beyond kCoordLimit
  };
  // The work of the clips in force that are no set of boxes, built again
  // for every drawing: their edges, and their row work summed over the
  // canvas's bands (prefix[i]: the bands before i). Shared by saved levels.
  struct ClipCost {
    double edges = 0;
    std::vector<double> prefix;
  };
  struct State {
    Mapping map;
    Pen pen;
    Brush brush;
    Font font;
    int rop2 = 13;
    uint32_t textAlign = 0;
    int bkMode = 2;
    // The current position lies in this logical box.
    double curL = 0, curT = 0, curR = 0, curB = 0;
    // The clip: its device bounds, how many clips in force are no set of
    // boxes, and about how many boxes the others make.
    Extent clip;
    double clipPaths = 0;
    double clipBoxes = 1;
    std::shared_ptr<const ClipCost> clipCost;
  };

  bool Take(int64_t units);
  static int64_t Units(double v);

  // Geometry in device space.
  void Dev(double x, double y, double& dx, double& dy, bool* outside = nullptr) const;
  void AddPoint(PathStats& p, double x, double y, bool connect) const;
  void AddBox(PathStats& p, double l, double t, double r, double b) const;
  void AddCurrent(PathStats& p) const;
  double Visible(const Extent& e, double grow) const;
  void AddCurve(PathStats& p, const double* x, const double* y, int n) const;
  static void EllipseStats(PathStats& p);
  // The rasteriser's work over the rows a path spans: every edge stepped
  // from row to row, and every pair of edges of a row that may swap places
  // (edges are kept sorted along each row).
  double RowWork(const PathStats& p, double grow, double perLine, double perCurve) const;
  // The canvas's bands of rows an extent (grown) reaches within the clip.
  bool Bands(const Extent& e, double grow, size_t& first, size_t& last) const;
  std::vector<double> BandWork(const PathStats& p, double grow, double perLine, double perCurve, size_t first,
                               size_t last) const;
  double ClipWork(const Extent& e, double grow) const;
  void ResetClip();
  double FillWeight(bool brush) const;
  double Tall(const Extent& e, double grow) const;
  void CurveBox(double l, double t, double r, double b) const;

  // What a drawing costs: a path filled, stroked, or added to the open
  // path; text; bitmaps; regions.
  double Draw(const PathStats& p, bool fill, bool stroke);
  double Text(double x, double y, double chars, double advance, uint32_t options, const double* rect,
              bool fromCurrent);
  double EmfText(const Record& r, uint32_t at);
  double Blit(double x, double y, double w, double h, uint64_t sourcePixels, uint32_t rop);
  double DeviceBlit(double x, double y, double w, double h, uint64_t sourcePixels);
  double Region(const std::vector<double>& rects);
  double Clip(int mode, const PathStats& p, bool boxes, double count);
  void SetCurrent(double x, double y);
  void SetCurrentBox(double l, double t, double r, double b);
  void SetCurrentDeviceBox(const Extent& device);

  // Pixels of a record's bitmap (0 when it has none or it does not hold up).
  static uint64_t BitmapPixels(const Record& r, uint32_t at);
  static uint64_t PackedBitmapPixels(const uint8_t* p, size_t bytes);
  static Extent RegionBounds(const uint8_t* p, uint32_t bytes);
  static void WmfRegionBounds(const uint8_t* p, uint32_t params, Object& o);
  static double FloatAt(const uint8_t* p);
  static Matrix Xform(const uint8_t* p);

  double Emf(const Record& r, Verdict& verdict);
  double Wmf(const Record& r);
  void Save();
  int64_t Restore(int32_t n);
  void SetMapMode(uint32_t mode);
  bool SetWorld(const Matrix& w);
  Object* Slot(uint32_t index);
  void Select(const Object& o);
  void SelectStock(uint32_t index);
  double AddObject(const Object& o);
  static Pen MakePen(uint32_t style, double width, bool extended);

  const Checked& mf_;
  Placement place_;
  TzanWorkAllowance* work_;
  int64_t cap_;
  int plays_;
  int64_t spent_ = 0;
  bool cutShort_ = false;
  Extent canvas_;
  double maxPen_;
  size_t band_ = 1, bands_ = 1;
  Matrix m_;  // the mapping at the record being admitted
  mutable double lastX_ = 0, lastY_ = 0;
  int64_t restored_ = 0;
  mutable bool outside_ = false;
  StrokePlan stroke_;
  State s_;
  std::vector<State> saved_;
  int64_t overflow_ = 0;
  std::vector<Object> objects_;
  FreeSlots free_;
  bool inPath_ = false;
  PathStats open_;  // the path being built
  PathStats path_;  // the path ended, waiting to be filled, stroked or clipped to
  bool hasPath_ = false;
};

// The records of `mf` that the meter admits, in order, with the limits
// applied (Meter::Clamped), as a metafile of their own: its header, the
// records, an end record. For GDI, which plays whole metafiles. False when
// `mf` holds no records.
bool PlayableRecords(const Checked& mf, Meter& meter, Checked& out);

}  // namespace zan::metafile
