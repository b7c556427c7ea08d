// The metafile record reader: walks the records of a WMF (placeable or bare)
// or an EMF and keeps only those whose size, counts and inner offsets lie
// within the record and the file. Both renderers read metafiles through it:
// the Windows build hands GDI the checked bytes instead of the file's own,
// and the Cairo player on other systems plays the checked records. It
// depends on no drawing library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zan::metafile {

enum class Kind { None, Wmf, Emf };

// A metafile after the check. `bytes` holds the metafile without any
// placeable header: an EMF from its header record to its end-of-file record
// (nBytes and nRecords rewritten to what was kept), or a WMF from its 18-byte
// header to its end record (mtSize and mtMaxRecord rewritten). Every record
// in it passed the checks below; an end record is present.
struct Checked {
  Kind kind = Kind::None;
  std::vector<uint8_t> bytes;
  // The placeable header of a WMF, when it had one.
  bool placeable = false;
  int16_t left = 0, top = 0, right = 0, bottom = 0;
  uint16_t unitsPerInch = 0;
  uint32_t kept = 0;      // records kept
  uint32_t dropped = 0;   // records dropped (or, in a WMF, replaced)
};

// Checks a metafile held in memory (placeable WMF, bare WMF or EMF). False
// when its header does not hold up (no picture); otherwise `out` has the
// records that hold up, in their order.
bool CheckMetafile(const uint8_t* data, size_t size, Checked& out);

// Metafiles are vector pictures of a few KB to a few MB; more is refused.
inline constexpr int64_t kMaxMetafileBytes = int64_t(64) << 20;

// Largest number of points, characters or region rectangles one record may
// carry; a record asking for more is dropped.
inline constexpr uint32_t kMaxRecordItems = uint32_t(1) << 20;
// Largest bitmap a record may carry, in pixels.
inline constexpr uint64_t kMaxRecordBitmapPixels = uint64_t(1) << 24;

// The layout of a device-independent bitmap held in a record: its header and
// colour table in [info, info + infoSize), its pixels in [bits, bits +
// bitsSize). Filled by CheckDib.
struct Dib {
  const uint8_t* info = nullptr;
  uint32_t infoSize = 0;
  const uint8_t* bits = nullptr;
  uint32_t bitsSize = 0;
  int32_t width = 0;
  int32_t height = 0;     // negative: top-down rows
  uint16_t bitCount = 0;
  uint32_t compression = 0;
  uint32_t colors = 0;    // entries of the colour table
  bool core = false;      // a 12-byte core header (3-byte colour entries)
};

// Checks a bitmap header and its pixels: a known header size, a sane size
// and depth, a colour table within the header's bytes (2-byte indices for
// usage 1, DIB_PAL_COLORS; none for usage 2, a monochrome bitmap whose two
// colours come from the device context), and pixels enough for every row (uncompressed)
// or for the declared image size (RLE). scanLines, when not 0, is how many
// rows the bits hold (SetDIBitsToDevice).
bool CheckDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, uint32_t usage,
              uint32_t scanLines, Dib& out);

// EMF record types the player and the checks name.
enum EmfType : uint32_t {
  kEmrHeader = 1, kEmrPolybezier = 2, kEmrPolygon = 3, kEmrPolyline = 4, kEmrPolybezierto = 5,
  kEmrPolylineto = 6, kEmrPolypolyline = 7, kEmrPolypolygon = 8, kEmrSetwindowextex = 9,
  kEmrSetwindoworgex = 10, kEmrSetviewportextex = 11, kEmrSetviewportorgex = 12, kEmrSetbrushorgex = 13,
  kEmrEof = 14, kEmrSetpixelv = 15, kEmrSetmapperflags = 16, kEmrSetmapmode = 17, kEmrSetbkmode = 18,
  kEmrSetpolyfillmode = 19, kEmrSetrop2 = 20, kEmrSetstretchbltmode = 21, kEmrSettextalign = 22,
  kEmrSetcoloradjustment = 23, kEmrSettextcolor = 24, kEmrSetbkcolor = 25, kEmrOffsetcliprgn = 26,
  kEmrMovetoex = 27, kEmrSetmetargn = 28, kEmrExcludecliprect = 29, kEmrIntersectcliprect = 30,
  kEmrScaleviewportextex = 31, kEmrScalewindowextex = 32, kEmrSavedc = 33, kEmrRestoredc = 34,
  kEmrSetworldtransform = 35, kEmrModifyworldtransform = 36, kEmrSelectobject = 37, kEmrCreatepen = 38,
  kEmrCreatebrushindirect = 39, kEmrDeleteobject = 40, kEmrAnglearc = 41, kEmrEllipse = 42,
  kEmrRectangle = 43, kEmrRoundrect = 44, kEmrArc = 45, kEmrChord = 46, kEmrPie = 47,
  kEmrSelectpalette = 48, kEmrCreatepalette = 49, kEmrSetpaletteentries = 50, kEmrResizepalette = 51,
  kEmrRealizepalette = 52, kEmrExtfloodfill = 53, kEmrLineto = 54, kEmrArcto = 55, kEmrPolydraw = 56,
  kEmrSetarcdirection = 57, kEmrSetmiterlimit = 58, kEmrBeginpath = 59, kEmrEndpath = 60,
  kEmrClosefigure = 61, kEmrFillpath = 62, kEmrStrokeandfillpath = 63, kEmrStrokepath = 64,
  kEmrFlattenpath = 65, kEmrWidenpath = 66, kEmrSelectclippath = 67, kEmrAbortpath = 68,
  kEmrGdicomment = 70, kEmrFillrgn = 71, kEmrFramergn = 72, kEmrInvertrgn = 73, kEmrPaintrgn = 74,
  kEmrExtselectcliprgn = 75, kEmrBitblt = 76, kEmrStretchblt = 77, kEmrMaskblt = 78, kEmrPlgblt = 79,
  kEmrSetdibitstodevice = 80, kEmrStretchdibits = 81, kEmrExtcreatefontindirectw = 82,
  kEmrExttextouta = 83, kEmrExttextoutw = 84, kEmrPolybezier16 = 85, kEmrPolygon16 = 86,
  kEmrPolyline16 = 87, kEmrPolybezierto16 = 88, kEmrPolylineto16 = 89, kEmrPolypolyline16 = 90,
  kEmrPolypolygon16 = 91, kEmrPolydraw16 = 92, kEmrCreatemonobrush = 93, kEmrCreatedibpatternbrushpt = 94,
  kEmrExtcreatepen = 95, kEmrPolytextouta = 96, kEmrPolytextoutw = 97, kEmrSeticmmode = 98,
  kEmrSetlayout = 115, kEmrAlphablend = 114, kEmrTransparentblt = 116, kEmrGradientfill = 118,
  kEmrSettextjustification = 120, kEmrSmalltextout = 108,
};

// WMF record functions the player and the checks name.
enum WmfFunction : uint16_t {
  kMetaEof = 0x0000, kMetaSavedc = 0x001E, kMetaRealizepalette = 0x0035, kMetaSetpalentries = 0x0037,
  kMetaCreatepalette = 0x00F7, kMetaSetbkmode = 0x0102, kMetaSetmapmode = 0x0103, kMetaSetrop2 = 0x0104,
  kMetaSetrelabs = 0x0105, kMetaSetpolyfillmode = 0x0106, kMetaSetstretchbltmode = 0x0107,
  kMetaSettextcharextra = 0x0108, kMetaRestoredc = 0x0127, kMetaInvertregion = 0x012A,
  kMetaPaintregion = 0x012B, kMetaSelectclipregion = 0x012C, kMetaSelectobject = 0x012D,
  kMetaSettextalign = 0x012E, kMetaResizepalette = 0x0139, kMetaDibcreatepatternbrush = 0x0142,
  kMetaSetlayout = 0x0149, kMetaDeleteobject = 0x01F0, kMetaCreatepatternbrush = 0x01F9,
  kMetaSetbkcolor = 0x0201, kMetaSettextcolor = 0x0209, kMetaSettextjustification = 0x020A,
  kMetaSetwindoworg = 0x020B, kMetaSetwindowext = 0x020C, kMetaSetviewportorg = 0x020D,
  kMetaSetviewportext = 0x020E, kMetaOffsetwindoworg = 0x020F, kMetaOffsetviewportorg = 0x0211,
  kMetaLineto = 0x0213, kMetaMoveto = 0x0214, kMetaOffsetcliprgn = 0x0220, kMetaFillregion = 0x0228,
  kMetaSetmapperflags = 0x0231, kMetaSelectpalette = 0x0234, kMetaCreatepenindirect = 0x02FA,
  kMetaCreatefontindirect = 0x02FB, kMetaCreatebrushindirect = 0x02FC, kMetaPolygon = 0x0324,
  kMetaPolyline = 0x0325, kMetaScalewindowext = 0x0410, kMetaScaleviewportext = 0x0412,
  kMetaExcludecliprect = 0x0415, kMetaIntersectcliprect = 0x0416, kMetaEllipse = 0x0418,
  kMetaFloodfill = 0x0419, kMetaRectangle = 0x041B, kMetaSetpixel = 0x041F, kMetaFrameregion = 0x0429,
  kMetaAnimatepalette = 0x0436, kMetaTextout = 0x0521, kMetaPolypolygon = 0x0538,
  kMetaExtfloodfill = 0x0548, kMetaRoundrect = 0x061C, kMetaPatblt = 0x061D, kMetaEscape = 0x0626,
  kMetaCreateregion = 0x06FF, kMetaArc = 0x0817, kMetaPie = 0x081A, kMetaChord = 0x0830,
  kMetaBitblt = 0x0922, kMetaDibbitblt = 0x0940, kMetaExttextout = 0x0A32, kMetaStretchblt = 0x0B23,
  kMetaDibstretchblt = 0x0B41, kMetaSetdibtodev = 0x0D33, kMetaStretchdib = 0x0F43,
};

// The code page of a logical font's 8-bit text, by the font's character set
// (LOGFONT lfCharSet): 936 for GB2312, 932 for Shift-JIS, 1251 for Cyrillic,
// ... and 1252 for ANSI, the default and sets not named here. 0 for the
// symbol set, whose bytes are the font's own codes.
uint32_t CharsetCodePage(uint8_t charset);

// Little-endian reads from checked memory.
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
inline uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

// One record of checked bytes: for an EMF its type and byte size, for a WMF
// its function and byte size (2 x the size in words); data points at the
// record's first byte.
struct Record {
  uint32_t type = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// The records of checked bytes in order, header first, end record last.
std::vector<Record> Records(const Checked& checked);

}  // namespace zan::metafile
