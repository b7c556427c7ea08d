// ID3 tags of audio files: the ID3v2 tag at the start of a file (versions
// 2, 3 and 4) read into a flat list of frame items, and the ID3v1 trailer.
// The first attached picture of a version 3 or 4 tag is the audio-tag
// source of the preview pipeline.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "meta/budget.h"
#include "meta/meta.h"
#include "platform/gdi.h"
#include "platform/stream.h"

namespace zan {

class TzanID3;

// A failure inside a frame ("Unknown encode").
class EzanID3Exception : public Exception {
 public:
  using Exception::Exception;
};

// Which of the owner's kind lists an item enters besides the list of all.
enum class TzanID3ListKind { None, APIC, COMM, TXXX, UFID, WOAR, WXXX };

class TzanID3Item {
 public:
  explicit TzanID3Item(TzanID3& AOwner) : FOwner(&AOwner) {}
  virtual ~TzanID3Item() = default;
  TzanID3Item(const TzanID3Item&) = delete;
  TzanID3Item& operator=(const TzanID3Item&) = delete;

  virtual std::string ClassName() const { return "TzanID3Item"; }
  virtual TzanID3ListKind ListKind() const { return TzanID3ListKind::None; }
  // Reads the item at the stream's position.
  virtual void LoadItem(TStream& AStream) = 0;
  virtual std::string GetName() const { return ClassName(); }
  virtual std::u16string GetValue() const { return {}; }

  TzanID3& Owner() const { return *FOwner; }
  std::string Name() const { return GetName(); }
  std::u16string Value() const { return GetValue(); }

 protected:
  // The request's budget of the owner (null when it has none).
  TzanBudget* Budget() const;

  TzanID3* FOwner;
};

// ---- the ID3v2 header --------------------------------------------------------------

class TzanID3v22Header : public TzanID3Item {
 public:
  using TzanID3Item::TzanID3Item;
  std::string ClassName() const override { return "TzanID3v22Header"; }
  std::string GetName() const override { return "Header"; }
  // The signature, the version, the revision and the flags.
  void LoadItem(TStream& AStream) override;

  // Is there an ID3v2 tag at the stream's position? The position is
  // restored; fewer than 4 bytes give false.
  static bool IsExist(TStream& AStream);

  uint8_t Version() const { return FVersion; }
  uint8_t Revision() const { return FRevision; }
  uint8_t Flags() const { return FFlags; }
  bool Unsynchronisation() const { return (FFlags & 0x80) != 0; }
  bool ExtendedHeader() const { return (FFlags & 0x40) != 0; }
  bool Experimental() const { return (FFlags & 0x20) != 0; }
  bool FooterPresent() const { return (FFlags & 0x10) != 0; }

  std::string FSign;
  uint8_t FVersion = 0;
  uint8_t FRevision = 0;
  uint8_t FFlags = 0;
};

// ---- version-2 frames --------------------------------------------------------------

class TzanID3v22CustomTag : public TzanID3Item {
 public:
  using TzanID3Item::TzanID3Item;
  std::string ClassName() const override { return "TzanID3v22CustomTag"; }
  std::string GetName() const override { return FSign; }
  // Identifier, 3-byte size, then the data (handed to LoadTagData).
  void LoadItem(TStream& AStream) override;
  virtual void Clear() {}
  // The frame data, at position 0.
  virtual void LoadTagData(TStream& AData) = 0;

  std::string FSign;
};

class TzanID3v22Tag : public TzanID3v22CustomTag {
 public:
  explicit TzanID3v22Tag(TzanID3& AOwner);
  std::string ClassName() const override { return "TzanID3v22Tag"; }
  void Clear() override { FData.Clear(); }
  void LoadTagData(TStream& AData) override;
  TzanMemoryStream FData;
};

class TzanID3v22TextTag : public TzanID3v22CustomTag {
 public:
  using TzanID3v22CustomTag::TzanID3v22CustomTag;
  std::string ClassName() const override { return "TzanID3v22TextTag"; }
  std::u16string GetValue() const override { return FValue; }
  void Clear() override;
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::u16string FValue;
};

// "n/m" texts: the number before the slash and the one after it (0 when
// missing or not a number).
class TzanID3v22NumExTextTag : public TzanID3v22TextTag {
 public:
  using TzanID3v22TextTag::TzanID3v22TextTag;
  std::string ClassName() const override { return "TzanID3v22NumExTextTag"; }
  int32_t Index() const;
  int32_t Count() const;
};

class TzanID3v22TRKTextTag : public TzanID3v22NumExTextTag {
 public:
  using TzanID3v22NumExTextTag::TzanID3v22NumExTextTag;
  std::string ClassName() const override { return "TzanID3v22TRKTextTag"; }
  int32_t TrackIndex() const { return Index(); }
  int32_t TrackCount() const { return Count(); }
};

class TzanID3v22TPATextTag : public TzanID3v22NumExTextTag {
 public:
  using TzanID3v22NumExTextTag::TzanID3v22NumExTextTag;
  std::string ClassName() const override { return "TzanID3v22TPATextTag"; }
  int32_t PartIndex() const { return Index(); }
  int32_t PartCount() const { return Count(); }
};

// The attached picture of a version-2 tag: an encoding byte, a
// three-letter image format ("JPG", "PNG") where later versions have a MIME
// type, the picture type, the description, then the picture file.
class TzanID3v22PICTag : public TzanID3v22CustomTag {
 public:
  explicit TzanID3v22PICTag(TzanID3& AOwner);
  std::string ClassName() const override { return "TzanID3v22PICTag"; }
  void Clear() override;
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::string FImageFormat;
  uint8_t FPictureType = 0;
  std::u16string FDescription;
  TzanMemoryStream FPicture;
};

// A version-2 frame class used as a value.
class TzanID3v22TagClass {
 public:
  virtual ~TzanID3v22TagClass() = default;
  // AFirstDWord: the frame header's first four bytes, the first in the
  // highest byte.
  virtual bool IsTag(TStream& AStream, uint32_t AFirstDWord, TzanID3& AOwner) const = 0;
  virtual std::unique_ptr<TzanID3v22CustomTag> Create(TzanID3& AOwner) const = 0;
};

// ---- version-3 and version-4 frames ----------------------------------------------

class TzanID3v23CustomTag : public TzanID3Item {
 public:
  using TzanID3Item::TzanID3Item;
  std::string ClassName() const override { return "TzanID3v23" + FSign + "Tag"; }
  std::string GetName() const override { return FSign; }
  // Identifier, size, flags, then the data, resynchronised when the frame
  // or the tag says so (handed to LoadTagData).
  void LoadItem(TStream& AStream) override;
  virtual void Clear() {}
  virtual void LoadTagData(TStream& AData) = 0;

  bool Unsynchronisation() const { return (FFlags & 0x0200) != 0; }
  bool DataLengthIndicator() const { return (FFlags & 0x0100) != 0; }

  std::string FSign;
  uint16_t FFlags = 0;
};

// Every identifier without a class of its own: the data as it is.
class TzanID3v23Tag : public TzanID3v23CustomTag {
 public:
  explicit TzanID3v23Tag(TzanID3& AOwner);
  void Clear() override { FData.Clear(); }
  void LoadTagData(TStream& AData) override;
  TzanMemoryStream FData;
};

// An encoding byte and a string in that encoding.
class TzanID3v23CustomTextExTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  std::u16string GetValue() const override { return FText; }
  void Clear() override;
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::u16string FText;
};

// A text holding a number (0 when it holds none).
class TzanID3v23CustomNumExTag : public TzanID3v23CustomTextExTag {
 public:
  using TzanID3v23CustomTextExTag::TzanID3v23CustomTextExTag;
  int64_t Number() const;
};

// "n/m": the index before the slash and the count after it.
class TzanID3v23NumExTextTag : public TzanID3v23CustomTextExTag {
 public:
  using TzanID3v23CustomTextExTag::TzanID3v23CustomTextExTag;
  int32_t Index() const;
  int32_t Count() const;
};

struct TzanID3DateTime {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
  bool operator==(const TzanID3DateTime&) const = default;
};

// A text whose characters give a date and time ("YYYY-MM-DDTHH:MM"); the
// parts that are missing or no numbers stay 0.
class TzanID3v23CustomDateTimeExTag : public TzanID3v23CustomTextExTag {
 public:
  using TzanID3v23CustomTextExTag::TzanID3v23CustomTextExTag;
  void Clear() override;
  void LoadTagData(TStream& AData) override;
  TzanID3DateTime FDateTime;
};

// A text split at every "/" (empty pieces dropped).
class TzanID3v23CustomTextListExTag : public TzanID3v23CustomTextExTag {
 public:
  using TzanID3v23CustomTextExTag::TzanID3v23CustomTextExTag;
  void Clear() override;
  void LoadTagData(TStream& AData) override;
  std::vector<std::u16string> FTextList;
};

// Genres: "(n)" references (their numbers as text) and refinements, in
// order; "((" starts a plain text beginning with "(".
class TzanID3v23TCONTag : public TzanID3v23CustomTextListExTag {
 public:
  using TzanID3v23CustomTextListExTag::TzanID3v23CustomTextListExTag;
  void LoadTagData(TStream& AData) override;
};

// A link: an encoding-0 string without an encoding byte.
class TzanID3v23CustomTextTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  std::u16string GetValue() const override { return FText; }
  TzanID3ListKind ListKind() const override;
  void Clear() override { FText.clear(); }
  void LoadTagData(TStream& AData) override;
  std::u16string FText;
};

// The attached picture.
class TzanID3v23APICTag : public TzanID3v23CustomTag {
 public:
  explicit TzanID3v23APICTag(TzanID3& AOwner);
  TzanID3ListKind ListKind() const override { return TzanID3ListKind::APIC; }
  // The description, " (", the MIME type and ")".
  std::u16string GetValue() const override;
  void Clear() override;
  void LoadTagData(TStream& AData) override;
  TzanMemoryStream& Picture() { return FPicture; }

  uint8_t FEncoding = 0;
  std::u16string FMIMEType;
  uint8_t FPictureType = 0;
  std::u16string FDescription;
  TzanMemoryStream FPicture;
};

class TzanID3v23COMMTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  TzanID3ListKind ListKind() const override { return TzanID3ListKind::COMM; }
  std::u16string GetValue() const override { return FLongValue; }
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::string FLang;
  std::u16string FShortValue, FLongValue;
};

class TzanID3v23USLTTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  std::u16string GetValue() const override { return FText; }
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::string FLang;
  std::u16string FDescription, FText;
};

class TzanID3v23USERTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  std::u16string GetValue() const override { return FText; }
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::string FLang;
  std::u16string FText;
};

class TzanID3v23TXXXTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  TzanID3ListKind ListKind() const override { return TzanID3ListKind::TXXX; }
  std::u16string GetValue() const override { return FTagValue; }
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::u16string FTagName, FTagValue;
};

class TzanID3v23WXXXTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  TzanID3ListKind ListKind() const override { return TzanID3ListKind::WXXX; }
  std::u16string GetValue() const override { return FTagValue; }
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::u16string FTagName, FTagValue;
};

// Frames that end with bytes kept as they are (GEOB, UFID, PRIV, MCDI).
class TzanID3v23DataTag : public TzanID3v23CustomTag {
 public:
  explicit TzanID3v23DataTag(TzanID3& AOwner);
  void Clear() override { FData.Clear(); }
  TzanMemoryStream FData;

 protected:
  void ReadRest(TStream& AData);
};

class TzanID3v23GEOBTag : public TzanID3v23DataTag {
 public:
  using TzanID3v23DataTag::TzanID3v23DataTag;
  void LoadTagData(TStream& AData) override;
  uint8_t FEncoding = 0;
  std::u16string FMIMEType, FFileName, FDescription;
};

class TzanID3v23UFIDTag : public TzanID3v23DataTag {
 public:
  using TzanID3v23DataTag::TzanID3v23DataTag;
  TzanID3ListKind ListKind() const override { return TzanID3ListKind::UFID; }
  void LoadTagData(TStream& AData) override;
  std::u16string FIDOwner;
  TzanMemoryStream& FID() { return FData; }
};

class TzanID3v23PRIVTag : public TzanID3v23DataTag {
 public:
  using TzanID3v23DataTag::TzanID3v23DataTag;
  void LoadTagData(TStream& AData) override;
  std::u16string FOwnerId;
};

class TzanID3v23MCDITag : public TzanID3v23DataTag {
 public:
  using TzanID3v23DataTag::TzanID3v23DataTag;
  void LoadTagData(TStream& AData) override { ReadRest(AData); }
};

class TzanID3v23POPMTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  void LoadTagData(TStream& AData) override;
  std::u16string FEMail;
  uint8_t FRating = 0;
  uint64_t FCounter = 0;
};

class TzanID3v23PCNTTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  void LoadTagData(TStream& AData) override;
  uint64_t FCounter = 0;
};

class TzanID3v23PCSTTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  void LoadTagData(TStream& AData) override { FFlag = AData.ReadU32BE(); }
  uint32_t FFlag = 0;
};

class TzanID3v23RGADTag : public TzanID3v23CustomTag {
 public:
  using TzanID3v23CustomTag::TzanID3v23CustomTag;
  void LoadTagData(TStream& AData) override;
  uint32_t FPeakAmplitude = 0;
  uint16_t FRadioReplayGainAdjustment = 0;
  uint16_t FAudiophileReplayGainAdjustment = 0;
};

// A version-3/4 frame class used as a value.
class TzanID3v23TagClass {
 public:
  virtual ~TzanID3v23TagClass() = default;
  // The frame identifier this class is made for.
  virtual const char* Identifier() const = 0;
  // Whether AFirstDWord (the frame header's first four bytes, the first in
  // the highest byte) is the class's identifier.
  virtual bool IsTag(TStream& AStream, uint32_t AFirstDWord, TzanID3& AOwner) const;
  virtual std::unique_ptr<TzanID3v23CustomTag> Create(TzanID3& AOwner) const = 0;
};

// ---- the ID3v1 trailer -----------------------------------------------------------

#pragma pack(push, 1)
struct TzanID31RecEx {
  char tag[4];
  char title[60];
  char artist[60];
  char album[60];
  uint8_t speed;
  char genre[30];
  char startTime[6];
  char endTime[6];
};
struct TzanID31Rec {
  char tag[3];
  char title[30];
  char artist[30];
  char album[30];
  char year[4];
  char comment[30];
  uint8_t genre;
};
#pragma pack(pop)
static_assert(sizeof(TzanID31RecEx) == 227 && sizeof(TzanID31Rec) == 128);

class TzanID31Header : public TzanID3Item {
 public:
  using TzanID3Item::TzanID3Item;
  std::string ClassName() const override { return "TzanID31Header"; }
  // Reads the records from the end of the stream (nothing when fewer than
  // 128 bytes are left from the position).
  void LoadItem(TStream& AStream) override;
  // Is there an ID3v1 trailer at the end of the stream? The position is
  // restored.
  static bool IsExist(TStream& AStream);

  TzanID31RecEx FRecEx{};
  TzanID31Rec FRec{};
};

// ---- the tag -----------------------------------------------------------------------

class TzanID3 {
 public:
  // Items are charged to the budget (null: one made for the stream at the
  // first load).
  explicit TzanID3(TzanBudget* ABudget = nullptr) : FBudget(ABudget) {}
  ~TzanID3();
  TzanID3(const TzanID3&) = delete;
  TzanID3& operator=(const TzanID3&) = delete;

  // The ID3v2 tag at the position (if any), then the ID3v1 trailer (if
  // any). A failure sets Error and is passed on; the items read so far
  // stay.
  void LoadFromStream(TStream& AStream);
  void LoadFromFile(const std::u16string& AFileName);
  void LoadID32FromStream(TStream& AStream);
  void LoadID31FromStream(TStream& AStream);
  // Frees every item.
  void Clear();

  bool Error() const { return FError; }
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  TzanID3Item* Items(int32_t i) const { return FList.at(static_cast<size_t>(i)).get(); }
  int32_t PictureCount() const { return static_cast<int32_t>(FAPICList.size()); }
  TzanID3v23APICTag* GetPictureItem(int32_t i) const { return FAPICList.at(static_cast<size_t>(i)); }
  TzanID3v22Header* Header2() const { return FHeader2; }
  TzanID31Header* Header1() const { return FHeader1; }
  const std::vector<TzanID3Item*>& KindList(TzanID3ListKind AKind) const;
  // The last item of class T (or derived from it), or null.
  template <class T>
  T* FindItemByClass() const {
    for (auto it = FList.rbegin(); it != FList.rend(); ++it)
      if (auto* item = dynamic_cast<T*>(it->get())) return item;
    return nullptr;
  }

  TzanBudget* Budget() const { return FBudget; }
  // The major version of the tag being read (0 before a header was read).
  uint8_t MajorVersion() const { return FHeader2 != nullptr ? FHeader2->Version() : 0; }
  bool TagUnsynchronised() const { return FHeader2 != nullptr && FHeader2->Unsynchronisation(); }

  // Takes a new item: charges it to the budget (raising EOutOfResources,
  // the item not added, when it does not fit) and enters it in the list of
  // all items and in its kind list.
  template <class T>
  T* Add(std::unique_ptr<T> AItem) {
    T* item = AItem.get();
    Adopt(std::unique_ptr<TzanID3Item>(std::move(AItem)));
    return item;
  }

 private:
  void Adopt(std::unique_ptr<TzanID3Item> AItem);

  bool FError = false;
  TzanBudget* FBudget;
  std::unique_ptr<TzanBudget> FOwnBudget;
  TzanID3v22Header* FHeader2 = nullptr;
  TzanID31Header* FHeader1 = nullptr;
  std::vector<std::unique_ptr<TzanID3Item>> FList;
  int64_t FCharged = 0;
  std::vector<TzanID3v23APICTag*> FAPICList;
  std::vector<TzanID3Item*> FCOMMList, FTXXXList, FUFIDList, FWOARList, FWXXXList;
};

// ReadEncodedString: 0 ANSI, 1 UTF-16 little-endian (a leading byte-order
// mark removed), 2 UTF-16 big-endian, 3 UTF-8, each up to a zero (consumed)
// or the end of the data; other encodings raise "Unknown encode".
std::u16string ReadEncodedString(TStream& AStream, uint8_t AEncoding);

// The frame-class lists (filled by RegisterID3Unit).
void RegisterID3v22TagClass(const TzanID3v22TagClass& AClass);
void RegisterID3v23TagClass(const TzanID3v23TagClass& AClass);
// The class for the frame at the stream's position (the default raw class
// when no registered class takes it; never null). The position is kept.
const TzanID3v22TagClass& FindID3v22TagClass(TStream& AStream, uint32_t AFirstDWord, TzanID3& AOwner);
const TzanID3v23TagClass& FindID3v23TagClass(TStream& AStream, uint32_t AFirstDWord, TzanID3& AOwner);

// The audio-tag source: the bytes of the picture file of the first attached
// picture of an ID3v2 tag at the stream's start, written into APicture
// (the front end decodes it, never enlarged); false when there is none.
// With the setting FrontCoverFirst (CurrentParseOptions().frontCoverFirst) a version 3
// or 4 tag gives its first front cover (picture type 3) when it has one.
// A version 2.2 tag's pictures count only with the setting ID3v22Pictures
// (setting ID3v22Pictures); of those, the first front cover (picture type
// 3) is taken, else the first picture. May raise.
bool AudioTagPicture(TStream& AStream, TzanBudget& ABudget, TzanMemoryStream& APicture);

// Registers the frame classes and the audio-tag source; unregistering
// empties the class lists.
void RegisterID3Unit();
void UnregisterID3Unit();

}  // namespace zan
