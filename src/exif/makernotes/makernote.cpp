/*
 * Loads EXIF maker notes (tag 37500): it registers the signature-matched entry classes, picks one
 * for each note and hands the note's bytes to that class's LoadBody. A thread-local depth counter,
 * raised by MakerNoteScope while LoadNote runs, makes vendor classes decline notes nested in
 * notes, so those fall to the generic class. While the preview option is on, tag 34665 can be
 * claimed by an entry that reads the EXIF sub-directory, offering it only the maker-note classes
 * and skipping the values of other entries. LoadMakerNoteBlock wraps a note found outside any
 * directory in a one-directory holder, trying the registered classes from the last one back.
 */
#include "exif/makernotes/makernote.h"

#include <algorithm>
#include <cstring>

#include "meta/hooks.h"
#include "meta/utils.h"

namespace zan {

namespace {

// How many maker notes are loading right now on this thread (notes inside
// notes).
thread_local int gMakerNoteDepth = 0;

// Raises the depth for one scope; the destructor lowers it again even when LoadBody throws, so the
// count cannot drift upward.
class MakerNoteScope {
 public:
  MakerNoteScope() { ++gMakerNoteDepth; }
  ~MakerNoteScope() { --gMakerNoteDepth; }
  // Copying is deleted, since a copy would lower the depth a second time.
  MakerNoteScope(const MakerNoteScope&) = delete;
  MakerNoteScope& operator=(const MakerNoteScope&) = delete;
};

// With zero signatures and IsGeneric true, IsValid accepts every tag 37500 entry for this class.
class TzanExifMakerNoteEntryExClass : public TMakerNoteClassOf<TzanExifMakerNoteEntryEx> {
 public:
  using TMakerNoteClassOf::TMakerNoteClassOf;
  int32_t GetSignatureCount() const override { return 0; }
  bool IsGeneric() const override { return true; }
};

// Function-local statics are built on first use. Their addresses also serve as class identity,
// which LoadBody compares against.
const TzanExifMakerNoteEntryExClass& GenericClass() {
  static const TzanExifMakerNoteEntryExClass cls("TzanExifMakerNoteEntryEx", {});
  return cls;
}
const TzanExifMakerNoteEntryClass& Jpeg1Class() {
  static const TMakerNoteClassOf<TzanExifMakerNoteJpegPreviewEntry1> cls("TzanExifMakerNoteJpegPreviewEntry1",
                                                                         {std::string("\xFF\xD8\xFF", 3)});
  return cls;
}
const TzanExifMakerNoteEntryClass& Jpeg2Class() {
  // The explicit length is needed because the literal starts with a zero byte; without it the
  // signature would be empty and never match.
  static const TMakerNoteClassOf<TzanExifMakerNoteJpegPreviewEntry2> cls("TzanExifMakerNoteJpegPreviewEntry2",
                                                                         {std::string("\x00\xFF\xD8\xFF", 4)});
  return cls;
}

// The maker-note classes in registration order (the 34665 directory's list).
std::vector<const TzanExifEntryClass*>& MakerNoteEntryClassList() {
  // Filled only by RegisterMakerNoteEntryClass, which RegisterMakerNoteUnit calls after it clears
  // the list.
  static std::vector<const TzanExifEntryClass*> list;
  return list;
}

// ---- the maker-note-only directory of tag 34665 ----------------------------------

constexpr TzanExifTag kTagExifIFD = 34665;
constexpr TzanExifType kExifIFDType = 13;

// Entries of that directory other than maker notes: kept with their tag
// and type, their values not read.
class TzanExifSkippedEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
  // The value is never read, so the entry keeps only its tag and type.
  void LoadFromStream(int64_t, TzanExifOffsetArray&, TStream&, uint32_t) override {}
};
class TzanExifSkippedEntryClass : public TExifEntryClassOf<TzanExifSkippedEntry> {
 public:
  const char* ClassName() const override { return "TzanExifSkippedEntry"; }
};
const TzanExifSkippedEntryClass kSkippedEntryClass;
const TzanExifEntryClass& TzanExifSkippedEntry::GetClass() const { return kSkippedEntryClass; }

// The EXIF sub-directory read for its maker note only: no strips, no
// 513/514, no orientation.
class TzanExifMakerNoteIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  // Only maker-note classes are offered here; every other tag falls to the skipped-entry default
  // below.
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    return &MakerNoteEntryClassList();
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kSkippedEntryClass; }
};
class TzanExifMakerNoteIFDClass : public TExifIFDClassOf<TzanExifMakerNoteIFD> {
 public:
  const char* ClassName() const override { return "TzanExifMakerNoteIFD"; }
};
const TzanExifMakerNoteIFDClass kMakerNoteIFDClass;
const TzanExifIFDClass& TzanExifMakerNoteIFD::GetClass() const { return kMakerNoteIFDClass; }

// Tag 34665 of a directory, claimed only while maker-note previews are on.
class TzanExifMakerNoteDirectoryEntry : public TzanExifLongEntry {
 public:
  using TzanExifLongEntry::TzanExifLongEntry;
  const TzanExifEntryClass& GetClass() const override;
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override {
    PositionGuard guard(AStream);
    TzanExifEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
    // The single value is the sub-directory's offset from AStart.
    const uint32_t link = static_cast<uint32_t>(FData->GetItemAsInteger(0));
    // The loop check of the whole structure: a link back to a directory
    // already read is not followed.
    if (link < 8 || AOffsetArray.Contains(link)) return;
    // The link is recorded before the read, so a chain that leads back to this directory finds it
    // already present.
    AOffsetArray.Add(link);
    // For example, AStart 12 and link 40 seek to 52; a seek that does not land there ends the load
    // quietly.
    if (!SeekExactly(AStream, AStart + int64_t(link))) return;
    try {
      kMakerNoteIFDClass.Create(this)->LoadFromStream(AStart, AOffsetArray, AStream);
    } catch (...) {
      // Too deep, the budget spent, or a damaged directory: keep what was read.
    }
  }
};
class TzanExifMakerNoteDirectoryEntryClass : public TExifEntryClassOf<TzanExifMakerNoteDirectoryEntry> {
 public:
  const char* ClassName() const override { return "TzanExifMakerNoteDirectoryEntry"; }
  TzanExifTag GetTag() const override { return kTagExifIFD; }
  bool IsValid(TzanExifTag ATag, TzanExifType AType, TzanExifValueCount ACount, int64_t, TStream&,
               bool) const override {
    // The entry is claimed only with the option on, outside any note, with one value of type long
    // or of type 13.
    return CurrentParseOptions().makerNotePreviews && !InsideMakerNote() && ATag == kTagExifIFD && ACount == 1 &&
           (AType == kExifLong || AType == kExifIFDType);
  }
};
const TzanExifMakerNoteDirectoryEntryClass kMakerNoteDirectoryEntryClass;
const TzanExifEntryClass& TzanExifMakerNoteDirectoryEntry::GetClass() const { return kMakerNoteDirectoryEntryClass; }

// The holder of a note parsed outside an EXIF directory.
class TzanMakerNoteBlockExif : public TzanExif {
 public:
  explicit TzanMakerNoteBlockExif(TzanMetaObject* AOwner) : TzanExif(kMakerNoteIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanMakerNoteBlockExif"; }
};

}  // namespace

// ---- helpers ----------------------------------------------------------------------------------

int64_t FindInNote(const std::vector<uint8_t>& ANote, const void* APattern, size_t ALength, int64_t AFrom,
                   size_t AWindow) {
  // The window is at least the pattern length, so memcmp never reads past the end. In a 10-byte
  // note with a 4-byte window, i runs from 0 to 6, so FF D8 FF in the last three bytes is not
  // found.
  const size_t window = std::max(AWindow, ALength);
  // An empty pattern or a negative start finds nothing.
  if (ALength == 0 || AFrom < 0) return -1;
  // The first byte is compared before memcmp is called.
  const uint8_t first = static_cast<const uint8_t*>(APattern)[0];
  for (size_t i = static_cast<size_t>(AFrom); i + window <= ANote.size(); ++i) {
    if (ANote[i] == first && std::memcmp(ANote.data() + i, APattern, ALength) == 0) return static_cast<int64_t>(i);
  }
  return -1;
}

int64_t FindJpegInNote(const std::vector<uint8_t>& ANote) { return FindInNote(ANote, "\xFF\xD8\xFF", 3, 0, 4); }

bool SeekExactly(TStream& AStream, int64_t APos) {
  if (APos < 0) return false;
  AStream.SetPosition(APos);
  // Comparing the position afterwards catches a seek the stream clamped.
  return AStream.Position() == APos;
}

bool ReadAt(TStream& AStream, int64_t APos, void* ABuffer, int64_t ACount) {
  // Remaining is measured after the seek, so a range that runs short fails instead of giving a
  // partial read.
  if (!SeekExactly(AStream, APos) || AStream.Remaining() < ACount) return false;
  return AStream.Read(ABuffer, ACount) == ACount;
}

bool JpegAt(TStream& AStream, int64_t APos) {
  PositionGuard guard(AStream);
  uint8_t b[4];
  // Four bytes must be readable, though StartsJpeg checks only the first three.
  return ReadAt(AStream, APos, b, 4) && StartsJpeg(b);
}

void CopyStreamToThumbnail(TzanMetaObject& ANode, TStream& AStream, int64_t APos, int64_t ACount) {
  PositionGuard guard(AStream);
  // Nothing is reserved unless all ACount bytes are there.
  if (ACount <= 0 || !SeekExactly(AStream, APos) || AStream.Remaining() < ACount) return;
  TzanMemoryStream& thumb = ANode.ReserveThumbnail(ACount);
  try {
    thumb.CopyFrom(AStream, ACount);
    thumb.SetPosition(0);
  } catch (...) {
    // If the copy throws, the thumbnail is cleared before the rethrow, so no partial preview
    // stays.
    ANode.ClearThumbnail();
    throw;
  }
}

bool InsideMakerNote() { return gMakerNoteDepth > 0; }

// ---- the class descriptor ------------------------------------------------------------------

bool TzanExifMakerNoteEntryClass::MatchesNote(const uint8_t* AData, size_t ASize) const {
  for (int32_t i = 0; i < GetSignatureCount(); ++i) {
    const std::string sig = GetSignature(i);
    // Empty signatures and those longer than the data are skipped; the first signature that
    // matches decides.
    if (!sig.empty() && sig.size() <= ASize && std::memcmp(AData, sig.data(), sig.size()) == 0) return true;
  }
  return false;
}

bool TzanExifMakerNoteEntryClass::IsValid(TzanExifTag ATag, TzanExifType AType, TzanExifValueCount ACount,
                                          int64_t AStart, TStream& AStream, bool ASwapBytes) const {
  if (ATag != kTagMakerNote) return false;
  // A class without signatures is valid only when it is the generic class.
  if (GetSignatureCount() == 0) return IsGeneric();
  // A note inside a note goes to the generic class.
  if (InsideMakerNote()) return false;
  // For example, 4 items of a 1-byte type give 4, which is rejected: such a value sits inline in
  // the 4-byte field, so there is no offset to follow.
  const int64_t size = int64_t(ACount) * ExifTypeItemSize(AType);
  if (size <= 4) return false;
  // The four bytes at the stream's position are read as the note's offset, in the byte order
  // ASwapBytes selects. Each ReadAt below then seeks absolutely.
  const uint32_t offset = ASwapBytes ? AStream.ReadU32BE() : AStream.ReadU32LE();
  for (int32_t i = 0; i < GetSignatureCount(); ++i) {
    try {
      const std::string sig = GetSignature(i);
      if (sig.empty() || int64_t(sig.size()) > size) continue;
      std::string got(sig.size(), '\0');
      // A read failure simply means that signature does not match; exceptions from one signature
      // are swallowed and the next is tried.
      if (ReadAt(AStream, AStart + int64_t(offset), got.data(), int64_t(got.size())) && got == sig) return true;
    } catch (...) {
    }
  }
  return false;
}

// ---- the entries -----------------------------------------------------------------------------

const TzanExifEntryClass& ExifMakerNoteEntryExClass() { return GenericClass(); }
const TzanExifEntryClass& ExifMakerNoteJpegPreviewEntry1Class() { return Jpeg1Class(); }
const TzanExifEntryClass& ExifMakerNoteJpegPreviewEntry2Class() { return Jpeg2Class(); }

const TzanExifEntryClass& TzanExifMakerNoteEntryEx::GetClass() const { return GenericClass(); }
const TzanExifEntryClass& TzanExifMakerNoteJpegPreviewEntry1::GetClass() const { return Jpeg1Class(); }
const TzanExifEntryClass& TzanExifMakerNoteJpegPreviewEntry2::GetClass() const { return Jpeg2Class(); }

void TzanExifMakerNoteEntryEx::Clear() {
  // Nulling first leaves no dangling pointer once the base has freed the children.
  FExif = nullptr;  // a child: freed below
  TzanExifEntry::Clear();
}

void TzanExifMakerNoteEntryEx::FreeExif() {
  TzanMetaObject* old = FExif;
  // Cleared before the free, so FExif never names a freed object.
  FExif = nullptr;
  TzanMetaObject::Free(old);
}

void TzanExifMakerNoteEntryEx::LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                                              uint32_t ACount) {
  // The base load fills Data(), which holds the note's bytes that LoadNote uses.
  TzanExifEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
  LoadNote(AStart, AOffsetArray, AStream);
}

void TzanExifMakerNoteEntryEx::LoadNote(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream) {
  // The scope spans LoadBody, so any note read inside this one sees InsideMakerNote true.
  const MakerNoteScope scope;
  const std::vector<uint8_t>& note = Note();
  // The note's families search its bytes for signatures and previews.
  ChargeWork(TzanBudget::kStepWork + int64_t(note.size()));
  TReadOnlyMemoryStream copy(note.data(), note.size());
  if (const auto* cls = dynamic_cast<const TzanExifMakerNoteEntryClass*>(&GetClass())) {
    for (int32_t i = 0; i < cls->GetSignatureCount(); ++i) {
      try {
        const std::string sig = cls->GetSignature(i);
        // With no matching signature, both streams stay at the note's first byte.
        if (sig.empty() || sig.size() > note.size() || std::memcmp(note.data(), sig.data(), sig.size()) != 0)
          continue;
        // A 6-byte signature leaves the copy at 6 and moves the file stream 6 bytes on; the break
        // means at most one signature is stepped over.
        copy.SetPosition(int64_t(sig.size()));
        AStream.Skip(int64_t(sig.size()));
        break;
      } catch (...) {
      }
    }
  }
  LoadBody(AStart, AOffsetArray, AStream, copy);
}

void TzanExifMakerNoteEntryEx::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream&) {
  // Only the generic class itself searches; subclasses that do not override
  // this take nothing.
  if (&GetClass() != &GenericClass()) return;
  try {
    const int64_t at = FindJpegInNote(Note());
    // For example, a 100-byte note with FF D8 FF at 20 gets the 80 bytes from 20 on as its
    // thumbnail. Errors are swallowed and the thumbnail is left as it was.
    if (at >= 0) CopyNoteToThumbnail(*this, Note(), at, NoteSize() - at);
  } catch (...) {
  }
}

void TzanExifMakerNoteEntryEx::CopyNoteToThumbnail(TzanMetaObject& ANode, const std::vector<uint8_t>& ANote,
                                                   int64_t AFrom, int64_t ACount) {
  const int64_t size = static_cast<int64_t>(ANote.size());
  // Writing ACount > size - AFrom rather than AFrom + ACount > size avoids overflow. With a
  // 10-byte note, AFrom 1 and ACount 9 pass, but ACount 10 is rejected.
  if (AFrom < 0 || ACount <= 0 || AFrom > size || ACount > size - AFrom) return;
  TzanMemoryStream& thumb = ANode.ReserveThumbnail(ACount);
  thumb.WriteBuffer(ANote.data() + AFrom, ACount);
  thumb.SetPosition(0);
}

void TzanExifMakerNoteJpegPreviewEntry1::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream&) {
  try {
    CopyNoteToThumbnail(*this, Note(), 0, NoteSize());
  } catch (...) {
  }
}

void TzanExifMakerNoteJpegPreviewEntry2::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream&) {
  try {
    // This skips the leading zero byte. An empty note gives ACount -1, which the range check
    // rejects.
    CopyNoteToThumbnail(*this, Note(), 1, NoteSize() - 1);
  } catch (...) {
  }
}

// ---- registration --------------------------------------------------------------------------

void RegisterMakerNoteEntryClass(const TzanExifEntryClass& AClass) {
  // The general EXIF list gets the class on every call; only the maker-note list is kept free of
  // duplicates.
  RegisterExifEntryClass(AClass);
  auto& list = MakerNoteEntryClassList();
  if (std::find(list.begin(), list.end(), &AClass) == list.end()) list.push_back(&AClass);
}

void RegisterMakerNoteFamilies();  // makernote_families.cpp

void RegisterMakerNoteUnit() {
  // The order that results is generic, the two JPEG classes, then the families. Since
  // LoadMakerNoteBlock scans from the end, families are tried before the JPEG classes.
  MakerNoteEntryClassList().clear();
  RegisterMakerNoteEntryClass(GenericClass());
  RegisterMakerNoteEntryClass(Jpeg1Class());
  RegisterMakerNoteEntryClass(Jpeg2Class());
  RegisterMakerNoteFamilies();
  // Only the EXIF list gets this class, so the maker-note-only directory never follows a 34665 of
  // its own.
  RegisterExifEntryClass(kMakerNoteDirectoryEntryClass);
}

// ---- notes outside a directory ---------------------------------------------------------------

TzanExif* LoadMakerNoteBlock(TzanMetaObject* AOwner, TStream& AStream, int64_t ASize, int64_t AStart) {
  PositionGuard guard(AStream);
  const int64_t notePos = AStream.Position();
  // A negative size, a size beyond the stream, or one that needs more than a 32-bit count is
  // refused.
  if (ASize < 0 || ASize > AStream.Remaining() || ASize > 0xFFFFFFFFll) throw EReadError("Stream read error");
  // The class: the last registered whose signature starts the note.
  uint8_t head[32] = {};
  // At most 32 bytes are read, so a signature longer than 32 bytes never matches here.
  const int64_t headSize = std::min<int64_t>(ASize, sizeof head);
  AStream.ReadBuffer(head, headSize);
  const TzanExifEntryClass* chosen = &GenericClass();
  const auto& list = MakerNoteEntryClassList();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const auto* cls = dynamic_cast<const TzanExifMakerNoteEntryClass*>(*it);
    // These tests mirror IsValid: the generic class is skipped (it is the fallback), nested notes
    // decline, and notes of 4 bytes or fewer never match.
    if (cls != nullptr && !cls->IsGeneric() && !InsideMakerNote() && ASize > 4 &&
        cls->MatchesNote(head, size_t(headSize))) {
      chosen = cls;
      break;
    }
  }
  auto* holder = new TzanMakerNoteBlockExif(AOwner);
  TzanExifCustomIFD* ifd = holder->GetIFD(holder->AddIFD());
  auto* entry = static_cast<TzanExifMakerNoteEntryEx*>(chosen->Create(ifd));
  entry->SetTag(kTagMakerNote);
  entry->SetType_(kExifUndefined);
  // For example, a 1000-byte note charges 2000 before its bytes are read.
  entry->Charge(2 * ASize);
  // The head read moved the stream, so it returns to the note's start before the value is read.
  AStream.SetPosition(notePos);
  entry->Data().Read(AStream, static_cast<uint32_t>(ASize), false);
  // The offset is stored relative to AStart, as an entry's value offset inside a directory would
  // be.
  entry->FOffset = static_cast<TzanExifValueOffset>(notePos - AStart);
  // LoadNote needs the file stream at the note's first byte.
  AStream.SetPosition(notePos);
  TzanExifOffsetArray offsets;
  try {
    entry->LoadNote(AStart, offsets, AStream);
  } catch (const EOutOfResources&) {
    throw;
  } catch (...) {
  }
  return holder;
}

}  // namespace zan
