// Matroska and WebM: EBML elements (an identifier and a size, each a
// variable-length integer whose first byte's leading zeros give its
// length; a size of all one bits is unknown). Only the Segment's SeekHead
// and Attachments are read: Segment -> Attachments -> AttachedFile ->
// FileName, FileMimeType, FileData. Clusters and every other element are
// passed over by their sizes, never read.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio_files.h"
#include "audio/audio_picture.h"
#include "meta/budget.h"

namespace zan {

namespace {

constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekID = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kAttachments = 0x1941A469;
constexpr uint32_t kAttachedFile = 0x61A7;
constexpr uint32_t kFileName = 0x466E;
constexpr uint32_t kFileMimeType = 0x4660;
constexpr uint32_t kFileData = 0x465C;
// SeekHeads followed (one may name another, at the end of the file).
constexpr int kMaxSeekHeads = 4;
// The elements read before the Segment.
constexpr int kMaxTopElements = 64;

class TzanMatroskaFileClass : public TFileClassOf<TzanMatroskaFile> {
 public:
  const char* ClassName() const override { return "TzanMatroskaFile"; }
  std::string GetFileType() const override { return "Matroska"; }
  std::string GetSignature() const override { return "\x1A\x45\xDF\xA3"; }
};
const TzanMatroskaFileClass kMatroskaFileClass;

struct TElement {
  uint32_t id = 0;
  int64_t data = 0;  // where the body starts
  int64_t size = 0;  // -1 when unknown
  int64_t End(int64_t AParentEnd) const { return size < 0 ? AParentEnd : data + size; }
};

class TMatroskaReader {
 public:
  TMatroskaReader(TzanMatroskaFile& AFile, TStream& AStream)
      : FFile(AFile), FStream(AStream), FEnd(AStream.Position() + AStream.Remaining()) {}

  void Read() {
    FStream.SetPosition(0);
    TElement e;
    if (!Header(FEnd, e) || e.id != kEbml || e.size < 0) return;
    FStream.SetPosition(e.data + e.size);
    for (int n = 0; n < kMaxTopElements && Header(FEnd, e, true); ++n) {
      if (e.id == kSegment) {
        Segment(e.data, e.End(FEnd));
        return;
      }
      // Anything else before the Segment (Void elements) is passed over.
      if (e.size < 0) return;
      FStream.SetPosition(e.data + e.size);
    }
  }

 private:
  void Charge(int64_t AUnits) {
    if (FFile.Budget() != nullptr) FFile.Budget()->ChargeWork(AUnits);
  }

  // A variable-length integer of at most AMaxLength bytes: its value with
  // the length marker kept (identifiers) or removed (sizes); false when the
  // first byte names a longer one or it does not fit before AEnd.
  bool VInt(int64_t AEnd, int AMaxLength, bool AKeepMarker, uint64_t& AValue, bool& AAllOnes) {
    if (FStream.Position() >= AEnd) return false;
    const uint8_t first = FStream.ReadU8();
    int length = 1;
    while (length <= 8 && (first & (0x80 >> (length - 1))) == 0) ++length;
    if (length > AMaxLength || FStream.Position() + (length - 1) > AEnd) return false;
    const uint8_t marker = uint8_t(0x80 >> (length - 1));
    uint64_t value = AKeepMarker ? first : uint64_t(first & (marker - 1));
    bool allOnes = (first & (marker - 1)) == (marker - 1);
    for (int i = 1; i < length; ++i) {
      const uint8_t b = FStream.ReadU8();
      value = (value << 8) | b;
      allOnes = allOnes && b == 0xFF;
    }
    AValue = value;
    AAllOnes = allOnes;
    return true;
  }

  // The element header at the stream's position, charged to the work
  // allowance; false when it does not fit before AEnd, or when its known
  // size runs past AEnd (a lie) unless ACut: then the size is cut to AEnd
  // (a Segment of a file cut short).
  bool Header(int64_t AEnd, TElement& AElement, bool ACut = false) {
    Charge(TzanBudget::kStepWork);
    uint64_t id = 0, size = 0;
    bool allOnes = false;
    if (!VInt(AEnd, 4, true, id, allOnes)) return false;
    if (!VInt(AEnd, 8, false, size, allOnes)) return false;
    AElement.id = uint32_t(id);
    AElement.data = FStream.Position();
    if (allOnes) {
      AElement.size = -1;
    } else if (size > uint64_t(AEnd - AElement.data)) {
      if (!ACut) return false;
      AElement.size = AEnd - AElement.data;
    } else {
      AElement.size = int64_t(size);
    }
    return true;
  }

  // An unsigned integer element's value (at most 8 bytes).
  uint64_t Unsigned(const TElement& AElement) {
    if (AElement.size < 0 || AElement.size > 8) return 0;
    uint64_t v = 0;
    for (int64_t i = 0; i < AElement.size; ++i) v = (v << 8) | FStream.ReadU8();
    return v;
  }

  std::string Text(const TElement& AElement) {
    const int64_t n = std::min<int64_t>(AElement.size < 0 ? 0 : AElement.size, 255);
    std::string text(static_cast<size_t>(n), '\0');
    if (n > 0) FStream.ReadBuffer(text.data(), n);
    const size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    return text;
  }

  void Segment(int64_t AStart, int64_t AEnd) {
    FSegment = AStart;
    FSegmentEnd = AEnd;
    FStream.SetPosition(AStart);
    TElement e;
    while (Header(AEnd, e)) {
      if (e.id == kAttachments) {
        Attachments(e.data, e.End(AEnd));
        return;
      }
      if (e.id == kSeekHead && e.size >= 0) {
        if (SeekHead(e.data, e.End(AEnd))) return;
      }
      // An element of unknown size (a live stream's Cluster) cannot be
      // passed over: nothing after it is looked for.
      if (e.size < 0) return;
      FStream.SetPosition(e.data + e.size);
    }
  }

  // Follows the SeekHead's entry for Attachments (and for further
  // SeekHeads); true once Attachments were read.
  bool SeekHead(int64_t AStart, int64_t AEnd) {
    if (++FSeekHeads > kMaxSeekHeads) return false;
    const int64_t resume = AEnd;
    int64_t attachments = -1;
    std::vector<int64_t> heads;
    FStream.SetPosition(AStart);
    TElement seek;
    while (Header(AEnd, seek) && seek.size >= 0) {
      const int64_t next = seek.data + seek.size;
      if (seek.id == kSeek) {
        uint64_t id = 0;
        int64_t position = -1;
        TElement child;
        while (Header(next, child) && child.size >= 0) {
          if (child.id == kSeekID && child.size <= 4) id = Unsigned(child);
          if (child.id == kSeekPosition) position = int64_t(std::min<uint64_t>(Unsigned(child), uint64_t(INT64_MAX / 2)));
          FStream.SetPosition(child.data + child.size);
        }
        if (position >= 0 && id == kAttachments) attachments = position;
        if (position >= 0 && id == kSeekHead && heads.size() < size_t(kMaxSeekHeads)) heads.push_back(position);
      }
      FStream.SetPosition(next);
    }
    bool read = attachments >= 0 && ReadAt(attachments, kAttachments);
    for (size_t i = 0; !read && i < heads.size(); ++i) {
      if (FSegment + heads[i] < FSegmentEnd) {
        FStream.SetPosition(FSegment + heads[i]);
        TElement head;
        if (Header(FSegmentEnd, head) && head.id == kSeekHead && head.size >= 0 && head.data != AStart)
          read = SeekHead(head.data, head.End(FSegmentEnd));
      }
    }
    FStream.SetPosition(resume);
    return read;
  }

  // Reads the element AID expected at the Segment-relative offset; false
  // when it is not there.
  bool ReadAt(int64_t AOffset, uint32_t AID) {
    if (AOffset >= FSegmentEnd - FSegment) return false;
    FStream.SetPosition(FSegment + AOffset);
    TElement e;
    if (!Header(FSegmentEnd, e) || e.id != AID) return false;
    Attachments(e.data, e.End(FSegmentEnd));
    return true;
  }

  void Attachments(int64_t AStart, int64_t AEnd) {
    FStream.SetPosition(AStart);
    TElement file;
    while (Header(AEnd, file) && file.size >= 0) {
      const int64_t next = file.data + file.size;
      if (file.id == kAttachedFile) AttachedFile(file.data, next);
      FStream.SetPosition(next);
    }
  }

  void AttachedFile(int64_t AStart, int64_t AEnd) {
    std::string name, mime;
    int64_t data = -1, size = 0;
    FStream.SetPosition(AStart);
    TElement e;
    while (Header(AEnd, e) && e.size >= 0) {
      if (e.id == kFileName) name = Text(e);
      if (e.id == kFileMimeType) mime = Text(e);
      if (e.id == kFileData) {
        data = e.data;
        size = e.size;
      }
      FStream.SetPosition(e.data + e.size);
    }
    if (data < 0 || mime.compare(0, 6, "image/") != 0) return;
    auto lower = [](std::string s) {
      for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      return s;
    };
    const std::string low = lower(name);
    TzanAudioPicture* picture = nullptr;
    try {
      picture = static_cast<TzanAudioPicture*>(AudioPictureClass().Create(&FFile));
      picture->FStreamOffset = data;
      picture->FMIMEType = mime;
      picture->FDescription = name;
      // cover.* is the front cover; small_cover.* comes after it.
      if (low.compare(0, 6, "cover.") == 0) {
        picture->FPictureType = kFrontCover;
      } else if (low.compare(0, 12, "small_cover.") == 0) {
        picture->FPictureType = kFrontCover;
        picture->FPriority = 1;
      } else {
        picture->FPictureType = kUntypedPicture;
      }
      FStream.SetPosition(data);
      picture->LoadPictureBytes(FStream, size);
    } catch (const EzanWorkExhausted&) {
      throw;
    } catch (const Exception&) {
      // A picture beyond the budget is left out.
      if (picture != nullptr) TzanMetaObject::Free(picture);
    }
  }

  TzanMatroskaFile& FFile;
  TStream& FStream;
  int64_t FEnd;
  int64_t FSegment = 0, FSegmentEnd = 0;
  int FSeekHeads = 0;
};

}  // namespace

const TzanMetaFileClass& MatroskaFileClass() { return kMatroskaFileClass; }
const TzanMetaFileClass& TzanMatroskaFile::GetClass() const { return kMatroskaFileClass; }

void TzanMatroskaFile::DoLoadFromStream(TStream& AStream) {
  try {
    TMatroskaReader(*this, AStream).Read();
  } catch (const Exception&) {
    // The pictures read before a damaged element, or before the budget ran
    // out, are kept.
  }
  ChooseCover(*this);
}

}  // namespace zan
