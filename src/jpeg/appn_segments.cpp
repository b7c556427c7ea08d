/*
 * Turns preview pictures that cameras and phones store in JPEG APPn segments into preview streams:
 * raw 4:2:2 YCbCr becomes a 24-bit BMP, bare scan data is wrapped in an abbreviated JPEG header,
 * and ready-made JPEG, BMP and packed-bitmap previews are copied or unpacked. Each segment class
 * is a single static instance that recognises its segment in IsSegmentEx by marker, signature and
 * its own checks on the payload. The matching segment then fills its ThumbnailStream in
 * LoadSegmentData or, for multi-segment groups, in LoadTailData. The abbreviated header is built
 * once, and Build and the APP5 loader overwrite its table and size fields at fixed offsets before
 * appending scan data. RegisterAppnSegmentClasses registers every class defined here.
 */
#include "jpeg/appn_segments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "meta/utils.h"
#include "platform/codecs.h"

namespace zan {

namespace {

using namespace std::string_literals;

// ---- the abbreviated JPEG header ----------------------------------------------

// ITU-T T.81 Annex K.1 / K.2 tables scaled to quality 85, zigzag order.
constexpr uint8_t kLuminanceQ85[64] = {5,  3,  4,  4,  4,  3,  5,  4,  4,  4,  5,  5,  5,  6,  7,  12,
                                       8,  7,  7,  7,  7,  15, 11, 11, 9,  12, 17, 15, 18, 18, 17, 15,
                                       17, 17, 19, 22, 28, 23, 19, 20, 26, 21, 17, 17, 24, 33, 24, 26,
                                       29, 29, 31, 31, 31, 19, 23, 34, 36, 34, 30, 36, 28, 30, 31, 30};
// Only the first 14 chrominance entries are stored; the builder pads the other 50 with the value
// 30, so 14 + 50 fill the 64-entry table.
constexpr uint8_t kChrominanceQ85Head[14] = {5, 5, 5, 7, 6, 7, 14, 8, 8, 14, 30, 20, 17, 20};

// Annex K.3 Huffman tables: 16 code-length counts, then the values.
constexpr uint8_t kDcLuminanceBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChrominanceBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// Both DC tables share these 12 values; the counts in kDcLuminanceBits and in kDcChrominanceBits
// each add up to 12.
constexpr uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// These counts add up to 162 (the last, 0x7d, is 125 of them), the length of kAcLuminanceValues.
constexpr uint8_t kAcLuminanceBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLuminanceValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
// These counts also add up to 162 (0x77 is 119 of them), the length of kAcChrominanceValues.
constexpr uint8_t kAcChrominanceBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChrominanceValues[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13,
    0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62,
    0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29,
    0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54,
    0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75,
    0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94,
    0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3,
    0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2,
    0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Every byte goes through putByte, which throws on overrun, and the final check throws on
// underfill, so the array is filled exactly or not returned.
std::array<uint8_t, kAbbreviatedJpegHeaderSize> BuildAbbreviatedJpegHeader() {
  // Written byte by byte into the array (GCC 12 for 32-bit Windows warns
  // wrongly about a chain of vector inserts).
  std::array<uint8_t, kAbbreviatedJpegHeaderSize> out{};
  size_t at = 0;
  auto putByte = [&](uint8_t b) {
    if (at >= out.size()) throw Exception("AbbreviatedJpegHeader: wrong size");
    out[at++] = b;
  };
  auto put = [&](std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) putByte(b);
  };
  auto putArray = [&](const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) putByte(p[i]);
  };
  // SOI marker.
  put({0xFF, 0xD8});
  // DQT with length 0x0084 = 132 = 2 + two tables of one id byte and 64 entries; the 0x00 is the
  // first table's id, so luminance entries start at offset 7.
  put({0xFF, 0xDB, 0x00, 0x84, 0x00});
  putArray(kLuminanceQ85, 64);
  // The second table's id byte at offset 71, so chrominance entries start at offset 72.
  put({0x01});
  putArray(kChrominanceQ85Head, 14);
  for (int i = 0; i < 50; ++i) putByte(30);
  // DHT with length 0x01A2 = 418 = 2 + 29 + 179 + 29 + 179, four tables each made of a class/id
  // byte, 16 counts and the values.
  put({0xFF, 0xC4, 0x01, 0xA2});
  // The class/id bytes are 0x00, 0x10, 0x01 and 0x11 in turn: DC and AC tables 0, then DC and AC
  // tables 1.
  put({0x00});
  putArray(kDcLuminanceBits, 16);
  putArray(kDcValues, 12);
  put({0x10});
  putArray(kAcLuminanceBits, 16);
  putArray(kAcLuminanceValues, 162);
  put({0x01});
  putArray(kDcChrominanceBits, 16);
  putArray(kDcValues, 12);
  put({0x11});
  putArray(kAcChrominanceBits, 16);
  putArray(kAcChrominanceValues, 162);
  // SOF0 starts at byte 556 (2 + 134 + 420); after its marker, length and precision the height
  // field sits at 561 and the width at 563.
  put({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x78, 0x00, 0xA0});
  put({0x03, 0x01, 0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  // SOS closes the header with no entropy-coded data; callers append scan bytes after it.
  put({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  if (at != out.size()) throw Exception("AbbreviatedJpegHeader: wrong size");
  return out;
}

// The patch offsets follow the layout traced above: 556 + 5 and 561 + 2 for the size fields, 2 + 5
// and 7 + 64 + 1 for the two quantisation tables.
constexpr int64_t kHeaderHeightOffset = 561;
constexpr int64_t kHeaderWidthOffset = 563;
constexpr int64_t kHeaderLuminanceOffset = 7;
constexpr int64_t kHeaderChrominanceOffset = 72;

// Empties the stream and writes the abbreviated header into it.
void WriteAbbreviatedHeader(TzanMemoryStream& target) {
  // Emptying the stream first lets Build run a second time and replace the earlier attempt whole.
  target.SetSize(0);
  target.SetPosition(0);
  const auto& header = AbbreviatedJpegHeader();
  target.WriteBuffer(header.data(), static_cast<int64_t>(header.size()));
}

// High byte first, as JPEG stores it: 480 writes 0x01, 0xE0.
void PutBE16At(TzanMemoryStream& target, int64_t offset, uint32_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  target.SetPosition(offset);
  target.WriteBuffer(b, 2);
}

// Copies count bytes of the source at its position to the target at offset.
void CopyAt(TzanMemoryStream& target, int64_t offset, TStream& source, int64_t count) {
  // Within the header this overwrites bytes in place; the source advances by count, so consecutive
  // calls read consecutive fields of the payload.
  target.SetPosition(offset);
  target.CopyFrom(source, count);
}

// Makes the rest of the stream the segment's preview (nothing when empty).
void RestToPreview(TzanMetaObject& node, TStream& AStream) {
  // An empty rest leaves any preview already attached unchanged.
  if (AStream.Remaining() <= 0) return;
  node.ClearThumbnail();
  node.ThumbnailStream().CopyRest(AStream);
}

}  // namespace

// Built on the first call and kept in a function-local static; a size mismatch throws from that
// first call.
const std::array<uint8_t, kAbbreviatedJpegHeaderSize>& AbbreviatedJpegHeader() {
  static const auto header = BuildAbbreviatedJpegHeader();
  return header;
}

// ---- 4:2:2 YCbCr ------------------------------------------------------------------

void YCbCr422ToBitmap(TStream& ASource, int32_t AWidth, int32_t AHeight, TzanMemoryStream& ATarget) {
  // Each bitmap row is padded to BitmapRowSize; pixel rows begin right after the 54 bytes of
  // headers.
  const int64_t rowSize = BitmapRowSize(AWidth, 24);
  // Charged to the request's budget before anything is allocated.
  ATarget.Reserve(54 + rowSize * int64_t(AHeight));
  ATarget.SetSize(0);
  ATarget.SetPosition(0);
  WriteBitmapHeaders(ATarget, AWidth, AHeight, 24, true);

  // The whole rest of the source is read at once; its length, not the header's size, decides how
  // many pixels get filled.
  std::vector<uint8_t> data(static_cast<size_t>(ASource.Remaining()));
  ASource.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  uint8_t* pixels = ATarget.Memory() + 54;
  // Example: 254.5 gives 254, 255.6 gives 256 and then 255, and -3.2 gives -3 and then 0.
  auto channel = [](double v) {
    // Nearest, halves to even (the default rounding mode), then clamped.
    const double r = std::nearbyint(v);
    return static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
  };
  // Cb and Cr carry over from pixel pair to pixel pair and from row to row.
  int cb = 128;
  int cr = 128;
  size_t p = 0;
  for (int64_t k = 0; k < AHeight; ++k) {
    // Bitmaps store rows bottom-up, so source row 0 lands in the last bitmap row.
    uint8_t* row = pixels + (AHeight - 1 - k) * rowSize;
    // Two source bytes a pixel; in each group of four the order is Cb, Y, Cr, Y (count % 4 is 0,
    // 1, 2, 3).
    for (int64_t count = 0; count < 2 * int64_t(AWidth); ++count) {
      // Running out of data stops the conversion, leaving later pixels as the target already held
      // them.
      if (p >= data.size()) return;
      const int b = data[p++];
      // Each Y uses the latest Cb and Cr read, so the first Y of a pair still sees the previous
      // pair's Cr (128 before any).
      if (count % 2 == 1) {
        const double y = b;
        // G follows from Y = 0.299 R + 0.587 G + 0.114 B. Example Y 100, Cb 128, Cr 200: r =
        // 200.9, bl = 100, g = (100 - 11.4 - 60.1) / 0.587 = 48.6, giving 201, 49, 100.
        const double r = y + 1.402 * (cr - 128);
        const double bl = y + 1.772 * (cb - 128);
        const double g = (y - 0.114 * bl - 0.299 * r) / 0.587;
        uint8_t* px = row + (count / 2) * 3;
        // Bitmap pixel bytes are blue, green, red.
        px[0] = channel(bl);
        px[1] = channel(g);
        px[2] = channel(r);
      } else if (count % 4 == 0) {
        cb = b;
      } else {
        cr = b;
      }
    }
  }
}

// ---- HP segments ------------------------------------------------------------------

bool TzanJpegFileBaseHPSegmentClass::IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const {
  // The marker and signature check runs first, so IsSegmentEx2 reads from where it stops.
  return TzanJpegFileSegmentClass::IsSegmentEx(AStream, ACheckMarker, AIndex) && IsSegmentEx2(AStream, AIndex);
}

bool TzanJpegFileBaseHPSegmentClass::IsSegmentEx2(TStream& AStream, int32_t AIndex) const {
  uint32_t words[8] = {};
  const int32_t n = std::clamp(GetHeaderLength(), 0, 8);
  // Words past the header length stay zero; H3X0 reads 6 and HPSC reads 8, so the fifth word is
  // always read for them.
  for (int32_t i = 0; i < n; ++i) words[i] = AStream.ReadU32BE();
  // The fifth word numbers the piece from 1: the first segment must hold 1, the second 2.
  return int64_t(words[4]) == int64_t(AIndex) + 1;
}

const TzanJpegFileBaseHPSegmentClass& TzanJpegFileBaseHPSegment::HPClass() const {
  return static_cast<const TzanJpegFileBaseHPSegmentClass&>(GetClass());
}

void TzanJpegFileBaseHPSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  // The base loader runs first, so the header is read from where it leaves the stream.
  TzanJpegFileThumbnailSegment::LoadSegmentData(AStream, AIndex);
  LoadHeader(AStream, AIndex);
}

void TzanJpegFileBaseHPSegment::LoadHeader(TStream& AStream, int32_t AIndex) {
  uint32_t words[8] = {};
  const int32_t n = std::clamp(HPClass().GetHeaderLength(), 0, 8);
  for (int32_t i = 0; i < n; ++i) words[i] = AStream.ReadU32BE();
  TzanJpegFileBaseHPHeader header;
  header.Unknown1 = words[0];
  header.Width = words[1];
  header.Height = words[2];
  header.Unknown2 = words[3];
  header.Index = words[4];
  header.Count = words[5];
  header.Extra[0] = words[6];
  header.Extra[1] = words[7];
  // Same index rule as IsSegmentEx2, so a piece that passed detection passes here unless the
  // stream differs.
  if (int64_t(header.Index) != int64_t(AIndex) + 1)
    throw EzanMetaException("Invalid Index in TzanJpegFileBaseHPHeader");
  // Every continuation must repeat the first piece's width and height, which FHeader still holds.
  if (AIndex > 0 && (header.Width != FHeader.Width || header.Height != FHeader.Height))
    throw EzanMetaException("Invalid size in TzanJpegFileBaseHPHeader");
  // Stored only after both checks, so a rejected header leaves the earlier one in place.
  FHeader = header;
}

void TzanJpegFileBaseHPSegment::LoadTailData(TStream& AStream) {
  // A size of zero (no header was read) or one beyond a BMP's fields gives no preview.
  if (FHeader.Width == 0 || FHeader.Height == 0 || FHeader.Width > INT32_MAX || FHeader.Height > INT32_MAX) return;
  // Cleared before the size check, so a mostly missing picture leaves no older preview behind.
  ClearThumbnail();
  // The size comes from the header: a picture mostly missing from the data
  // (two bytes a pixel) gives none.
  if (MostlyMissing(AStream.Remaining() / (2 * int64_t(FHeader.Width)), FHeader.Height)) return;
  YCbCr422ToBitmap(AStream, static_cast<int32_t>(FHeader.Width), static_cast<int32_t>(FHeader.Height),
                   ThumbnailStream());
}

// Fixed size; LoadHeader here reads nothing, so these values are never replaced.
TzanJpegFileSCRNAILSegment::TzanJpegFileSCRNAILSegment(TzanMetaObject* AOwner)
    : TzanJpegFileBaseHPSegment(AOwner) {
  FHeader.Width = 320;
  FHeader.Height = 240;
}

void TzanJpegFileSCRNAILSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  // Continuations go to the tail whole.
  if (AIndex == 0) TzanJpegFileSegment::LoadSegmentData(AStream, AIndex);
}

void TzanJpegFileSCRNAILSegment::LoadHeader(TStream&, int32_t) {}

// No MostlyMissing check here; short data just leaves the rest of the bitmap unfilled.
void TzanJpegFileSCRNAILSegment::LoadTailData(TStream& AStream) {
  ClearThumbnail();
  YCbCr422ToBitmap(AStream, static_cast<int32_t>(FHeader.Width), static_cast<int32_t>(FHeader.Height),
                   ThumbnailStream());
}

namespace {

class TzanJpegFileH3X0SegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileH3X0Segment, TzanJpegFileBaseHPSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileH3X0Segment"; }
  std::string GetSignature() const override { return "H3X0"; }
  int32_t GetHeaderLength() const override { return 6; }
};

class TzanJpegFileHPSCSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileHPSCSegment, TzanJpegFileBaseHPSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileHPSCSegment"; }
  std::string GetSignature() const override { return "HPSC"; }
  int32_t GetHeaderLength() const override { return 8; }
};

class TzanJpegFileSCRNAILSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileSCRNAILSegment, TzanJpegFileBaseHPSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileSCRNAILSegment"; }
  // Eight bytes including the trailing zero, kept by the string literal suffix.
  std::string GetSignature() const override { return "SCRNAIL\0"s; }
  int32_t GetHeaderLength() const override { return 6; }
  bool IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const override {
    // Only the first piece is checked against length and signature.
    if (AIndex == 0) return TzanJpegFileSegmentClass::IsSegmentEx(AStream, ACheckMarker, AIndex);
    // Every APP4 segment continues the group, whatever the marker check says.
    if (AStream.ReadU8() != 0xFF) return false;
    return AStream.ReadU8() == GetMarker();
  }
  // Turns off the fifth-word index check, since SCRNAIL pieces carry no HP header.
  bool IsSegmentEx2(TStream&, int32_t) const override { return true; }
};

}  // namespace

// Each accessor returns one static instance built on first use; the segments' GetClass returns the
// same objects.
const TzanJpegFileSegmentClass& JpegFileH3X0SegmentClass() {
  static const TzanJpegFileH3X0SegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileHPSCSegmentClass() {
  static const TzanJpegFileHPSCSegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileSCRNAILSegmentClass() {
  static const TzanJpegFileSCRNAILSegmentClass c;
  return c;
}
const TzanMetaFileSegmentClass& TzanJpegFileH3X0Segment::GetClass() const { return JpegFileH3X0SegmentClass(); }
const TzanMetaFileSegmentClass& TzanJpegFileHPSCSegment::GetClass() const { return JpegFileHPSCSegmentClass(); }
const TzanMetaFileSegmentClass& TzanJpegFileSCRNAILSegment::GetClass() const {
  return JpegFileSCRNAILSegmentClass();
}

// ---- JFIF and JFXX ------------------------------------------------------------------------

void TzanJpegFileJFIFSegment::LoadSegmentData(TStream& AStream, int32_t) {
  // Everything is caught, so a short payload keeps the fields read before it ended.
  try {
    AStream.Skip(5);  // "JFIF" and the zero that ends the identifier
    FHeader.VersionMajor = AStream.ReadU8();
    FHeader.VersionMinor = AStream.ReadU8();
    FHeader.ResolutionUnit = AStream.ReadU8();
    // Both densities are 16-bit big-endian.
    FHeader.ResolutionX = AStream.ReadU16BE();
    FHeader.ResolutionY = AStream.ReadU16BE();
    // 24 bits a pixel for the packed thumbnail.
    LoadPackedBitmap(AStream, 24);
    LoadExtraFromStream(AStream);
  } catch (...) {
    // A preview already attached keeps what was written.
  }
}

std::string TzanJpegFileJFIFSegment::Version() const {
  // Major number in decimal, then the minor number through IntToText with 2.
  return std::to_string(FHeader.VersionMajor) + "." + IntToText(FHeader.VersionMinor, 2);
}

// Null when the segment carries no preview of its own.
const Bitmap32* TzanJpegFileJFIFSegment::ThumbnailHandle() { return HasOwnThumbnail() ? GetThumbnail(0) : nullptr; }

void TzanJpegFileJFXXSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  try {
    TzanJpegFileThumbnailSegment::LoadSegmentData(AStream, AIndex);
    // The JFXX extension code: 0x10 means a JPEG copied as it stands, 0x11 one byte a pixel, 0x13
    // three bytes a pixel; any other code adds no preview but the extra data is still loaded.
    switch (AStream.ReadU8()) {
      case 0x10:
        ClearThumbnail();
        ThumbnailStream().CopyRest(AStream);
        break;
      case 0x11:
        LoadPackedBitmap(AStream, 8);
        break;
      case 0x13:
        LoadPackedBitmap(AStream, 24);
        break;
      default:
        break;
    }
    LoadExtraFromStream(AStream);
  } catch (...) {
  }
}

const Bitmap32* TzanJpegFileJFXXSegment::ThumbnailHandle() { return HasOwnThumbnail() ? GetThumbnail(0) : nullptr; }

namespace {

class TzanJpegFileJFIFSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileJFIFSegment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileJFIFSegment"; }
  // JFIF and JFXX share APP0; only their signatures tell them apart.
  TzanJpegMarker2 GetMarker() const override { return 0xE0; }
  std::string GetSignature() const override { return "JFIF"; }
};

class TzanJpegFileJFXXSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileJFXXSegment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileJFXXSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE0; }
  std::string GetSignature() const override { return "JFXX\0"s; }
};

}  // namespace

const TzanJpegFileSegmentClass& JpegFileJFIFSegmentClass() {
  static const TzanJpegFileJFIFSegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileJFXXSegmentClass() {
  static const TzanJpegFileJFXXSegmentClass c;
  return c;
}
const TzanMetaFileSegmentClass& TzanJpegFileJFIFSegment::GetClass() const { return JpegFileJFIFSegmentClass(); }
const TzanMetaFileSegmentClass& TzanJpegFileJFXXSegment::GetClass() const { return JpegFileJFXXSegmentClass(); }

// ---- APP2 .. APP5 JPEG previews --------------------------------------------------------------

void TzanJpegFileAPP2_1ThumbSegment::LoadTailData(TStream& AStream) { RestToPreview(*this, AStream); }

// One byte before the JPEG is skipped, the same byte the APP2_2 class skips when it checks for the
// JPEG start.
void TzanJpegFileAPP2_2ThumbSegment::LoadTailData(TStream& AStream) {
  if (AStream.Remaining() <= 0) return;
  AStream.Skip(1);
  RestToPreview(*this, AStream);
}

void TzanJpegFileAPP3ThumbSegment::LoadTailData(TStream& AStream) { RestToPreview(*this, AStream); }

void TzanJpegFileAPP4Thumb1Segment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  TzanJpegFileThumbnailSegment::LoadSegmentData(AStream, AIndex);
  // Ten bytes between the base header and the JPEG data are passed over unread.
  AStream.Skip(10);
  RestToPreview(*this, AStream);
}

void TzanJpegFileJpegQVGAThumbSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  TzanJpegFileThumbnailSegment::LoadSegmentData(AStream, AIndex);
  RestToPreview(*this, AStream);
}

void TzanJpegFileAPP4Thumb2Segment::Build(TStream& APayload, int32_t AWidth, int32_t AHeight) {
  // Tables, size and scan data are laid over a fresh copy of the abbreviated header.
  TzanMemoryStream& preview = ThumbnailStream();
  WriteAbbreviatedHeader(preview);
  // Height first, then width, each written big-endian into the SOF0 fields; 360 becomes 0x01,
  // 0x68.
  PutBE16At(preview, kHeaderHeightOffset, static_cast<uint32_t>(AHeight));
  PutBE16At(preview, kHeaderWidthOffset, static_cast<uint32_t>(AWidth));
  APayload.SetPosition(128);
  // A little-endian word at payload offset 128 decides whose tables are used.
  const uint16_t tables = APayload.ReadU16LE();
  int64_t scanStart = 11;
  // Trace: bytes 0 to 63 replace the luminance table, 64 to 127 the chrominance table, and the
  // scan starts at 130, after the word at 128 and 129. Any other word keeps the built-in tables
  // and starts the scan at 11.
  if (tables == 0x0100 || tables == 0) {
    // The payload carries its own quantisation tables.
    APayload.SetPosition(0);
    CopyAt(preview, kHeaderLuminanceOffset, APayload, 64);
    CopyAt(preview, kHeaderChrominanceOffset, APayload, 64);
    scanStart = 130;
  }
  APayload.SetPosition(scanStart);
  // Scan bytes are appended after the header's end, whatever the last write position was.
  preview.Seek(0, SeekOrigin::End);
  preview.CopyRest(APayload);
}

void TzanJpegFileAPP4Thumb2Segment::LoadSegmentData(TStream& AStream, int32_t) {
  ClearThumbnail();
  try {
    // The larger size is tried first; a decode that runs out of data means the smaller one was
    // meant.
    Build(AStream, 480, 360);
    // Scan data too short for 480 x 360 belongs to a 320 x 240 preview.
    bool endedEarly = false;
    // Decoding starts from the beginning of the built preview, with the budget's limits when a
    // budget is set.
    FThumbnailStream->SetPosition(0);
    JpegDecode(*FThumbnailStream, 8, &endedEarly,
               Budget() != nullptr ? Budget()->DecodeLimits() : TzanDecodeLimits{});
    // WriteAbbreviatedHeader empties the stream, so the rebuild replaces the first attempt
    // entirely.
    if (endedEarly) Build(AStream, 320, 240);
  } catch (...) {
    // Any failure of the first build or of the decode falls back to 320 x 240; a second failure is
    // swallowed.
    try {
      Build(AStream, 320, 240);
    } catch (...) {
      // The preview keeps what was written.
    }
  }
  // Leaves the payload fully consumed, whichever path was taken.
  AStream.Seek(0, SeekOrigin::End);
}

void TzanJpegFileAPP5ThumbSegment::LoadSegmentData(TStream& AStream, int32_t) {
  ClearThumbnail();
  TzanMemoryStream& preview = ThumbnailStream();
  WriteAbbreviatedHeader(preview);
  // Trace: bytes 0 to 127 are the two tables, 4 bytes are skipped, the width sits at 132 and 133,
  // the height at 134 and 135, and scan data follows from 136.
  AStream.SetPosition(0);
  CopyAt(preview, kHeaderLuminanceOffset, AStream, 64);
  CopyAt(preview, kHeaderChrominanceOffset, AStream, 64);
  AStream.Skip(4);
  // Width comes before height in the payload, the reverse of the SOF0 order, so each goes to its
  // own offset; the bytes are copied unchanged.
  CopyAt(preview, kHeaderWidthOffset, AStream, 2);
  CopyAt(preview, kHeaderHeightOffset, AStream, 2);
  preview.Seek(0, SeekOrigin::End);
  preview.CopyRest(AStream);
}

namespace {

class TzanJpegFileAPP2_1ThumbSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileAPP2_1ThumbSegment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileAPP2_1ThumbSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE2; }
  bool IsMultiSegment() const override { return true; }
  bool IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const override {
    // At most two pieces, indices 0 and 1.
    if (AIndex >= 2) return false;
    if (!TzanJpegFileSegmentClass::IsSegmentEx(AStream, ACheckMarker, AIndex)) return false;
    // Only the first piece must begin with the JPEG start; a continuation passes on the base check
    // alone.
    return AIndex != 0 || JpegAhead(AStream);
  }

 protected:
  // Does the payload (at the position) hold the JPEG start where this class expects it?
  virtual bool JpegAhead(TStream& AStream) const {
    uint8_t b[3];
    AStream.ReadBuffer(b, 3);
    // The SOI marker followed by the FF of the next marker.
    return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
  }
};

class TzanJpegFileAPP2_2ThumbSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileAPP2_2ThumbSegment, TzanJpegFileAPP2_1ThumbSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileAPP2_2ThumbSegment"; }

 protected:
  // Inherits marker 0xE2 and the two-piece rule; the JPEG start is looked for one byte later.
  bool JpegAhead(TStream& AStream) const override {
    AStream.Skip(1);
    return TzanJpegFileAPP2_1ThumbSegmentClass::JpegAhead(AStream);
  }
};

class TzanJpegFileAPP3ThumbSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileAPP3ThumbSegment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileAPP3ThumbSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE3; }
  bool IsMultiSegment() const override { return true; }
  // APP3, then APP4 and APP5.
  bool IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const override {
    // Up to three pieces, indices 0, 1 and 2.
    if (AIndex < 0 || AIndex > 2) return false;
    if (AStream.ReadU8() != 0xFF) return false;
    const uint8_t marker = AStream.ReadU8();
    // With the marker check, piece 0 must be APP3 (0xE3), piece 1 0xE4 and piece 2 0xE5.
    if (ACheckMarker && marker != 0xE3 + AIndex) return false;
    // The length field counts its own two bytes, so anything below 2 is not a segment.
    if (AStream.ReadU16BE() < 2) return false;
    // No signature is checked for any piece; only the first must begin with a JPEG.
    if (AIndex != 0) return true;
    uint8_t b[3];
    AStream.ReadBuffer(b, 3);
    return b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
  }
};

class TzanJpegFileAPP4Thumb1SegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileAPP4Thumb1Segment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileAPP4Thumb1Segment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE4; }
  // Eight bytes with the trailing zero.
  std::string GetSignature() const override { return "PDBigTN\0"s; }
};

class TzanJpegFileAPP4Thumb2SegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileAPP4Thumb2Segment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileAPP4Thumb2Segment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE4; }
  bool IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const override {
    const int64_t start = AStream.Position();
    if (!TzanJpegFileSegmentClass::IsSegmentEx(AStream, ACheckMarker, AIndex)) return false;
    // Goes back to the length field after the base check's reads; a length above 2 means the
    // payload holds at least one byte.
    AStream.SetPosition(start + 2);
    return AStream.ReadU16BE() > 2;
  }
};

class TzanJpegFileAPP5ThumbSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileAPP5ThumbSegment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileAPP5ThumbSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE5; }
  bool IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const override {
    if (!TzanJpegFileSegmentClass::IsSegmentEx(AStream, ACheckMarker, AIndex)) return false;
    // Past 128 bytes from where the base check stops, a big-endian word of 1 must follow.
    AStream.Skip(128);
    return AStream.ReadU32BE() == 1;
  }
};

class TzanJpegFileJpegQVGAThumbSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileJpegQVGAThumbSegment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileJpegQVGAThumbSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE2; }
  // Shares APP2 with the APP2 thumbnail classes; the signature with its zero tells it apart.
  std::string GetSignature() const override { return "QVGA\0"s; }
};

}  // namespace

const TzanJpegFileSegmentClass& JpegFileAPP2_1ThumbSegmentClass() {
  static const TzanJpegFileAPP2_1ThumbSegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileAPP2_2ThumbSegmentClass() {
  static const TzanJpegFileAPP2_2ThumbSegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileAPP3ThumbSegmentClass() {
  static const TzanJpegFileAPP3ThumbSegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileAPP4Thumb1SegmentClass() {
  static const TzanJpegFileAPP4Thumb1SegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileAPP4Thumb2SegmentClass() {
  static const TzanJpegFileAPP4Thumb2SegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileAPP5ThumbSegmentClass() {
  static const TzanJpegFileAPP5ThumbSegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileJpegQVGAThumbSegmentClass() {
  static const TzanJpegFileJpegQVGAThumbSegmentClass c;
  return c;
}
const TzanMetaFileSegmentClass& TzanJpegFileAPP2_1ThumbSegment::GetClass() const {
  return JpegFileAPP2_1ThumbSegmentClass();
}
const TzanMetaFileSegmentClass& TzanJpegFileAPP2_2ThumbSegment::GetClass() const {
  return JpegFileAPP2_2ThumbSegmentClass();
}
const TzanMetaFileSegmentClass& TzanJpegFileAPP3ThumbSegment::GetClass() const {
  return JpegFileAPP3ThumbSegmentClass();
}
const TzanMetaFileSegmentClass& TzanJpegFileAPP4Thumb1Segment::GetClass() const {
  return JpegFileAPP4Thumb1SegmentClass();
}
const TzanMetaFileSegmentClass& TzanJpegFileAPP4Thumb2Segment::GetClass() const {
  return JpegFileAPP4Thumb2SegmentClass();
}
const TzanMetaFileSegmentClass& TzanJpegFileAPP5ThumbSegment::GetClass() const {
  return JpegFileAPP5ThumbSegmentClass();
}
const TzanMetaFileSegmentClass& TzanJpegFileJpegQVGAThumbSegment::GetClass() const {
  return JpegFileJpegQVGAThumbSegmentClass();
}

// ---- prv, SIEMENS and zanThumb -------------------------------------------------------------------

void TzanJpegFilePrvSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  try {
    AStream.Skip(4);  // "prv" and the digit
    // Only the first piece holds the header: bit count, width and height as big-endian words, then
    // 16 bytes passed over; later pieces have just the four-byte identifier.
    if (AIndex == 0) {
      FBitCount = AStream.ReadU16BE();
      FWidth = AStream.ReadU16BE();
      FHeight = AStream.ReadU16BE();
      AStream.Skip(16);
    }
    // Each piece's pixels reach the tail followed by eight zero bytes.
    const int64_t position = AStream.Position();
    static const uint8_t zeros[8] = {};
    AStream.Seek(0, SeekOrigin::End);
    AStream.WriteBuffer(zeros, sizeof zeros);
    // The position goes back to where the pixels begin, so the appended zeros come after this
    // piece's data.
    AStream.SetPosition(position);
  } catch (...) {
  }
}

void TzanJpegFilePrvSegment::LoadTailData(TStream& AStream) {
  // Three bytes a pixel.
  if (FWidth == 0 || MostlyMissing(AStream.Remaining() / (3 * int64_t(FWidth)), FHeight)) return;
  LoadPackedBitmap(AStream, 24, FWidth, FHeight);
}

void TzanJpegFileSIEMENSTHUMBNAILSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  try {
    TzanJpegFileThumbnailSegment::LoadSegmentData(AStream, AIndex);
    // Nine bytes after the base header are passed over before the pixels.
    AStream.Skip(9);
    ClearThumbnail();
    TzanMemoryStream& preview = ThumbnailStream();
    // 66 = 14 bytes of file header + 40 of information header + 12 for the three colour masks.
    uint8_t header[66] = {'B', 'M'};
    auto put32 = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) header[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    // 2114 = 66 + 2048, and 2048 = 32 x 32 pixels x 2 bytes.
    put32(2, 2114);  // file size
    put32(10, 66);   // pixel offset
    put32(14, 40);   // information header
    put32(18, 32);   // width
    put32(22, 32);   // height
    header[26] = 1;  // planes
    header[28] = 16; // bits per pixel
    put32(30, 3);    // bit fields
    put32(34, 2048); // image size
    put32(54, 0x0000F800);
    put32(58, 0x000007E0);
    put32(62, 0x0000001F);
    preview.WriteBuffer(header, sizeof header);
    std::vector<uint8_t> pixels(2048);
    // Rows of 64 bytes (32 pixels of 2 bytes) are stored bottom-up: the first payload row goes to
    // offset 31 x 64 = 1984.
    for (int row = 0; row < 32; ++row) AStream.ReadBuffer(pixels.data() + (31 - row) * 64, 64);
    preview.WriteBuffer(pixels.data(), static_cast<int64_t>(pixels.size()));
    LoadExtraFromStream(AStream);
  } catch (...) {
    // A payload that ends early leaves the headers only.
  }
}

void TzanJpegFileThumSegment::LoadTailData(TStream& AStream) {
  while (AStream.Position() < AStream.Size()) {
    // Work is charged for each item, so a long run of small items is still bounded by the
    // allowance.
    ChargeWork(TzanBudget::kStepWork);
    // Each item is a little-endian 32-bit size followed by that many bytes.
    const uint32_t size = AStream.ReadU32LE();
    // Example: a size of 5000 with 1200 bytes left gives a 1200-byte item and ends the loop; a
    // size of 0 gives an empty item and moves on four bytes.
    const int64_t n = std::min<int64_t>(size, AStream.Remaining());
    // A new item is made for every size read, with this segment as its owner.
    auto* item = new TzanJpegFileThumSegmentItem(this);
    item->ThumbnailStream().CopyFrom(AStream, n);
  }
}

namespace {

class TzanJpegFilePrvSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFilePrvSegment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFilePrvSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xEA; }
  std::string GetSignature() const override { return "prv"; }
  bool IsMultiSegment() const override { return true; }
  bool IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t AIndex) const override {
    if (!TzanJpegFileSegmentClass::IsSegmentEx(AStream, ACheckMarker, AIndex)) return false;
    // Each piece's identifier ends in its digit: '0' for the first, '1' for the second.
    return int64_t(AStream.ReadU8()) == int64_t('0') + AIndex;
  }
};

class TzanJpegFileSIEMENSTHUMBNAILSegmentClass
    : public TJpegSegmentClassOf<TzanJpegFileSIEMENSTHUMBNAILSegment, TzanJpegFileThumbnailSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanJpegFileSIEMENSTHUMBNAILSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE7; }
  std::string GetSignature() const override { return "<SIEMENS THUMBNAIL>"; }
};

class TzanJpegFileThumSegmentClass : public TJpegSegmentClassOf<TzanJpegFileThumSegment> {
 public:
  const char* ClassName() const override { return "TzanJpegFileThumSegment"; }
  TzanJpegMarker2 GetMarker() const override { return 0xE9; }
  std::string GetSignature() const override { return "zanThumb\0"s; }
  // Pieces are gathered by signature alone; no index is checked.
  bool IsMultiSegment() const override { return true; }
};

}  // namespace

const TzanJpegFileSegmentClass& JpegFilePrvSegmentClass() {
  static const TzanJpegFilePrvSegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileSIEMENSTHUMBNAILSegmentClass() {
  static const TzanJpegFileSIEMENSTHUMBNAILSegmentClass c;
  return c;
}
const TzanJpegFileSegmentClass& JpegFileThumSegmentClass() {
  static const TzanJpegFileThumSegmentClass c;
  return c;
}
const TzanMetaFileSegmentClass& TzanJpegFilePrvSegment::GetClass() const { return JpegFilePrvSegmentClass(); }
const TzanMetaFileSegmentClass& TzanJpegFileSIEMENSTHUMBNAILSegment::GetClass() const {
  return JpegFileSIEMENSTHUMBNAILSegmentClass();
}
const TzanMetaFileSegmentClass& TzanJpegFileThumSegment::GetClass() const { return JpegFileThumSegmentClass(); }

// Registers all fifteen classes defined in this unit; APP4Thumb2 is registered before APP4Thumb1.
void RegisterAppnSegmentClasses() {
  RegisterJpegFileSegmentClass(JpegFileH3X0SegmentClass());
  RegisterJpegFileSegmentClass(JpegFileHPSCSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileSCRNAILSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileJFIFSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileJFXXSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileAPP2_1ThumbSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileAPP2_2ThumbSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileAPP3ThumbSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileAPP4Thumb2SegmentClass());
  RegisterJpegFileSegmentClass(JpegFileAPP4Thumb1SegmentClass());
  RegisterJpegFileSegmentClass(JpegFileAPP5ThumbSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileJpegQVGAThumbSegmentClass());
  RegisterJpegFileSegmentClass(JpegFilePrvSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileSIEMENSTHUMBNAILSegmentClass());
  RegisterJpegFileSegmentClass(JpegFileThumSegmentClass());
}

}  // namespace zan
