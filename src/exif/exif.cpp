// The TIFF directory reader: header, directory chain with its loop check,
// entries chosen by class, typed values and the tag-pair preview.
#include "exif/exif.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "meta/utils.h"

namespace zan {

namespace {

// The host's byte order, which TzanExifData::Read compares with its swap flag to decide whether
// items need reversing.
constexpr bool kHostBigEndian = std::endian::native == std::endian::big;

// Reads a 16- or 32-bit number in the structure's byte order.
uint16_t Read16(TStream& s, bool bigEndian) { return bigEndian ? s.ReadU16BE() : s.ReadU16LE(); }
// Both readers take the flag as "the structure is big-endian": true reads the most significant
// byte first.
uint32_t Read32(TStream& s, bool bigEndian) { return bigEndian ? s.ReadU32BE() : s.ReadU32LE(); }

// Rounds to the nearest integer, halves to even; values outside the 32-bit
// range (and NaN) raise, as a rounding that cannot be represented.
int32_t RoundToInt32(double v) {
  // Infinity and NaN raise before rounding, so nearbyint only ever sees finite values.
  if (!std::isfinite(v)) throw EzanExifException("Invalid floating point operation");
  // nearbyint follows the current rounding mode; in the default mode 2.5 gives 2 and 3.5 gives 4.
  const double r = std::nearbyint(v);
  // Both limits are exact as doubles, so 2147483647.0 passes while 2147483648.0 and -2147483649.0
  // raise.
  if (r < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
      r > static_cast<double>(std::numeric_limits<int32_t>::max()))
    throw EzanExifException("Invalid floating point operation");
  return static_cast<int32_t>(r);
}

double Divide(double n, double d) {
  // A zero denominator raises rather than giving infinity, so a rational n/0 never reaches
  // RoundToInt32.
  if (d == 0) throw EzanExifException("Division by zero");
  return n / d;
}

// Decimal integer text with an optional sign, nothing else.
int32_t ParseInt(const std::string& text) {
  size_t i = 0;
  bool negative = false;
  // "+" and "-" are the only accepted prefixes, with no spaces; a sign alone or an empty text
  // raises at the next check.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size()) throw EzanExifException("'" + text + "' is not a valid integer value");
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw EzanExifException("'" + text + "' is not a valid integer value");
    v = v * 10 + (c - '0');
    // The magnitude may reach 2147483648 so that "-2147483648" parses; anything larger raises at
    // once, before the 64-bit value can grow further.
    if (v > int64_t(std::numeric_limits<int32_t>::max()) + 1)
      throw EzanExifException("'" + text + "' is not a valid integer value");
  }
  if (negative) v = -v;
  // Only a positive 2147483648 is left to reject here: "2147483648" raises while "-2147483648"
  // returns the minimum.
  if (v > std::numeric_limits<int32_t>::max()) throw EzanExifException("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(v);
}

}  // namespace

// The bytes of one item; BYTE, ASCII, SBYTE, UNDEFINED and unknown types fall to 1, which Read
// treats as needing no reversal.
int32_t ExifTypeItemSize(TzanExifType AType) {
  switch (AType) {
    case kExifShort:
    case kExifSShort:
      return 2;
    case kExifLong:
    case kExifSLong:
    case kExifFloat:
      return 4;
    case kExifRational:
    case kExifSRational:
    case kExifDouble:
      return 8;
    default:
      return 1;
  }
}

// FItems keeps the offsets in the order added, duplicates included; FSeen holds each value once
// for membership tests.
void TzanExifOffsetArray::Add(uint32_t AOffset) {
  FItems.push_back(AOffset);
  FSeen.insert(AOffset);
}

// ---- values -----------------------------------------------------------------------------

std::unique_ptr<TzanExifData> CreateExifData(TzanExifType AType) {
  // Each known type gets its own value class; any other number goes to the unknown-data class with
  // its type kept, so an unfamiliar type is still read as single bytes.
  switch (AType) {
    case kExifByte:
      return std::make_unique<TzanExifByteData>();
    case kExifAscii:
      return std::make_unique<TzanExifAsciiData>();
    case kExifShort:
      return std::make_unique<TzanExifShortData>();
    case kExifLong:
      return std::make_unique<TzanExifLongData>();
    case kExifRational:
      return std::make_unique<TzanExifRationalData>();
    case kExifSByte:
      return std::make_unique<TzanExifSByteData>();
    case kExifUndefined:
      return std::make_unique<TzanExifUndefinedData>();
    case kExifSShort:
      return std::make_unique<TzanExifSShortData>();
    case kExifSLong:
      return std::make_unique<TzanExifSLongData>();
    case kExifSRational:
      return std::make_unique<TzanExifSRationalData>();
    case kExifFloat:
      return std::make_unique<TzanExifFloatData>();
    case kExifDouble:
      return std::make_unique<TzanExifDoubleData>();
    default:
      return std::make_unique<TzanExifUnknownData>(AType);
  }
}

// shrink_to_fit releases the capacity too, so a cleared value keeps no memory from an earlier
// read.
void TzanExifData::Clear() {
  FOriginalData.clear();
  FOriginalData.shrink_to_fit();
  FData.clear();
  FData.shrink_to_fit();
}

// The bytes as stored go to FOriginalData and a copy to FData, and only FData is reordered for the
// host.
void TzanExifData::Read(TStream& AStream, uint32_t ACount, bool ASwapBytes) {
  Clear();
  const int32_t size = GetItemSize();
  // In 64 bits, 4294967295 items of 8 bytes cannot wrap; the remaining-bytes test then rejects the
  // read before any allocation.
  const int64_t m = int64_t(ACount) * size;
  // Nothing is allocated for bytes the stream does not hold.
  if (m > AStream.Remaining()) throw EReadError("Stream read error");
  if (m > 0) {
    FOriginalData.resize(static_cast<size_t>(m));
    AStream.ReadBuffer(FOriginalData.data(), m);
  }
  FData = FOriginalData;
  // The items are stored in the file's order; convert them to the host's.
  if (ASwapBytes == kHostBigEndian || size == 1) return;
  uint8_t* p = FData.data();
  const size_t n = FData.size() / static_cast<size_t>(size);
  const TzanExifType type = GetType();
  for (size_t i = 0; i < n; ++i, p += size) {
    switch (size) {
      case 2:
        std::swap(p[0], p[1]);
        break;
      case 4:
        std::reverse(p, p + 4);
        break;
      case 8:
        // A rational is two 32-bit halves, each reversed in place: stored 00 00 00 01 00 00 00 02
        // becomes 01 00 00 00 02 00 00 00, numerator still first. A double is reversed as one
        // 8-byte number.
        if (type == kExifRational || type == kExifSRational) {
          std::reverse(p, p + 4);
          std::reverse(p + 4, p + 8);
        } else {
          std::reverse(p, p + 8);
        }
        break;
      default:
        throw EzanExifException("Wrong size");
    }
  }
}

// A trailing partial item is not counted: 7 bytes of SHORT data give 3 items.
int32_t TzanExifData::ItemCount() const { return static_cast<int32_t>(FData.size() / size_t(GetItemSize())); }

// Growth fills new items with zero bytes; shrinking drops items from the end.
void TzanExifData::SetItemCount(int32_t ACount) {
  if (ACount < 0) throw EzanExifException("Invalid item count");
  FData.resize(static_cast<size_t>(ACount) * static_cast<size_t>(GetItemSize()));
}

// An index past the end grows the data to hold it, so item 0 of an empty value reads as zeros
// instead of raising; only a negative index raises.
uint8_t* TzanExifData::Item(int32_t AIndex) {
  if (AIndex < 0) throw EzanExifException("Item index out of bounds");
  if (AIndex >= ItemCount()) SetItemCount(AIndex + 1);
  return FData.data() + static_cast<size_t>(AIndex) * static_cast<size_t>(GetItemSize());
}

// The raw bits of one item in host order, unsigned and zero-extended: an SSHORT of -1 gives 65535.
uint64_t TzanExifData::ItemBits(int32_t AIndex) {
  const uint8_t* p = Item(AIndex);
  switch (GetItemSize()) {
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case 4: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case 8: {
      uint64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    default:
      return p[0];
  }
}

// ASCII data is parsed as one decimal number over its whole text; any other type gives its first
// item.
int32_t TzanExifData::AsInteger() {
  if (GetType() == kExifAscii) return ParseInt(AsString());
  return GetItemAsInteger(0);
}

// Converts one item by type; float, double and rational items are rounded through RoundToInt32,
// which raises when the result does not fit in 32 bits.
int32_t TzanExifData::GetItemAsInteger(int32_t AIndex) {
  const uint8_t* p = Item(AIndex);
  switch (GetType()) {
    case kExifSByte:
      return static_cast<int8_t>(p[0]);
    case kExifShort: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case kExifSShort: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    // LONG shares the signed read, so a stored 4294967295 comes back as -1.
    case kExifLong:
    case kExifSLong: {
      int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case kExifFloat: {
      float v;
      std::memcpy(&v, p, 4);
      return RoundToInt32(v);
    }
    case kExifDouble: {
      double v;
      std::memcpy(&v, p, 8);
      return RoundToInt32(v);
    }
    // A rational is divided and then rounded: 7/2 gives 3.5 and then 4, 5/2 gives 2.5 and then 2;
    // a zero denominator raises.
    case kExifRational: {
      const TzanExifRational r = GetItemAsRational(AIndex);
      return RoundToInt32(Divide(r.Numerator, r.Denominator));
    }
    case kExifSRational: {
      const TzanExifSRational r = GetItemAsSRational(AIndex);
      return RoundToInt32(Divide(r.Numerator, r.Denominator));
    }
    // An ASCII item is one character, accepted only when it is a digit: '7' gives 7.
    case kExifAscii: {
      const char c = static_cast<char>(p[0]);
      if (c < '0' || c > '9') throw EzanExifException(std::string("'") + c + "' is not a valid integer value");
      return c - '0';
    }
    default:  // BYTE, UNDEFINED and unknown types: one unsigned byte
      return p[0];
  }
}

// Text for one item: floating types through FloatToText with two digits, rationals as their
// quotient followed by the fraction in brackets, ASCII as the character, everything else as an
// integer.
std::string TzanExifData::GetItemAsString(int32_t AIndex) {
  switch (GetType()) {
    case kExifFloat:
    case kExifDouble:
      return FloatToText(2, false, GetItemAsReal(AIndex));
    case kExifRational: {
      const TzanExifRational r = GetItemAsRational(AIndex);
      // Unlike GetItemAsReal, a zero denominator does not raise here: 1/0 shows as "? (1/0)".
      const std::string value =
          r.Denominator == 0 ? "?" : FloatToText(2, false, static_cast<long double>(r.Numerator) / r.Denominator);
      return value + " (" + std::to_string(r.Numerator) + "/" + std::to_string(r.Denominator) + ")";
    }
    case kExifSRational: {
      const TzanExifSRational r = GetItemAsSRational(AIndex);
      const std::string value =
          r.Denominator == 0 ? "?" : FloatToText(2, false, static_cast<long double>(r.Numerator) / r.Denominator);
      return value + " (" + std::to_string(r.Numerator) + "/" + std::to_string(r.Denominator) + ")";
    }
    case kExifAscii:
      return std::string(1, static_cast<char>(Item(AIndex)[0]));
    default:
      return IntToText(GetItemAsInteger(AIndex), 0);
  }
}

// ASCII yields the whole buffer as text less one trailing NUL, so "ab\0\0" keeps one NUL; other
// types join their items with single spaces, SHORTs 1, 2, 3 giving "1 2 3".
std::string TzanExifData::AsString() {
  if (GetType() == kExifAscii) {
    std::string text(FData.begin(), FData.end());
    if (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
  }
  std::string text;
  const int32_t n = ItemCount();
  for (int32_t i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += GetItemAsString(i);
  }
  return text;
}

// Float and double come back as stored, rationals as their quotient (raising on a zero
// denominator), all others through GetItemAsInteger.
double TzanExifData::GetItemAsReal(int32_t AIndex) {
  switch (GetType()) {
    case kExifFloat: {
      float v;
      std::memcpy(&v, Item(AIndex), 4);
      return v;
    }
    case kExifDouble: {
      double v;
      std::memcpy(&v, Item(AIndex), 8);
      return v;
    }
    case kExifRational: {
      const TzanExifRational r = GetItemAsRational(AIndex);
      return Divide(r.Numerator, r.Denominator);
    }
    case kExifSRational: {
      const TzanExifSRational r = GetItemAsSRational(AIndex);
      return Divide(r.Numerator, r.Denominator);
    }
    default:
      return GetItemAsInteger(AIndex);
  }
}

// For non-rational types the integer value over 1; a negative value wraps in the cast, so -1
// becomes 4294967295/1.
TzanExifRational TzanExifData::GetItemAsRational(int32_t AIndex) {
  const TzanExifType type = GetType();
  if (type == kExifRational || type == kExifSRational) {
    TzanExifRational r;
    std::memcpy(&r.Numerator, Item(AIndex), 4);
    std::memcpy(&r.Denominator, Item(AIndex) + 4, 4);
    return r;
  }
  return {static_cast<uint32_t>(GetItemAsInteger(AIndex)), 1};
}

// Reads the same eight bytes as GetItemAsRational, only taken as signed: a stored numerator
// 0xFFFFFFFF reads as -1 here.
TzanExifSRational TzanExifData::GetItemAsSRational(int32_t AIndex) {
  const TzanExifType type = GetType();
  if (type == kExifRational || type == kExifSRational) {
    TzanExifSRational r;
    std::memcpy(&r.Numerator, Item(AIndex), 4);
    std::memcpy(&r.Denominator, Item(AIndex) + 4, 4);
    return r;
  }
  return {GetItemAsInteger(AIndex), 1};
}

// ---- TzanExifObject --------------------------------------------------------------------

TzanExifObject::TzanExifObject(TzanMetaObject* AOwner) : TzanMetaObject(AOwner) {}

TzanExifObject::~TzanExifObject() = default;

void TzanExifObject::Clear() { TzanMetaObject::Clear(); }

// Every Exif child gets the same starting stream position, visited from last to first; the guard
// restores the caller's position when the pass ends.
void TzanExifObject::PostLoadFromStream(int64_t AStart, TStream& AStream) {
  try {
    PositionGuard guard(AStream);
    for (int32_t i = ItemCount() - 1; i >= 0; --i) {
      // A child's pass can change the number of children, so an index that no longer exists is
      // skipped.
      if (i >= ItemCount()) continue;
      if (auto* child = dynamic_cast<TzanExifObject*>(Items(i))) {
        AStream.SetPosition(guard.Saved());
        child->PostLoadFromStream(AStart, AStream);
      }
    }
  } catch (...) {
    // The pass never fails: what could not be resolved stays unresolved.
  }
}

// Inherited from the nearest Exif owner up the tree; an object with no Exif owner reads false.
bool TzanExifObject::GetSwapBytes() const {
  const auto* owner = dynamic_cast<const TzanExifObject*>(FOwner);
  return owner != nullptr && owner->GetSwapBytes();
}

// As with GetSwapBytes, the flag comes from the owner chain and is false at its top.
bool TzanExifObject::GetOnlyIFD0() const {
  const auto* owner = dynamic_cast<const TzanExifObject*>(FOwner);
  return owner != nullptr && owner->GetOnlyIFD0();
}

// ---- entry classes -------------------------------------------------------------------------

bool TzanExifEntryClass::IsValid(TzanExifTag ATag, TzanExifType, TzanExifValueCount, int64_t, TStream&,
                                 bool) const {
  // The base test looks only at the tag; type, count and stream are there for subclasses that need
  // them.
  return GetTag() == ATag;
}

namespace {

// One class object per kind; IndexOfEntryClass matches entries by these objects' addresses.
class TzanExifEntryClassImpl : public TExifEntryClassOf<TzanExifEntry> {
 public:
  const char* ClassName() const override { return "TzanExifEntry"; }
};
const TzanExifEntryClassImpl kExifEntryClass;

class TzanExifOffsetEntryClassImpl : public TExifEntryClassOf<TzanExifOffsetEntry, TzanExifOffsetEntryClass> {
 public:
  const char* ClassName() const override { return "TzanExifOffsetEntry"; }
};
const TzanExifOffsetEntryClassImpl kExifOffsetEntryClass;

class TzanExifCustomIFDClassImpl : public TExifIFDClassOf<TzanExifCustomIFD> {
 public:
  const char* ClassName() const override { return "TzanExifCustomIFD"; }
};
const TzanExifCustomIFDClassImpl kExifCustomIFDClass;

}  // namespace

const TzanExifEntryClass& ExifEntryClass() { return kExifEntryClass; }
const TzanExifEntryClass& ExifOffsetEntryClass() { return kExifOffsetEntryClass; }
const TzanExifIFDClass& ExifCustomIFDClass() { return kExifCustomIFDClass; }

bool TzanExifOffsetEntryClass::IsValid(TzanExifTag ATag, TzanExifType AType, TzanExifValueCount ACount,
                                       int64_t AStart, TStream& AStream, bool ASwapBytes) const {
  // A link to a directory: the tag must match and the value must be a single LONG, so a SHORT or a
  // two-item LONG with that tag is left to other classes.
  return TzanExifEntryClass::IsValid(ATag, AType, ACount, AStart, AStream, ASwapBytes) && ACount == 1 &&
         AType == kExifLong;
}

// Directories reached through an offset entry are plain custom directories unless a subclass names
// another class.
const TzanExifIFDClass& TzanExifOffsetEntryClass::GetIFDClass() const { return kExifCustomIFDClass; }

// ---- entries ---------------------------------------------------------------------------------

TzanExifEntry::TzanExifEntry(TzanExifCustomIFD* AOwner)
    : TzanExifObject(AOwner), FData(std::make_unique<TzanExifUnknownData>(0)) {}

const TzanExifEntryClass& TzanExifEntry::GetClass() const { return kExifEntryClass; }

void TzanExifEntry::Clear() {
  TzanExifObject::Clear();
  FData->Clear();
}

// The tag as four upper-case hexadecimal digits: tag 0x0112 gives "Tag 0112".
std::string TzanExifEntry::GetName() const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = "Tag ";
  for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(FTag >> shift) & 0xF];
  return name;
}

std::string TzanExifEntry::GetValue() const { return FData->AsString(); }

// A new, empty value object is made only when the type changes; the same type keeps the existing
// value.
void TzanExifEntry::SetType_(TzanExifType AType) {
  if (AType == FData->GetType()) return;
  FData = CreateExifData(AType);
}

TzanExifCustomIFD* TzanExifEntry::IFD() const { return dynamic_cast<TzanExifCustomIFD*>(FOwner); }

// Values of up to four bytes sit in the entry's own value field; longer ones are reached through
// the 32-bit offset stored there, counted from AStart.
void TzanExifEntry::LoadFromStream(int64_t AStart, TzanExifOffsetArray&, TStream& AStream, uint32_t ACount) {
  Clear();
  const bool swap = SwapBytes();
  // In 64 bits: a count near 2^32 must not wrap into an inline value.
  const int64_t n = int64_t(ACount) * FData->GetItemSize();
  if (n <= 4) {
    const int64_t field = AStream.Position();
    // For an inline value FOffset records where the field itself lies relative to AStart, and the
    // stream goes back to the field after the read.
    FOffset = static_cast<TzanExifValueOffset>(field - AStart);
    FData->Read(AStream, ACount, swap);
    AStream.SetPosition(field);
    return;
  }
  FOffset = Read32(AStream, swap);
  // An offset of zero leaves the value empty instead of reading from the header.
  if (FOffset == 0) return;
  const int64_t value = AStart + static_cast<int64_t>(FOffset);
  AStream.SetPosition(value);
  // The seek must land exactly and the stream must hold all n bytes, or the read fails before any
  // charge or allocation.
  if (AStream.Position() != value || n > AStream.Remaining()) throw EReadError("Stream read error");
  // Kept twice: as stored and in host order.
  ChargeWork(n);
  // With the work charged at n, ten RATIONALs (80 bytes) cost 80 of work and 160 of memory.
  Charge(2 * n);
  FData->Read(AStream, ACount, swap);
  AStream.SetPosition(value);
}

TzanExifLongEntry::TzanExifLongEntry(TzanExifCustomIFD* AOwner) : TzanExifIntEntry(AOwner) {
  FData = std::make_unique<TzanExifLongData>();
}

// The entry starts with one zero item, the single LONG its class requires.
TzanExifOffsetEntry::TzanExifOffsetEntry(TzanExifCustomIFD* AOwner) : TzanExifLongEntry(AOwner) {
  FData->SetItemCount(1);
}

const TzanExifEntryClass& TzanExifOffsetEntry::GetClass() const { return kExifOffsetEntryClass; }

const TzanExifIFDClass& TzanExifOffsetEntry::GetIFDClass() const {
  if (const auto* cls = dynamic_cast<const TzanExifOffsetEntryClass*>(&GetClass())) return cls->GetIFDClass();
  return kExifCustomIFDClass;
}

// Returns the index of the directory Create(this) has just added as the last child.
int32_t TzanExifOffsetEntry::AddIFD() {
  GetIFDClass().Create(this);
  return ItemCount() - 1;
}

TzanExifCustomIFD* TzanExifOffsetEntry::GetIFD(int32_t AIndex) const {
  return static_cast<TzanExifCustomIFD*>(Items(AIndex));
}

void TzanExifOffsetEntry::LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                                         uint32_t ACount) {
  // The guard returns the stream to where the entry's value field began once the chain has been
  // read.
  PositionGuard guard(AStream);
  TzanExifEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
  // The link as stored in the file.
  const std::vector<uint8_t>& raw = FData->OriginalRawData();
  uint32_t stored = 0;
  // The four stored bytes are combined least significant first into the chain's first link; any
  // other raw size leaves it 0.
  if (FData->RawSize() == 4 && raw.size() == 4)
    stored = uint32_t(raw[0]) | (uint32_t(raw[1]) << 8) | (uint32_t(raw[2]) << 16) | (uint32_t(raw[3]) << 24);
  ReadChain(stored, AOffsetArray, AStream, AStart, [&]() {
    return GetIFD(AddIFD());
  });
}

// ---- directories ------------------------------------------------------------------------------

TzanExifCustomIFD::TzanExifCustomIFD(TzanExifObject* AOwner) : TzanExifObject(AOwner) {}

const TzanExifIFDClass& TzanExifCustomIFD::GetClass() const { return kExifCustomIFDClass; }

std::string TzanExifCustomIFD::GetName() const { return "IFD" + std::to_string(Index()); }

// Orders entries by tag; the sort is stable, so entries sharing a tag keep their relative order.
// The flag is ignored.
void TzanExifCustomIFD::Sort(bool) {
  std::stable_sort(FItems.begin(), FItems.end(), [](const TzanMetaObject* a, const TzanMetaObject* b) {
    return static_cast<const TzanExifEntry*>(a)->Tag() < static_cast<const TzanExifEntry*>(b)->Tag();
  });
}

// A hook for subclasses to correct the entry count; the base leaves it unchanged.
void TzanExifCustomIFD::AdjustEntryCount(int32_t&, TStream&, int64_t) {}

TzanExifEntry* TzanExifCustomIFD::GetEntry(int32_t AIndex) const { return static_cast<TzanExifEntry*>(Items(AIndex)); }

int32_t TzanExifCustomIFD::IndexOfTag(TzanExifTag ATag) const {
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (GetEntry(i)->Tag() == ATag) return i;
  return -1;
}

int32_t TzanExifCustomIFD::IndexOfEntryClass(const TzanExifEntryClass& AClass) const {
  for (int32_t i = 0; i < ItemCount(); ++i)
    if (&GetEntry(i)->GetClass() == &AClass) return i;
  return -1;
}

// Finds the first entry with the tag; with ACreate a plain entry is added carrying that tag and no
// value.
TzanExifEntry* TzanExifCustomIFD::GetEntryByTag(TzanExifTag ATag, bool ACreate) {
  const int32_t i = IndexOfTag(ATag);
  if (i >= 0) return GetEntry(i);
  if (!ACreate) return nullptr;
  TzanExifEntry* entry = kExifEntryClass.Create(this);
  entry->SetTag(ATag);
  return entry;
}

// Classes compare by identity, so an entry of a subclass does not match its parent's class.
TzanExifEntry* TzanExifCustomIFD::GetEntryByClass(const TzanExifEntryClass& AClass, bool ACreate) {
  const int32_t i = IndexOfEntryClass(AClass);
  if (i >= 0) return GetEntry(i);
  return ACreate ? AClass.Create(this) : nullptr;
}

// Reads the 16-bit entry count, then each 12-byte entry: tag, type, value count and a four-byte
// value or offset.
void TzanExifCustomIFD::LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream) {
  const bool swap = SwapBytes();
  int32_t count = Read16(AStream, swap);
  AdjustEntryCount(count, AStream, AStart);
  // More than 255 entries raise for the whole directory before any entry is read.
  if (count > 255) throw Exception("Too many tags...");
  if (count == 6) {
    // A count of 6 written as a 32-bit number: step over its upper half.
    uint8_t b[2];
    AStream.ReadBuffer(b, 2);
    // If the two bytes after a count of 6 are not both zero they are the first entry's tag, so the
    // stream steps back: 06 00 00 00 skips the zeros, 06 00 12 01 rewinds.
    if (b[0] != 0 || b[1] != 0) AStream.Skip(-2);
  }
  if (count <= 0) return;

  const std::vector<const TzanExifEntryClass*>* classes = GetEntryClasses();
  // Entries no listed class accepts are loaded with the directory's default class, or with the
  // plain entry class when it has none.
  const TzanExifEntryClass& fallback = GetDefaultEntryClass() != nullptr ? *GetDefaultEntryClass() : kExifEntryClass;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t entryPos = AStream.Position();
    // Each entry costs its 12 bytes and the classes' questions; outside the
    // entry's own failures, so that a spent allowance ends the directory.
    ChargeWork(TzanBudget::kStepWork + 12);
    try {
      const TzanExifTag tag = Read16(AStream, swap);
      const TzanExifType type = Read16(AStream, swap);
      const TzanExifValueCount valueCount = Read32(AStream, swap);
      const int64_t valuePos = AStream.Position();

      // One attempt: an instance of the class, loaded from the value field.
      auto load = [&](const TzanExifEntryClass& cls) {
        TzanExifEntry* entry = cls.Create(this);
        entry->SetTag(tag);
        entry->SetType_(type);
        AStream.SetPosition(valuePos);
        entry->LoadFromStream(AStart, AOffsetArray, AStream, valueCount);
      };

      bool loaded = false;
      if (classes != nullptr) {
        // The list is asked from its end, so a class later in the list outranks an earlier one for
        // the same entry.
        for (auto it = classes->rbegin(); it != classes->rend() && !loaded; ++it) {
          try {
            // IsValid may read the stream, so the value field is sought again before each
            // question.
            AStream.SetPosition(valuePos);
            if ((*it)->IsValid(tag, type, valueCount, AStart, AStream, swap)) {
              load(**it);
              loaded = true;
            }
          } catch (const EzanWorkExhausted&) {
            throw;
          } catch (...) {
            // The entry keeps what it read; earlier classes are asked next.
          }
        }
      }
      if (!loaded) load(fallback);
    } catch (const EzanWorkExhausted&) {
      throw;  // the allowance is spent: the directory keeps what it read
    } catch (...) {
      // A damaged entry ends here; the next one has its own slot.
    }
    // The next entry always starts 12 bytes on, however far this entry's loading moved the stream.
    AStream.SetPosition(entryPos + 12);
  }
}

// Copies a preview named by an offset tag and a length tag into this directory's thumbnail;
// returns true only when the stated length ran past the stream and a preview still remains.
bool TzanExifCustomIFD::ReadTagPairThumbnail(TStream& AStream, TzanExifTag AOffsetTag, TzanExifTag ALengthTag,
                                             int64_t ABase) {
  TzanExifEntry* offsetEntry = GetEntryByTag(AOffsetTag, false);
  TzanExifEntry* lengthEntry = GetEntryByTag(ALengthTag, false);
  if (offsetEntry == nullptr || lengthEntry == nullptr) return false;
  bool cut = false;
  bool replaced = false;
  PositionGuard guard(AStream);
  try {
    const int32_t off = offsetEntry->Data().AsInteger();
    if (off < 1) return false;
    const int32_t len = lengthEntry->Data().AsInteger();
    // With ABase 12, offset 100, length 5000 and a 3000-byte stream: pos 112, avail 2888, count
    // 2888 and cut true. A length of 0 takes the rest of the stream.
    const int64_t pos = ABase + off;
    const int64_t avail = AStream.Size() - pos;
    const int64_t count = len == 0 ? avail : std::min<int64_t>(len, avail);
    // Fewer than four bytes cannot hold the marker checked below; any earlier thumbnail is then
    // left untouched.
    if (count < 4) return false;
    cut = len != 0 && len > avail;
    AStream.SetPosition(pos);
    replaced = true;
    TzanMemoryStream& thumb = ReserveThumbnail(count);
    thumb.CopyFrom(AStream, count);
    uint8_t* p = thumb.Memory();
    // Some writers damage the first byte of the start marker.
    if (p[1] == 0xD8 && p[2] == 0xFF) p[0] = 0xFF;
    // The copy is kept only when it starts with FF D8 FF, the JPEG start-of-image marker followed
    // by the first byte of the next marker.
    if (p[0] != 0xFF || p[1] != 0xD8 || p[2] != 0xFF) ClearThumbnail();
  } catch (...) {
    // A copy that failed half-way leaves no preview.
    if (replaced) ClearThumbnail();
  }
  return cut && HasOwnThumbnail();
}

void TzanExifCustomIFD::LoadTagPairThumbnail(TStream& AStream, TzanExifTag AOffsetTag, TzanExifTag ALengthTag,
                                             int64_t ABase) {
  // An existing thumbnail wins; the tag pair is read only when the directory has none.
  if (HasOwnThumbnail()) return;
  ReadTagPairThumbnail(AStream, AOffsetTag, ALengthTag, ABase);
}

// ---- the structure ----------------------------------------------------------------------------

TzanExif::TzanExif(const TzanExifIFDClass& AIFDClass, TzanMetaObject* AOwner)
    : TzanExifObject(AOwner), FIFDClass(&AIFDClass) {}

// The TIFF header is "II" then 42 little-endian, or "MM" then 42 big-endian; a stream too short to
// read raises inside and answers no, and the guard restores the position either way.
bool TzanExif::IsExif(TStream& AStream) {
  PositionGuard guard(AStream);
  try {
    uint8_t b[4];
    AStream.ReadBuffer(b, 4);
    if (b[0] == 'I' && b[1] == 'I') return GetU16LE(b + 2) == 42;
    if (b[0] == 'M' && b[1] == 'M') return GetU16BE(b + 2) == 42;
  } catch (...) {
  }
  return false;
}

void TzanExif::ReadHeader(TStream& AStream) {
  // "II" and "MM" read the same in either order, so the marker is read little-endian before the
  // order is known.
  FByteOrder = AStream.ReadU16LE();
  FVersion = Read16(AStream, SwapBytes());
}

void TzanExif::LoadFromStream(TStream& AStream, int64_t AStartOffset) {
  Clear();
  EnsureBudget(AStream);
  // Offsets in the structure count from the header's first byte: with AStartOffset 0 and the
  // header at position 12, a directory offset of 8 lies at 20.
  const int64_t start = AStartOffset + AStream.Position();
  ReadHeader(AStream);
  TzanExifOffsetArray offsets;
  LoadIFDs(offsets, AStream, *FIFDClass, start);
}

void TzanExif::LoadIFDs(TzanExifOffsetArray& AOffsetArray, TStream& AStream, const TzanExifIFDClass& AIFDClass,
                        int64_t AStart) {
  Clear();
  // The first directory's offset is the four bytes that follow the header.
  const uint32_t stored = AStream.ReadU32LE();
  ReadChain(stored, AOffsetArray, AStream, AStart, [&]() {
    return AIFDClass.Create(this);
  });
}

void TzanExif::PostLoadFromStream(int64_t AStart, TStream& AStream) { TzanExifObject::PostLoadFromStream(AStart, AStream); }

// As with offset entries, the returned index is that of the new directory, the last child.
int32_t TzanExif::AddIFD() {
  FIFDClass->Create(this);
  return ItemCount() - 1;
}

TzanExifCustomIFD* TzanExif::GetIFD(int32_t AIndex) const { return static_cast<TzanExifCustomIFD*>(Items(AIndex)); }

}  // namespace zan
