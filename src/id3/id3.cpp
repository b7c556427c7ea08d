/*
 * Reads ID3 metadata from a stream: an ID3v2 tag at the start (major versions 2, 3 and 4) and an
 * ID3v1 trailer at the end, and uses it to supply a cover picture through a hook.
 * TzanID3::LoadFromStream probes for each tag. The v2 path copies the whole tag body into memory,
 * then for each frame asks the registered class descriptors, newest first, which one claims the
 * frame's first four bytes; it creates that item and lets it parse its bytes through LoadItem and
 * LoadTagData. The tag owns every item, and a budget is charged for frames, copies and nodes, so
 * sizes larger than the data are refused. RegisterID3Unit must run first; until it does, every
 * frame falls back to the raw default items.
 */
#include "id3/id3.h"

#include <algorithm>
#include <cstring>

#include "meta/hooks.h"
#include "meta/utils.h"
#include "platform/system.h"

namespace zan {

namespace {

// ---- reading helpers -------------------------------------------------------------------

// Four bytes of which only the low 7 bits count, most significant first.
uint32_t Synchsafe(const uint8_t b[4]) {
  // Each byte gives 7 bits. For example, bytes 00 00 02 01 give (2 << 7) | 1 = 257.
  return (uint32_t(b[0] & 0x7F) << 21) | (uint32_t(b[1] & 0x7F) << 14) | (uint32_t(b[2] & 0x7F) << 7) |
         uint32_t(b[3] & 0x7F);
}

// A frame size: synchsafe in version 4, plain big-endian otherwise.
uint32_t ReadFrameSize(TStream& AStream, uint8_t AMajorVersion) {
  uint8_t b[4];
  AStream.ReadBuffer(b, 4);
  // Only major version 4 frame sizes are synchsafe; for version 3 all 32 bits count.
  if (AMajorVersion == 4) return Synchsafe(b);
  return GetU32BE(b);
}

// Bytes up to a zero byte (consumed) or the end of the data.
std::string ReadZeroTerminated(TStream& AStream) {
  std::string text;
  uint8_t c;
  while (AStream.Read(&c, 1) == 1 && c != 0) text.push_back(static_cast<char>(c));
  return text;
}

// 16-bit units up to a zero unit (consumed) or the end of the data.
std::u16string ReadUtf16(TStream& AStream, bool ABigEndian) {
  std::u16string text;
  uint8_t b[2];
  // An odd trailing byte is dropped, because Read then returns fewer than 2.
  while (AStream.Read(b, 2) == 2) {
    const char16_t unit = ABigEndian ? char16_t((b[0] << 8) | b[1]) : char16_t(b[0] | (b[1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

std::u16string Latin(const std::string& s) { return AnsiToUtf16(s.c_str()); }

// The decimal number at the start of the text (after spaces); 0 when none.
int64_t LeadingNumber(const std::u16string& s, size_t from = 0) {
  size_t i = from;
  while (i < s.size() && s[i] == u' ') ++i;
  int64_t value = 0;
  bool any = false;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    any = true;
    // Digits past 2^40 are still consumed but no longer added in, so the value cannot overflow
    // int64. For example, "  0042x" gives 42.
    if (value < (int64_t(1) << 40)) value = value * 10 + (s[i] - u'0');
  }
  // Text without leading digits gives 0, the same as "0".
  return any ? value : 0;
}

int32_t PairIndex(const std::u16string& s) { return static_cast<int32_t>(LeadingNumber(s)); }
// "3/12" gives index 3 and count 12; "3" alone gives count 0.
int32_t PairCount(const std::u16string& s) {
  const size_t slash = s.find(u'/');
  return slash == std::u16string::npos ? 0 : static_cast<int32_t>(LeadingNumber(s, slash + 1));
}

// Characters [first, first + count) (1-based) as a number, or -1 when they
// are missing or not all digits.
int32_t Digits(const std::u16string& s, size_t first, size_t count) {
  // first is 1-based. For example, Digits(u"2004-05", 6, 2) reads indexes 5 and 6 and returns 5.
  if (s.size() < first - 1 + count) return -1;
  int32_t value = 0;
  for (size_t i = first - 1; i < first - 1 + count; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return -1;
    value = value * 10 + (s[i] - u'0');
  }
  return value;
}

// A memory stream of the request's budget that takes the rest of AData.
void CopyRest(TStream& AData, TzanMemoryStream& ATarget) {
  // Anything the target held is discarded, and it is rewound so its readers start at the first
  // copied byte.
  const int64_t n = AData.Remaining();
  ATarget.Clear();
  ATarget.Reserve(n);
  ATarget.CopyFrom(AData, n);
  ATarget.SetPosition(0);
}

// ---- class lists -----------------------------------------------------------------------

std::vector<const TzanID3v22TagClass*>& V22Classes() {
  // Only pointers are held; the descriptors live in static constants or OwnedV23Classes and must
  // outlive their registration.
  static std::vector<const TzanID3v22TagClass*> list;
  return list;
}
std::vector<const TzanID3v23TagClass*>& V23Classes() {
  static std::vector<const TzanID3v23TagClass*> list;
  return list;
}

template <class T>
class TV22ClassOf : public TzanID3v22TagClass {
 public:
  explicit constexpr TV22ClassOf(const char* AId) : FId(AId) {}
  bool IsTag(TStream&, uint32_t AFirstDWord, TzanID3&) const override {
    const uint32_t id = (uint32_t(uint8_t(FId[0])) << 24) | (uint32_t(uint8_t(FId[1])) << 16) |
                        (uint32_t(uint8_t(FId[2])) << 8);
    // Only the three id characters are compared, because in version 2.2 the fourth byte is already
    // the first size byte. "TRK" matches any dword 0x54524Bxx.
    return (AFirstDWord & 0xFFFFFF00u) == id;
  }
  std::unique_ptr<TzanID3v22CustomTag> Create(TzanID3& AOwner) const override {
    return std::make_unique<T>(AOwner);
  }

 private:
  const char* FId;
};

class TzanID3v22DefaultClass : public TzanID3v22TagClass {
 public:
  // Claims every frame. It is never registered, only returned by FindID3v22TagClass when nothing
  // else matches, and yields raw-byte items.
  bool IsTag(TStream&, uint32_t, TzanID3&) const override { return true; }
  std::unique_ptr<TzanID3v22CustomTag> Create(TzanID3& AOwner) const override {
    return std::make_unique<TzanID3v22Tag>(AOwner);
  }
};

template <class T>
class TV23ClassOf : public TzanID3v23TagClass {
 public:
  explicit constexpr TV23ClassOf(const char* AId) : FId(AId) {}
  const char* Identifier() const override { return FId; }
  std::unique_ptr<TzanID3v23CustomTag> Create(TzanID3& AOwner) const override {
    auto item = std::make_unique<T>(AOwner);
    // LoadItem later overwrites FSign with the four id bytes actually read from the stream.
    item->FSign = FId;
    return item;
  }

 private:
  const char* FId;
};

const TV22ClassOf<TzanID3v22TRKTextTag> kV22TRK("TRK");
const TV22ClassOf<TzanID3v22TPATextTag> kV22TPA("TPA");
const TV22ClassOf<TzanID3v22PICTag> kV22PIC("PIC");
const TzanID3v22DefaultClass kV22Default;
// Its empty identifier fails the length check in IsTag, so it is reached only as the fallback of
// FindID3v23TagClass.
const TV23ClassOf<TzanID3v23Tag> kV23Default("");

// The version-3/4 classes by kind.
const char* const kTextIds[] = {"TALB", "TCAT", "TCOP", "TDAT", "TDES", "TDRC", "TENC", "TFLT", "TGID", "TIME",
                                "TIT1", "TIT2", "TIT3", "TKEY", "TKWD", "TLAN", "TMED", "TMOO", "TOAL", "TOFN",
                                "TOWN", "TPE2", "TPE3", "TPE4", "TPUB", "TRDA", "TRSN", "TRSO", "TSO2", "TSOC",
                                "TSOP", "TSOT", "TSSE", "TT22", "TZZZ", "XSOP", "IPLS"};
// Frames listed here get TzanID3v23CustomNumExTag, whose Number() is the leading decimal of the
// text.
const char* const kNumIds[] = {"TBPM", "TCMP", "TDLY", "TLEN", "TORY", "TSIZ", "TSRC", "TYER", "ISRC"};
// These become TzanID3v23NumExTextTag, which splits "n/m" text into Index and Count.
const char* const kPairIds[] = {"TPOS", "TRCK"};
// These are parsed as dates into year, month, day, hour and minute.
const char* const kDateIds[] = {"TDEN", "TDOR", "TDRL", "TDTG"};
// These have their text split on '/' into FTextList.
const char* const kListIds[] = {"TCOM", "TEXT", "TOLY", "TOPE", "TPE1"};
// URL frames: text read as Latin-1 with no encoding byte. Only WOAR is also put in a kind list.
const char* const kLinkIds[] = {"WCOM", "WCOP", "WFED", "WOAF", "WOAR", "WOAS", "WORS", "WPAY", "WPUB"};
// These frames are kept as undecoded bytes.
const char* const kRawIds[] = {"ETCO", "MLLT", "NCON", "RVAD", "SYTC"};

// Descriptors made once at registration and kept for the process.
std::vector<std::unique_ptr<TzanID3v23TagClass>>& OwnedV23Classes() {
  // unique_ptr keeps each descriptor's address stable while the vector grows, so the pointer that
  // RegisterV23 passes on stays valid.
  static std::vector<std::unique_ptr<TzanID3v23TagClass>> list;
  return list;
}

template <class T>
void RegisterV23(const char* AId) {
  OwnedV23Classes().push_back(std::make_unique<TV23ClassOf<T>>(AId));
  RegisterID3v23TagClass(*OwnedV23Classes().back());
}

// Hands the frame's `size` bytes at the stream's position (already checked
// against what the tag holds) to `load` as a stream of their own: in place
// when the tag is in memory, else as a copy charged to the budget.
template <typename Load>
void LoadFrameBytes(TStream& AStream, int64_t size, TzanBudget* budget, Load load) {
  // The in-place view copies nothing and charges nothing. Skipping first leaves the outer stream
  // at the next frame however much load reads. The view is valid only during load, so items that
  // keep bytes copy them.
  if (auto* tag = dynamic_cast<TMemoryStream*>(&AStream)) {
    TReadOnlyMemoryStream data(tag->Memory() + AStream.Position(), static_cast<size_t>(size));
    AStream.Skip(size);
    load(data);
    return;
  }
  // The copy is charged to the budget before its vector is allocated.
  const TzanBudgetCharge work(budget, size);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  AStream.ReadBuffer(bytes.data(), size);
  TReadOnlyMemoryStream data(bytes.data(), bytes.size());
  load(data);
}

}  // namespace

// ---- strings ---------------------------------------------------------------------------

std::u16string ReadEncodedString(TStream& AStream, uint8_t AEncoding) {
  // The frame's encoding byte picks how the string is decoded and where it ends.
  switch (AEncoding) {
    case 0:
      return Latin(ReadZeroTerminated(AStream));
    case 1: {
      // Encoding 1 is decoded little-endian, and a leading U+FEFF unit is dropped from the result.
      std::u16string text = ReadUtf16(AStream, false);
      if (!text.empty() && text[0] == u'\xFEFF') text.erase(0, 1);
      return text;
    }
    case 2:
      return ReadUtf16(AStream, true);
    case 3:
      return Utf8ToUtf16(ReadZeroTerminated(AStream));
    default:
      // The throw leaves the frame, and LoadID32FromStream marks the tag in error and passes it
      // on.
      throw EzanID3Exception("Unknown encode");
  }
}

// ---- items -----------------------------------------------------------------------------

TzanBudget* TzanID3Item::Budget() const { return FOwner->Budget(); }

bool TzanID3v22Header::IsExist(TStream& AStream) {
  PositionGuard guard(AStream);
  uint8_t b[4];
  // Four bytes must be readable, though only the "ID3" mark is compared; unknown versions are
  // dealt with in LoadID32FromStream.
  if (AStream.Read(b, 4) != 4) return false;
  return b[0] == 'I' && b[1] == 'D' && b[2] == '3';
}

void TzanID3v22Header::LoadItem(TStream& AStream) {
  uint8_t b[6];
  AStream.ReadBuffer(b, 6);
  // The layout is "ID3", major version, revision, flags; the 4-byte size that follows is read by
  // LoadID32FromStream.
  FSign.assign(reinterpret_cast<const char*>(b), 3);
  FVersion = b[3];
  FRevision = b[4];
  FFlags = b[5];
}

void TzanID3v22CustomTag::LoadItem(TStream& AStream) {
  // Cleared first, so a frame of size 0 leaves the item empty.
  Clear();
  uint8_t h[6];
  AStream.ReadBuffer(h, 6);
  FSign.assign(reinterpret_cast<const char*>(h), 3);
  // The size is 3 bytes big-endian. For example, 00 01 00 gives 256.
  const int64_t size = (int64_t(h[3]) << 16) | (int64_t(h[4]) << 8) | h[5];
  if (size == 0) return;
  // The check comes before anything is allocated for the frame.
  if (size > AStream.Remaining()) throw EReadError("Frame larger than its tag");
  LoadFrameBytes(AStream, size, Budget(), [&](TStream& data) { LoadTagData(data); });
}

// Attaching the tag's budget makes the copied frame bytes count against the same limit.
TzanID3v22Tag::TzanID3v22Tag(TzanID3& AOwner) : TzanID3v22CustomTag(AOwner) { FData.SetBudget(Budget()); }

void TzanID3v22Tag::LoadTagData(TStream& AData) { CopyRest(AData, FData); }

void TzanID3v22TextTag::Clear() {
  FEncoding = 0;
  FValue.clear();
}

void TzanID3v22TextTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  FValue = ReadEncodedString(AData, FEncoding);
}

TzanID3v22PICTag::TzanID3v22PICTag(TzanID3& AOwner) : TzanID3v22CustomTag(AOwner) { FPicture.SetBudget(Budget()); }

void TzanID3v22PICTag::Clear() {
  FEncoding = 0;
  FImageFormat.clear();
  FPictureType = 0;
  FDescription.clear();
  FPicture.Clear();
}

void TzanID3v22PICTag::LoadTagData(TStream& AData) {
  // The layout is encoding, a 3-character image format, picture type, description in the frame
  // encoding, and then the image bytes.
  FEncoding = AData.ReadU8();
  char format[3];
  AData.ReadBuffer(format, 3);
  FImageFormat.assign(format, 3);
  FPictureType = AData.ReadU8();
  FDescription = ReadEncodedString(AData, FEncoding);
  CopyRest(AData, FPicture);
}

int32_t TzanID3v22NumExTextTag::Index() const { return PairIndex(FValue); }
int32_t TzanID3v22NumExTextTag::Count() const { return PairCount(FValue); }

void TzanID3v23CustomTag::LoadItem(TStream& AStream) {
  Clear();
  // The tag's major version decides whether the frame size is read as synchsafe.
  const uint8_t major = Owner().MajorVersion();
  uint8_t id[4];
  AStream.ReadBuffer(id, 4);
  FSign.assign(reinterpret_cast<const char*>(id), 4);
  int64_t size = ReadFrameSize(AStream, major);
  uint8_t f[2];
  AStream.ReadBuffer(f, 2);
  // The two flag bytes are packed with the first byte in the low eight bits.
  FFlags = static_cast<uint16_t>(f[0] | (f[1] << 8));
  // A zero-size frame has only its 10-byte header consumed, and the item stays cleared.
  if (size == 0) return;

  if (Unsynchronisation() || Owner().TagUnsynchronised()) {
    // With a data length indicator, a second 4-byte size follows and becomes the number of bytes
    // to produce.
    if (DataLengthIndicator()) size = ReadFrameSize(AStream, major);
    // Every byte produced consumes at least one: a frame that claims more
    // than the tag has left cannot be complete, and is refused before
    // anything is allocated for it.
    if (size > AStream.Remaining()) throw EReadError("Frame larger than its tag");
    const TzanBudgetCharge work(Budget(), size);
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(size));
    // Removes unsynchronisation: a zero byte right after FF is dropped, and any other byte is
    // stepped back over and read normally. For example, FF 00 E0 gives FF E0.
    while (static_cast<int64_t>(bytes.size()) < size) {
      const uint8_t b = AStream.ReadU8();
      bytes.push_back(b);
      if (b == 0xFF) {
        uint8_t next;
        if (AStream.Read(&next, 1) == 1 && next != 0) AStream.Skip(-1);
      }
    }
    TReadOnlyMemoryStream data(bytes.data(), bytes.size());
    LoadTagData(data);
    return;
  }
  // Frames that are not unsynchronised are passed on as they are, in place or copied.
  if (size > AStream.Remaining()) throw EReadError("Frame larger than its tag");
  LoadFrameBytes(AStream, size, Budget(), [&](TStream& data) { LoadTagData(data); });
}

TzanID3v23Tag::TzanID3v23Tag(TzanID3& AOwner) : TzanID3v23CustomTag(AOwner) { FData.SetBudget(Budget()); }

void TzanID3v23Tag::LoadTagData(TStream& AData) { CopyRest(AData, FData); }

void TzanID3v23CustomTextExTag::Clear() {
  FEncoding = 0;
  FText.clear();
}

void TzanID3v23CustomTextExTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  FText = ReadEncodedString(AData, FEncoding);
}

// For example, "120 bpm" gives 120.
int64_t TzanID3v23CustomNumExTag::Number() const { return LeadingNumber(FText); }
int32_t TzanID3v23NumExTextTag::Index() const { return PairIndex(FText); }
int32_t TzanID3v23NumExTextTag::Count() const { return PairCount(FText); }

void TzanID3v23CustomDateTimeExTag::Clear() {
  TzanID3v23CustomTextExTag::Clear();
  FDateTime = {};
}

void TzanID3v23CustomDateTimeExTag::LoadTagData(TStream& AData) {
  // This sets up FText; fixed positions of "yyyy-MM-ddTHH:mm" are then read. "2004-05-06T12:30"
  // gives 2004, 5, 6, 12 and 30, and "2004" alone sets only the year.
  TzanID3v23CustomTextExTag::LoadTagData(AData);
  // Parts that are missing or not numbers are left at 0.
  const int32_t parts[5] = {Digits(FText, 1, 4), Digits(FText, 6, 2), Digits(FText, 9, 2), Digits(FText, 12, 2),
                            Digits(FText, 15, 2)};
  int32_t* fields[5] = {&FDateTime.year, &FDateTime.month, &FDateTime.day, &FDateTime.hour, &FDateTime.minute};
  for (int i = 0; i < 5; ++i)
    if (parts[i] >= 0) *fields[i] = parts[i];
}

void TzanID3v23CustomTextListExTag::Clear() {
  TzanID3v23CustomTextExTag::Clear();
  FTextList.clear();
}

void TzanID3v23CustomTextListExTag::LoadTagData(TStream& AData) {
  TzanID3v23CustomTextExTag::LoadTagData(AData);
  size_t start = 0;
  // Empty pieces are dropped: "A//B/" gives "A" and "B". The <= lets the piece after the last
  // slash be taken.
  while (start <= FText.size()) {
    size_t slash = FText.find(u'/', start);
    if (slash == std::u16string::npos) slash = FText.size();
    if (slash > start) FTextList.push_back(FText.substr(start, slash - start));
    start = slash + 1;
  }
}

// Only the plain text load is called, not the slash-splitting one. "(n)" references are pushed
// without parentheses, other runs as they are, and "((" stands for a literal "(". So "(17)Rock"
// gives "17" and "Rock", and "((foo)" gives "(foo)".
void TzanID3v23TCONTag::LoadTagData(TStream& AData) {
  TzanID3v23CustomTextExTag::LoadTagData(AData);
  const std::u16string& s = FText;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == u'(' && i + 1 < s.size() && s[i + 1] != u'(') {
      const size_t close = s.find(u')', i + 1);
      // With no closing parenthesis, the rest of the text is kept whole, including the "(".
      if (close == std::u16string::npos) {
        FTextList.push_back(s.substr(i));
        break;
      }
      if (close > i + 1) FTextList.push_back(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      // A refinement (or "((" text) runs to the next reference.
      if (s[i] == u'(') ++i;  // "((" stands for "("
      size_t next = s.find(u'(', i + 1);
      while (next != std::u16string::npos && next + 1 < s.size() && s[next + 1] == u'(') next = s.find(u'(', next + 2);
      if (next == std::u16string::npos) next = s.size();
      if (next > i) FTextList.push_back(s.substr(i, next - i));
      i = next;
    }
  }
}

TzanID3ListKind TzanID3v23CustomTextTag::ListKind() const {
  // Every link identifier uses this class, but only WOAR frames go into a kind list.
  return FSign == "WOAR" ? TzanID3ListKind::WOAR : TzanID3ListKind::None;
}

void TzanID3v23CustomTextTag::LoadTagData(TStream& AData) { FText = ReadEncodedString(AData, 0); }

TzanID3v23APICTag::TzanID3v23APICTag(TzanID3& AOwner) : TzanID3v23CustomTag(AOwner) { FPicture.SetBudget(Budget()); }

// For example, description "Cover" with MIME type "image/jpeg" gives "Cover (image/jpeg)".
std::u16string TzanID3v23APICTag::GetValue() const { return FDescription + u" (" + FMIMEType + u")"; }

void TzanID3v23APICTag::Clear() {
  FEncoding = 0;
  FMIMEType.clear();
  FPictureType = 0;
  FDescription.clear();
  FPicture.Clear();
}

void TzanID3v23APICTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  // The MIME type is always Latin-1, while the description uses the frame's encoding.
  FMIMEType = ReadEncodedString(AData, 0);
  FPictureType = AData.ReadU8();
  FDescription = ReadEncodedString(AData, FEncoding);
  CopyRest(AData, FPicture);
}

void TzanID3v23COMMTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  char lang[3];
  AData.ReadBuffer(lang, 3);
  FLang.assign(lang, 3);
  // After a 3-character language come two strings, both in the frame's encoding.
  FShortValue = ReadEncodedString(AData, FEncoding);
  FLongValue = ReadEncodedString(AData, FEncoding);
}

void TzanID3v23USLTTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  char lang[3];
  AData.ReadBuffer(lang, 3);
  FLang.assign(lang, 3);
  FDescription = ReadEncodedString(AData, FEncoding);
  FText = ReadEncodedString(AData, FEncoding);
}

void TzanID3v23USERTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  char lang[3];
  AData.ReadBuffer(lang, 3);
  FLang.assign(lang, 3);
  FText = ReadEncodedString(AData, FEncoding);
}

void TzanID3v23TXXXTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  FTagName = ReadEncodedString(AData, FEncoding);
  FTagValue = ReadEncodedString(AData, FEncoding);
}

void TzanID3v23WXXXTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  FTagName = ReadEncodedString(AData, FEncoding);
  // The URL is always Latin-1, while its description follows the frame's encoding.
  FTagValue = ReadEncodedString(AData, 0);
}

TzanID3v23DataTag::TzanID3v23DataTag(TzanID3& AOwner) : TzanID3v23CustomTag(AOwner) { FData.SetBudget(Budget()); }

// The shared tail of GEOB, UFID and PRIV keeps every byte after their strings as raw data.
void TzanID3v23DataTag::ReadRest(TStream& AData) { CopyRest(AData, FData); }

void TzanID3v23GEOBTag::LoadTagData(TStream& AData) {
  FEncoding = AData.ReadU8();
  FMIMEType = ReadEncodedString(AData, 0);
  FFileName = ReadEncodedString(AData, FEncoding);
  FDescription = ReadEncodedString(AData, FEncoding);
  ReadRest(AData);
}

void TzanID3v23UFIDTag::LoadTagData(TStream& AData) {
  FIDOwner = ReadEncodedString(AData, 0);
  ReadRest(AData);
}

void TzanID3v23PRIVTag::LoadTagData(TStream& AData) {
  FOwnerId = ReadEncodedString(AData, 0);
  ReadRest(AData);
}

void TzanID3v23POPMTag::LoadTagData(TStream& AData) {
  FEMail = ReadEncodedString(AData, 0);
  FRating = AData.ReadU8();
  FCounter = 0;
  uint8_t b;
  while (AData.Read(&b, 1) == 1) FCounter = (FCounter << 8) | b;
}

void TzanID3v23PCNTTag::LoadTagData(TStream& AData) {
  FCounter = 0;
  uint8_t b;
  while (AData.Read(&b, 1) == 1) FCounter = (FCounter << 8) | b;
}

void TzanID3v23RGADTag::LoadTagData(TStream& AData) {
  // Exactly 8 bytes, all big-endian.
  FPeakAmplitude = AData.ReadU32BE();
  FRadioReplayGainAdjustment = AData.ReadU16BE();
  FAudiophileReplayGainAdjustment = AData.ReadU16BE();
}

bool TzanID3v23TagClass::IsTag(TStream&, uint32_t AFirstDWord, TzanID3&) const {
  const char* id = Identifier();
  // Identifiers that are not exactly four characters never match.
  if (std::strlen(id) != 4) return false;
  // For example, "TIT2" must equal the whole dword 0x54495432.
  return AFirstDWord == ((uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) |
                         (uint32_t(uint8_t(id[2])) << 8) | uint32_t(uint8_t(id[3])));
}

// ---- the ID3v1 trailer --------------------------------------------------------------

bool TzanID31Header::IsExist(TStream& AStream) {
  PositionGuard guard(AStream);
  // Any failure while probing counts as no trailer.
  try {
    const int64_t size = AStream.Size();
    if (AStream.Remaining() < 128) return false;
    char b[4];
    // The extended block starts 355 bytes before the end, which is 227 bytes ahead of the 128-byte
    // block at size - 128.
    if (AStream.Remaining() >= 355) {
      AStream.SetPosition(size - 355);
      if (AStream.Read(b, 4) == 4 && std::memcmp(b, "TAG+", 4) == 0) return true;
    }
    AStream.SetPosition(size - 128);
    return AStream.Read(b, 3) == 3 && std::memcmp(b, "TAG", 3) == 0;
  } catch (...) {
    return false;
  }
}

void TzanID31Header::LoadItem(TStream& AStream) {
  // Both records are zeroed, so a part that is absent reads as empty.
  FRecEx = {};
  FRec = {};
  if (AStream.Remaining() < 128) return;
  const int64_t size = AStream.Size();
  if (AStream.Remaining() >= 355) {
    AStream.SetPosition(size - 355);
    char b[4];
    AStream.ReadBuffer(b, 4);
    if (std::memcmp(b, "TAG+", 4) == 0) {
      AStream.SetPosition(size - 355);
      // The extended record is read whole from its start, including the "TAG+" mark.
      AStream.ReadBuffer(&FRecEx, sizeof FRecEx);
    }
  }
  AStream.SetPosition(size - 128);
  AStream.ReadBuffer(&FRec, sizeof FRec);
}

// ---- the tag ---------------------------------------------------------------------------

TzanID3::~TzanID3() { Clear(); }

void TzanID3::Clear() {
  // The kind lists and the headers only point into the list of all items:
  // they are emptied whole, then the items are freed, last first.
  FAPICList.clear();
  FCOMMList.clear();
  FTXXXList.clear();
  FUFIDList.clear();
  FWOARList.clear();
  FWXXXList.clear();
  FHeader2 = nullptr;
  FHeader1 = nullptr;
  while (!FList.empty()) FList.pop_back();
  // This returns the node bytes charged by Adopt. Resetting FCharged means the destructor's Clear
  // after an explicit one releases nothing twice.
  if (FBudget != nullptr) FBudget->Release(FCharged);
  FCharged = 0;
  FError = false;
}

const std::vector<TzanID3Item*>& TzanID3::KindList(TzanID3ListKind AKind) const {
  // Only five kinds are served here; APIC and None get a shared empty list.
  static const std::vector<TzanID3Item*> kEmpty;
  switch (AKind) {
    case TzanID3ListKind::COMM:
      return FCOMMList;
    case TzanID3ListKind::TXXX:
      return FTXXXList;
    case TzanID3ListKind::UFID:
      return FUFIDList;
    case TzanID3ListKind::WOAR:
      return FWOARList;
    case TzanID3ListKind::WXXX:
      return FWXXXList;
    default:
      return kEmpty;
  }
}

void TzanID3::Adopt(std::unique_ptr<TzanID3Item> AItem) {
  if (FBudget != nullptr) {
    // Each adopted item costs fixed work and node bytes. The bytes are tallied in FCharged so
    // Clear can return them.
    FBudget->ChargeWork(TzanBudget::kNodeWork);
    FBudget->Charge(TzanBudget::kNodeBytes);
    FCharged += TzanBudget::kNodeBytes;
  }
  TzanID3Item* item = AItem.get();
  FList.push_back(std::move(AItem));
  // FList now owns the item; the kind lists get raw pointers that stay valid until Clear.
  switch (item->ListKind()) {
    case TzanID3ListKind::APIC:
      FAPICList.push_back(static_cast<TzanID3v23APICTag*>(item));
      break;
    case TzanID3ListKind::COMM:
      FCOMMList.push_back(item);
      break;
    case TzanID3ListKind::TXXX:
      FTXXXList.push_back(item);
      break;
    case TzanID3ListKind::UFID:
      FUFIDList.push_back(item);
      break;
    case TzanID3ListKind::WOAR:
      FWOARList.push_back(item);
      break;
    case TzanID3ListKind::WXXX:
      FWXXXList.push_back(item);
      break;
    case TzanID3ListKind::None:
      break;
  }
  // Only the first header of each kind is remembered.
  if (auto* h2 = dynamic_cast<TzanID3v22Header*>(item); h2 != nullptr && FHeader2 == nullptr) FHeader2 = h2;
  if (auto* h1 = dynamic_cast<TzanID31Header*>(item); h1 != nullptr && FHeader1 == nullptr) FHeader1 = h1;
}

void TzanID3::LoadFromStream(TStream& AStream) {
  if (FBudget == nullptr) {
    // Without a caller's budget, one sized from the stream length is made and owned here, so
    // limits scale with the input.
    FOwnBudget = std::make_unique<TzanBudget>(AStream.Size());
    FBudget = FOwnBudget.get();
  }
  // Both tags can be present; the v2 tag at the start is read first.
  if (TzanID3v22Header::IsExist(AStream)) LoadID32FromStream(AStream);
  if (TzanID31Header::IsExist(AStream)) LoadID31FromStream(AStream);
}

void TzanID3::LoadFromFile(const std::u16string& AFileName) {
  TFileStream file(AFileName);
  LoadFromStream(file);
}

void TzanID3::LoadID32FromStream(TStream& AStream) {
  try {
    TzanID3v22Header* header = Add(std::make_unique<TzanID3v22Header>(*this));
    header->LoadItem(AStream);
    uint8_t b[4];
    AStream.ReadBuffer(b, 4);
    // This size counts the bytes after the 10 header bytes just read.
    const int64_t size = Synchsafe(b);
    // A tag that claims more than the file holds is refused before any
    // memory is taken for it.
    if (size > AStream.Remaining()) throw EReadError("Tag larger than the file");
    const uint8_t major = header->Version();
    // Version 2 uses 3-character frame ids; versions 3 and 4 share the 4-character path.
    if (major < 2 || major > 4) {
      // A version we do not know: its frames are not read.
      AStream.Skip(size);
      return;
    }
    const TzanBudgetCharge work(FBudget, size);
    // The whole body goes into a TMemoryStream, so LoadFrameBytes can hand out frames in place.
    TMemoryStream tag;
    tag.SetSize(size);
    AStream.ReadBuffer(tag.Memory(), size);
    tag.SetPosition(0);
    // Fewer than 4 bytes left cannot start a frame.
    while (tag.Remaining() >= 4) {
      // Each frame costs the classes' questions and its bytes.
      const int64_t before = tag.Position();
      if (FBudget != nullptr) FBudget->ChargeWork(TzanBudget::kStepWork);
      uint8_t first[4];
      tag.ReadBuffer(first, 4);
      // This only peeks: the item's LoadItem reads the id again itself.
      tag.Skip(-4);
      // A zero dword is padding, and ends the frames just as "\0MP3" does.
      if (GetU32BE(first) == 0 || std::memcmp(first, "\0MP3", 4) == 0) break;
      const uint32_t dword = GetU32BE(first);
      if (major == 2) {
        const TzanID3v22TagClass& cls = FindID3v22TagClass(tag, dword, *this);
        // The item is added before LoadItem runs, so frames read before a throw remain in the tag.
        Add(cls.Create(*this))->LoadItem(tag);
      } else {
        const TzanID3v23TagClass& cls = FindID3v23TagClass(tag, dword, *this);
        Add(cls.Create(*this))->LoadItem(tag);
      }
      // Besides the fixed step, each frame is charged the bytes it consumed.
      if (FBudget != nullptr) FBudget->ChargeWork(tag.Position() - before);
    }
  } catch (...) {
    // FError marks the tag as partly read; the exception still goes on to the caller.
    FError = true;
    throw;
  }
}

void TzanID3::LoadID31FromStream(TStream& AStream) {
  try {
    Add(std::make_unique<TzanID31Header>(*this))->LoadItem(AStream);
  } catch (...) {
    FError = true;
    throw;
  }
}

// ---- class lists -----------------------------------------------------------------------

void RegisterID3v22TagClass(const TzanID3v22TagClass& AClass) { V22Classes().push_back(&AClass); }
void RegisterID3v23TagClass(const TzanID3v23TagClass& AClass) { V23Classes().push_back(&AClass); }

const TzanID3v22TagClass& FindID3v22TagClass(TStream& AStream, uint32_t AFirstDWord, TzanID3& AOwner) {
  const auto& list = V22Classes();
  // The newest registration is asked first, so a class registered later for the same id overrides
  // an earlier one.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if ((*it)->IsTag(AStream, AFirstDWord, AOwner)) return **it;
  return kV22Default;
}

const TzanID3v23TagClass& FindID3v23TagClass(TStream& AStream, uint32_t AFirstDWord, TzanID3& AOwner) {
  PositionGuard guard(AStream);
  const auto& list = V23Classes();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    // Each class is asked from the frame's start, because IsTag receives the stream and may read
    // from it.
    AStream.SetPosition(guard.Saved());
    if ((*it)->IsTag(AStream, AFirstDWord, AOwner)) return **it;
  }
  return kV23Default;
}

// ---- the audio-tag source ----------------------------------------------------------

bool AudioTagPicture(TStream& AStream, TzanBudget& ABudget, TzanMemoryStream& APicture) {
  // Without an ID3v2 header, nothing is loaded.
  if (!TzanID3v22Header::IsExist(AStream)) return false;
  // The tag's items and copies are charged to the caller's budget.
  TzanID3 tag(&ABudget);
  try {
    tag.LoadFromStream(AStream);
  } catch (...) {
    // What was read before the failure is used.
  }
  TzanMemoryStream* found = nullptr;
  // Version 3/4 pictures come first, and the first one is the default choice.
  if (tag.PictureCount() > 0) {
    found = &tag.GetPictureItem(0)->Picture();
    // Setting FrontCoverFirst: the first front cover, wherever it stands.
    const bool frontFirst = CurrentParseOptions().frontCoverFirst;
    for (int32_t i = 0; frontFirst && i < tag.PictureCount(); ++i) {
      TzanID3v23APICTag* apic = tag.GetPictureItem(i);
      // Picture type 3 is the front cover; empty pictures are passed over.
      if (apic->FPictureType == 3 && apic->Picture().GetSize() > 0) {
        found = &apic->Picture();
        break;
      }
    }
  } else if (CurrentParseOptions().id3v22Pictures) {
    // Version 2.2 PIC frames are scanned only when that option is set. The first non-empty one is
    // kept unless a front cover follows.
    for (int32_t i = 0; i < tag.Count(); ++i) {
      auto* pic = dynamic_cast<TzanID3v22PICTag*>(tag.Items(i));
      if (pic == nullptr || pic->FPicture.GetSize() == 0) continue;
      if (found == nullptr) found = &pic->FPicture;
      if (pic->FPictureType == 3) {
        found = &pic->FPicture;
        break;
      }
    }
  }
  if (found == nullptr || found->GetSize() == 0) return false;
  TzanMemoryStream& picture = *found;
  // The source is rewound and the target emptied, so exactly the picture's bytes end up in
  // APicture.
  picture.SetPosition(0);
  APicture.SetSize(0);
  APicture.SetPosition(0);
  APicture.CopyRest(picture);
  return true;
}

void RegisterID3Unit() {
  // Registration order matters, because lookup asks the latest registration first.
  RegisterID3v22TagClass(kV22TRK);
  RegisterID3v22TagClass(kV22TPA);
  RegisterID3v22TagClass(kV22PIC);
  for (const char* id : kTextIds) RegisterV23<TzanID3v23CustomTextExTag>(id);
  for (const char* id : kNumIds) RegisterV23<TzanID3v23CustomNumExTag>(id);
  for (const char* id : kPairIds) RegisterV23<TzanID3v23NumExTextTag>(id);
  for (const char* id : kDateIds) RegisterV23<TzanID3v23CustomDateTimeExTag>(id);
  for (const char* id : kListIds) RegisterV23<TzanID3v23CustomTextListExTag>(id);
  RegisterV23<TzanID3v23TCONTag>("TCON");
  for (const char* id : kLinkIds) RegisterV23<TzanID3v23CustomTextTag>(id);
  for (const char* id : kRawIds) RegisterV23<TzanID3v23Tag>(id);
  RegisterV23<TzanID3v23APICTag>("APIC");
  RegisterV23<TzanID3v23COMMTag>("COMM");
  RegisterV23<TzanID3v23GEOBTag>("GEOB");
  RegisterV23<TzanID3v23MCDITag>("MCDI");
  RegisterV23<TzanID3v23PCNTTag>("PCNT");
  RegisterV23<TzanID3v23PCSTTag>("PCST");
  RegisterV23<TzanID3v23POPMTag>("POPM");
  RegisterV23<TzanID3v23PRIVTag>("PRIV");
  RegisterV23<TzanID3v23RGADTag>("RGAD");
  RegisterV23<TzanID3v23TXXXTag>("TXXX");
  RegisterV23<TzanID3v23UFIDTag>("UFID");
  RegisterV23<TzanID3v23USERTag>("USER");
  RegisterV23<TzanID3v23USLTTag>("USLT");
  RegisterV23<TzanID3v23WXXXTag>("WXXX");
  // The hook is installed only after all classes are registered.
  Hooks().audioTagPicture = &AudioTagPicture;
}

void UnregisterID3Unit() {
  // The pointer lists are emptied before the owned descriptors they point to are freed.
  V22Classes().clear();
  V23Classes().clear();
  OwnedV23Classes().clear();
  Hooks().audioTagPicture = nullptr;
}

}  // namespace zan
