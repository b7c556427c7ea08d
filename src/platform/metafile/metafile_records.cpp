// The metafile record reader and its checks. A metafile player trusts every
// record's inner counts and offsets (a text record's string offset and
// length, a polygon's point count, a bitmap record's header and bits
// offsets); these checks make sure each of them lies within its record, and
// each record within the file, before any player sees it.
#include "platform/metafile/metafile_records.h"

#include <algorithm>
#include <cstring>

namespace zan::metafile {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;  // D7 CD C6 9A
constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;
constexpr uint32_t kEmfHeaderMin = 88;

void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// [offset, offset + length) lies within [0, size).
bool Within(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Bytes of one row of pixels, rounded up to 32 bits.
uint64_t RowBytes(uint64_t width, uint32_t bitCount) { return ((width * bitCount + 31) / 32) * 4; }

}  // namespace

bool CheckDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, uint32_t usage,
              uint32_t scanLines, Dib& out) {
  if (info == nullptr || infoSize < 12) return false;
  const uint32_t header = U32(info);
  Dib d;
  d.info = info;
  d.infoSize = static_cast<uint32_t>(std::min<size_t>(infoSize, UINT32_MAX));
  uint32_t entry = 4, used = 0;
  if (header == 12) {
    d.core = true;
    d.width = U16(info + 4);
    d.height = U16(info + 6);
    d.bitCount = U16(info + 10);
    entry = 3;
  } else {
    if (header < 40 || header > infoSize) return false;
    d.width = S32(info + 4);
    d.height = S32(info + 8);
    d.bitCount = U16(info + 14);
    d.compression = U32(info + 16);
    used = U32(info + 32);
  }
  if (usage == 1) entry = 2;  // DIB_PAL_COLORS: 16-bit indices into the palette
  if (usage == 2) entry = 0;  // DIB_PAL_MONO: no colour table
  if (d.width <= 0 || d.height == 0 || d.height == INT32_MIN) return false;
  const uint64_t rows = static_cast<uint64_t>(d.height < 0 ? -int64_t(d.height) : d.height);
  if (uint64_t(d.width) * rows > kMaxRecordBitmapPixels) return false;
  switch (d.bitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
  }
  if (d.bitCount <= 8) {
    const uint32_t full = 1u << d.bitCount;
    d.colors = used == 0 || used > full ? full : used;
  } else {
    d.colors = used > 256 ? 256 : used;
  }
  uint64_t table = uint64_t(header) + uint64_t(d.colors) * entry;
  switch (d.compression) {
    case 0:  // BI_RGB
      break;
    case 1:  // BI_RLE8
    case 2:  // BI_RLE4
      if (d.bitCount != (d.compression == 1 ? 8 : 4) || d.height < 0) return false;
      break;
    case 3:  // BI_BITFIELDS: three masks after a 40-byte header
      if (d.bitCount != 16 && d.bitCount != 32) return false;
      if (header == 40) table += 12;
      break;
    default:  // JPEG, PNG and the rest are not drawn from records
      return false;
  }
  if (table > infoSize) return false;
  if (bits == nullptr) return false;
  if (d.compression == 1 || d.compression == 2) {
    const uint32_t image = U32(info + 20);
    if (image == 0 || image > bitsSize) return false;
  } else {
    const uint64_t lines = scanLines != 0 ? scanLines : rows;
    if (lines > rows) return false;
    if (RowBytes(uint64_t(d.width), d.bitCount) * lines > bitsSize) return false;
  }
  d.bits = bits;
  d.bitsSize = static_cast<uint32_t>(std::min<size_t>(bitsSize, UINT32_MAX));
  out = d;
  return true;
}

namespace {

// ---- EMF ---------------------------------------------------------------------

class EmfChecker {
 public:
  EmfChecker(const uint8_t* r, uint32_t size, uint32_t handles) : r_(r), size_(size), handles_(handles) {}

  bool Check(uint32_t type) const {
    switch (type) {
      case kEmrPolybezier: case kEmrPolygon: case kEmrPolyline: case kEmrPolybezierto: case kEmrPolylineto:
        return Points(24, 28, 8);
      case kEmrPolybezier16: case kEmrPolygon16: case kEmrPolyline16: case kEmrPolybezierto16:
      case kEmrPolylineto16:
        return Points(24, 28, 4);
      case kEmrPolypolyline: case kEmrPolypolygon:
        return PolyPoly(8);
      case kEmrPolypolyline16: case kEmrPolypolygon16:
        return PolyPoly(4);
      case kEmrPolydraw:
        return Points(24, 28, 9);  // a point and a type byte each
      case kEmrPolydraw16:
        return Points(24, 28, 5);
      case kEmrExttextouta: case kEmrExttextoutw:
        return Need(76) && Text(36, type == kEmrExttextoutw ? 2 : 1);
      case kEmrPolytextouta: case kEmrPolytextoutw: {
        if (!Need(40)) return false;
        const uint32_t n = U32(r_ + 36);
        if (n > kMaxRecordItems || !Within(40, uint64_t(n) * 40, size_)) return false;
        for (uint32_t i = 0; i < n; ++i)
          if (!Text(40 + 40 * i, type == kEmrPolytextoutw ? 2 : 1)) return false;
        return true;
      }
      case kEmrSmalltextout: {
        if (!Need(36)) return false;
        const uint32_t n = U32(r_ + 16), options = U32(r_ + 20);
        const uint32_t at = 36 + ((options & 0x100) ? 0 : 16);  // ETO_NO_RECT
        return n <= kMaxRecordItems && Within(at, uint64_t(n) * ((options & 0x200) ? 1 : 2), size_);
      }
      case kEmrBitblt:
        return Need(100) && Bitmap(84, 80, 0, true);
      case kEmrStretchblt: case kEmrTransparentblt:
        return Need(108) && Bitmap(84, 80, 0, true);
      case kEmrAlphablend:
        // Its bits are copied whole into a bitmap of the header's size.
        return Need(108) && Bitmap(84, 80, 0, false) && BitsFit(84);
      case kEmrMaskblt:  // the mask is always read
        return Need(128) && Bitmap(84, 80, 0, true) && Bitmap(112, 108, 0, false);
      case kEmrPlgblt:
        return Need(140) && Bitmap(96, 92, 0, false) && Bitmap(124, 120, 0, false);
      case kEmrSetdibitstodevice:
        return Need(76) && Bitmap(48, 64, U32(r_ + 72), false) && U32(r_ + 72) != 0;
      case kEmrStretchdibits:
        return Need(80) && Bitmap(48, 64, 0, false);
      case kEmrCreatemonobrush: case kEmrCreatedibpatternbrushpt:
        return Need(32) && Slot(U32(r_ + 8)) && Bitmap(16, 12, 0, false);
      case kEmrExtcreatepen: {
        if (!Need(52) || !Slot(U32(r_ + 8))) return false;
        const uint32_t n = U32(r_ + 48);
        if (n > 16 || !Within(52, uint64_t(n) * 4, size_)) return false;
        if (U32(r_ + 16) == 0) return true;  // no pattern bitmap
        const uint32_t usage = U32(r_ + 36) == 5 ? U32(r_ + 40) : 0;  // BS_DIBPATTERN: usage in the colour
        return BitmapAt(12, usage, 0, false);
      }
      case kEmrCreatepen:
        return Need(28) && Slot(U32(r_ + 8));
      case kEmrCreatebrushindirect:
        return Need(24) && Slot(U32(r_ + 8));
      case kEmrExtcreatefontindirectw:
        return Need(104) && Slot(U32(r_ + 8));
      case kEmrCreatepalette: {
        if (!Need(16) || !Slot(U32(r_ + 8))) return false;
        return Within(16, uint64_t(U16(r_ + 14)) * 4, size_);
      }
      case kEmrSetpaletteentries: {
        if (!Need(20) || !Slot(U32(r_ + 8))) return false;
        const uint32_t n = U32(r_ + 16);
        return n <= 256 && Within(20, uint64_t(n) * 4, size_);
      }
      case kEmrSelectobject: case kEmrDeleteobject: case kEmrSelectpalette: case kEmrResizepalette:
        return Need(12) && Handle(U32(r_ + 8));
      case kEmrFillrgn:
        return Need(32) && Handle(U32(r_ + 28)) && Region(32, U32(r_ + 24), false);
      case kEmrFramergn:
        return Need(40) && Handle(U32(r_ + 28)) && Region(40, U32(r_ + 24), false);
      case kEmrInvertrgn: case kEmrPaintrgn:
        return Need(28) && Region(28, U32(r_ + 24), false);
      case kEmrExtselectcliprgn:
        // A record long enough for region data is read as one, whatever its
        // declared length.
        return Need(16) && Region(16, U32(r_ + 8), true) && (size_ < 48 || Region(16, size_ - 16, false));
      case kEmrGdicomment:
        return Need(12) && Within(12, U32(r_ + 8), size_);
      case kEmrGradientfill: {
        if (!Need(36)) return false;
        const uint32_t vertices = U32(r_ + 24), shapes = U32(r_ + 28), mode = U32(r_ + 32);
        if (vertices > kMaxRecordItems || shapes > kMaxRecordItems || mode > 2) return false;
        const uint32_t each = mode == 2 ? 12 : 8, indices = mode == 2 ? 3 : 2;
        const uint64_t at = 36 + uint64_t(vertices) * 16;
        if (!Within(at, uint64_t(shapes) * each, size_)) return false;
        for (uint32_t i = 0; i < shapes; ++i)
          for (uint32_t k = 0; k < indices; ++k)
            if (U32(r_ + at + uint64_t(i) * each + 4 * k) >= vertices) return false;
        return true;
      }
      default:
        return Need(FixedSize(type));
    }
  }

 private:
  // The least size of the records whose layout is fixed; 0 for those that
  // are not played at all (they are dropped).
  static uint32_t FixedSize(uint32_t type) {
    switch (type) {
      case kEmrSetwindowextex: case kEmrSetwindoworgex: case kEmrSetviewportextex: case kEmrSetviewportorgex:
      case kEmrSetbrushorgex: case kEmrOffsetcliprgn: case kEmrMovetoex: case kEmrLineto:
      case kEmrSettextjustification:
        return 16;
      case kEmrSetpixelv:
        return 20;
      case kEmrSetmapperflags: case kEmrSetmapmode: case kEmrSetbkmode: case kEmrSetpolyfillmode:
      case kEmrSetrop2: case kEmrSetstretchbltmode: case kEmrSettextalign: case kEmrSettextcolor:
      case kEmrSetbkcolor: case kEmrRestoredc: case kEmrSetarcdirection: case kEmrSetmiterlimit:
      case kEmrSelectclippath: case kEmrSeticmmode: case kEmrSetlayout:
        return 12;
      case kEmrSetcoloradjustment:
        return 32;
      case kEmrSetmetargn: case kEmrSavedc: case kEmrRealizepalette: case kEmrBeginpath: case kEmrEndpath:
      case kEmrClosefigure: case kEmrFlattenpath: case kEmrWidenpath: case kEmrAbortpath:
        return 8;
      case kEmrExcludecliprect: case kEmrIntersectcliprect: case kEmrScaleviewportextex:
      case kEmrScalewindowextex: case kEmrEllipse: case kEmrRectangle: case kEmrExtfloodfill:
      case kEmrFillpath: case kEmrStrokeandfillpath: case kEmrStrokepath:
        return 24;
      case kEmrSetworldtransform:
        return 32;
      case kEmrModifyworldtransform:
        return 36;
      case kEmrAnglearc:
        return 28;
      case kEmrRoundrect:
        return 32;
      case kEmrArc: case kEmrChord: case kEmrPie: case kEmrArcto:
        return 40;
      default:
        return 0;
    }
  }

  bool Need(uint32_t n) const { return n != 0 && size_ >= n; }

  // A handle-table slot that a creating record fills: 1 .. handles - 1 (0 is
  // the metafile's own).
  bool Slot(uint32_t index) const { return index >= 1 && index < handles_; }
  // An object a record uses: a stock object or a slot.
  bool Handle(uint32_t index) const { return (index & 0x80000000u) != 0 ? (index & 0x7FFFFFFFu) <= 31 : Slot(index); }

  bool Points(uint32_t countAt, uint32_t first, uint32_t each) const {
    if (!Need(first)) return false;
    const uint32_t n = U32(r_ + countAt);
    return n <= kMaxRecordItems && Within(first, uint64_t(n) * each, size_);
  }

  bool PolyPoly(uint32_t pointSize) const {
    if (!Need(32)) return false;
    const uint32_t polys = U32(r_ + 24), points = U32(r_ + 28);
    if (polys > kMaxRecordItems || points > kMaxRecordItems) return false;
    if (!Within(32, uint64_t(polys) * 4 + uint64_t(points) * pointSize, size_)) return false;
    uint64_t sum = 0;
    for (uint32_t i = 0; i < polys; ++i) sum += U32(r_ + 32 + 4 * uint64_t(i));
    return sum <= points;
  }

  // An EMRTEXT at `at`: its string and its spacing array within the record.
  bool Text(uint64_t at, uint32_t charSize) const {
    if (!Within(at, 40, size_)) return false;
    const uint32_t n = U32(r_ + at + 8), offString = U32(r_ + at + 12), options = U32(r_ + at + 16),
                   offDx = U32(r_ + at + 36);
    if (n > kMaxRecordItems) return false;
    if (n == 0) return true;
    if (!Within(offString, uint64_t(n) * charSize, size_)) return false;
    if (offDx != 0 && !Within(offDx, uint64_t(n) * ((options & 0x2000) ? 8 : 4), size_)) return false;  // ETO_PDY
    return true;
  }

  // The four fields offBmi, cbBmi, offBits, cbBits at `at` and a usage
  // field. A bitmap is absent when its header offset is 0 (a pattern blit).
  bool Bitmap(uint32_t at, uint32_t usageAt, uint32_t scans, bool mayBeAbsent) const {
    if (mayBeAbsent && U32(r_ + at) == 0) return true;
    return BitmapAt(at, U32(r_ + usageAt), scans, false);
  }
  bool BitmapAt(uint32_t at, uint32_t usage, uint32_t scans, bool) const {
    const uint32_t offBmi = U32(r_ + at), cbBmi = U32(r_ + at + 4), offBits = U32(r_ + at + 8),
                   cbBits = U32(r_ + at + 12);
    if (!Within(offBmi, cbBmi, size_) || !Within(offBits, cbBits, size_)) return false;
    Dib dib;
    return CheckDib(r_ + offBmi, cbBmi, r_ + offBits, cbBits, usage, scans, dib);
  }

  // The bits of the bitmap at `at` are no more than its rows take.
  bool BitsFit(uint32_t at) const {
    const uint8_t* info = r_ + U32(r_ + at);
    if (U32(info) == 12) return false;
    const int32_t h = S32(info + 8);
    const uint64_t rows = static_cast<uint64_t>(h < 0 ? -int64_t(h) : h);
    return U32(info + 16) <= 3 && U32(info + 16) != 1 && U32(info + 16) != 2 &&
           U32(r_ + at + 12) <= RowBytes(uint64_t(S32(info + 4)), U16(info + 14)) * rows;
  }

  // Region data of `bytes` at `at`: its 32-byte header and its rectangles.
  bool Region(uint32_t at, uint32_t bytes, bool mayBeEmpty) const {
    if (!Within(at, bytes, size_)) return false;
    if (bytes == 0) return mayBeEmpty;
    if (bytes < 32 || U32(r_ + at) != 32) return false;
    const uint32_t n = U32(r_ + at + 8);
    return n <= kMaxRecordItems && uint64_t(n) * 16 <= bytes - 32;
  }

  const uint8_t* r_;
  uint32_t size_;
  uint32_t handles_;
};

bool CheckEmf(const uint8_t* data, size_t size, Checked& out) {
  if (size < kEmfHeaderMin || U32(data) != kEmrHeader || U32(data + 40) != kEmfSignature) return false;
  const uint32_t headerSize = U32(data + 4);
  if (headerSize < kEmfHeaderMin || headerSize % 4 != 0 || headerSize > size) return false;
  // The header's own length bounds the records when it is sensible.
  const uint32_t declared = U32(data + 48);
  const size_t limit = declared >= headerSize && declared <= size ? declared : size;
  const uint32_t handles = U16(data + 56);

  std::vector<uint8_t>& b = out.bytes;
  b.assign(data, data + headerSize);
  // Description and pixel format outside the header record are forgotten.
  if (!Within(U32(data + 64), uint64_t(U32(data + 60)) * 2, headerSize) || U32(data + 64) < kEmfHeaderMin) {
    Set32(b, 60, 0);
    Set32(b, 64, 0);
  }
  if (headerSize >= 100 && (!Within(U32(data + 92), U32(data + 88), headerSize) || U32(data + 92) < 100)) {
    Set32(b, 88, 0);
    Set32(b, 92, 0);
  }
  out.kept = 1;
  size_t pos = headerSize;
  bool ended = false;
  while (pos + 8 <= limit) {
    const uint8_t* r = data + pos;
    const uint32_t type = U32(r), rs = U32(r + 4);
    // A size that breaks the chain ends the walk: nothing after it can be found.
    if (rs < 8 || rs % 4 != 0 || rs > limit - pos) {
      ++out.dropped;
      break;
    }
    pos += rs;
    if (type == kEmrEof) {
      // The end record's palette must lie within it; otherwise a plain one.
      const uint32_t n = U32(r + 8);
      if (rs >= 20 && (n == 0 || (n <= 256 && Within(U32(r + 12), uint64_t(n) * 4, rs)))) {
        b.insert(b.end(), r, r + rs);
        ++out.kept;
        ended = true;
      }
      break;
    }
    if (type != kEmrHeader && EmfChecker(r, rs, handles).Check(type)) {
      b.insert(b.end(), r, r + rs);
      ++out.kept;
    } else {
      ++out.dropped;
    }
  }
  if (!ended) {
    Put32(b, kEmrEof);
    Put32(b, 20);
    Put32(b, 0);
    Put32(b, 16);
    Put32(b, 20);
    ++out.kept;
  }
  Set32(b, 48, static_cast<uint32_t>(b.size()));
  Set32(b, 52, out.kept);
  out.kind = Kind::Emf;
  return true;
}

// ---- WMF ---------------------------------------------------------------------

// The least number of parameter words of the records with a fixed layout; -1
// for those that are not played (dropped).
int WmfFixedParams(uint16_t function) {
  switch (function) {
    case kMetaSavedc: case kMetaRealizepalette:
      return 0;
    case kMetaSetbkmode: case kMetaSetmapmode: case kMetaSetrop2: case kMetaSetrelabs:
    case kMetaSetpolyfillmode: case kMetaSetstretchbltmode: case kMetaSettextcharextra: case kMetaRestoredc:
    case kMetaSettextalign: case kMetaResizepalette:
      return 1;
    case kMetaSetlayout: case kMetaSetbkcolor: case kMetaSettextcolor: case kMetaSettextjustification:
    case kMetaSetwindoworg: case kMetaSetwindowext: case kMetaSetviewportorg: case kMetaSetviewportext:
    case kMetaOffsetwindoworg: case kMetaOffsetviewportorg: case kMetaLineto: case kMetaMoveto:
    case kMetaOffsetcliprgn: case kMetaSetmapperflags:
      return 2;
    case kMetaScalewindowext: case kMetaScaleviewportext: case kMetaExcludecliprect:
    case kMetaIntersectcliprect: case kMetaEllipse: case kMetaFloodfill: case kMetaRectangle:
    case kMetaSetpixel:
      return 4;
    case kMetaExtfloodfill:
      return 5;
    case kMetaRoundrect: case kMetaPatblt:
      return 6;
    case kMetaArc: case kMetaPie: case kMetaChord:
      return 8;
    default:
      return -1;
  }
}

// A packed bitmap (header, colour table, pixels) filling `bytes` at p.
bool PackedDib(const uint8_t* p, size_t bytes, uint32_t usage, uint32_t scans) {
  if (bytes < 12) return false;
  const uint32_t header = U32(p);
  if (header != 12 && (header < 40 || header > bytes)) return false;
  // Where the pixels begin: after the header and its colour table.
  uint64_t table;
  if (header == 12) {
    const uint16_t bits = U16(p + 10);
    table = bits <= 8 ? (uint64_t(1) << bits) * (usage == 1 ? 2 : 3) : 0;
  } else {
    if (bytes < 40) return false;
    const uint16_t bits = U16(p + 14);
    const uint32_t used = U32(p + 32);
    uint64_t colors = bits <= 8 ? (used == 0 || used > (1u << bits) ? (1u << bits) : used) : std::min(used, 256u);
    table = colors * (usage == 1 ? 2 : usage == 2 ? 0 : 4);
    if (U32(p + 16) == 3 && header == 40) table += 12;
  }
  const uint64_t at = header + table;
  if (at > bytes) return false;
  Dib dib;
  return CheckDib(p, at, p + at, bytes - at, usage, scans, dib);
}

class WmfChecker {
 public:
  WmfChecker(const uint8_t* r, uint32_t words, uint16_t objects)
      : p_(r + 6), params_(words - 3), objects_(objects) {}

  bool Check(uint16_t function) const {
    switch (function) {
      case kMetaPolygon: case kMetaPolyline:
        return Need(1) && Need(1 + 2 * uint64_t(W(0))) && W(0) <= kMaxRecordItems;
      case kMetaPolypolygon: {
        if (!Need(1) || !Need(1 + uint64_t(W(0)))) return false;
        uint64_t sum = 0;
        for (uint32_t i = 0; i < W(0); ++i) sum += W(1 + i);
        return sum <= kMaxRecordItems && Need(1 + uint64_t(W(0)) + 2 * sum);
      }
      case kMetaTextout:
        return Need(1) && Need(1 + (uint64_t(W(0)) + 1) / 2 + 2);
      case kMetaExttextout: {
        if (!Need(4)) return false;
        const uint64_t rect = (W(3) & 0x0006) ? 4 : 0;  // ETO_OPAQUE, ETO_CLIPPED
        return Need(4 + rect + (uint64_t(W(2)) + 1) / 2);
      }
      case kMetaDibbitblt:
        if (params_ == 9) return true;  // no source bitmap
        return Need(8) && PackedDib(p_ + 16, Bytes() - 16, 0, 0);
      case kMetaDibstretchblt:
        if (params_ == 11) return true;
        return Need(10) && PackedDib(p_ + 20, Bytes() - 20, 0, 0);
      case kMetaStretchdib:
        return Need(11) && PackedDib(p_ + 22, Bytes() - 22, W(2), 0);
      case kMetaSetdibtodev:
        return Need(9) && W(1) != 0 && PackedDib(p_ + 18, Bytes() - 18, W(0), W(1));
      case kMetaSelectobject: case kMetaDeleteobject: case kMetaSelectpalette: case kMetaSelectclipregion:
      case kMetaInvertregion: case kMetaPaintregion:
        return Need(1) && W(0) < objects_;
      case kMetaFillregion:
        return Need(2) && W(0) < objects_ && W(1) < objects_;
      case kMetaFrameregion:
        return Need(4) && W(0) < objects_ && W(1) < objects_;
      case kMetaSetpalentries:
        return Need(2) && W(1) <= 256 && Need(2 + 2 * uint64_t(W(1)));
      case kMetaEscape:
        return Need(2) && Need(2 + (uint64_t(W(1)) + 1) / 2);
      default: {
        const int n = WmfFixedParams(function);
        return n >= 0 && Need(uint32_t(n));
      }
    }
  }

  // Records that fill a slot of the object table. A bad one cannot simply be
  // dropped (every later object would move to another slot): it is replaced.
  static bool CreatesObject(uint16_t function) {
    switch (function) {
      case kMetaCreatepenindirect: case kMetaCreatebrushindirect: case kMetaCreatefontindirect:
      case kMetaCreatepalette: case kMetaCreateregion: case kMetaDibcreatepatternbrush:
      case kMetaCreatepatternbrush:
        return true;
      default:
        return false;
    }
  }

  // The checked form of an object record into b; false when it does not hold up.
  bool CopyObject(uint16_t function, const uint8_t* r, std::vector<uint8_t>& b) const {
    switch (function) {
      case kMetaCreatepenindirect:
        if (!Need(5)) return false;
        break;
      case kMetaCreatebrushindirect:
        if (!Need(4)) return false;
        break;
      case kMetaCreatepalette:
        if (!Need(2) || W(1) > 256 || !Need(2 + 2 * uint64_t(W(1)))) return false;
        break;
      case kMetaDibcreatepatternbrush:
        if (!Need(2) || W(0) == 3 || !PackedDib(p_ + 4, Bytes() - 4, W(1), 0)) return false;  // BS_PATTERN
        break;
      case kMetaCreateregion:
        if (!RegionHoldsUp()) return false;
        break;
      case kMetaCreatefontindirect: {
        // Always 18 bytes of fields and a 32-byte face name ending in a zero,
        // whatever the record held.
        if (!Need(9)) return false;
        Put32(b, 3 + 25);
        Put16(b, function);
        b.insert(b.end(), p_, p_ + 18);
        char face[32] = {};
        const size_t avail = std::min<size_t>(Bytes() - 18, 31);
        for (size_t i = 0; i < avail && p_[18 + i] != 0; ++i) face[i] = static_cast<char>(p_[18 + i]);
        b.insert(b.end(), face, face + 32);
        return true;
      }
      default:  // the old device-dependent pattern brush is not read
        return false;
    }
    b.insert(b.end(), r, r + 6 + Bytes());
    return true;
  }

  // A null brush: takes the slot of an object record that did not hold up.
  static void PutNullBrush(std::vector<uint8_t>& b) {
    Put32(b, 7);
    Put16(b, kMetaCreatebrushindirect);
    Put16(b, 1);  // BS_NULL
    Put32(b, 0);
    Put16(b, 0);
  }

 private:
  uint32_t W(uint64_t i) const { return i < params_ ? U16(p_ + 2 * i) : 0; }
  bool Need(uint64_t words) const { return words <= params_; }
  size_t Bytes() const { return size_t(params_) * 2; }

  // A region: its 11-word header and scanCount scans, each a count, top,
  // bottom, count x values and the count again, all within the record.
  bool RegionHoldsUp() const {
    if (!Need(11)) return false;
    uint64_t at = 11;
    for (uint32_t s = 0, scans = W(5); s < scans; ++s) {
      if (!Need(at + 3)) return false;
      const uint64_t n = W(at);
      if (n % 2 != 0 || !Need(at + 3 + n + 1) || W(at + 3 + n) != n) return false;
      at += 3 + n + 1;
    }
    return true;
  }

  const uint8_t* p_;
  uint32_t params_;
  uint16_t objects_;
};

bool CheckWmf(const uint8_t* data, size_t size, Checked& out) {
  if (size < kWmfHeaderSize) return false;
  const uint16_t type = U16(data), headerWords = U16(data + 2);
  if ((type != 1 && type != 2) || headerWords != 9) return false;
  const uint16_t objects = U16(data + 10);
  std::vector<uint8_t>& b = out.bytes;
  b.assign(data, data + kWmfHeaderSize);
  uint32_t largest = 3;
  size_t pos = kWmfHeaderSize;
  while (pos + 6 <= size) {
    const uint8_t* r = data + pos;
    const uint32_t words = U32(r);
    const uint16_t function = U16(r + 4);
    if (words < 3 || words > (size - pos) / 2) {
      ++out.dropped;
      break;
    }
    pos += size_t(words) * 2;
    if (function == kMetaEof) break;
    const WmfChecker check(r, words, objects);
    const size_t before = b.size();
    if (WmfChecker::CreatesObject(function)) {
      if (!check.CopyObject(function, r, b)) {
        WmfChecker::PutNullBrush(b);
        ++out.dropped;
      }
      ++out.kept;
    } else if (check.Check(function)) {
      b.insert(b.end(), r, r + size_t(words) * 2);
      ++out.kept;
    } else {
      ++out.dropped;
    }
    largest = std::max<uint32_t>(largest, static_cast<uint32_t>((b.size() - before) / 2));
  }
  // An end record is written whether or not the file had one.
  Put32(b, 3);
  Put16(b, kMetaEof);
  ++out.kept;
  Set32(b, 6, static_cast<uint32_t>(b.size() / 2));
  Set32(b, 12, largest);
  out.kind = Kind::Wmf;
  return true;
}

}  // namespace

bool CheckMetafile(const uint8_t* data, size_t size, Checked& out) {
  out = Checked();
  if (data == nullptr) return false;
  if (size >= kPlaceableSize && U32(data) == kPlaceableKey) {
    out.placeable = true;
    out.left = S16(data + 6);
    out.top = S16(data + 8);
    out.right = S16(data + 10);
    out.bottom = S16(data + 12);
    out.unitsPerInch = U16(data + 14);
    if (!CheckWmf(data + kPlaceableSize, size - kPlaceableSize, out)) {
      out = Checked();
      return false;
    }
    return true;
  }
  if (size >= kEmfHeaderMin && U32(data) == kEmrHeader) {
    if (CheckEmf(data, size, out)) return true;
    out = Checked();
    return false;
  }
  if (CheckWmf(data, size, out)) return true;
  out = Checked();
  return false;
}

std::vector<Record> Records(const Checked& checked) {
  std::vector<Record> records;
  const uint8_t* d = checked.bytes.data();
  const size_t n = checked.bytes.size();
  if (checked.kind == Kind::Emf) {
    for (size_t pos = 0; pos + 8 <= n;) {
      const uint32_t rs = U32(d + pos + 4);
      if (rs < 8 || rs > n - pos) break;
      records.push_back({U32(d + pos), d + pos, rs});
      pos += rs;
    }
  } else if (checked.kind == Kind::Wmf) {
    for (size_t pos = kWmfHeaderSize; pos + 6 <= n;) {
      const uint64_t rs = uint64_t(U32(d + pos)) * 2;
      if (rs < 6 || rs > n - pos) break;
      records.push_back({U16(d + pos + 4), d + pos, static_cast<uint32_t>(rs)});
      pos += rs;
    }
  }
  return records;
}

uint32_t CharsetCodePage(uint8_t charset) {
  switch (charset) {
    case 2: return 0;         // SYMBOL_CHARSET
    case 77: return 10000;    // MAC_CHARSET
    case 128: return 932;     // SHIFTJIS_CHARSET
    case 129: return 949;     // HANGUL_CHARSET
    case 130: return 1361;    // JOHAB_CHARSET
    case 134: return 936;     // GB2312_CHARSET
    case 136: return 950;     // CHINESEBIG5_CHARSET
    case 161: return 1253;    // GREEK_CHARSET
    case 162: return 1254;    // TURKISH_CHARSET
    case 163: return 1258;    // VIETNAMESE_CHARSET
    case 177: return 1255;    // HEBREW_CHARSET
    case 178: return 1256;    // ARABIC_CHARSET
    case 186: return 1257;    // BALTIC_CHARSET
    case 204: return 1251;    // RUSSIAN_CHARSET
    case 222: return 874;     // THAI_CHARSET
    case 238: return 1250;    // EASTEUROPE_CHARSET
    case 255: return 437;     // OEM_CHARSET
    default: return 1252;     // ANSI_CHARSET, DEFAULT_CHARSET and the rest
  }
}

}  // namespace zan::metafile
