/*
 * Reads a Photoshop document only as far as its image resources section. It steps over the fixed
 * 26-byte header and the length-prefixed colour mode data section, then makes one resource segment
 * under the file and parses that section with the 8BIM reader. Each segment class is a
 * function-local static reached through an accessor, and each segment's GetClass returns one of
 * these accessors. Length-prefixed sections load through TzanPsdFileSegment::DoLoadFromStream,
 * which copies the section into a budget-charged memory stream and hands it to the LoadSectionData
 * override. RegisterPsdUnit adds the file class to the registry that recognises files by
 * signature.
 */
#include "jpeg/psd_file.h"

#include <algorithm>

#include "jpeg/photoshop_segments.h"

namespace zan {

namespace {

// The plain section class: stands for the colour mode data section, which
// is only stepped over.
class TzanPsdFilePlainSegment : public TzanPsdFileSegment {
 public:
  using TzanPsdFileSegment::TzanPsdFileSegment;
  // Answers the accessor whose static object is a TzanPsdFilePlainSegmentClass, so a plain segment
  // and its class name agree.
  const TzanMetaFileSegmentClass& GetClass() const override { return PsdFileSegmentClass(); }
};

class TzanPsdFilePlainSegmentClass : public TSegmentClassOf<TzanPsdFilePlainSegment, TzanPsdFileSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanPsdFileSegment"; }
};

class TzanPsdFileHeaderSegmentClass : public TSegmentClassOf<TzanPsdFileHeaderSegment, TzanPsdFileSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanPsdFileHeaderSegment"; }
  // The header has no length prefix, so the base Skip would read its first four bytes as a length;
  // it is stepped over as exactly sizeof(TzanPsdFileHeader) bytes instead.
  void Skip(TStream& AStream) const override { AStream.Skip(26); }
};

class TzanPsdFileResourceSegmentClass
    : public TSegmentClassOf<TzanPsdFileResourceSegment, TzanPsdFileSegmentClass> {
 public:
  const char* ClassName() const override { return "TzanPsdFileResourceSegment"; }
  std::string GetAboutName() const override { return "Adobe resource"; }
  // Unlike the other PSD segment classes, whose base answers false, the resources section counts
  // as an information segment.
  bool IsInfoSegment() const override { return true; }
};

}  // namespace

const TzanPsdFileSegmentClass& PsdFileSegmentClass() {
  static const TzanPsdFilePlainSegmentClass c;
  return c;
}
const TzanPsdFileSegmentClass& PsdFileHeaderSegmentClass() {
  static const TzanPsdFileHeaderSegmentClass c;
  return c;
}
const TzanPsdFileSegmentClass& PsdFileResourceSegmentClass() {
  static const TzanPsdFileResourceSegmentClass c;
  return c;
}
const TzanPsdFileClass& PsdFileClass() {
  static const TzanPsdFileClass c;
  return c;
}

// Skips at most what remains, so an oversized length leaves the stream at its end rather than past
// it; for example, a length of 1000 with 40 bytes left skips 40.
void TzanPsdFileSegmentClass::Skip(TStream& AStream) const {
  const uint32_t length = AStream.ReadU32BE();
  AStream.Skip(std::min<int64_t>(length, AStream.Remaining()));
}

void TzanPsdFileSegment::DoLoadFromStream(TStream& AStream) {
  const uint32_t length = AStream.ReadU32BE();
  // An empty section copies nothing and never calls LoadSectionData, so a resource segment of
  // length 0 keeps F8BIM null after the Clear done by LoadFromStream.
  if (length == 0) return;
  // CopyFrom refuses a length the file cannot back before allocating; the
  // copy is held while the section is parsed.
  if (length > AStream.Remaining()) throw EReadError("Stream read error");
  // The charge lasts until this method returns and covers the copy while LoadSectionData parses
  // it; when the budget cannot hold length bytes it raises before the memory stream is filled.
  const TzanBudgetCharge copy(Budget(), length);
  TMemoryStream section;
  section.CopyFrom(AStream, length);
  // CopyFrom leaves the position at the end, so the copy is rewound before the section parser
  // reads it.
  section.SetPosition(0);
  LoadSectionData(section);
}

void TzanPsdFileSegment::LoadSectionData(TStream&) {}

const TzanMetaFileSegmentClass& TzanPsdFileHeaderSegment::GetClass() const { return PsdFileHeaderSegmentClass(); }

// Fills FHeader with the raw 26 bytes; the fields stay big-endian as stored.
void TzanPsdFileHeaderSegment::DoLoadFromStream(TStream& AStream) { AStream.ReadBuffer(&FHeader, sizeof FHeader); }

const TzanMetaFileSegmentClass& TzanPsdFileResourceSegment::GetClass() const {
  return PsdFileResourceSegmentClass();
}

void TzanPsdFileResourceSegment::Clear() {
  // Only the pointer is dropped here; the object itself is a child node freed by the base Clear,
  // and nulling keeps D8BIM from returning it afterwards.
  F8BIM = nullptr;  // freed with the children
  TzanPsdFileSegment::Clear();
}

void TzanPsdFileResourceSegment::LoadSectionData(TStream& AStream) {
  // Owned by this segment, so it is charged to the tree's budget, counted against the nesting
  // limit and freed by Clear.
  F8BIM = new Tzan8BIM(this);
  F8BIM->LoadFromStream(AStream);
}

const TzanMetaFileClass& TzanPsdFile::GetClass() const { return PsdFileClass(); }

void TzanPsdFile::DoLoadFromStream(TStream& AStream) {
  // The calls follow the file's layout: the header, then the colour mode data, then the resources;
  // nothing after the resources is read.
  PsdFileHeaderSegmentClass().Skip(AStream);
  PsdFileSegmentClass().Skip(AStream);
  // The resource class is built on TzanPsdFileResourceSegment, which is what the cast relies on;
  // Create(this) attaches the new segment to the file.
  auto* resources = static_cast<TzanPsdFileResourceSegment*>(PsdFileResourceSegmentClass().Create(this));
  // Recorded before LoadFromStream moves the stream, so the offset is that of the section's length
  // field.
  resources->FStreamOffset = AStream.Position();
  resources->LoadFromStream(AStream);
}

void RegisterPsdUnit() {
  Register8BIMBlockClasses();
  RegisterMetaFileClass(PsdFileClass());
  RegisterJpegFileSegmentClass(JpegFileAdobePhotoshopSegmentClass());
  RegisterJpegFileSegmentClass(JpegFilePhotoshopSegmentClass());
}

}  // namespace zan
