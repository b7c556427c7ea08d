#include "isobmff/jxl_file.h"

#include <algorithm>
#include <cstring>

#include "meta/hooks.h"
#include "meta/jxl_header.h"
#include "meta/utils.h"

namespace zan {

namespace {

class TzanJxlCodestreamSegmentClass : public TSegmentClassOf<TzanJxlCodestreamSegment> {
 public:
  const char* ClassName() const override { return "TzanJxlCodestreamSegment"; }
};
const TzanJxlCodestreamSegmentClass kCodestreamSegmentClass;

class TzanJxlExifSegmentClass : public TSegmentClassOf<TzanJxlExifSegment> {
 public:
  const char* ClassName() const override { return "TzanJxlExifSegment"; }
};
const TzanJxlExifSegmentClass kExifSegmentClass;

// The container: the signature box. Its first eight bytes are the detect
// term; the class checks all twelve.
class TzanJxlFileClass : public TFileClassOf<TzanJxlFile> {
 public:
  const char* ClassName() const override { return "TzanJxlFile"; }
  std::string GetSignature() const override {
    return std::string(reinterpret_cast<const char*>(kJxlContainerSignature), 8);
  }
  bool IsFile(TStream& AStream) const override {
    uint8_t head[sizeof kJxlContainerSignature];
    return AStream.Read(head, sizeof head) == int64_t(sizeof head) &&
           std::memcmp(head, kJxlContainerSignature, sizeof head) == 0;
  }
};
const TzanJxlFileClass kJxlFileClass;

// The bare codestream: its two signature bytes, and a size header that
// can be read after them.
class TzanJxlCodestreamFileClass : public TFileClassOf<TzanJxlCodestreamFile> {
 public:
  const char* ClassName() const override { return "TzanJxlCodestreamFile"; }
  std::string GetSignature() const override {
    return std::string(reinterpret_cast<const char*>(kJxlCodestreamSignature), 2);
  }
  bool IsFile(TStream& AStream) const override {
    uint8_t head[32];
    const int64_t got = AStream.Read(head, sizeof head);
    JxlCodestreamHeader header;
    return got > 0 && ReadJxlCodestreamHeader(head, static_cast<size_t>(got), header);
  }
};
const TzanJxlCodestreamFileClass kJxlCodestreamFileClass;

// The first bytes of the codestream's parts, enough for its header.
JxlCodestreamHeader HeaderOfParts(TStream& AStream, const std::vector<TzanJxlCodestreamSegment::Part>& AParts,
                                  bool& AReadable) {
  uint8_t head[32];
  size_t got = 0;
  for (const auto& part : AParts) {
    if (got == sizeof head) break;
    const int64_t take = std::min<int64_t>(part.size, static_cast<int64_t>(sizeof head - got));
    AStream.SetPosition(part.offset);
    AStream.ReadBuffer(head + got, take);
    got += static_cast<size_t>(take);
  }
  JxlCodestreamHeader header;
  AReadable = ReadJxlCodestreamHeader(head, got, header);
  return header;
}

}  // namespace

const TzanMetaFileSegmentClass& JxlCodestreamSegmentClass() { return kCodestreamSegmentClass; }
const TzanMetaFileSegmentClass& JxlExifSegmentClass() { return kExifSegmentClass; }
const TzanMetaFileClass& JxlFileClass() { return kJxlFileClass; }
const TzanMetaFileClass& JxlCodestreamFileClass() { return kJxlCodestreamFileClass; }

// ---- the codestream ---------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanJxlCodestreamSegment::GetClass() const { return kCodestreamSegmentClass; }

void TzanJxlCodestreamSegment::LoadParts(TStream& AStream, const std::vector<Part>& AParts) {
  int64_t total = 0;
  for (const Part& part : AParts) {
    if (part.size < 0 || part.size > TMemoryStream::kMaxSize - total) throw EOutOfResources("Codestream too large");
    total += part.size;
  }
  TzanMemoryStream& bytes = ReserveThumbnail(total);
  try {
    for (const Part& part : AParts) {
      // Copying is work like reading a box's body.
      if (Budget() != nullptr) Budget()->ChargeWork(part.size);
      AStream.SetPosition(part.offset);
      bytes.CopyFrom(AStream, part.size);
    }
    bytes.SetPosition(0);
    JxlCodestreamHeader header;
    if (!ReadJxlCodestreamHeader(static_cast<const uint8_t*>(bytes.Memory()), static_cast<size_t>(bytes.Size()),
                                 header))
      throw EzanBoxError("No codestream header");
    FThumbnailRotateMirror = header.orientation;
  } catch (...) {
    ClearThumbnail();
    throw;
  }
}

// ---- the Exif box ------------------------------------------------------------------

const TzanMetaFileSegmentClass& TzanJxlExifSegment::GetClass() const { return kExifSegmentClass; }

void TzanJxlExifSegment::Clear() {
  FExif = nullptr;
  TzanMetaFileSegment::Clear();
}

void TzanJxlExifSegment::LoadBox(TzanBoxReader& AReader, const TzanBox& ABox) {
  FStreamOffset = ABox.offset;
  // The body's size is bounded by the file's; the budget decides whether it
  // may be held.
  const TzanBoxBytes body = AReader.ReadBody(ABox, 0, ABox.BodySize());
  TzanBoxCursor cursor(body);
  // The TIFF header's offset from the end of this field (0 as a rule; 6
  // where a writer kept the "Exif\0\0" of JPEG's segment).
  const uint32_t offset = cursor.U32();
  if (offset > cursor.Remaining()) throw EzanBoxError("Exif offset past the box");
  TReadOnlyMemoryStream tiff(body.data() + 4 + offset, cursor.Remaining() - offset);
  if (!TzanExif::IsExif(tiff)) return;
  FExif = new TzanExifEx(this);
  try {
    FExif->LoadFromStream(tiff, 0);
  } catch (...) {
    // The directories read before the damage stay, with their previews.
  }
}

// ---- the files ---------------------------------------------------------------------

const TzanMetaFileClass& TzanJxlFile::GetClass() const { return kJxlFileClass; }

void TzanJxlFile::SpreadOrientation() {
  for (const TzanThumbnailRef& ref : ListThumbnails(*this, false)) {
    auto* owner = const_cast<TzanMetaObject*>(ref.owner);
    if (owner->FThumbnailRotateMirror == 0) owner->FThumbnailRotateMirror = FOrientation;
  }
}

void TzanJxlFile::DoLoadFromStream(TStream& AStream) {
  using Part = TzanJxlCodestreamSegment::Part;
  TzanBudget& budget = *Budget();
  TzanBoxReader reader(AStream, budget, AStream.Position(), AStream.Size());
  std::vector<Part> parts;
  bool whole = false;       // a 'jxlc' box holds the codestream
  bool ended = false;       // no more parts are taken
  bool incomplete = false;  // a part out of order, or cut by the file's end
  uint32_t next = 0;        // the number the next 'jxlp' part must carry
  bool exifRead = false;
  try {
    TzanBox box;
    // The signature box (the class checked its bytes).
    if (!reader.Next(box) || !box.Is(FourCC("JXL "))) return;
    while (reader.Next(box)) {
      if (box.Is(FourCC("Exif")) && !exifRead) {
        exifRead = true;
        auto* exif = static_cast<TzanJxlExifSegment*>(kExifSegmentClass.Create(this));
        try {
          exif->LoadBox(reader, box);
        } catch (const EzanNestingTooDeep&) {
          throw;
        } catch (const EzanWorkExhausted&) {
          throw;
        } catch (const Exception&) {
          // A damaged or oversized Exif box gives no previews; the
          // codestream is still read.
        }
      } else if (box.Is(FourCC("jxlc"))) {
        // The whole codestream, unless parts came first (a file holds one
        // or the other).
        if (parts.empty() && !ended) {
          parts.push_back({box.BodyOffset(), box.BodySize()});
          whole = true;
          incomplete = box.cut;
        }
        ended = true;
      } else if (box.Is(FourCC("jxlp"))) {
        if (whole || ended) continue;
        if (box.BodySize() < 4) {
          ended = incomplete = true;
          continue;
        }
        const TzanBoxBytes index = reader.ReadBody(box, 0, 4, 4);
        const uint32_t stored = GetU32BE(index.data());
        // Parts are numbered from 0 in the order they stand; one out of
        // order ends the codestream with the parts before it.
        if ((stored & 0x7FFFFFFFu) != next) {
          ended = incomplete = true;
          continue;
        }
        ++next;
        parts.push_back({box.BodyOffset() + 4, box.BodySize() - 4});
        if (box.cut) incomplete = true;
        // The high bit marks the last part.
        if ((stored & 0x80000000u) != 0) ended = true;
      }
    }
  } catch (const EOutOfResources&) {
    // The work allowance or the budget ended the walk: what was found stays.
  } catch (const EzanBoxError&) {
  } catch (const EReadError&) {
  }
  if (!parts.empty()) LoadCodestream(AStream, parts, incomplete);
  SpreadOrientation();
}

void TzanJxlFile::LoadCodestream(TStream& AStream, const std::vector<TzanJxlCodestreamSegment::Part>& AParts,
                                 bool AIncomplete) {
  try {
    bool readable = false;
    const JxlCodestreamHeader header = HeaderOfParts(AStream, AParts, readable);
    if (!readable) return;
    FOrientation = header.orientation;
#if ZAN_HAVE_JXL
    auto* codestream = static_cast<TzanJxlCodestreamSegment*>(kCodestreamSegmentClass.Create(this));
    codestream->FStreamOffset = AParts.front().offset;
    codestream->FIncomplete = AIncomplete;
    codestream->LoadParts(AStream, AParts);
#else
    (void)AIncomplete;
#endif
  } catch (const Exception&) {
    // Too large for the budget, or the work allowance is spent: the Exif
    // previews remain.
  }
}

const TzanMetaFileClass& TzanJxlCodestreamFile::GetClass() const { return kJxlCodestreamFileClass; }

void TzanJxlCodestreamFile::DoLoadFromStream(TStream& AStream) {
  const int64_t start = AStream.Position();
  LoadCodestream(AStream, {{start, std::max<int64_t>(AStream.Size() - start, 0)}}, false);
}

void RegisterJxlUnit() {
  RegisterMetaFileClass(JxlFileClass());
  RegisterMetaFileClass(JxlCodestreamFileClass());
  // The codestream is the picture itself: like a plain image, it is not
  // enlarged past its own size.
  auto& noEnlarge = Hooks().noEnlargeClasses;
  for (const TzanMetaFileClass* cls : {&JxlFileClass(), &JxlCodestreamFileClass()})
    if (std::find(noEnlarge.begin(), noEnlarge.end(), cls) == noEnlarge.end()) noEnlarge.push_back(cls);
}

}  // namespace zan
