// X3F: Sigma's and Foveon's raw files. "FOVb" and a header; the file's last
// four bytes (little-endian, as every number here) give the offset of a
// directory: "SECd", a version, an entry count, then entries of an offset,
// a length and a four-character kind. Image sections ("IMAG", "IMA2") open
// with a 28-byte header of their own ("SECi", version 2.0, type 2, format
// 18 for JPEG data, then columns, rows and row size) before their data.
#include <cstring>

#include "meta/utils.h"
#include "raw/raw_files.h"
#include "raw/raw_preview.h"

namespace zan {

namespace {

constexpr int64_t kEntryWork = 32;
constexpr int64_t kImageHeader = 28;
// "SECi", version 2.0, type 2 (processed for preview), format 18 (JPEG).
constexpr uint8_t kJpegImageHeader[16] = {'S', 'E', 'C', 'i', 0, 0, 2, 0, 2, 0, 0, 0, 0x12, 0, 0, 0};

class TzanX3fFileClass : public TFileClassOf<TzanX3fFile> {
 public:
  const char* ClassName() const override { return "TzanX3fFile"; }
  std::string GetSignature() const override { return "FOVb"; }
};
const TzanX3fFileClass kX3fFileClass;

}  // namespace

const TzanMetaFileClass& X3fFileClass() { return kX3fFileClass; }
const TzanMetaFileClass& TzanX3fFile::GetClass() const { return kX3fFileClass; }

void TzanX3fFile::DoLoadFromStream(TStream& AStream) {
  const int64_t start = AStream.Position();
  if (start != 0) return;  // the directory's offsets count from the file's first byte
  const int64_t size = AStream.Size();
  uint8_t b[16];
  if (size < 8 + 12) return;
  AStream.SetPosition(size - 4);
  AStream.ReadBuffer(b, 4);
  const int64_t directory = GetU32LE(b);
  if (directory < 4 || directory > size - 4 - 12) return;
  AStream.SetPosition(directory);
  AStream.ReadBuffer(b, 12);
  if (std::memcmp(b, "SECd", 4) != 0) return;
  const int64_t count = GetU32LE(b + 8);
  if (count > (size - 4 - directory - 12) / 12) return;  // the entries lie before the pointer
  TzanBudget& budget = *Budget();
  try {
    for (int64_t i = 0; i < count; ++i) {
      budget.ChargeWork(kEntryWork);
      AStream.SetPosition(directory + 12 + 12 * i);
      AStream.ReadBuffer(b, 12);
      const int64_t offset = GetU32LE(b);
      const int64_t length = GetU32LE(b + 4);
      if (std::memcmp(b + 8, "IMAG", 4) != 0 && std::memcmp(b + 8, "IMA2", 4) != 0) continue;
      if (length <= kImageHeader || offset > size - kImageHeader) continue;
      uint8_t image[16];
      AStream.SetPosition(offset);
      AStream.ReadBuffer(image, 16);
      if (std::memcmp(image, kJpegImageHeader, 16) != 0) continue;  // pixels of another kind
      // A JPEG that carries Exif is the camera's full-size rendering.
      uint8_t jpeg[4] = {};
      AStream.SetPosition(offset + kImageHeader);
      AStream.Read(jpeg, 4);
      const bool withExif = jpeg[0] == 0xFF && jpeg[1] == 0xD8 && jpeg[2] == 0xFF && jpeg[3] == 0xE1;
      TzanRawPreviewSegment* preview = AddRawJpegPreview(*this, AStream, withExif ? "JpgFromRaw" : "PreviewImage",
                                                         offset + kImageHeader, length - kImageHeader);
      if (preview != nullptr) InheritOrientation(*preview, EmbeddedExifOrientation(*preview));
    }
  } catch (const Exception&) {
    // The allowance or the budget is spent, or a read failed: what was
    // found stays.
  }
}

}  // namespace zan
