/*
 * Recognises two kinds of EPS file by their first bytes: a text one that starts with the
 * PostScript comment signature, and a binary one with a four-byte signature. The text segment
 * reads header comment lines up to a blank line or %%EndComments. On an AI7 thumbnail line it
 * decodes the hex data block that follows, through TzanEpsDataStream, into a BMP held as the
 * segment's thumbnail. The binary segment first takes a metafile preview, to which it adds a
 * header it builds, or a TIFF preview read by the directory units. It then scans the text section
 * the same way, and keeps the whole TIFF only when nothing else gave a preview.
 */
#include "docs/epsf_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "exif/exif_ex.h"
#include "meta/utils.h"

namespace zan {

namespace {

const char kTextSignature[] = "%!PS-Adobe-";
const char kBinarySignature[] = "\xC5\xD0\xD3\xC6";
const char kAi7Prefix[] = "%AI7_Thumbnail:";

// rfind starting at position 0 can match only at the start, so this tests for a prefix without
// searching the rest.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Any other character throws, which ends the data stream's decoding.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  throw EzanMetaException(std::string("'") + c + "' is not a valid hexadecimal digit");
}

class TzanEpsfFileSegmentClass : public TSegmentClassOf<TzanEpsfFileSegment> {
 public:
  const char* ClassName() const override { return "TzanEpsfFileSegment"; }
  // Compares the stream's first bytes with the text signature, leaving out its terminating zero.
  bool IsSegment(TStream& AStream) const override {
    char b[sizeof kTextSignature - 1];
    AStream.ReadBuffer(b, sizeof b);
    return std::memcmp(b, kTextSignature, sizeof b) == 0;
  }
};
const TzanEpsfFileSegmentClass kEpsfFileSegmentClass;

class TzanEpsfFileSegment2Class : public TSegmentClassOf<TzanEpsfFileSegment2> {
 public:
  const char* ClassName() const override { return "TzanEpsfFileSegment2"; }
  bool IsSegment(TStream& AStream) const override {
    char b[4];
    AStream.ReadBuffer(b, 4);
    return std::memcmp(b, kBinarySignature, 4) == 0;
  }
};
const TzanEpsfFileSegment2Class kEpsfFileSegment2Class;

class TzanEpsfFileClass : public TFileClassOf<TzanEpsfFile> {
 public:
  const char* ClassName() const override { return "TzanEpsfFile"; }
  std::string GetSignature() const override { return kTextSignature; }
};
const TzanEpsfFileClass kEpsfFileClass;

class TzanEpsfFile2Class : public TFileClassOf<TzanEpsfFile2> {
 public:
  const char* ClassName() const override { return "TzanEpsfFile2"; }
  std::string GetSignature() const override { return std::string(kBinarySignature, 4); }
};
const TzanEpsfFile2Class kEpsfFile2Class;

// Builds the AI7 thumbnail of the line's numbers from the data block that
// follows. The bytes the picture needs are counted in a first pass over the
// block: a header that claims more pixels than its data holds builds
// nothing, and the preview's size is charged before it is allocated.
void BuildAi7Thumbnail(TzanMetaObject& ANode, std::string ANumbers, TStream& AStream) {
  const int32_t width = CutInteger(ANumbers);
  const int32_t height = CutInteger(ANumbers);
  const int32_t bits = CutInteger(ANumbers);
  // Empty sizes and bit counts outside 1 to 32 give no thumbnail.
  if (width <= 0 || height <= 0 || bits <= 0 || bits > 32) return;
  const int64_t stride = BitmapRowSize(width, bits);
  const int64_t colors = BitmapPaletteSize(bits);
  // Whole bytes per pixel times the width, without padding; with bits 8 and width 10 this is 10.
  const int64_t rowBytes = int64_t(bits / 8) * width;
  // The decoded bytes the block must hold: three per palette colour, three skipped bytes, then the
  // rows. With bits 8, width 10 and height 2, the rows add 20.
  const int64_t needed = 3 * colors + 3 + rowBytes * height;

  const int64_t dataStart = AStream.Position();
  {
    TzanEpsDataStream data(AStream);
    // A null buffer makes Take only count. It returns fewer bytes when the data ends, so a short
    // block is caught here before anything is reserved.
    const bool complete = data.Take(nullptr, needed) >= needed;
    // The text bytes read are charged even when the block turns out short.
    ANode.ChargeWork(AStream.Position() - dataStart);
    if (!complete) return;
  }
  // Rewinds and opens a second stream, which reads the %%BeginData line again, so decoding starts
  // from the top of the block.
  AStream.SetPosition(dataStart);
  TzanEpsDataStream data(AStream);

  TzanMemoryStream& thumb = ANode.ReserveThumbnail(54 + 4 * colors + stride * height);
  WriteBitmapHeaders(thumb, width, height, bits, true);
  for (int64_t i = 0; i < colors; ++i) {
    uint8_t rgb[3];
    data.Take(rgb, 3);
    // The palette is stored as RGB and written in the reverse byte order, with a zero fourth byte.
    const uint8_t bgra[4] = {rgb[2], rgb[1], rgb[0], 0};
    thumb.WriteBuffer(bgra, 4);
  }
  // Three decoded bytes between the palette and the pixels are read and dropped.
  data.Take(nullptr, 3);
  const int64_t pixels = thumb.Position();
  // Stored top-down, written bottom-up as BMP wants; the padding of each
  // row stays zero.
  const TzanBudgetCharge work(ANode.Budget(), rowBytes);
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int64_t r = 0; r < height; ++r) {
    ANode.ChargeWork(TzanBudget::kStepWork + rowBytes);
    data.Take(row.data(), rowBytes);
    // Data row r lands in slot height-1-r: with height 2, the first row goes to offset stride and
    // the second to offset 0.
    thumb.SetPosition(pixels + (height - 1 - r) * stride);
    thumb.WriteBuffer(row.data(), rowBytes);
  }
  thumb.SetPosition(0);
}

}  // namespace

const TzanMetaFileSegmentClass& EpsfFileSegmentClass() { return kEpsfFileSegmentClass; }
const TzanMetaFileSegmentClass& EpsfFileSegment2Class() { return kEpsfFileSegment2Class; }
const TzanMetaFileClass& EpsfFileClass() { return kEpsfFileClass; }
const TzanMetaFileClass& EpsfFile2Class() { return kEpsfFile2Class; }

// ---- text helpers ---------------------------------------------------------------------

std::string ReadTextLine(TStream& AStream) {
  // Blank lines are skipped, so an empty result means the stream ended with no non-blank line
  // left.
  for (;;) {
    std::string line;
    char c;
    bool atEnd = false;
    for (;;) {
      if (AStream.Read(&c, 1) != 1) {
        atEnd = true;
        break;
      }
      if (c == '\r' || c == '\n') break;
      line.push_back(c);
    }
    if (!atEnd) {
      // Swallows the whole run of CR and LF bytes, then steps back one so the next line's first
      // byte is read again; blank lines in between vanish with it.
      while (AStream.Read(&c, 1) == 1) {
        if (c != '\r' && c != '\n') {
          AStream.Skip(-1);
          break;
        }
      }
    }
    // Trims every byte up to and including space, control characters too, from both ends: "  %%Foo
    // \r\n" gives "%%Foo".
    size_t first = 0, last = line.size();
    while (first < last && static_cast<unsigned char>(line[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(line[last - 1]) <= ' ') --last;
    if (last > first) return line.substr(first, last - first);
    if (atEnd) return {};
  }
}

// Takes one integer off the front of a space-separated list and removes it: "10 20 8" returns 10
// and leaves " 20 8", whose leading space the next call skips. Only spaces separate the words; a
// sign is allowed, and an empty or non-digit word throws.
int32_t CutInteger(std::string& AText) {
  size_t begin = 0;
  while (begin < AText.size() && AText[begin] == ' ') ++begin;
  size_t end = AText.find(' ', begin);
  if (end == std::string::npos) end = AText.size();
  const std::string number = AText.substr(begin, end - begin);
  size_t i = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
  if (i == number.size()) throw EzanMetaException("'" + number + "' is not a valid integer value");
  int64_t value = 0;
  for (; i < number.size(); ++i) {
    if (number[i] < '0' || number[i] > '9') throw EzanMetaException("'" + number + "' is not a valid integer value");
    value = value * 10 + (number[i] - '0');
    // Stops as soon as the magnitude passes INT32_MAX+1, which keeps value within int64. That
    // limit still lets "-2147483648" through to the final range check.
    if (value > int64_t(INT32_MAX) + 1) throw EzanMetaException("'" + number + "' is not a valid integer value");
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) throw EzanMetaException("'" + number + "' is not a valid integer value");
  AText.erase(0, end);
  return static_cast<int32_t>(value);
}

// ---- the data stream -------------------------------------------------------------------

TzanEpsDataStream::TzanEpsDataStream(TStream& AStream) : FStream(&AStream) {
  // The next non-blank line must start with %%BeginData:, so a stream can be made only at the head
  // of a data block.
  if (!StartsWith(ReadTextLine(AStream), "%%BeginData:")) throw EzanMetaException("%BeginData excepted");
}

uint8_t TzanEpsDataStream::NextRawByte() {
  // A new line is fetched only once the buffered one is used up, and it must start with '%', which
  // is dropped before its hex digits are read.
  if (FBuffPos >= FBuff.size()) {
    std::string line = ReadTextLine(*FStream);
    if (line.empty() || line == "%%EndData") throw EzanMetaException("EOF in Create");
    if (line[0] != '%') throw EzanMetaException("% expected");
    line.erase(0, 1);
    if (line.empty() || line == "%%EndData") throw EzanMetaException("EOF in Create");
    FBuff = std::move(line);
    FBuffPos = 0;
  }
  int value = HexDigit(FBuff[FBuffPos++]);
  // Two digits make one byte; a line with an odd number of digits gives its last digit alone as a
  // byte.
  if (FBuffPos < FBuff.size()) value = value * 16 + HexDigit(FBuff[FBuffPos++]);
  return static_cast<uint8_t>(value);
}

uint8_t TzanEpsDataStream::NextByte() {
  for (;;) {
    if (FFDCount > 0) {
      --FFDCount;
      return FFDByte;
    }
    const uint8_t b = NextRawByte();
    // 0xFD starts a run: the next byte is a count and the one after it the value, so FD 03 41
    // yields three bytes of 41. A count of zero yields nothing.
    if (b != 0xFD) return b;
    FFDCount = NextRawByte();
    FFDByte = NextRawByte();
  }
}

// Decodes like NextByte, but in bulk. A run cut short by ACount leaves its rest in FFDCount, so
// the next Take or NextByte picks it up.
int64_t TzanEpsDataStream::Take(uint8_t* ABuffer, int64_t ACount) {
  int64_t got = 0;
  try {
    while (got < ACount) {
      if (FFDCount > 0) {
        const int64_t k = std::min<int64_t>(FFDCount, ACount - got);
        if (ABuffer != nullptr) std::memset(ABuffer + got, FFDByte, static_cast<size_t>(k));
        got += k;
        FFDCount -= static_cast<int32_t>(k);
        continue;
      }
      const uint8_t b = NextRawByte();
      if (b != 0xFD) {
        if (ABuffer != nullptr) ABuffer[got] = b;
        ++got;
        continue;
      }
      FFDCount = NextRawByte();
      FFDByte = NextRawByte();
    }
  } catch (const Exception&) {
    // The data ended (or holds no more hexadecimal pairs).
  }
  // When the data ends, the count so far is returned instead of an exception; the first pass in
  // BuildAi7Thumbnail relies on this.
  return got;
}

int64_t TzanEpsDataStream::Read(void* buffer, int64_t count) {
  // Only one byte per read. The stream moves only forward, so writing, seeking and sizing all
  // throw.
  if (count != 1) throw EzanMetaException("Cannot Read not 1 byte");
  *static_cast<uint8_t*>(buffer) = NextByte();
  return 1;
}

int64_t TzanEpsDataStream::Write(const void*, int64_t) {
  throw EzanMetaException("Cannot Write to TzanEpsDataStream");
}
int64_t TzanEpsDataStream::Seek(int64_t, SeekOrigin) { throw EzanMetaException("Cannot Seek in TzanEpsDataStream"); }
int64_t TzanEpsDataStream::GetSize() { throw EzanMetaException("Cannot GetSize in TzanEpsDataStream"); }
void TzanEpsDataStream::SetSize(int64_t) { throw EzanMetaException("Cannot SetSize of TzanEpsDataStream"); }

// ---- segments ----------------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanEpsfFileSegment::GetClass() const { return kEpsfFileSegmentClass; }

void TzanEpsfFileSegment::ScanText(TStream& AStream) {
  for (;;) {
    const int64_t start = AStream.Position();
    const std::string line = ReadTextLine(AStream);
    // Each line costs a fixed step plus its bytes, so a long header keeps drawing on the budget.
    ChargeWork(TzanBudget::kStepWork + AStream.Position() - start);
    // ReadTextLine skips blank lines, so an empty line here means the stream ended.
    if (line.empty() || line == "%%EndComments") return;
    if (StartsWith(line, kAi7Prefix)) {
      // Only the first AI7 line is used; the scan ends after it whether or not a thumbnail was
      // built.
      BuildAi7Thumbnail(*this, line.substr(sizeof kAi7Prefix - 1), AStream);
      return;
    }
  }
}

void TzanEpsfFileSegment::DoLoadFromStream(TStream& AStream) {
  try {
    ScanText(AStream);
  } catch (...) {
    // A malformed thumbnail line or data block gives no thumbnail.
  }
}

const TzanMetaFileSegmentClass& TzanEpsfFileSegment2::GetClass() const { return kEpsfFileSegment2Class; }

void TzanEpsfFileSegment2::Clear() {
  FTiff = nullptr;
  FThumbType = ttNone;
  TzanEpsfFileSegment::Clear();
}

void TzanEpsfFileSegment2::DoLoadFromStream(TStream& AStream) {
  try {
    // The metafile offset and length are read at position 12. When both are non-zero the metafile
    // is used, and the TIFF fields are read only otherwise.
    AStream.SetPosition(12);
    const uint32_t wmfOffset = AStream.ReadU32LE();
    const uint32_t wmfLength = AStream.ReadU32LE();
    if (wmfOffset != 0 && wmfLength != 0) {
      const int64_t size = AStream.Size();
      if (int64_t(wmfOffset) >= size) throw EReadError("Metafile preview beyond the end of the file");
      // Clamped to the file: offset 900 and length 500 in a 1000-byte file copy 100 bytes.
      const int64_t length = std::min<int64_t>(wmfLength, size - wmfOffset);
      // The placeable header's box is the requested thumbnail box: the
      // metafile is drawn to fill it whatever its own extents.
      const TSize box = DefThumbnailSize();
      // The 22-byte header starts with these four bytes. The box width and height go at 10 and 12,
      // little-endian, 96 goes at 14, and the XOR of the first ten 16-bit little-endian words goes
      // at 20.
      uint8_t header[22] = {0xD7, 0xCD, 0xC6, 0x9A};
      // Only the low 16 bits of each box dimension are stored.
      header[10] = uint8_t(box.cx);
      header[11] = uint8_t(box.cx >> 8);
      header[12] = uint8_t(box.cy);
      header[13] = uint8_t(box.cy >> 8);
      header[14] = 96;
      uint16_t checksum = 0;
      for (int i = 0; i < 10; ++i) checksum ^= GetU16LE(header + 2 * i);
      header[20] = uint8_t(checksum);
      header[21] = uint8_t(checksum >> 8);
      TzanMemoryStream& thumb = ReserveThumbnail(sizeof header + length);
      thumb.WriteBuffer(header, sizeof header);
      AStream.SetPosition(wmfOffset);
      thumb.CopyFrom(AStream, length);
      thumb.SetPosition(0);
      FThumbType = ttWMF;
    } else {
      AStream.SetPosition(20);
      const uint32_t tiffOffset = AStream.ReadU32LE();
      const uint32_t tiffLength = AStream.ReadU32LE();
      if (tiffOffset != 0 && tiffLength != 0) {
        AStream.SetPosition(tiffOffset);
        FTiff = new TzanExifEx(this);
        // Offsets inside count from the preview's first byte.
        FTiff->LoadFromStream(AStream, 0);
        FThumbType = ttTIFF;
      }
    }
  } catch (...) {
    // A damaged binary preview gives none; the directories read stay.
  }
  // Runs whether or not a binary preview was found; the text section's offset is read at position
  // 4.
  AStream.SetPosition(4);
  const uint32_t textOffset = AStream.ReadU32LE();
  AStream.ReadU32LE();  // the text's length: the scan reads on to its own end
  AStream.SetPosition(textOffset);
  TzanEpsfFileSegment::DoLoadFromStream(AStream);
  // Runs after the text scan, so an AI7 thumbnail from the text keeps precedence over the whole
  // TIFF.
  KeepWholeTiffPreview(AStream);
}

void TzanEpsfFileSegment2::KeepWholeTiffPreview(TStream& AStream) {
  // A TIFF preview whose directories give no preview (compressed strips,
  // which the directory units do not read) in a file that gives no other:
  // the whole TIFF becomes the segment's preview, for the plain decoder.
  if (FThumbType != ttTIFF || GetThumbnailCount() != 0) return;
  try {
    AStream.SetPosition(20);
    const uint32_t tiffOffset = AStream.ReadU32LE();
    const uint32_t tiffLength = AStream.ReadU32LE();
    AStream.SetPosition(tiffOffset);
    // A position that did not land on the offset means the offset lies past the stream's end.
    if (AStream.Position() != tiffOffset) return;
    const int64_t length = std::min<int64_t>(tiffLength, AStream.Remaining());
    // Fewer than 8 bytes give no preview.
    if (length < 8) return;
    TzanMemoryStream& thumb = ReserveThumbnail(length);
    thumb.CopyFrom(AStream, length);
    thumb.SetPosition(0);
  } catch (...) {
    // No room in the budget, or a short read: no preview.
    ClearThumbnail();
  }
}

// ---- files --------------------------------------------------------------------------------

const TzanMetaFileClass& TzanEpsfFile::GetClass() const { return kEpsfFileClass; }

void TzanEpsfFile::DoLoadFromStream(TStream& AStream) {
  TzanMetaFileSegment* segment = kEpsfFileSegmentClass.Create(this);
  // Records where the segment starts in the stream before it loads.
  segment->FStreamOffset = AStream.Position();
  segment->LoadFromStream(AStream);
}

const TzanMetaFileClass& TzanEpsfFile2::GetClass() const { return kEpsfFile2Class; }

void TzanEpsfFile2::DoLoadFromStream(TStream& AStream) {
  TzanMetaFileSegment* segment = kEpsfFileSegment2Class.Create(this);
  segment->FStreamOffset = AStream.Position();
  segment->LoadFromStream(AStream);
}

void RegisterEpsfUnit() {
  // Only the file classes are registered; each one creates its own segment class.
  RegisterMetaFileClass(kEpsfFileClass);
  RegisterMetaFileClass(kEpsfFile2Class);
}

}  // namespace zan
