// RAF: a header of fixed fields ("FUJIFILMCCD-RAW ", format version, camera
// ID and name, directory version), then at byte 84 the big-endian offset and
// length of a JPEG the camera made of the picture. The JPEG's own Exif holds
// the orientation and a thumbnail.
#include <cstring>

#include "meta/utils.h"
#include "raw/raw_files.h"
#include "raw/raw_preview.h"

namespace zan {

namespace {

constexpr char kRafSignature[] = "FUJIFILMCCD-RAW ";
constexpr int64_t kRafHeaderSize = 92;  // through the JPEG's offset and length

class TzanRafFileClass : public TFileClassOf<TzanRafFile> {
 public:
  const char* ClassName() const override { return "TzanRafFile"; }
  std::string GetSignature() const override { return kRafSignature; }
  // "FUJIFILM" tells the host enough.
  std::string GetDetectString() const override { return SignatureToDetectString(0, "FUJIFILM"); }
};
const TzanRafFileClass kRafFileClass;

}  // namespace

const TzanMetaFileClass& RafFileClass() { return kRafFileClass; }
const TzanMetaFileClass& TzanRafFile::GetClass() const { return kRafFileClass; }

void TzanRafFile::DoLoadFromStream(TStream& AStream) {
  const int64_t start = AStream.Position();
  uint8_t header[kRafHeaderSize];
  if (AStream.Read(header, kRafHeaderSize) != kRafHeaderSize) return;
  if (std::memcmp(header, kRafSignature, 16) != 0) return;
  const int64_t offset = GetU32BE(header + 84);
  const int64_t length = GetU32BE(header + 88);
  TzanRawPreviewSegment* jpeg = AddRawJpegPreview(*this, AStream, "PreviewImage", start + offset, length);
  if (jpeg == nullptr) return;
  // The JPEG's Exif records the picture's orientation; its thumbnail is
  // stored the same way round.
  const int32_t orientation = EmbeddedExifOrientation(*jpeg);
  InheritOrientation(*jpeg, orientation);
}

}  // namespace zan
