// The work of playing a metafile: the device context as the players keep
// it, and each record's charge from the area it can touch and the shape it
// builds. See metafile_meter.h.
#include "platform/metafile/metafile_meter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>

namespace zan::metafile {

namespace {
constexpr double kPi = std::numbers::pi;
}  // namespace

// ---- transforms ----------------------------------------------------------------

Matrix Multiply(const Matrix& a, const Matrix& b) {
  // Composes the two so the result applies a first and b second: Apply(Multiply(a, b)) equals
  // Apply(a) followed by Apply(b). The fields are read as x' = xx·x + xy·y + x0 and y' = yx·x +
  // yy·y + y0. Transform relies on this order to run the world transform, then the page mapping,
  // then the placement.
  Matrix r;
  r.xx = a.xx * b.xx + a.yx * b.xy;
  r.yx = a.xx * b.yx + a.yx * b.yy;
  r.xy = a.xy * b.xx + a.yy * b.xy;
  r.yy = a.xy * b.yx + a.yy * b.yy;
  r.x0 = a.x0 * b.xx + a.y0 * b.xy + b.x0;
  r.y0 = a.x0 * b.yx + a.y0 * b.yy + b.y0;
  return r;
}

// Both coordinates are computed before either is written, since x and y are in-out and each new
// value needs both old ones.
void Apply(const Matrix& m, double& x, double& y) {
  const double nx = m.xx * x + m.xy * y + m.x0;
  const double ny = m.yx * x + m.yy * y + m.y0;
  x = nx;
  y = ny;
}

// A transform is usable when its determinant is finite and not within 1e-12 of zero, so it can be
// inverted, and its offsets are finite. SetWorld refuses any other.
bool Usable(const Matrix& m) {
  const double det = m.xx * m.yy - m.xy * m.yx;
  return std::isfinite(det) && std::fabs(det) > 1e-12 && std::isfinite(m.x0) && std::isfinite(m.y0);
}

// Scale is the square root of the area factor: a uniform scale of 3 gives 3, and a scale of 4 by 1
// gives 2. ScaleX and ScaleY are the lengths that a unit step along x or along y becomes.
double Scale(const Matrix& m) { return std::sqrt(std::fabs(m.xx * m.yy - m.xy * m.yx)); }
double ScaleX(const Matrix& m) { return std::hypot(m.xx, m.yx); }
double ScaleY(const Matrix& m) { return std::hypot(m.xy, m.yy); }

// Non-finite values become 0 rather than a limit, so a NaN coordinate collapses to the origin.
// Finite ones are held within ±kCoordLimit.
double ClampCoord(double v) {
  if (!std::isfinite(v)) return 0;
  return std::clamp(v, -kCoordLimit, kCoordLimit);
}

// ---- the lowest free slot ------------------------------------------------------

FreeSlots::FreeSlots(size_t n) : free_(n, true) {
  // Ascending order is a valid min-heap.
  heap_.resize(n);
  for (size_t i = 0; i < n; ++i) heap_[i] = static_cast<uint32_t>(i);
}

// Returns the smallest free slot, or -1 when every slot is taken. The heap is ordered with
// std::greater, so its top is the minimum. Example: with 0, 1 and 2 taken and 1 given back, the
// next Take returns 1.
int64_t FreeSlots::Take() {
  if (heap_.empty()) return -1;
  std::pop_heap(heap_.begin(), heap_.end(), std::greater<>());
  const uint32_t slot = heap_.back();
  heap_.pop_back();
  free_[slot] = false;
  return slot;
}

// Out-of-range slots and slots already free are ignored, so each free slot is in the heap at most
// once.
void FreeSlots::Give(size_t slot) {
  if (slot >= free_.size() || free_[slot]) return;
  free_[slot] = true;
  heap_.push_back(static_cast<uint32_t>(slot));
  std::push_heap(heap_.begin(), heap_.end(), std::greater<>());
}

// ---- the picture on the canvas -------------------------------------------------

bool PlaceOnCanvas(const Checked& mf, int32_t width, int32_t height, Placement& out) {
  // Starts from a default Placement. A WMF therefore keeps the default init and refPerMm. Only an
  // EMF with its full 88-byte header gets a mapping from its frame or bounds onto the canvas.
  out = Placement();
  out.width = width;
  out.height = height;
  out.wmf = mf.kind == Kind::Wmf;
  if (out.wmf) return true;
  if (mf.kind != Kind::Emf || mf.bytes.size() < 88) return false;
  const uint8_t* h = mf.bytes.data();
  constexpr double kScreenPerMm = 96.0 / 25.4;
  // The reference device's size in pixels and in millimetres gives pixels per mm. When either
  // value is not positive, the screen's 96 dpi is used instead, about 3.78 pixels per mm.
  const double devX = S32(h + 72), devY = S32(h + 76), mmX = S32(h + 80), mmY = S32(h + 84);
  const double perMmX = devX > 0 && mmX > 0 ? devX / mmX : kScreenPerMm;
  const double perMmY = devY > 0 && mmY > 0 ? devY / mmY : kScreenPerMm;
  // Only the horizontal density is kept; Transform uses it for the metric map modes.
  out.refPerMm = perMmX;
  const double fl = S32(h + 24), ft = S32(h + 28), fr = S32(h + 32), fb = S32(h + 36);
  double l, t, w, hh;
  if (fr > fl && fb > ft) {  // the frame, .01 mm, in reference pixels
    // Example: a frame from 0 to 2540 at 96 dpi spans 2540 × 3.78 / 100 = 96 reference pixels.
    l = fl * perMmX / 100, t = ft * perMmY / 100;
    w = (fr - fl) * perMmX / 100, hh = (fb - ft) * perMmY / 100;
  } else {  // the bounds, inclusive reference pixels
    l = S32(h + 8), t = S32(h + 12);
    w = double(S32(h + 16)) - l + 1, hh = double(S32(h + 20)) - t + 1;
  }
  // A zero, negative or NaN size gives no placement.
  if (!(w > 0) || !(hh > 0)) return false;
  // Maps the box's left top to 0,0 and its far corner to width,height: x' = (x − l) × width / w.
  // Example: w = 96 drawn onto a 48-pixel canvas halves every coordinate.
  out.init = Matrix{width / w, 0, 0, height / hh, -l * width / w, -t * height / hh};
  return true;
}

// ---- limits --------------------------------------------------------------------

double MaxPenWidth(int32_t canvasWidth, int32_t canvasHeight) {
  // Twice the canvas's half-perimeter: a pen that wide covers the whole
  // canvas from any point on it.
  return std::max(16.0, 2.0 * (double(canvasWidth) + double(canvasHeight)));
}

// Counts the vertices of the polygon that stands for a round pen: a circle of radius width/2,
// flattened so that no chord strays more than tolerance from it. A tolerance of at least twice the
// width gives 1, and one of at least the radius gives 4. Example: width 20 and tolerance 0.1 give
// acos(0.99) ≈ 0.1415, and ceil(2π / 0.1415) + 1 = 46.
double PenVertices(double width, double tolerance) {
  const double radius = width / 2;
  if (tolerance >= 4 * radius) return 1;
  if (tolerance >= radius) return 4;
  const double divisor = std::acos(1 - tolerance / radius);
  // Guards a zero or NaN angle, which would make the division below meaningless.
  if (!(divisor > 0)) return 4;
  return std::max(4.0, std::ceil(2 * kPi / divisor) + 1);
}

// Coarsens the tolerance by doubling it until half a round pen's vertices fit in the share of
// kStrokeEdges each segment may use, or until it reaches the pen's width. More segments shrink
// each share, so long paths in wide pens get coarser joins.
double StrokeTolerance(double segments, double width) {
  double tolerance = limits::kTolerance;
  // Each join or cap of a round pen adds up to half its vertices.
  const double room = limits::kStrokeEdges / std::max(1.0, segments);
  while (PenVertices(width, tolerance) / 2 > room && tolerance < width) tolerance *= 2;
  return tolerance;
}

// Zero, negative and NaN lengths give one segment. Lengths are capped at 1e14 so the square root
// stays finite. Example: length / kTolerance = 100 gives 10 + 1 = 11 segments.
double CurveSegments(double length) {
  if (!(length > 0)) return 1;
  return std::ceil(std::sqrt(std::min(length, 1e14) / limits::kTolerance)) + 1;
}

// A radius no larger than the tolerance, or NaN, gives 4. Otherwise the result is the number of
// chords of a full circle whose sagitta stays within the tolerance, plus four. The radius is
// capped at 1e14.
double CircleSegments(double r) {
  if (!(r > limits::kTolerance)) return 4;
  return std::ceil(kPi / std::acos(1 - limits::kTolerance / std::min(r, 1e14))) + 4;
}

// ---- the meter -----------------------------------------------------------------

void Meter::Extent::Add(double x, double y) {
  // The first point sets all four edges and clears empty. Later points only widen them, so an
  // Extent is always the bounding box of the points added.
  if (empty) {
    l = r = x;
    t = b = y;
    empty = false;
    return;
  }
  l = std::min(l, x);
  r = std::max(r, x);
  t = std::min(t, y);
  b = std::max(b, y);
}

void Meter::Extent::Add(const Extent& e) {
  // An empty extent adds nothing. Otherwise its two corners are enough to widen this one.
  if (e.empty) return;
  Add(e.l, e.t);
  Add(e.r, e.b);
}

Meter::Meter(const Checked& mf, const Placement& placement, TzanWorkAllowance* work, int64_t cap, int plays)
    : mf_(mf), place_(placement), work_(work), cap_(cap), plays_(std::max(1, plays)) {
  // The canvas extent runs from 0,0 to width,height inclusive, and the clip starts as all of it.
  canvas_.Add(0, 0);
  canvas_.Add(placement.width, placement.height);
  // Pens wider than this are marked outside in Draw and narrowed in Clamped.
  maxPen_ = MaxPenWidth(placement.width, placement.height);
  // The canvas's rows in at most 1024 bands.
  const size_t rows = size_t(std::max(1, placement.height)) + 1;
  // Example: a height of 3000 gives 3001 rows, band_ = 4024 / 1024 = 3 rows a band, and bands_ =
  // 3003 / 3 = 1001 bands.
  band_ = std::max<size_t>(1, (rows + 1023) / 1024);
  bands_ = (rows + band_ - 1) / band_;
  s_.clip = canvas_;
  size_t objects = 0;
  // The object table's size comes from the header: an EMF's handle count at byte 56, or a WMF's
  // object count at byte 10, capped at kMaxObjects. Records that name a slot beyond it find none.
  if (mf.kind == Kind::Emf && mf.bytes.size() >= 88) objects = U16(mf.bytes.data() + 56);
  if (mf.kind == Kind::Wmf && mf.bytes.size() >= 18) objects = U16(mf.bytes.data() + 10);
  objects = std::min(objects, kMaxObjects);
  objects_.resize(objects);
  // Only WMF records let the player pick the slot, and it takes the lowest free one. EMF records
  // name their slot, so only WMF needs the free list.
  if (mf.kind == Kind::Wmf) free_ = FreeSlots(objects);
  if (placement.wmf) {
    // The WMF's starting state: its window maps onto the whole picture.
    s_.map.mapMode = 8;
    s_.map.vex = s_.map.wex = placement.width;
    s_.map.vey = s_.map.wey = placement.height;
  }
}

// Zero, negative and NaN costs are free. Huge ones are pinned at INT64_MAX / 4 so that Take's
// multiplication cannot overflow. Fractions round up, so 2.1 costs 3.
int64_t Meter::Units(double v) {
  if (!(v > 0)) return 0;
  return v >= 4.0e18 ? INT64_MAX / 4 : static_cast<int64_t>(std::ceil(v));
}

// Each unit is charged once per play. Once a charge fails, cutShort_ stays set and every later
// charge fails too. Example: with two plays, a cap of 100 and 90 spent, 6 units make 12, more than
// the 10 left, so metering stops.
bool Meter::Take(int64_t units) {
  if (cutShort_) return false;
  // Caps units so that units × plays_ stays within INT64_MAX / 4.
  if (units > INT64_MAX / 4 / plays_) units = INT64_MAX / 4 / plays_;
  const int64_t total = units * plays_;
  // The work allowance is charged only after the cap check passes. A refusal there also stops
  // metering for good.
  if (total > cap_ - spent_ || (work_ != nullptr && !work_->TryChargeDrawing(total))) {
    cutShort_ = true;
    return false;
  }
  spent_ += total;
  return true;
}

bool Meter::AdmitCanvas() {
  // Cleared, and read back into the result.
  return Take(2 * int64_t(place_.width) * int64_t(place_.height));
}

// Builds the logical-to-canvas transform from the state's mapping, in Multiply's order: the world
// transform, then the page mapping the map mode implies, then the placement's init.
Matrix Meter::Transform() const {
  const Mapping& s = s_.map;
  double sx = 1, sy = 1, ox = 0, oy = 0;
  if (s.mapMode == 7 || s.mapMode == 8) {
    // A window extent of 0 would divide by zero, so that axis keeps a scale of 1.
    sx = s.wex != 0 ? s.vex / s.wex : 1;
    sy = s.wey != 0 ? s.vey / s.wey : 1;
    if (s.mapMode == 7) {  // MM_ISOTROPIC keeps the aspect: the smaller scale wins
      // Example: scales of 0.5 and −2 become 0.5 and −0.5, taking the smaller magnitude and
      // keeping each sign.
      const double m = std::min(std::fabs(sx), std::fabs(sy));
      sx = std::copysign(m, sx);
      sy = std::copysign(m, sy);
    }
  } else if (s.mapMode >= 2 && s.mapMode <= 6) {
    const double ref = place_.refPerMm;
    switch (s.mapMode) {
      case 2: sx = ref / 10.0; break;         // MM_LOMETRIC
      case 3: sx = ref / 100.0; break;        // MM_HIMETRIC
      case 4: sx = ref * 0.254; break;        // MM_LOENGLISH
      case 5: sx = ref * 0.0254; break;       // MM_HIENGLISH
      default: sx = ref * 25.4 / 1440; break; // MM_TWIPS
    }
    // These modes count y upward, so y flips.
    sy = -sx;
  }
  // The window origin lands on the viewport origin: ox = vox − wox × sx.
  ox = s.vox - s.wox * sx;
  oy = s.voy - s.woy * sy;
  const Matrix page{sx, 0, 0, sy, ox, oy};
  return Multiply(Multiply(s.world, page), place_.init);
}

// Maps a logical point through m_, the transform Admit computed for the current record. A result
// beyond kCoordLimit, or NaN (caught by the negated test), sets the caller's flag. The point
// itself is then clamped by ClampCoord.
void Meter::Dev(double x, double y, double& dx, double& dy, bool* outside) const {
  dx = x;
  dy = y;
  Apply(m_, dx, dy);
  if (outside != nullptr && !(std::fabs(dx) <= kCoordLimit && std::fabs(dy) <= kCoordLimit)) *outside = true;
  dx = ClampCoord(dx);
  dy = ClampCoord(dy);
}

// Feeds one logical point into a path's statistics. A connected point after the first adds a
// segment, its length, a triangle of area and a span of rows. An unconnected point starts a new
// subpath. Example: the square 0,0 10,0 10,10 0,10 0,0 adds triangles of 0, 50, 50 and 0, giving
// an area of 100.
void Meter::AddPoint(PathStats& p, double x, double y, bool connect) const {
  double dx, dy;
  Dev(x, y, dx, dy, &p.outside);
  if (connect && !p.extent.empty) {
    p.length += std::hypot(dx - lastX_, dy - lastY_);
    p.segments += 1;
    // The triangles from the subpath's first point cover all it fills.
    p.area += std::fabs((lastX_ - p.startX) * (dy - p.startY) - (dx - p.startX) * (lastY_ - p.startY)) / 2;
    // Each segment records the rows it crosses; BandWork turns these spans into edges per band.
    p.spans.push_back({float(std::min(lastY_, dy)), float(std::max(lastY_, dy)), false});
  } else {
    p.startX = dx;
    p.startY = dy;
  }
  p.extent.Add(dx, dy);
  lastX_ = dx;
  lastY_ = dy;
}

// Unlike AddPoint, this takes points already in device units, so callers pass them through Dev
// first. The start point must already be in the path, held in lastX_ and lastY_.
void Meter::AddCurve(PathStats& p, const double* x, const double* y, int n) const {
  // A Bézier from the last point through n control points (device): it
  // lies in their hull and flattens to about sqrt(length / tolerance)
  // segments.
  double length = 0, px = lastX_, py = lastY_, top = py, bottom = py;
  for (int k = 0; k < n; ++k) {
    length += std::hypot(x[k] - px, y[k] - py);
    p.area += std::fabs((px - p.startX) * (y[k] - p.startY) - (x[k] - p.startX) * (py - p.startY)) / 2;
    px = x[k], py = y[k];
    top = std::min(top, py), bottom = std::max(bottom, py);
    p.extent.Add(px, py);
  }
  // The flattened segment count comes from the control polygon's length, which is never shorter
  // than the curve.
  p.segments += CurveSegments(length);
  p.length += length;
  // Twice the length is added as a margin for the curve bulging beyond the control-polygon
  // triangles.
  p.area += length * 2;
  // One curve span covers every row from the start through the control points. RowWork weighs it
  // with perCurve rather than perLine.
  p.spans.push_back({float(top), float(bottom), true});
  lastX_ = px;
  lastY_ = py;
}

// Finds the bands a box reaches once grown by grow, limited to the canvas's and the clip's rows.
// Returns false for an empty box or clip, a non-finite grow, or no overlap. Example: rows 7.5 to
// 20 at three rows a band give bands 2 to 6.
bool Meter::Bands(const Extent& e, double grow, size_t& first, size_t& last) const {
  if (e.empty || s_.clip.empty || !std::isfinite(grow)) return false;
  const double top = std::max({e.t - grow, canvas_.t, s_.clip.t});
  const double bottom = std::min({e.b + grow, canvas_.b, s_.clip.b});
  if (!(bottom >= top)) return false;
  // Top and bottom lie within the canvas, so the floor is never negative. The min keeps each index
  // below bands_.
  first = std::min(bands_ - 1, static_cast<size_t>(std::floor(top) / double(band_)));
  last = std::min(bands_ - 1, static_cast<size_t>(std::floor(bottom) / double(band_)));
  return true;
}

std::vector<double> Meter::BandWork(const PathStats& p, double grow, double perLine, double perCurve, size_t first,
                                    size_t last) const {
  // Edges crossing each band, then the work of stepping them through its
  // rows and of keeping each row sorted (every pair may swap).
  std::vector<double> work(last - first + 2, 0.0);
  // Each span adds its count at its first band and takes it off after its last, as a difference
  // array. Spans over bands 0–1 and 1–2 give 1, 1, −1, −1, which the running sum below turns into
  // 1, 2 and 1 active edges. The extra entry holds the final decrement.
  for (const Span& s : p.spans) {
    // Spans are clipped only to the canvas's rows here. The clip's rows already limit first and
    // last through Bands.
    const double a = std::max(double(s.top) - grow, 0.0), b = std::min(double(s.bottom) + grow, canvas_.b);
    if (!(b >= a)) continue;
    const size_t from = std::min(bands_ - 1, static_cast<size_t>(std::floor(a) / double(band_)));
    const size_t to = std::min(bands_ - 1, static_cast<size_t>(std::floor(b) / double(band_)));
    if (to < first || from > last) continue;
    const double count = s.curve ? perCurve : perLine;
    work[std::max(from, first) - first] += count;
    work[std::min(to, last) - first + 1] -= count;
  }
  double active = 0;
  for (size_t i = 0; i + 1 < work.size(); ++i) {
    active += work[i];
    // Stepping is linear in the active edges and sorting is quadratic; both are charged for every
    // row of the band.
    work[i] = (active * units::kRowStep + active * active / 2 * units::kRowSwap) * double(band_);
  }
  // Drops the trailing entry, leaving one value per band from first to last.
  work.pop_back();
  return work;
}

double Meter::RowWork(const PathStats& p, double grow, double perLine, double perCurve) const {
  // Only the rows the drawing reaches: those of the canvas, the clip and
  // the path, in bands each as busy as its busiest row.
  size_t first, last;
  // A path with no segments, or one whose rows miss the canvas or the clip, costs no row work.
  if (p.spans.empty() || !Bands(p.extent, grow, first, last)) return 0;
  double total = 0;
  for (double w : BandWork(p, grow, perLine, perCurve, first, last)) total += w;
  return total;
}

double Meter::ClipWork(const Extent& e, double grow) const {
  // A clip that is no set of boxes is built again for every drawing: its
  // edges, and its rows where the drawing reaches.
  const ClipCost* c = s_.clipCost.get();
  size_t first, last;
  if (c == nullptr || !Bands(e, grow, first, last)) return 0;
  // prefix holds running sums of the clip's row work by band, so bands first to last cost
  // prefix[last + 1] − prefix[first], found in constant time. Only clips that are not sets of
  // boxes have a ClipCost; without one there is no extra work.
  return c->edges * units::kEdge + c->prefix[last + 1] - c->prefix[first];
}

// Back to no clip: the whole canvas, one box and no path clips.
void Meter::ResetClip() {
  s_.clip = canvas_;
  s_.clipPaths = 0;
  s_.clipBoxes = 1;
  s_.clipCost.reset();
}

void Meter::EllipseStats(PathStats& p) {
  // The shape of the box's corners: its curve spans the box's rows.
  const double rx = (p.extent.r - p.extent.l) / 2, ry = (p.extent.b - p.extent.t) / 2;
  p.segments = CircleSegments(std::max(rx, ry)) + 2;
  // Example: rx = 10 and ry = 5 give a length of 62.8 + 15 = 77.8 and an area of 200 + 77.8.
  p.length = 2 * kPi * std::max(rx, ry) + rx + ry;
  p.area = 4 * rx * ry + p.length;
  p.spans.clear();
  p.spans.push_back({float(p.extent.t), float(p.extent.b), true});
}

// Four segments around the box. Each corner is mapped on its own, so a rotated mapping yields a
// rotated outline.
void Meter::AddBox(PathStats& p, double l, double t, double r, double b) const {
  AddPoint(p, l, t, false);
  AddPoint(p, r, t, true);
  AddPoint(p, r, b, true);
  AddPoint(p, l, b, true);
  AddPoint(p, l, t, true);
}

// The current position is kept as a box whenever records such as text and arcs leave it uncertain.
// Its corners join the extent unconnected and add no segment. A later connected point joins from
// the last corner.
void Meter::AddCurrent(PathStats& p) const {
  AddPoint(p, s_.curL, s_.curT, false);
  AddPoint(p, s_.curR, s_.curT, false);
  AddPoint(p, s_.curR, s_.curB, false);
  AddPoint(p, s_.curL, s_.curB, false);
}

// Counts the whole pixels a grown box reaches on the canvas, within the clip's bounds. Example: l
// = 0.5, r = 3.2 and t = b = 0 with no growth reach pixels 0 to 3 of row 0, which is four pixels.
double Meter::Visible(const Extent& e, double grow) const {
  if (e.empty || s_.clip.empty || !std::isfinite(grow)) return 0;
  const double l = std::max({e.l - grow, canvas_.l, s_.clip.l}), r = std::min({e.r + grow, canvas_.r, s_.clip.r});
  const double t = std::max({e.t - grow, canvas_.t, s_.clip.t}), b = std::min({e.b + grow, canvas_.b, s_.clip.b});
  if (r < l || b < t) return 0;
  // Whole pixels the box reaches into.
  return (std::floor(r) - std::floor(l) + 1) * (std::floor(b) - std::floor(t) + 1);
}

void Meter::CurveBox(double l, double t, double r, double b) const {
  // An ellipse or arc of a box wider or taller than GDI draws in
  // reasonable time.
  double x[4] = {l, r, r, l}, y[4] = {t, t, b, b};
  double left = 0, right = 0, top = 0, bottom = 0;
  for (int i = 0; i < 4; ++i) {
    Apply(m_, x[i], y[i]);
    left = i == 0 ? x[i] : std::min(left, x[i]), right = i == 0 ? x[i] : std::max(right, x[i]);
    top = i == 0 ? y[i] : std::min(top, y[i]), bottom = i == 0 ? y[i] : std::max(bottom, y[i]);
  }
  // This only sets outside_, which makes PlayableRecords drop the record; Draw still charges the
  // cost. NaN bounds fail the test too.
  if (!(right - left <= limits::kGdiCurve && bottom - top <= limits::kGdiCurve)) outside_ = true;
}

double Meter::Tall(const Extent& e, double grow) const {
  // GDI builds a filled or widened shape over every row it spans, not only
  // those on the canvas.
  if (e.empty || !std::isfinite(grow)) return 0;
  // The height is capped at 4 × kCoordLimit so the cost stays finite.
  return std::min(e.b - e.t + 2 * grow, 4 * kCoordLimit) * units::kShapeRow;
}

// Gives a weight per pixel. Raster operation codes 6, 7, 9, 10 and 15 cost kBlendPixel a pixel.
// When a brush fills, brush styles 2, 3, 5 and 6, which include the pattern brushes made below,
// also multiply by kPatternPixel.
double Meter::FillWeight(bool brush) const {
  double w = 1;
  switch (s_.rop2) {
    case 6: case 7: case 9: case 10: case 15: w = units::kBlendPixel; break;
    default: break;
  }
  if (brush && (s_.brush.style == 2 || s_.brush.style == 3 || s_.brush.style == 5 || s_.brush.style == 6))
    w *= units::kPatternPixel;
  // Every clip that is no set of boxes is applied to every pixel drawn.
  return w * (1 + s_.clipPaths);
}

// Returns the cost of filling and/or stroking a path, in device units, under the current state.
// Between BeginPath and EndPath nothing is drawn: the path joins open_, and only its edges are
// charged.
double Meter::Draw(const PathStats& p, bool fill, bool stroke) {
  if (inPath_) {
    open_.extent.Add(p.extent);
    open_.segments += p.segments;
    open_.length += p.length;
    open_.area += p.area;
    open_.spans.insert(open_.spans.end(), p.spans.begin(), p.spans.end());
    open_.outside = open_.outside || p.outside;
    return p.segments * units::kEdge;
  }
  double cost = 0;
  // Raster operation 11 leaves every pixel as it was.
  if (s_.rop2 == 11) return cost;  // R2_NOP draws nothing
  if (p.outside) outside_ = true;
  // Brush style 1 fills nothing.
  if (fill && s_.brush.style != 1) {
    // At most the path's bounds, and at most the triangles that cover it.
    const double pixels = std::min(Visible(p.extent, 1), p.area + 2 * p.length + 4);
    cost += pixels * FillWeight(true) + p.segments * units::kEdge + RowWork(p, 1, 1, 3) +
            s_.clipBoxes * units::kBox + ClipWork(p.extent, 1) + Tall(p.extent, 1);
  }
  const uint32_t style = s_.pen.style & 0xF;
  // Pen style 5 draws no line.
  if (stroke && style != 5) {
    const Pen& pen = s_.pen;
    // Cosmetic pens, and widths of 0 or less, are one device pixel wide. Geometric widths scale
    // with the mapping's area factor.
    double w = pen.cosmetic || pen.width <= 0 ? 1.0 : pen.width * Scale(m_);
    if (!std::isfinite(w) || w < 1) w = 1;
    // A pen wider than the canvas's reach covers no more of it: Cairo draws
    // it that wide; GDI, which cannot be told, is not handed it.
    if (w > maxPen_) outside_ = true;
    w = std::min(w, maxPen_);
    const bool geometric = !pen.cosmetic;
    // A geometric pen is round unless both its cap (0x100 or 0x200) and its join (0x1000 or
    // 0x2000) are among the non-round ones; a missing bit in either gives round ends or joins.
    const uint32_t cap = pen.style & 0xF00, join = pen.style & 0xF000;
    // Cosmetic pens count as mitred. A mitred join may reach well past half the width, so grow
    // below allows ten times the half width for it.
    const bool miter = !geometric || join == 0x2000;
    const bool round = geometric && ((cap != 0x100 && cap != 0x200) || (join != 0x1000 && join != 0x2000));
    stroke_.tolerance = round ? StrokeTolerance(p.segments + 2, w) : limits::kTolerance;
    // A stroke Cairo must flatten more coarsely is more than GDI widens in
    // reasonable time: GDI is not handed it.
    if (stroke_.tolerance != limits::kTolerance) outside_ = true;
    // Four edges for each segment and for the two ends, plus the fans of round joins and caps.
    double edges = (p.segments + 2) * 4;
    if (round) edges += (p.segments + 2) * PenVertices(w, stroke_.tolerance) / 2;
    double dashes = 0;
    const bool dashed = style == 1 || style == 2 || style == 3 || style == 4 || style == 8;
    if (dashed) {
      const double period = (style == 2 || style == 8 ? 6.0 : 24.0) * (geometric ? (w > 1 ? w : 1.0) / 3 : 1.0);
      dashes = p.length / period + p.segments + 1;
      // Beyond kDashes the stroke is planned as solid and charged with no dashes.
      if (dashes > limits::kDashes) {
        stroke_.solid = true;
        dashes = 0;
      }
    }
    // GDI widens a geometric pen's path segment by segment, each a polygon
    // of about the pen's size (Wine's takes seconds over one ellipse in a
    // pen thousands of pixels wide).
    if (geometric) edges += (p.segments + 2) * w * w / units::kWidenArea;
    // How far the stroke reaches past the path: half the width, ten times that when mitred, plus
    // two pixels. Example: an 8-pixel pen grows the box by 42 when mitred and by 6 otherwise.
    const double grow = w / 2 * (miter ? 10 : 1) + 2;
    // At most the bounds, and at most what the pen sweeps along the path.
    const double pixels = std::min(Visible(p.extent, grow), (p.length + (p.segments + 2) * w) * (w + 2));
    // Each segment's outline has two sides, its joins' fans two more edges
    // in a row; a flattened curve's offset curves and their joins up to
    // eight.
    cost += pixels * FillWeight(false) + edges * units::kEdge + RowWork(p, grow, 4, 8) + dashes * units::kDash +
            s_.clipBoxes * units::kBox + ClipWork(p.extent, grow) + Tall(p.extent, grow);
  }
  return cost;
}

double Meter::Text(double x, double y, double chars, double advance, uint32_t options, const double* rect,
                   bool fromCurrent) {
  // Text inside a path bracket is charged nothing here.
  if (inPath_) return 0;
  double cost = 0;
  // Option bit 0x2 fills the rectangle, which is charged by its visible pixels.
  if (rect != nullptr && (options & 0x2) != 0) {
    PathStats box;
    AddBox(box, rect[0], rect[1], rect[2], rect[3]);
    cost += Visible(box.extent, 1) * FillWeight(false) + ClipWork(box.extent, 1);
  }
  if (chars <= 0) return cost;
  const double sx = ScaleX(m_), sy = ScaleY(m_);
  // A font height of 0 stands for 16 device pixels. Otherwise the height scales with the mapping's
  // y step, and a non-finite result becomes 1e5.
  double em = s_.font.height == 0 ? 16.0 : std::fabs(s_.font.height) * sy;
  if (!std::isfinite(em)) em = 1e5;
  em = std::min(em, 1e5);
  double xscale = 1;
  // A font width stretches glyphs relative to half the em, by 1 to 20 times. Example: height 20
  // and width 20 at scale 1 give em 20 and xscale 20 / 10 = 2.
  if (s_.font.width != 0) xscale = std::clamp(std::fabs(s_.font.width) * sx / std::max(em * 0.5, 1e-9), 1.0, 20.0);
  // The advance: the spacing array's, or at most one and a half em a
  // character.
  double along = advance >= 0 ? advance * sx : chars * em * xscale * 1.5;
  if (!std::isfinite(along)) along = kCoordLimit;
  along = std::min(along, 4 * kCoordLimit);
  // A box around the reference point wide enough for any alignment and
  // escapement.
  const double reach = along + 2 * em * xscale;
  PathStats ref;
  if (fromCurrent)
    AddCurrent(ref);
  else
    AddPoint(ref, x, y, false);
  if (ref.outside) outside_ = true;
  // The background cell and the glyphs: at most the band along the text, a
  // cell high, and at most what the box's reach shows.
  const double band = reach * (1.5 * em + 2);
  // Twice the fill weight is charged: once for the background cell and once for the glyphs.
  cost += std::min(Visible(ref.extent, reach), band) * FillWeight(false) * 2 + ClipWork(ref.extent, reach);
  // Each glyph rasterised: as a cached mask up to kMaskGlyphEm, filled as
  // an outline above.
  const double size = em * xscale;
  if (size <= limits::kMaskGlyphEm)
    cost += chars * size * em * units::kGlyphPixel;
  else
    cost += chars * (limits::kMaskGlyphEm * limits::kMaskGlyphEm * units::kGlyphPixel +
                     8 * CurveSegments(4 * size) * units::kEdge);
  // With alignment bit 1 the text starts from the current position, and afterwards the position
  // may be anywhere within reach. SetCurrentDeviceBox records that whole box.
  if (fromCurrent) {
    // The current position moves along the text, by at most its reach.
    Extent end = ref.extent;
    end.l -= reach, end.t -= reach, end.r += reach, end.b += reach;
    SetCurrentDeviceBox(end);
  }
  return cost;
}

// Charges a bitmap copy with a raster operation over a logical rectangle. Decoding the source is
// charged even inside a path bracket; drawing is not.
double Meter::Blit(double x, double y, double w, double h, uint64_t sourcePixels, uint32_t rop) {
  double cost = double(sourcePixels) * units::kDecodedPixel;
  if (inPath_) return cost;
  PathStats quad;
  AddPoint(quad, x, y, false);
  AddPoint(quad, x + w, y, true);
  AddPoint(quad, x + w, y + h, true);
  AddPoint(quad, x, y + h, true);
  if (quad.outside) outside_ = true;
  const double area = Visible(quad.extent, 1);
  if (area > 0) cost += ClipWork(quad.extent, 1);
  // The ternary raster code sits in the third byte. It reads the source when flipping the source
  // bit of its index changes the result. For 0xCC, (0x33 ^ 0xCC) & 0x33 = 0x33, so it reads the
  // source; for 0xF0, (0x3C ^ 0xF0) & 0x33 = 0, so it does not.
  const uint32_t code = (rop >> 16) & 0xFF;
  const bool usesSource = ((code >> 2) ^ code) & 0x33;
  // Code 0xAA keeps the destination, so only decoding is charged. Codes 0x00 and 0xFF are plain
  // fills, and 0x55 is a blend over the area.
  if (code == 0xAA) return cost;
  if (code == 0x00 || code == 0xFF) return cost + area * (1 + s_.clipPaths);
  if (code == 0x55) return cost + area * units::kBlendPixel * (1 + s_.clipPaths);
  // A code that reads no source fills with the brush.
  if (!usesSource) return cost + area * FillWeight(true);
  return cost + (area + double(sourcePixels)) * units::kImagePixel * (1 + s_.clipPaths);
}

double Meter::DeviceBlit(double x, double y, double w, double h, uint64_t sourcePixels) {
  // One bitmap pixel to one reference-device pixel from (x, y) on.
  double cost = double(sourcePixels) * units::kDecodedPixel;
  if (inPath_) return cost;
  double ox, oy;
  // Only the origin goes through the mapping. The width and height are device pixels, scaled by
  // the placement's init alone.
  Dev(x, y, ox, oy, &outside_);
  // The far corner is checked before clamping, so a bitmap reaching past the coordinate limit
  // marks the record outside.
  if (!(std::fabs(ox + w * place_.init.xx) <= kCoordLimit && std::fabs(oy + h * place_.init.yy) <= kCoordLimit))
    outside_ = true;
  Extent e;
  e.Add(ox, oy);
  e.Add(ClampCoord(ox + w * place_.init.xx), ClampCoord(oy + h * place_.init.yy));
  return cost + (Visible(e, 1) + double(sourcePixels)) * units::kImagePixel * (1 + s_.clipPaths) + ClipWork(e, 1);
}

double Meter::Region(const std::vector<double>& rects) {
  // Rectangles in logical units, filled without an outline.
  PathStats p;
  // A trailing group of fewer than four values is ignored.
  for (size_t i = 0; i + 3 < rects.size(); i += 4) AddBox(p, rects[i], rects[i + 1], rects[i + 2], rects[i + 3]);
  return Draw(p, true, false);
}

// Charges and applies a clip record. Mode 5 or 2 starts over from the canvas, mode 4 cuts a hole,
// and any other mode intersects. boxes says the shape stays a set of axis-aligned boxes, and count
// says how many.
double Meter::Clip(int mode, const PathStats& p, bool boxes, double count) {
  const Extent e = p.extent;
  if (mode == 5 || mode == 2) ResetClip();
  double cost = p.segments * units::kEdge + s_.clipBoxes * units::kBox;
  if (!boxes) {
    // The clip's work over every band of the canvas, added to that of the
    // clips already in force.
    auto next = std::make_shared<ClipCost>();
    // A clip that is not boxes gets its row work over every band of the canvas; mode 4 counts two
    // edges per line.
    const std::vector<double> work = BandWork(p, 1, mode == 4 ? 2 : 1, 3, 0, bands_ - 1);
    next->prefix.assign(bands_ + 1, 0.0);
    next->edges = p.segments + 4;
    for (size_t i = 0; i < bands_; ++i) next->prefix[i + 1] = next->prefix[i] + work[i];
    // Saved states may share a ClipCost through the pointer, so a new one is built rather than
    // changing the old. It adds the old clip's edges and row work, since every clip in force is
    // applied.
    if (const ClipCost* old = s_.clipCost.get()) {
      next->edges += old->edges;
      for (size_t i = 0; i <= bands_; ++i) next->prefix[i] += old->prefix[i];
    }
    // Building the clip over the whole canvas is charged now: its work in every band and one row
    // step per band.
    cost += next->prefix[bands_] + double(bands_) * units::kRowStep;
    s_.clipCost = std::move(next);
  }
  if (mode == 4) {
    // A hole: the bounds stay.
  } else if (e.empty) {
    // An empty shape leaves nothing visible.
    s_.clip = Extent();
  } else {
    const double l = std::max(s_.clip.l, e.l), r = std::min(s_.clip.r, e.r);
    const double t = std::max(s_.clip.t, e.t), b = std::min(s_.clip.b, e.b);
    // Disjoint bounds, or a clip that is already empty, leave nothing visible.
    if (s_.clip.empty || r < l || b < t) {
      s_.clip = Extent();
    } else {
      s_.clip.l = l, s_.clip.r = r, s_.clip.t = t, s_.clip.b = b;
    }
  }
  // Each box adds to the box cost of every later drawing. A hole counts four, since cutting a
  // rectangle out of a box can leave four. Each path clip multiplies the weight of every pixel
  // drawn.
  if (boxes)
    s_.clipBoxes += (mode == 4 ? 4 : 1) * count;
  else
    s_.clipPaths += 1;
  return cost;
}

// A point is a box of zero size.
void Meter::SetCurrent(double x, double y) {
  s_.curL = s_.curR = x;
  s_.curT = s_.curB = y;
}

// Normalises the corners so that curL ≤ curR and curT ≤ curB.
void Meter::SetCurrentBox(double l, double t, double r, double b) {
  s_.curL = std::min(l, r);
  s_.curR = std::max(l, r);
  s_.curT = std::min(t, b);
  s_.curB = std::max(t, b);
}

void Meter::SetCurrentDeviceBox(const Extent& device) {
  // Back to logical units through the inverse of the mapping.
  const double det = m_.xx * m_.yy - m_.xy * m_.yx;
  // A singular or non-finite mapping cannot be inverted, so the current position stays as it was.
  if (!std::isfinite(det) || det == 0) return;
  const Matrix inv{m_.yy / det, -m_.yx / det, -m_.xy / det, m_.xx / det,
                   (m_.xy * m_.y0 - m_.yy * m_.x0) / det, (m_.yx * m_.x0 - m_.xx * m_.y0) / det};
  Extent e;
  // All four corners are mapped back, since under a rotated mapping any of them can become an
  // extreme. A non-finite corner also leaves the position unchanged.
  for (const auto& [x, y] : {std::pair{device.l, device.t}, {device.r, device.t}, {device.r, device.b},
                             {device.l, device.b}}) {
    double lx = x, ly = y;
    Apply(inv, lx, ly);
    if (!std::isfinite(lx) || !std::isfinite(ly)) return;
    e.Add(lx, ly);
  }
  SetCurrentBox(e.l, e.t, e.r, e.b);
}

// Reads the offset and size of the bitmap header from `at` and returns width × height. It returns
// 0 when the header lies outside the record or is too short, when the width is not positive or the
// height is zero, or when the count exceeds kMaxRecordBitmapPixels.
uint64_t Meter::BitmapPixels(const Record& r, uint32_t at) {
  if (uint64_t(at) + 16 > r.size) return 0;
  const uint32_t offBmi = U32(r.data + at), cbBmi = U32(r.data + at + 4);
  if (cbBmi < 12 || uint64_t(offBmi) + 12 > r.size || uint64_t(offBmi) + cbBmi > r.size) return 0;
  const uint8_t* info = r.data + offBmi;
  int64_t w, h;
  // A 12-byte header holds 16-bit dimensions. A longer one holds 32-bit dimensions, with a
  // negative height for top-down rows. Example: width 100 and height −50 give 5000 pixels.
  if (U32(info) == 12) {
    w = U16(info + 4);
    h = U16(info + 6);
  } else {
    if (cbBmi < 16) return 0;
    w = S32(info + 4);
    h = S32(info + 8);
  }
  // INT32_MIN cannot be negated, so it is refused along with the other unusable heights.
  if (w <= 0 || h == 0 || h == INT32_MIN) return 0;
  const uint64_t pixels = uint64_t(w) * uint64_t(h < 0 ? -h : h);
  return pixels > kMaxRecordBitmapPixels ? 0 : pixels;
}

// Follows the same rules as BitmapPixels, for a header at p with bytes bytes available after it.
uint64_t Meter::PackedBitmapPixels(const uint8_t* p, size_t bytes) {
  if (bytes < 12) return 0;
  int64_t w, h;
  if (U32(p) == 12) {
    w = U16(p + 4);
    h = U16(p + 6);
  } else {
    if (bytes < 16) return 0;
    w = S32(p + 4);
    h = S32(p + 8);
  }
  if (w <= 0 || h == 0 || h == INT32_MIN) return 0;
  const uint64_t pixels = uint64_t(w) * uint64_t(h < 0 ? -h : h);
  return pixels > kMaxRecordBitmapPixels ? 0 : pixels;
}

// ---- state ---------------------------------------------------------------------

void Meter::Save() {
  // Beyond kMaxSavedLevels, a save copies nothing and is only counted, so later restores still pop
  // the right number of levels.
  if (saved_.size() >= kMaxSavedLevels) {
    ++overflow_;
    return;
  }
  saved_.push_back(s_);
}

int64_t Meter::Restore(int32_t n) {
  // Negative: relative to the current level; positive: an absolute level.
  const int64_t depth = int64_t(saved_.size()) + overflow_;
  // A positive n keeps n − 1 levels. Example: at depth 3, n = −1 pops one level and n = 1 pops all
  // three. n = 0, or any target outside 0..depth − 1, restores nothing.
  const int64_t target = n < 0 ? depth + n : int64_t(n) - 1;
  if (target < 0 || target >= depth) return 0;
  int64_t popped = 0;
  while (int64_t(saved_.size()) + overflow_ > target) {
    // The counted levels were saved last and sit on top, so they go first and restore no state.
    if (overflow_ > 0) {
      --overflow_;
      continue;
    }
    s_ = saved_.back();
    saved_.pop_back();
    ++popped;
  }
  // Only real states popped are returned, and Admit charges kSavedLevel for each.
  return popped;
}

void Meter::SetMapMode(uint32_t mode) {
  // Codes outside 1..8 leave the mode unchanged.
  if (mode < 1 || mode > 8) return;
  s_.map.mapMode = int(mode);
  if (mode == 7 || mode == 8) return;
  // Mode 1 resets the extents to 1. Modes 2 to 6 keep them, but Transform ignores them there;
  // modes 7 and 8 keep them for use.
  if (mode == 1) s_.map.wex = s_.map.wey = s_.map.vex = s_.map.vey = 1;
}

bool Meter::SetWorld(const Matrix& w) {
  // A usable transform within range; a record that would leave it is not
  // played, and the transform stays as it was.
  constexpr double kLinear = 1e6, kOffset = 1e12;
  // Besides Usable's test, each linear term is capped at 1e6 and each offset at 1e12.
  if (!Usable(w) || std::fabs(w.xx) > kLinear || std::fabs(w.yx) > kLinear || std::fabs(w.xy) > kLinear ||
      std::fabs(w.yy) > kLinear || std::fabs(w.x0) > kOffset || std::fabs(w.y0) > kOffset)
    return false;
  s_.map.world = w;
  return true;
}

// Returns null for an index past the table, so a record naming no valid slot changes nothing.
Meter::Object* Meter::Slot(uint32_t index) { return index < objects_.size() ? &objects_[index] : nullptr; }

// Only pens, brushes and fonts change the state. Selecting a palette, a region or an empty slot
// does nothing.
void Meter::Select(const Object& o) {
  switch (o.kind) {
    case Object::PenObj: s_.pen = o.pen; break;
    case Object::BrushObj: s_.brush = o.brush; break;
    case Object::FontObj: s_.font = o.font; break;
    default: break;
  }
}

// Stock objects by index: 0 to 4 give the default brush and 5 a null brush (style 1). 6 and 7 give
// the default pen and 8 a null pen (style 5). 10 to 17, except 15, give the default font. Any
// other index changes nothing.
void Meter::SelectStock(uint32_t index) {
  if (index <= 4) {
    s_.brush = Brush();
  } else if (index == 5) {
    s_.brush = Brush();
    s_.brush.style = 1;
  } else if (index == 6 || index == 7) {
    s_.pen = Pen();
  } else if (index == 8) {
    s_.pen = Pen();
    s_.pen.style = 5;
  } else if (index >= 10 && index <= 17 && index != 15) {
    s_.font = Font();
  }
}

// When no slot is free, the object is not stored and a scan of the whole table is charged.
// Example: with slots 0 and 1 taken, the object lands in slot 2 at a cost of 2 × kSlotScan.
double Meter::AddObject(const Object& o) {
  const int64_t slot = free_.Take();
  if (slot < 0 || size_t(slot) >= objects_.size()) return double(objects_.size()) * units::kSlotScan;
  objects_[size_t(slot)] = o;
  // GDI looks for the lowest free slot one slot after another.
  return double(slot) * units::kSlotScan;
}

Meter::Pen Meter::MakePen(uint32_t style, double width, bool extended) {
  Pen p;
  p.style = style;
  p.width = width;
  // Old pens of width 0 or 1 and extended pens without PS_GEOMETRIC are
  // cosmetic: one device pixel wide.
  p.cosmetic = extended ? (style & 0x10000) == 0 : width == 0;
  // An old-style pen wider than 1 with dash style 1 to 4 is stored as solid (style 0), so Draw
  // charges no dashes for it.
  if (!extended && width > 1 && (style & 0xF) >= 1 && (style & 0xF) <= 4) p.style = 0;
  return p;
}

// ---- records -------------------------------------------------------------------

Meter::Verdict Meter::Admit(const Record& r) {
  // Once metering has stopped, every later record is refused.
  if (cutShort_) return Verdict::Stop;
  // The transform is computed once per record, from the state before the record. Its coordinates
  // and Clamped therefore use the mapping in force when the record starts.
  m_ = Transform();
  Verdict verdict = Verdict::Play;
  // Per-record results are cleared, so restored_, outside_ and stroke_ describe this record only.
  restored_ = 0;
  outside_ = false;
  stroke_ = StrokePlan();
  // Every record pays kRecord plus its size in bytes, then whatever its type adds.
  double cost = double(units::kRecord) + r.size;
  cost += mf_.kind == Kind::Emf ? Emf(r, verdict) : Wmf(r);
  cost += double(restored_) * units::kSavedLevel;
  // A charge that does not fit stops playback at this record.
  if (!Take(Units(cost))) return Verdict::Stop;
  return verdict;
}

// Returns what an EMF record adds to its base cost and updates the device context as the record
// changes it. verdict becomes Skip when a world transform is out of range.
double Meter::Emf(const Record& r, Verdict& verdict) {
  const uint8_t* d = r.data;
  // Points are 32-bit pairs 8 bytes apart, or 16-bit pairs 4 bytes apart, starting at byte offset
  // first.
  auto p32 = [d](uint32_t first, size_t i, double& x, double& y) {
    x = S32(d + first + 8 * i);
    y = S32(d + first + 8 * i + 4);
  };
  auto p16 = [d](uint32_t first, size_t i, double& x, double& y) {
    x = S16(d + first + 4 * i);
    y = S16(d + first + 4 * i + 2);
  };
  // A polyline's or polygon's points; "To" records start at the current
  // position, which moves to the last point.
  auto poly = [&](bool small, uint32_t count, uint32_t first, bool fromCurrent, bool closed) {
    PathStats p;
    if (fromCurrent) AddCurrent(p);
    double x = 0, y = 0;
    for (uint32_t i = 0; i < count; ++i) {
      small ? p16(first, i, x, y) : p32(first, i, x, y);
      AddPoint(p, x, y, fromCurrent || i > 0);
    }
    // The closing edge counts as one more segment.
    if (closed) p.segments += 1;
    if (fromCurrent && count > 0) SetCurrent(x, y);
    return p;
  };
  // Béziers: every three points after the first (or after the current
  // position) are one curve.
  auto bezier = [&](bool small, uint32_t count, bool fromCurrent) {
    PathStats p;
    // Too few points for a single curve give an empty path.
    if (fromCurrent ? count < 3 : count < 4) return p;
    if (fromCurrent) AddCurrent(p);
    double x = 0, y = 0;
    uint32_t i = 0;
    if (!fromCurrent) {
      small ? p16(28, 0, x, y) : p32(28, 0, x, y);
      AddPoint(p, x, y, false);
      i = 1;
    }
    // A trailing group of fewer than three points is not drawn.
    for (; i + 2 < count; i += 3) {
      double cx[3], cy[3];
      for (uint32_t k = 0; k < 3; ++k) {
        small ? p16(28, i + k, x, y) : p32(28, i + k, x, y);
        // Control points go to device units here, because AddCurve takes them that way.
        Dev(x, y, cx[k], cy[k], &p.outside);
      }
      AddCurve(p, cx, cy, 3);
    }
    // The last control point read becomes the current position.
    if (fromCurrent) SetCurrent(x, y);
    return p;
  };
  auto box = [&](uint32_t at) {
    PathStats p;
    AddBox(p, S32(d + at), S32(d + at + 4), S32(d + at + 8), S32(d + at + 12));
    return p;
  };
  // An ellipse's or arc's box: two corners, as the player takes them.
  auto ellipse = [&](double l, double t, double right, double b) {
    PathStats p;
    AddPoint(p, l, t, false);
    AddPoint(p, right, b, false);
    EllipseStats(p);
    // CurveBox may mark the record outside, but the path's cost is still charged.
    CurveBox(l, t, right, b);
    return p;
  };
  switch (r.type) {
    case kEmrPolygon: case kEmrPolygon16:
      // The points start at byte 28, after the bounds and the count at byte 24.
      return Draw(poly(r.type == kEmrPolygon16, U32(d + 24), 28, false, true), true, true);
    case kEmrPolyline: case kEmrPolyline16:
      return Draw(poly(r.type == kEmrPolyline16, U32(d + 24), 28, false, false), false, true);
    case kEmrPolylineto: case kEmrPolylineto16:
      // A PolylineTo with no points draws nothing and keeps the current position.
      if (U32(d + 24) == 0) return 0;
      return Draw(poly(r.type == kEmrPolylineto16, U32(d + 24), 28, true, false), false, true);
    case kEmrPolybezier: case kEmrPolybezier16:
      return Draw(bezier(r.type == kEmrPolybezier16, U32(d + 24), false), false, true);
    case kEmrPolybezierto: case kEmrPolybezierto16:
      return Draw(bezier(r.type == kEmrPolybezierto16, U32(d + 24), true), false, true);
    case kEmrPolypolyline: case kEmrPolypolygon: case kEmrPolypolyline16: case kEmrPolypolygon16: {
      const bool small = r.type == kEmrPolypolyline16 || r.type == kEmrPolypolygon16;
      const bool closed = r.type == kEmrPolypolygon || r.type == kEmrPolypolygon16;
      const uint32_t polys = U32(d + 24);
      // The per-polygon counts start at byte 32, after the total at 28, and the points follow
      // them.
      const uint32_t first = 32 + 4 * polys;
      PathStats p;
      size_t start = 0;
      for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t n = U32(d + 32 + 4 * i);
        double x, y;
        for (uint32_t k = 0; k < n; ++k) {
          small ? p16(first, start + k, x, y) : p32(first, start + k, x, y);
          AddPoint(p, x, y, k > 0);
        }
        if (closed) p.segments += 1;
        start += n;
      }
      // Each polygon's first point starts a new subpath. Polygons are filled and stroked;
      // polylines are only stroked.
      return Draw(p, closed, true);
    }
    case kEmrPolydraw: case kEmrPolydraw16: {
      const bool small = r.type == kEmrPolydraw16;
      const uint32_t n = U32(d + 24);
      // The point types follow the n points.
      const uint8_t* types = d + 28 + n * (small ? 4 : 8);
      PathStats p;
      AddCurrent(p);
      double x = 0, y = 0;
      for (uint32_t i = 0; i < n; ++i) {
        // Type bits 0x6 equal to 4 begin a three-point Bézier when three points remain. A value of
        // 6 moves without a segment, and anything else draws a line.
        if ((types[i] & 0x6) == 4 && i + 2 < n) {
          double cx[3], cy[3];
          for (uint32_t k = 0; k < 3; ++k) {
            small ? p16(28, i + k, x, y) : p32(28, i + k, x, y);
            Dev(x, y, cx[k], cy[k], &p.outside);
          }
          AddCurve(p, cx, cy, 3);
          i += 2;
        } else {
          small ? p16(28, i, x, y) : p32(28, i, x, y);
          AddPoint(p, x, y, (types[i] & 0x6) != 6);
        }
      }
      // The current position ends on the last point, whatever its type.
      if (n > 0) {
        small ? p16(28, n - 1, x, y) : p32(28, n - 1, x, y);
        SetCurrent(x, y);
      }
      return Draw(p, false, true);
    }
    case kEmrSetwindowextex:
      // Extents count only in modes 7 and 8. A zero extent is ignored so that Transform's division
      // stays defined.
      if (s_.map.mapMode == 7 || s_.map.mapMode == 8) {
        if (S32(d + 8) != 0 && S32(d + 12) != 0) s_.map.wex = S32(d + 8), s_.map.wey = S32(d + 12);
      }
      return 0;
    case kEmrSetwindoworgex: s_.map.wox = S32(d + 8), s_.map.woy = S32(d + 12); return 0;
    case kEmrSetviewportextex:
      if (s_.map.mapMode == 7 || s_.map.mapMode == 8) {
        if (S32(d + 8) != 0 && S32(d + 12) != 0) s_.map.vex = S32(d + 8), s_.map.vey = S32(d + 12);
      }
      return 0;
    case kEmrSetviewportorgex: s_.map.vox = S32(d + 8), s_.map.voy = S32(d + 12); return 0;
    case kEmrScaleviewportextex: case kEmrScalewindowextex: {
      const int32_t xn = S32(d + 8), xd = S32(d + 12), yn = S32(d + 16), yd = S32(d + 20);
      // A ratio with a zero term, or a mode other than 7 or 8, changes nothing. Example: an extent
      // of 100 scaled by 3/2 becomes 150.
      if (xd == 0 || yd == 0 || xn == 0 || yn == 0 || (s_.map.mapMode != 7 && s_.map.mapMode != 8)) return 0;
      double& ex = r.type == kEmrScaleviewportextex ? s_.map.vex : s_.map.wex;
      double& ey = r.type == kEmrScaleviewportextex ? s_.map.vey : s_.map.wey;
      ex = ex * xn / xd;
      ey = ey * yn / yd;
      return 0;
    }
    case kEmrSetmapmode: SetMapMode(U32(d + 8)); return 0;
    case kEmrSetbkmode: s_.bkMode = int(U32(d + 8)); return 0;
    case kEmrSetrop2: s_.rop2 = int(U32(d + 8)); return 0;
    case kEmrSettextalign: s_.textAlign = U32(d + 8); return 0;
    case kEmrMovetoex:
      SetCurrent(S32(d + 8), S32(d + 12));
      return 0;
    case kEmrLineto: {
      PathStats p;
      AddCurrent(p);
      AddPoint(p, S32(d + 8), S32(d + 12), true);
      SetCurrent(S32(d + 8), S32(d + 12));
      return Draw(p, false, true);
    }
    case kEmrSavedc: Save(); return 0;
    case kEmrRestoredc: restored_ = Restore(S32(d + 8)); return 0;
    case kEmrSetworldtransform: {
      // A transform that SetWorld refuses drops the record and leaves the state unchanged.
      if (!SetWorld(Xform(d + 8))) verdict = Verdict::Skip;
      return 0;
    }
    case kEmrModifyworldtransform: {
      const Matrix x = Xform(d + 8);
      const uint32_t mode = U32(d + 32);
      Matrix w = s_.map.world;
      // Mode 1 resets to the identity. Mode 2 applies the record's transform before the world one,
      // mode 3 applies it after, and mode 4 replaces the world. Other modes keep it.
      if (mode == 1) w = Matrix();
      else if (mode == 2) w = Multiply(x, s_.map.world);
      else if (mode == 3) w = Multiply(s_.map.world, x);
      else if (mode == 4) w = x;
      if (!SetWorld(w)) verdict = Verdict::Skip;
      return 0;
    }
    case kEmrSelectobject: {
      const uint32_t i = U32(d + 8);
      // The high bit names a stock object.
      if (i & 0x80000000u) SelectStock(i & 0x7FFFFFFF);
      else if (Object* o = Slot(i)) Select(*o);
      return 0;
    }
    case kEmrDeleteobject:
      // Deleting empties the slot, so selecting it later changes nothing.
      if (Object* o = Slot(U32(d + 8))) *o = Object();
      return 0;
    case kEmrCreatepen:
      if (Object* o = Slot(U32(d + 8))) {
        *o = Object();
        o->kind = Object::PenObj;
        // The width is the x of the width point at byte 16.
        o->pen = MakePen(U32(d + 12), S32(d + 16), false);
      }
      return 0;
    case kEmrExtcreatepen:
      if (Object* o = Slot(U32(d + 8))) {
        *o = Object();
        o->kind = Object::PenObj;
        // A brush style of 1 at byte 36 makes a pen that draws nothing (style 5). Style and width
        // sit at bytes 28 and 32.
        o->pen = MakePen(U32(d + 36) == 1 ? 5 : U32(d + 28), U32(d + 32), true);
      }
      return 0;
    case kEmrCreatebrushindirect:
      if (Object* o = Slot(U32(d + 8))) {
        *o = Object();
        o->kind = Object::BrushObj;
        o->brush.style = U32(d + 12);
        // Only styles 1 and 2 are kept; any other is treated as solid (0).
        if (o->brush.style != 1 && o->brush.style != 2) o->brush.style = 0;
      }
      return 0;
    case kEmrCreatemonobrush: case kEmrCreatedibpatternbrushpt:
      if (Object* o = Slot(U32(d + 8))) {
        *o = Object();
        o->kind = Object::BrushObj;
        o->brush.style = 6;
      }
      // The bitmap is decoded when the brush is made, so its pixels are charged here, whether or
      // not a slot was found.
      return double(BitmapPixels(r, 16)) * units::kDecodedPixel;
    case kEmrExtcreatefontindirectw:
      if (Object* o = Slot(U32(d + 8))) {
        *o = Object();
        o->kind = Object::FontObj;
        o->font.height = S32(d + 12);
        o->font.width = S32(d + 16);
      }
      return 0;
    case kEmrRectangle: return Draw(box(8), true, true);
    case kEmrEllipse: return Draw(ellipse(S32(d + 8), S32(d + 12), S32(d + 16), S32(d + 20)), true, true);
    case kEmrRoundrect: {
      PathStats p = box(8);
      // The rounded corners add the segments of a circle whose radius is the larger corner
      // dimension, in device units.
      p.segments += CircleSegments(std::max(std::fabs(S32(d + 24) * ScaleX(m_)), std::fabs(S32(d + 28) * ScaleY(m_))));
      CurveBox(S32(d + 8), S32(d + 12), S32(d + 16), S32(d + 20));
      return Draw(p, true, true);
    }
    case kEmrArc: case kEmrArcto: case kEmrChord: case kEmrPie: {
      const double l = S32(d + 8), t = S32(d + 12), rr = S32(d + 16), b = S32(d + 20);
      PathStats p = ellipse(l, t, rr, b);
      // After an ArcTo the pen may end anywhere on the ellipse, so the current position becomes
      // the ellipse's whole box.
      if (r.type == kEmrArcto) {
        AddCurrent(p);
        SetCurrentBox(l, t, rr, b);
      }
      return Draw(p, r.type == kEmrChord || r.type == kEmrPie, true);
    }
    case kEmrAnglearc: {
      const double cx = S32(d + 8), cy = S32(d + 12), radius = U32(d + 16);
      const double start = FloatAt(d + 20) * kPi / 180, sweep = FloatAt(d + 24) * kPi / 180;
      // Angles are floats in degrees. A non-finite angle, or a radius over 1e7, adds nothing to
      // the base cost and keeps the current position.
      if (!std::isfinite(start) || !std::isfinite(sweep) || radius > 1e7) return 0;
      PathStats p;
      AddCurrent(p);
      AddBox(p, cx - radius, cy - radius, cx + radius, cy + radius);
      // A fixed segment count stands for the arc and the line leading to it.
      p.segments = 66;
      CurveBox(cx - radius, cy - radius, cx + radius, cy + radius);
      // The end of the sweep, with y growing downward.
      SetCurrent(cx + radius * std::cos(start + sweep), cy - radius * std::sin(start + sweep));
      return Draw(p, false, true);
    }
    case kEmrSetpixelv: return inPath_ ? 0 : 1;
    // A flood fill may reach any pixel, so it is charged over the whole visible canvas.
    case kEmrExtfloodfill: return inPath_ ? 0 : Visible(canvas_, 0) * (1 + s_.clipPaths) + ClipWork(canvas_, 0);
    case kEmrBeginpath:
      inPath_ = true;
      open_ = PathStats();
      return 0;
    case kEmrEndpath:
      // An EndPath with no open bracket changes nothing.
      if (inPath_) {
        inPath_ = false;
        path_ = open_;
        hasPath_ = true;
        open_ = PathStats();
      }
      return 0;
    case kEmrAbortpath:
      inPath_ = false;
      hasPath_ = false;
      open_ = PathStats();
      return 0;
    case kEmrFillpath: case kEmrStrokepath: case kEmrStrokeandfillpath:
      // Filling or stroking uses the path up. Without a closed path nothing is drawn.
      if (hasPath_ && !inPath_) {
        hasPath_ = false;
        return Draw(path_, r.type != kEmrStrokepath, r.type != kEmrFillpath);
      }
      return 0;
    case kEmrSelectclippath:
      if (hasPath_ && !inPath_) {
        hasPath_ = false;
        return Clip(int(U32(d + 8)), path_, false, 1);
      }
      return 0;
    case kEmrIntersectcliprect: case kEmrExcludecliprect: {
      // Rectangles stay boxes only when the mapping neither rotates nor shears.
      const bool boxes = std::fabs(m_.xy) < 1e-9 && std::fabs(m_.yx) < 1e-9;
      return Clip(r.type == kEmrIntersectcliprect ? 1 : 4, box(8), boxes, 1);
    }
    case kEmrExtselectcliprgn: {
      const uint32_t bytes = U32(d + 8), mode = U32(d + 12);
      // A region of no bytes only resets the clip, and only in mode 5.
      if (bytes == 0) {
        if (mode == 5) ResetClip();
        return 0;
      }
      const Extent e = RegionBounds(d + 16, bytes);
      // The rectangle count is read from the region header.
      const double rects = bytes >= 32 ? U32(d + 16 + 8) : 0;
      PathStats p;
      if (!e.empty) {
        double x1 = e.l, y1 = e.t, x2 = e.r, y2 = e.b;
        // The region's bounds pass through the placement alone, not the mapping.
        Apply(place_.init, x1, y1);
        Apply(place_.init, x2, y2);
        p.extent.Add(ClampCoord(x1), ClampCoord(y1));
        p.extent.Add(ClampCoord(x2), ClampCoord(y2));
      }
      p.segments = 4 * rects;
      return Clip(int(mode), p, true, std::max(1.0, rects));
    }
    case kEmrFillrgn: case kEmrPaintrgn: case kEmrInvertrgn: case kEmrFramergn: {
      const uint32_t at = r.type == kEmrFillrgn ? 32 : r.type == kEmrFramergn ? 40 : 28;
      // The record's brush is selected only for this drawing, and the state is put back
      // afterwards.
      const State keep = s_;
      if (r.type == kEmrFillrgn || r.type == kEmrFramergn) {
        const uint32_t i = U32(d + 28);
        if (i & 0x80000000u) SelectStock(i & 0x7FFFFFFF);
        else if (Object* o = Slot(i)) Select(*o);
      }
      std::vector<double> rects;
      const uint32_t bytes = U32(d + 24);
      if (bytes >= 32) {
        // Only rectangles that fit within the region's byte count are read.
        for (uint32_t i = 0, n = U32(d + at + 8); i < n && 32 + uint64_t(i + 1) * 16 <= bytes; ++i) {
          const uint8_t* q = d + at + 32 + 16 * uint64_t(i);
          rects.insert(rects.end(), {double(S32(q)), double(S32(q + 4)), double(S32(q + 8)), double(S32(q + 12))});
        }
      }
      const double cost = Region(rects);
      s_ = keep;
      return cost;
    }
    case kEmrExttextouta: case kEmrExttextoutw: return EmfText(r, 36);
    case kEmrPolytextouta: case kEmrPolytextoutw: {
      double cost = 0;
      // Each text entry is 40 bytes, starting at byte 40.
      for (uint32_t i = 0, n = U32(d + 36); i < n; ++i) cost += EmfText(r, 40 + 40 * i);
      return cost;
    }
    case kEmrSmalltextout: {
      const uint32_t n = U32(d + 16), options = U32(d + 20);
      const double rect[4] = {double(S32(d + 36)), double(S32(d + 40)), double(S32(d + 44)), double(S32(d + 48))};
      // Option bit 0x100 leaves the rectangle unused.
      return Text(S32(d + 8), S32(d + 12), n, -1, options, (options & 0x100) ? nullptr : rect,
                  (s_.textAlign & 1) != 0);
    }
    case kEmrBitblt: case kEmrStretchblt:
      return Blit(S32(d + 24), S32(d + 28), S32(d + 32), S32(d + 36), BitmapPixels(r, 84), U32(d + 40));
    case kEmrAlphablend: case kEmrTransparentblt:
      // Blends and transparent copies are charged as a source copy, code 0xCC.
      return Blit(S32(d + 24), S32(d + 28), S32(d + 32), S32(d + 36), BitmapPixels(r, 84), 0x00CC0020);
    case kEmrMaskblt:
      // Both operations of the four-operand code, each over the source
      // and the mask decoded afresh.
      return 2 * Blit(S32(d + 24), S32(d + 28), S32(d + 32), S32(d + 36),
                      BitmapPixels(r, 84) + BitmapPixels(r, 112), 0x00CC0020);
    case kEmrPlgblt: {
      // Three destination points (three corners of a parallelogram, the
      // fourth following from them), the source and its mask.
      PathStats p;
      for (uint32_t i = 0; i < 3; ++i) AddPoint(p, S32(d + 24 + 8 * i), S32(d + 28 + 8 * i), false);
      // The fourth corner is p1 + p2 − p0. Corners are added unconnected, since only their bounds
      // matter.
      AddPoint(p, double(S32(d + 32)) + S32(d + 40) - S32(d + 24), double(S32(d + 36)) + S32(d + 44) - S32(d + 28),
               false);
      const double area = Visible(p.extent, 1);
      const double pixels = double(BitmapPixels(r, 96)) + double(BitmapPixels(r, 124));
      // Charged as in Blit's source case, with both the source and the mask decoded and drawn.
      return pixels * units::kDecodedPixel + (area + pixels) * units::kImagePixel * (1 + s_.clipPaths) +
             ClipWork(p.extent, 1);
    }
    case kEmrStretchdibits:
      return Blit(S32(d + 24), S32(d + 28), S32(d + 72), S32(d + 76), BitmapPixels(r, 48), U32(d + 68));
    case kEmrSetdibitstodevice:
      return DeviceBlit(S32(d + 24), S32(d + 28), S32(d + 40), S32(d + 44), BitmapPixels(r, 48));
    case kEmrGradientfill: {
      const uint32_t vertices = U32(d + 24);
      PathStats p;
      // Each vertex is 16 bytes, starting at byte 36. Only the bounds count, weighted as a
      // pattern.
      for (uint32_t i = 0; i < vertices; ++i) AddPoint(p, S32(d + 36 + 16 * i), S32(d + 40 + 16 * i), false);
      p.segments = vertices;
      return inPath_ ? 0
                     : Visible(p.extent, 1) * units::kPatternPixel * (1 + s_.clipPaths) + vertices * units::kEdge +
                           ClipWork(p.extent, 1);
    }
    default:
      return 0;
  }
}

// Reads one text entry at `at`: the reference point, the character count at +8, options at +16,
// the rectangle at +20 and the spacing array's offset at +36.
double Meter::EmfText(const Record& r, uint32_t at) {
  const uint8_t* t = r.data + at;
  const uint32_t n = U32(t + 8), options = U32(t + 16), offDx = U32(t + 36);
  double advance = -1;
  if (offDx != 0 && n > 0) {
    // With option 0x2000 the spacing is in pairs 8 bytes apart; only each pair's first value is
    // read.
    const uint32_t step = (options & 0x2000) ? 8 : 4;
    advance = 0;
    // Absolute steps are summed, so spacing that moves backward still counts as reach.
    for (uint32_t i = 0; i < n; ++i) advance += std::fabs(double(S32(r.data + offDx + step * i)));
  }
  const double rect[4] = {double(S32(t + 20)), double(S32(t + 24)), double(S32(t + 28)), double(S32(t + 32))};
  return Text(S32(t), S32(t + 4), n, advance, options, rect, (s_.textAlign & 1) != 0);
}

// Returns the bounds of the rectangles after a 32-byte region header, stopping at the header's
// count or at the byte count, whichever comes first. Fewer than 32 bytes give an empty extent.
Meter::Extent Meter::RegionBounds(const uint8_t* p, uint32_t bytes) {
  Extent e;
  if (bytes < 32) return e;
  const uint32_t n = U32(p + 8);
  for (uint32_t i = 0; i < n && 32 + uint64_t(i + 1) * 16 <= bytes; ++i) {
    const uint8_t* q = p + 32 + 16 * uint64_t(i);
    e.Add(S32(q), S32(q + 4));
    e.Add(S32(q + 8), S32(q + 12));
  }
  return e;
}

// Reinterprets four little-endian bytes as a float.
double Meter::FloatAt(const uint8_t* p) {
  const uint32_t u = U32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// Six floats in the record's order, which is also Matrix's: xx, yx, xy, yy, x0, y0.
Matrix Meter::Xform(const uint8_t* p) {
  return Matrix{FloatAt(p), FloatAt(p + 4), FloatAt(p + 8), FloatAt(p + 12), FloatAt(p + 16), FloatAt(p + 20)};
}

// Returns what a WMF record adds to its base cost. Parameters are 16-bit words after the 6-byte
// record header, read by index; any word past the record reads as 0.
double Meter::Wmf(const Record& r) {
  const uint8_t* p = r.data + 6;
  const uint32_t params = (r.size - 6) / 2;
  auto w = [&](uint32_t i) -> int16_t { return i < params ? S16(p + 2 * i) : 0; };
  auto uw = [&](uint32_t i) -> uint16_t { return i < params ? U16(p + 2 * i) : 0; };
  // Points are x, y word pairs starting at word first.
  auto pts = [&](uint32_t first, uint32_t n, bool closed) {
    PathStats s;
    for (uint32_t k = 0; k < n; ++k) AddPoint(s, S16(p + 2 * first + 4 * k), S16(p + 2 * first + 4 * k + 2), k > 0);
    if (closed) s.segments += 1;
    return s;
  };
  auto box = [&](double l, double t, double rr, double b) {
    PathStats s;
    AddBox(s, l, t, rr, b);
    return s;
  };
  auto ellipse = [&](double l, double t, double rr, double b) {
    PathStats s;
    AddPoint(s, l, t, false);
    AddPoint(s, rr, b, false);
    EllipseStats(s);
    CurveBox(l, t, rr, b);
    return s;
  };
  switch (r.type) {
    // WMF parameters come in reverse order, so y is word 0 and x is word 1.
    case kMetaSetwindoworg: s_.map.wox = w(1), s_.map.woy = w(0); return 0;
    case kMetaSetwindowext:
      // A zero extent is ignored.
      if (w(1) != 0 && w(0) != 0) s_.map.wex = w(1), s_.map.wey = w(0);
      return 0;
    case kMetaSetviewportorg: s_.map.vox = w(1), s_.map.voy = w(0); return 0;
    case kMetaSetviewportext:
      if (w(1) != 0 && w(0) != 0) s_.map.vex = w(1), s_.map.vey = w(0);
      return 0;
    case kMetaOffsetwindoworg: s_.map.wox += w(1), s_.map.woy += w(0); return 0;
    case kMetaOffsetviewportorg: s_.map.vox += w(1), s_.map.voy += w(0); return 0;
    case kMetaScalewindowext: case kMetaScaleviewportext: {
      // Four words in reverse order: y denominator, y numerator, x denominator, x numerator. Any
      // zero leaves the extents as they are.
      const int16_t yd = w(0), yn = w(1), xd = w(2), xn = w(3);
      if (xd == 0 || yd == 0 || xn == 0 || yn == 0) return 0;
      double& ex = r.type == kMetaScaleviewportext ? s_.map.vex : s_.map.wex;
      double& ey = r.type == kMetaScaleviewportext ? s_.map.vey : s_.map.wey;
      ex = ex * xn / xd;
      ey = ey * yn / yd;
      return 0;
    }
    case kMetaSetmapmode: SetMapMode(uw(0)); return 0;
    case kMetaSetbkmode: s_.bkMode = uw(0); return 0;
    case kMetaSetrop2: s_.rop2 = uw(0); return 0;
    case kMetaSettextalign: s_.textAlign = uw(0); return 0;
    case kMetaSavedc: Save(); return 0;
    case kMetaRestoredc: restored_ = Restore(w(0)); return 0;
    case kMetaMoveto: SetCurrent(w(1), w(0)); return 0;
    case kMetaLineto: {
      PathStats s;
      AddCurrent(s);
      AddPoint(s, w(1), w(0), true);
      SetCurrent(w(1), w(0));
      return Draw(s, false, true);
    }
    case kMetaPolygon: return Draw(pts(1, uw(0), true), true, true);
    case kMetaPolyline: return Draw(pts(1, uw(0), false), false, true);
    // The polygon count comes first, then each polygon's point count, then all the points. Each
    // polygon is closed.
    case kMetaPolypolygon: {
      const uint32_t polys = uw(0);
      const uint32_t first = 1 + polys;
      PathStats s;
      size_t start = 0;
      for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t n = uw(1 + i);
        for (uint32_t k = 0; k < n; ++k)
          AddPoint(s, S16(p + 2 * first + 4 * (start + k)), S16(p + 2 * first + 4 * (start + k) + 2), k > 0);
        s.segments += 1;
        start += n;
      }
      return Draw(s, true, true);
    }
    // Bottom, right, top and left are words 0 to 3.
    case kMetaRectangle: return Draw(box(w(3), w(2), w(1), w(0)), true, true);
    case kMetaEllipse: return Draw(ellipse(w(3), w(2), w(1), w(0)), true, true);
    case kMetaRoundrect: {
      PathStats s = box(w(5), w(4), w(3), w(2));
      s.segments += CircleSegments(std::max(std::fabs(w(1) * ScaleX(m_)), std::fabs(w(0) * ScaleY(m_))));
      CurveBox(w(5), w(4), w(3), w(2));
      return Draw(s, true, true);
    }
    case kMetaArc: case kMetaChord: case kMetaPie:
      // yEnd, xEnd, yStart, xStart, bottom, right, top, left
      return Draw(ellipse(w(7), w(6), w(5), w(4)), r.type != kMetaArc, true);
    case kMetaSetpixel: return 1;
    case kMetaFloodfill: case kMetaExtfloodfill:
      return Visible(canvas_, 0) * (1 + s_.clipPaths) + ClipWork(canvas_, 0);
    case kMetaSelectobject:
      if (Object* o = Slot(uw(0))) Select(*o);
      return 0;
    case kMetaDeleteobject:
      // A slot that held an object goes back on the free list, so the next create may take it.
      if (Object* o = Slot(uw(0))) {
        if (o->kind != Object::Empty) free_.Give(uw(0));
        *o = Object();
      }
      return 0;
    case kMetaCreatepenindirect: {
      Object o;
      o.kind = Object::PenObj;
      // The width is the x of the width point, taken as its magnitude.
      o.pen = MakePen(uw(0), w(1) < 0 ? -w(1) : w(1), false);
      return AddObject(o);
    }
    case kMetaCreatebrushindirect: {
      Object o;
      o.kind = Object::BrushObj;
      o.brush.style = uw(0);
      if (o.brush.style != 1 && o.brush.style != 2) o.brush.style = 0;
      return AddObject(o);
    }
    case kMetaDibcreatepatternbrush: {
      Object o;
      o.kind = Object::BrushObj;
      o.brush.style = 5;
      // The packed bitmap starts after two words, and its decoding is charged along with the slot
      // scan.
      return AddObject(o) +
             (params >= 2 ? double(PackedBitmapPixels(p + 4, size_t(params) * 2 - 4)) * units::kDecodedPixel : 0);
    }
    case kMetaCreatefontindirect: {
      Object o;
      o.kind = Object::FontObj;
      o.font.height = w(0);
      o.font.width = w(1);
      return AddObject(o);
    }
    case kMetaCreatepalette: case kMetaCreateregion: case kMetaCreatepatternbrush: {
      Object o;
      o.kind = r.type == kMetaCreatepalette ? Object::PaletteObj : Object::RegionObj;
      // Each of these takes a slot, as every create does. Only a region records its rectangles.
      if (r.type == kMetaCreateregion) WmfRegionBounds(p, params, o);
      return AddObject(o);
    }
    case kMetaSelectclipregion:
      // A region object becomes the whole clip (mode 5). A slot holding anything else, or no slot,
      // resets the clip.
      if (Object* o = Slot(uw(0)); o != nullptr && o->kind == Object::RegionObj) {
        PathStats s;
        if (!o->region.empty) AddBox(s, o->region.l, o->region.t, o->region.r, o->region.b);
        const bool boxes = std::fabs(m_.xy) < 1e-9 && std::fabs(m_.yx) < 1e-9;
        s.segments = 4 * o->rects;
        return Clip(5, s, boxes, std::max(1.0, o->rects));
      }
      ResetClip();
      return 0;
    case kMetaIntersectcliprect: case kMetaExcludecliprect: {
      const bool boxes = std::fabs(m_.xy) < 1e-9 && std::fabs(m_.yx) < 1e-9;
      return Clip(r.type == kMetaIntersectcliprect ? 1 : 4, box(w(3), w(2), w(1), w(0)), boxes, 1);
    }
    case kMetaFillregion: case kMetaPaintregion: case kMetaInvertregion: case kMetaFrameregion: {
      Object* region = Slot(uw(0));
      if (region == nullptr || region->kind != Object::RegionObj) return 0;
      const State keep = s_;
      if (r.type == kMetaFillregion || r.type == kMetaFrameregion)
        if (Object* b = Slot(uw(1))) Select(*b);
      const double cost = Region(region->rectList);
      s_ = keep;
      return cost;
    }
    case kMetaTextout: {
      const uint32_t n = uw(0);
      // The string takes (n + 1) / 2 words after the count, followed by y and x. Example: 5
      // characters fill words 1 to 3, so y is word 4 and x is word 5.
      const uint32_t after = 1 + (n + 1) / 2;
      return Text(w(after + 1), w(after), n, -1, 0, nullptr, (s_.textAlign & 1) != 0);
    }
    case kMetaExttextout: {
      const uint32_t n = uw(2), options = uw(3);
      uint32_t at = 4;
      double rect[4] = {0, 0, 0, 0};
      // Option bits 0x2 and 0x4 mean a rectangle of four words follows.
      const bool hasRect = (options & 0x6) != 0;
      if (hasRect) {
        rect[0] = w(4), rect[1] = w(5), rect[2] = w(6), rect[3] = w(7);
        at += 4;
      }
      // Option 0x10 adds nothing beyond the record's base cost.
      if (options & 0x10) return 0;
      double advance = -1;
      const uint32_t dxAt = at + (n + 1) / 2;
      // The spacing array follows the string and is used only when it fits inside the record.
      if (n > 0 && dxAt + n <= params) {
        advance = 0;
        for (uint32_t i = 0; i < n; ++i) advance += std::fabs(double(w(dxAt + i)));
      }
      return Text(w(1), w(0), n, advance, options, hasRect ? rect : nullptr, (s_.textAlign & 1) != 0);
    }
    // The raster code is the 32-bit value in words 0 and 1.
    case kMetaPatblt: return Blit(w(5), w(4), w(3), w(2), 0, U32(p));
    case kMetaDibbitblt:
      // A record of nine words carries no bitmap, so only the destination is charged.
      if (params == 9) return Blit(w(8), w(7), w(6), w(5), 0, U32(p));
      return Blit(w(7), w(6), w(5), w(4), PackedBitmapPixels(p + 16, size_t(params) * 2 - 16), U32(p));
    case kMetaDibstretchblt:
      if (params == 11) return Blit(w(10), w(9), w(8), w(7), 0, U32(p));
      return Blit(w(9), w(8), w(7), w(6), PackedBitmapPixels(p + 20, size_t(params) * 2 - 20), U32(p));
    case kMetaStretchdib:
      return Blit(w(10), w(9), w(8), w(7), PackedBitmapPixels(p + 22, size_t(params) * 2 - 22), U32(p));
    case kMetaSetdibtodev:
      // Charged as a source copy; the packed bitmap starts after nine words.
      return Blit(w(8), w(7), w(6), w(5), PackedBitmapPixels(p + 18, size_t(params) * 2 - 18), 0x00CC0020);
    default:
      return 0;
  }
}

// Reads a region object. An 11-word header holds the scan count at word 5 and the bounding box at
// words 7 to 10. Each scan that follows has a count, a top, a bottom, that many x values in
// left–right pairs, and the count again.
void Meter::WmfRegionBounds(const uint8_t* p, uint32_t params, Object& o) {
  auto w = [&](uint64_t i) -> int32_t { return i < params ? S16(p + 2 * i) : 0; };
  o.region = Extent();
  o.rects = 0;
  o.rectList.clear();
  if (params < 11) return;
  uint64_t at = 11;
  const uint32_t scans = uint16_t(w(5));
  for (uint32_t s = 0; s < scans && at + 3 <= params; ++s) {
    const uint32_t n = uint16_t(w(at));
    const double top = w(at + 1), bottom = w(at + 2);
    for (uint32_t k = 0; k + 1 < n && at + 3 + k + 1 < params; k += 2) {
      o.region.Add(w(at + 3 + k), top);
      o.region.Add(w(at + 3 + k + 1), bottom);
      o.rects += 1;
      o.rectList.insert(o.rectList.end(), {double(w(at + 3 + k)), top, double(w(at + 3 + k + 1)), bottom});
    }
    // Steps past this scan: three leading words, n values and the trailing count.
    at += 3 + n + 1;
  }
  if (o.rects == 0) {  // an empty scan list: the bounding box
    o.region.Add(w(7), w(8));
    o.region.Add(w(9), w(10));
    o.rects = 1;
    o.rectList = {double(w(7)), double(w(8)), double(w(9)), double(w(10))};
  }
}

bool Meter::Clamped(const Record& r, std::vector<uint8_t>& out) const {
  // A pen or a font at most as large as the canvas can show, under the
  // mapping in force where it is made.
  const double sx = ScaleX(m_), sy = ScaleY(m_), scale = Scale(m_);
  auto limit = [&](double value, double perUnit) {
    const double magnitude = std::fabs(value);
    // A value whose device size is within maxPen_ stays as it is. So does any value under a zero,
    // negative or non-finite scale.
    if (!(perUnit > 0) || !std::isfinite(perUnit) || magnitude * perUnit <= maxPen_) return value;
    // Example: a width of 5000 at scale 2 is 10000 pixels; with maxPen_ at 1600 it becomes
    // floor(1600 / 2) = 800. It never drops below 1 and keeps its sign.
    const double bound = std::max(1.0, std::floor(maxPen_ / perUnit));
    return std::copysign(std::min(magnitude, bound), value);
  };
  auto put32 = [&](size_t at, int64_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(uint64_t(v) >> (8 * i));
  };
  auto put16 = [&](size_t at, int64_t v) {
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(uint64_t(v) >> 8);
  };
  const uint8_t* d = r.data;
  if (mf_.kind == Kind::Emf) {
    switch (r.type) {
      case kEmrCreatepen: case kEmrExtcreatepen: {
        const size_t at = r.type == kEmrCreatepen ? 16 : 32;
        const double width = r.type == kEmrCreatepen ? double(S32(d + at)) : double(U32(d + at));
        const double clamped = limit(width, scale);
        // Nothing to change: returns false, and the caller copies the record unchanged.
        if (clamped == width) return false;
        // Copies the whole record, then writes the new value in place, little-endian.
        out.assign(d, d + r.size);
        put32(at, int64_t(clamped));
        return true;
      }
      case kEmrExtcreatefontindirectw: {
        const double h = S32(d + 12), w = S32(d + 16);
        // Heights scale with the mapping's y step and widths with its x step.
        const double ch = limit(h, sy), cw = limit(w, sx);
        if (ch == h && cw == w) return false;
        out.assign(d, d + r.size);
        put32(12, int64_t(ch));
        put32(16, int64_t(cw));
        return true;
      }
      default:
        return false;
    }
  }
  const uint8_t* p = d + 6;
  switch (r.type) {
    case kMetaCreatepenindirect: {
      const double width = S16(p + 2), clamped = limit(width, scale);
      if (clamped == width) return false;
      out.assign(d, d + r.size);
      // The pen width is word 1, at byte 8 of the record.
      put16(6 + 2, int64_t(clamped));
      return true;
    }
    case kMetaCreatefontindirect: {
      const double h = S16(p), w = S16(p + 2);
      const double ch = limit(h, sy), cw = limit(w, sx);
      if (ch == h && cw == w) return false;
      out.assign(d, d + r.size);
      put16(6, int64_t(ch));
      put16(6 + 2, int64_t(cw));
      return true;
    }
    default:
      return false;
  }
}

// Plays the records through meter and writes those it admits into out as a new metafile. Records
// refused for their transform, or marked outside, are counted in dropped. Pen and font sizes are
// clamped, and the header's counts and sizes are patched to match. Returns false when there are no
// records or a WMF's header is short.
bool PlayableRecords(const Checked& mf, Meter& meter, Checked& out) {
  out = Checked();
  out.kind = mf.kind;
  out.placeable = mf.placeable;
  out.left = mf.left, out.top = mf.top, out.right = mf.right, out.bottom = mf.bottom;
  out.unitsPerInch = mf.unitsPerInch;
  const std::vector<Record> records = Records(mf);
  const bool emf = mf.kind == Kind::Emf;
  if (records.empty() || (!emf && mf.bytes.size() < 18)) return false;
  std::vector<uint8_t>& b = out.bytes;
  // A WMF's 18-byte header is copied here. An EMF's header is a record, so it goes through the
  // loop like the rest.
  if (!emf) b.assign(mf.bytes.begin(), mf.bytes.begin() + 18);
  // The largest record size, in words, starts at 3, the size of the end record appended below.
  uint32_t largest = 3;
  std::vector<uint8_t> clamped;
  for (const Record& r : records) {
    // Records after the end record are ignored, and the end record is written anew below.
    if (r.type == (emf ? uint32_t(kEmrEof) : uint32_t(kMetaEof))) break;
    const Meter::Verdict verdict = meter.Admit(r);
    // A failed charge ends the picture here. The records kept so far are still closed and counted
    // below.
    if (verdict == Meter::Verdict::Stop) break;
    if (verdict == Meter::Verdict::Skip || meter.Outside()) {
      ++out.dropped;
      continue;
    }
    // Clamped must follow Admit, which set the transform it uses.
    if (meter.Clamped(r, clamped))
      b.insert(b.end(), clamped.begin(), clamped.end());
    else
      b.insert(b.end(), r.data, r.data + r.size);
    largest = std::max<uint32_t>(largest, r.size / 2);
    ++out.kept;
  }
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  auto append = [&](std::initializer_list<uint32_t> values, int bytes) {
    for (uint32_t v : values)
      for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
  };
  if (emf) {
    // The header record came first; the end record closes.
    append({kEmrEof, 20, 0, 16, 20}, 4);
    ++out.kept;
    // The header's total byte count goes at byte 48 and its record count at byte 52.
    put32(48, static_cast<uint32_t>(b.size()));
    put32(52, out.kept);
  } else {
    append({3}, 4);
    append({kMetaEof}, 2);
    ++out.kept;
    // A WMF header gives its size in 16-bit words at byte 6 and its largest record at byte 12.
    put32(6, static_cast<uint32_t>(b.size() / 2));
    put32(12, largest);
  }
  return true;
}

}  // namespace zan::metafile
