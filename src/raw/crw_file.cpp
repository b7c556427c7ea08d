// CRW: Canon's camera image file format. A header (byte order, its own
// length, "HEAPCCDR"), then one heap that runs to the end of the file. A
// heap's last four bytes give the offset of its table (from the heap's
// start): a 16-bit count and 10-byte records of a 16-bit tag, a 32-bit size
// and a 32-bit offset from the heap's start. The tag's top bits tell where
// the value lies (0x4000: in the record itself) and what it is (types 0x28
// and 0x30: a heap of its own).
#include <unordered_set>

#include "meta/utils.h"
#include "raw/raw_files.h"
#include "raw/raw_preview.h"

namespace zan {

namespace {

constexpr uint16_t kRecordJpgFromRaw = 0x2007;
constexpr uint16_t kRecordThumbnail = 0x2008;
constexpr uint16_t kRecordImageInfo = 0x1810;
// What one record costs the work allowance: its read and checks.
constexpr int64_t kRecordWork = 32;

class TzanCrwFileClass : public TFileClassOf<TzanCrwFile> {
 public:
  const char* ClassName() const override { return "TzanCrwFile"; }
  // "II" (or "MM"), the header's length, "HEAPCCDR".
  std::string GetDetectString() const override {
    return SignatureToDetectString(0, "II") + "&" + SignatureToDetectString(6, "HEAPCCDR");
  }
  bool IsFile(TStream& AStream) const override {
    uint8_t b[14];
    if (AStream.Read(b, 14) != 14) return false;
    return ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')) &&
           std::string(reinterpret_cast<const char*>(b + 6), 8) == "HEAPCCDR";
  }
};
const TzanCrwFileClass kCrwFileClass;

class TzanCrwReader {
 public:
  TzanCrwReader(TzanCrwFile& AFile, TStream& AStream, bool ABigEndian)
      : FFile(AFile), FStream(AStream), FBigEndian(ABigEndian), FBudget(*AFile.Budget()) {}

  // The records of the heap [AStart, AStart + ASize); heaps in it are read
  // in their turn, at most kMaxNestingDepth deep, each table once.
  void Heap(int64_t AStart, int64_t ASize, int32_t ADepth) {
    if (ADepth > kMaxNestingDepth || ASize < 6) return;
    const int64_t end = AStart + ASize;
    uint8_t b[10];
    if (!ReadAt(end - 4, b, 4)) return;
    const int64_t table = AStart + U32(b);
    if (table < AStart || table > end - 6) return;
    if (!FTables.insert(table).second) return;  // a table read before
    if (!ReadAt(table, b, 2)) return;
    const int64_t count = U16(b);
    // The records lie between the count and the table pointer.
    if (count * 10 > end - 4 - (table + 2)) return;
    for (int64_t i = 0; i < count; ++i) {
      FBudget.ChargeWork(kRecordWork);
      if (!ReadAt(table + 2 + 10 * i, b, 10)) return;
      const uint16_t tag = U16(b);
      const int64_t size = U32(b + 2);
      const int64_t offset = U32(b + 6);
      if (tag & 0x8000) return;  // not a record: the table is damaged
      const bool inRecord = (tag & 0x4000) != 0;
      if (inRecord) continue;  // 8 bytes in the record: no preview, no heap
      const uint16_t id = tag & 0x3FFF;
      const int32_t type = (tag >> 8) & 0x38;
      // Values lie inside the heap that names them.
      if (offset > ASize || size > ASize - offset) continue;
      const int64_t at = AStart + offset;
      if (type == 0x28 || type == 0x30) {
        Heap(at, size, ADepth + 1);
      } else if (id == kRecordJpgFromRaw) {
        AddRawJpegPreview(FFile, FStream, "JpgFromRaw", at, size);
      } else if (id == kRecordThumbnail) {
        AddRawJpegPreview(FFile, FStream, "ThumbnailImage", at, size);
      } else if (id == kRecordImageInfo && size >= 16 && FRotation == kNoRotation) {
        // Width, height, pixel aspect ratio, then the rotation in degrees.
        if (ReadAt(at + 12, b, 4)) FRotation = static_cast<int32_t>(U32(b));
      }
    }
  }

  static constexpr int64_t kNoRotation = INT64_MIN;
  int64_t Rotation() const { return FRotation; }

 private:
  bool ReadAt(int64_t APos, uint8_t* ABuffer, int64_t ACount) {
    if (APos < 0 || APos > FStream.Size() - ACount) return false;
    FStream.SetPosition(APos);
    return FStream.Read(ABuffer, ACount) == ACount;
  }
  uint32_t U16(const uint8_t* p) const { return FBigEndian ? GetU16BE(p) : GetU16LE(p); }
  uint32_t U32(const uint8_t* p) const { return FBigEndian ? GetU32BE(p) : GetU32LE(p); }

  TzanCrwFile& FFile;
  TStream& FStream;
  bool FBigEndian;
  TzanBudget& FBudget;
  std::unordered_set<int64_t> FTables;
  int64_t FRotation = kNoRotation;
};

}  // namespace

const TzanMetaFileClass& CrwFileClass() { return kCrwFileClass; }
const TzanMetaFileClass& TzanCrwFile::GetClass() const { return kCrwFileClass; }

void TzanCrwFile::DoLoadFromStream(TStream& AStream) {
  const int64_t start = AStream.Position();
  if (start != 0) return;  // the heap runs to the end of the file
  uint8_t header[14];
  if (AStream.Read(header, 14) != 14) return;
  const bool bigEndian = header[0] == 'M';
  const int64_t headerSize = bigEndian ? GetU32BE(header + 2) : GetU32LE(header + 2);
  const int64_t size = AStream.Size();
  if (headerSize < 14 || headerSize >= size) return;
  TzanCrwReader reader(*this, AStream, bigEndian);
  try {
    reader.Heap(headerSize, size - headerSize, 0);
  } catch (const Exception&) {
    // The work allowance or the budget is spent, or a read failed: the
    // previews found so far stay.
  }
  if (reader.Rotation() != TzanCrwReader::kNoRotation)
    InheritOrientation(*this, RotationToOrientation(reader.Rotation()));
}

}  // namespace zan
