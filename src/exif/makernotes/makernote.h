// Maker notes (tag 37500): the base entry class through which every vendor
// format is recognised by the signature its note starts with, the classes
// that need no vendor knowledge (a note that is a JPEG, one that is a JPEG
// behind a zero byte, and the generic class that searches any note for an
// embedded JPEG), and the helpers the vendor units share.
//
// A note's bytes are its entry's value (Data().OriginalRawData()); vendor
// classes read either the file stream positioned inside the note or a
// read-only stream over those bytes ("the copy").
//
// Nesting: a directory inside a maker note may hold a tag 37500 entry of its
// own. While a note loads, vendor classes decline, so such an entry goes to
// the generic class; the node depth limit of the budget bounds the rest.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "exif/exif.h"
#include "exif/exif_ex.h"
#include "platform/stream.h"

namespace zan {

// The class descriptor of maker-note entries: its signatures, tried in
// order, decide whether a note is of the class.
class TzanExifMakerNoteEntryClass : public TzanExifEntryClass {
 public:
  TzanExifTag GetTag() const override { return kTagMakerNote; }
  // 1 when GetSignature(0) is not empty, else 0.
  virtual int32_t GetSignatureCount() const { return GetSignature(0).empty() ? 0 : 1; }
  // Empty for every index in the base.
  virtual std::string GetSignature(int32_t) const { return {}; }
  // Only the generic class answers true: it takes every maker note.
  virtual bool IsGeneric() const { return false; }
  // Tag 37500; the generic class takes any note; others need an out-of-line
  // value that starts with one of their signatures.
  bool IsValid(TzanExifTag ATag, TzanExifType AType, TzanExifValueCount ACount, int64_t AStart, TStream& AStream,
               bool ASwapBytes) const override;
  // Does a note of these bytes start with one of the signatures?
  bool MatchesNote(const uint8_t* AData, size_t ASize) const;
};

// The usual descriptor of a maker-note entry class T with its signatures.
template <class T>
class TMakerNoteClassOf : public TzanExifMakerNoteEntryClass {
 public:
  TMakerNoteClassOf(const char* AName, std::initializer_list<std::string> ASignatures)
      : FName(AName), FSignatures(ASignatures) {}
  const char* ClassName() const override { return FName; }
  int32_t GetSignatureCount() const override { return static_cast<int32_t>(FSignatures.size()); }
  std::string GetSignature(int32_t AIndex) const override {
    return AIndex >= 0 && AIndex < GetSignatureCount() ? FSignatures[size_t(AIndex)] : std::string();
  }
  TzanExifEntry* Create(TzanExifCustomIFD* AOwner) const override { return new T(AOwner); }

 private:
  const char* FName;
  std::vector<std::string> FSignatures;
};

// The generic maker-note entry, and the base of every vendor class.
class TzanExifMakerNoteEntryEx : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  const TzanExifEntryClass& GetClass() const override;
  void Clear() override;
  // The entry load, then LoadNote with the stream at the note's first byte.
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override;
  // Loads the note already held in Data() (the file stream stands at the
  // note's first byte, AStart is the enclosing structure's start): steps
  // over the matched signature in both streams and calls LoadBody.
  void LoadNote(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream);

  // The structure built from the note (a child), or none.
  TzanExif* Exif() const { return FExif; }
  const std::vector<uint8_t>& Note() const { return FData->OriginalRawData(); }
  int64_t NoteSize() const { return static_cast<int64_t>(FData->OriginalRawData().size()); }

 protected:
  // What a class does after the signature: AFile stands just after it in
  // the file, ACopy at the same place of the note's bytes. The generic
  // class searches the note for a JPEG.
  virtual void LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile, TStream& ACopy);
  // Replaces FExif by a new structure (a child); the old one is freed.
  template <class E, class... Args>
  E* NewExif(Args&&... AArgs) {
    if (FExif != nullptr) TzanMetaObject::Free(FExif);
    FExif = nullptr;
    E* e = new E(std::forward<Args>(AArgs)..., this);
    FExif = e;
    return e;
  }
  // Drops FExif (freed).
  void FreeExif();
  // The node's thumbnail becomes the note's bytes [AFrom, AFrom + ACount):
  // charged first; nothing when the range is not inside the note.
  static void CopyNoteToThumbnail(TzanMetaObject& ANode, const std::vector<uint8_t>& ANote, int64_t AFrom,
                                  int64_t ACount);

  TzanExif* FExif = nullptr;
};

// Base of the two JPEG classes and of the FC3300 class.
class TzanExifMakerNoteJpegPreviewEntry : public TzanExifMakerNoteEntryEx {
 public:
  using TzanExifMakerNoteEntryEx::TzanExifMakerNoteEntryEx;
};

// A note that is a JPEG file (FF D8 FF): the whole note is the preview.
class TzanExifMakerNoteJpegPreviewEntry1 : public TzanExifMakerNoteJpegPreviewEntry {
 public:
  using TzanExifMakerNoteJpegPreviewEntry::TzanExifMakerNoteJpegPreviewEntry;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream&) override;
};

// A note of a zero byte and a JPEG file (00 FF D8 FF).
class TzanExifMakerNoteJpegPreviewEntry2 : public TzanExifMakerNoteJpegPreviewEntry {
 public:
  using TzanExifMakerNoteJpegPreviewEntry::TzanExifMakerNoteJpegPreviewEntry;
  const TzanExifEntryClass& GetClass() const override;

 protected:
  void LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream&) override;
};

const TzanExifEntryClass& ExifMakerNoteEntryExClass();
const TzanExifEntryClass& ExifMakerNoteJpegPreviewEntry1Class();
const TzanExifEntryClass& ExifMakerNoteJpegPreviewEntry2Class();

// ---- helpers shared by the vendor units ----------------------------------------

// The first position at or after AFrom where APattern starts, looking only
// while at least AWindow bytes follow the position (AWindow >= pattern
// length); -1 when there is none.
int64_t FindInNote(const std::vector<uint8_t>& ANote, const void* APattern, size_t ALength, int64_t AFrom = 0,
                   size_t AWindow = 0);
// FF D8 FF searched with a 4-byte window, from the note's start.
int64_t FindJpegInNote(const std::vector<uint8_t>& ANote);
// Positions the stream at APos; false when APos is negative or the stream
// did not land there (a seek below 0 is clamped, which would read the
// file's first bytes instead of failing).
bool SeekExactly(TStream& AStream, int64_t APos);
// Reads ACount bytes at APos; false when the position is unreachable or the
// stream holds fewer bytes. The position is left after what was read.
bool ReadAt(TStream& AStream, int64_t APos, void* ABuffer, int64_t ACount);

// Is there a JPEG start (FF D8 FF) at APos, with 4 bytes there? The
// position is restored.
bool JpegAt(TStream& AStream, int64_t APos);
inline bool StartsJpeg(const uint8_t* p) { return p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF; }
// ANode's thumbnail becomes ACount bytes of the stream at APos (charged
// first); nothing when they are not all there. The position is restored.
void CopyStreamToThumbnail(TzanMetaObject& ANode, TStream& AStream, int64_t APos, int64_t ACount);

// An entry class with a fixed tag.
template <class T>
class TTagClass : public TExifEntryClassOf<T> {
 public:
  TTagClass(const char* AName, TzanExifTag ATag) : FName(AName), FTag(ATag) {}
  const char* ClassName() const override { return FName; }
  TzanExifTag GetTag() const override { return FTag; }

 private:
  const char* FName;
  TzanExifTag FTag;
};

// A named directory class.
template <class T>
class TIFDClass : public TExifIFDClassOf<T> {
 public:
  explicit TIFDClass(const char* AName) : FName(AName) {}
  const char* ClassName() const override { return FName; }

 private:
  const char* FName;
};

// True while a maker note loads (vendor classes then decline nested notes).
bool InsideMakerNote();

// Appends a maker-note entry class to the EXIF entry-class list and to the
// list the maker-note-only directory of tag 34665 offers. Module load only.
void RegisterMakerNoteEntryClass(const TzanExifEntryClass& AClass);
// Registers the framework's classes and every family, in their order.
void RegisterMakerNoteUnit();

// ---- maker notes found outside an EXIF directory --------------------------------

// Parses a maker note of ASize bytes at the stream's position, as if it
// were the value of a tag 37500 entry of a structure starting at AStart:
// the note is loaded by the first registered class that takes it (the
// generic class at the least) into a small structure owned by AOwner
// (a TzanExif holding one directory with that entry), which is returned.
// The stream position is restored. Raises EOutOfResources when the budget
// refuses the note; other failures leave what was read.
TzanExif* LoadMakerNoteBlock(TzanMetaObject* AOwner, TStream& AStream, int64_t ASize, int64_t AStart);

}  // namespace zan
