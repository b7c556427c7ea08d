/*
 * Reads property-set streams into a tree of meta objects: a set holds sections, a section holds
 * properties, and a property holds one value or a vector of values. The set's Load reads the
 * header and each section's FMTID and offset pair. Registries, filled by RegisterOLE2Unit and
 * searched from the last registration back, map FMTIDs, property ids or names and value types to
 * classes, with plain classes as the fallback. A section reads its pair table, then its dictionary
 * and code page, and only then its other properties, since their names and text decoding depend on
 * those two. OLE2DocumentPreviews, installed as a hook, looks through a compound file for pictures
 * and offers each distinct one once. When work or memory charges run out, reading ends and what
 * was read stays.
 */
#include "ole2/ole2_properties.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "meta/hooks.h"
#include "meta/utils.h"
#include "platform/codepage.h"
#include "platform/system.h"

namespace zan {

// Compared whole, 16 bytes, with a section's FMTID; these three select the section and property
// classes registered below.
const uint8_t kFmtIdSummaryInformation[16] = {0xE0, 0x85, 0x9F, 0xF2, 0xF9, 0x4F, 0x68, 0x10,
                                              0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9};
const uint8_t kFmtIdDocSummaryInformation[16] = {0x02, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};
const uint8_t kFmtIdUserDefinedProperties[16] = {0x05, 0xD5, 0xCD, 0xD5, 0x9C, 0x2E, 0x1B, 0x10,
                                                 0x93, 0x97, 0x08, 0x00, 0x2B, 0x2C, 0xF9, 0xAE};

namespace {

// Per thread: when set, a zero-length byte block takes the rest of the stream and section offsets
// keep only their low 16 bits.
thread_local bool g_flashPixMode = false;

// The vector flag sits above the 12-bit element type: 0x101E is a vector of type 30.
constexpr uint32_t kTypeVector = 0x1000;
constexpr uint32_t kTypeMask = 0xFFF;
// Matches the type number the variant class is registered under below.
constexpr uint32_t kVT_VARIANT = 12;

bool SameGuid(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) == 0; }

// Refuses a count of bytes the stream cannot hold before anything is
// allocated for it.
void NeedBytes(TStream& AStream, int64_t count) {
  // A negative count, or one past the end, raises before any allocation: 1000 bytes asked with 10
  // left fails.
  if (count < 0 || count > AStream.Remaining()) throw EReadError("Stream read error");
}

std::u16string ReadUnits(TStream& AStream, int64_t units) {
  // The byte count is checked before the string of units is allocated.
  NeedBytes(AStream, units * 2);
  std::u16string text(static_cast<size_t>(units), u'\0');
  for (auto& c : text) c = static_cast<char16_t>(AStream.ReadU16LE());
  return text;
}

void CutTrailingZeros(std::u16string& text) {
  while (!text.empty() && text.back() == 0) text.pop_back();
}
void CutTrailingZeros(std::string& text) {
  while (!text.empty() && text.back() == 0) text.pop_back();
}

std::string Hex8(uint32_t value) {
  char text[16];
  // Eight upper-case hex digits, e.g. 0x1F gives "0000001F".
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

TzanOLE2PropertyValue* CreateValue(uint32_t AType, TzanMetaObject* AOwner) {
  const TzanOLE2PropertyValueClass* cls = FindPropertyValueClass(AType);
  // A type no registered class takes gets the plain value, whose text reports it as unsupported.
  return cls != nullptr ? cls->Create(AOwner) : new TzanOLE2PropertyValue(AOwner);
}

// A packed bitmap at the stream's position whose width is not positive
// gives no picture (its BMP file would tell a negative size).
bool DibWidthPositive(TStream& AStream) {
  // Peeks without moving the stream; the width is the signed field at bytes 4 to 7 of the bitmap
  // header, and a stream too short for it gives false.
  PositionGuard guard(AStream);
  uint8_t head[8];
  if (AStream.Read(head, 8) != 8) return false;
  return static_cast<int32_t>(GetU32LE(head + 4)) > 0;
}

// Clipboard values also pass the byte-block test, so they are ruled out by the second check.
bool IsPlainBlob(const TzanMetaObject* node) {
  return dynamic_cast<const TzanOLE2PropertyValueVT_BLOB*>(node) != nullptr &&
         dynamic_cast<const TzanOLE2PropertyValueVT_CF*>(node) == nullptr;
}

// Function-local lists exist from their first use, whenever a registration runs.
std::vector<const TzanOLE2PropertyValueClass*>& ValueClasses() {
  static std::vector<const TzanOLE2PropertyValueClass*> list;
  return list;
}
std::vector<const TzanOLE2PropertyClass*>& PropertyClasses() {
  static std::vector<const TzanOLE2PropertyClass*> list;
  return list;
}
std::vector<const TzanOLE2PropertySectionClass*>& SectionClasses() {
  static std::vector<const TzanOLE2PropertySectionClass*> list;
  return list;
}

}  // namespace

bool OLE2FlashPixMode() { return g_flashPixMode; }
void SetOLE2FlashPixMode(bool value) { g_flashPixMode = value; }

// Empty bytes give empty text. Code page 0 or 1200 converts every byte with the system code page;
// any other code page converts up to the first zero byte, e.g. "ab\0cd" gives "ab", and falls back
// to the system code page when the conversion gives nothing.
std::string DecodeCodePageText(const std::string& ABytes, uint16_t ACodePage) {
  if (ABytes.empty()) return {};
  if (ACodePage == 0 || ACodePage == 1200) return SystemCodePageToUtf8(ABytes);
  const std::string cut = ABytes.substr(0, ABytes.find('\0'));
  if (auto text = CodePageToUtf8(cut, ACodePage)) return *text;
  return SystemCodePageToUtf8(cut);
}

// ---- values ---------------------------------------------------------------------------------

void TzanOLE2PropertyObject::Read(TStream&, uint32_t, uint16_t) {}

std::string TzanOLE2PropertyValue::GetValue() const {
  // E.g. type 99 shows as "<unsupported yet (99)>".
  return "<unsupported yet (" + std::to_string(FType) + ")>";
}

// After the value, also when it raises, the stream moves to the next multiple of 4 bytes from the
// value's start: a 2-byte value ends at 4, a string of count word plus 5 bytes (9) at 12.
void TzanOLE2PropertyValue::Read(TStream& AStream, uint32_t AType, uint16_t ACP) {
  const int64_t start = AStream.Position();
  auto align = [&] {
    // A value that moved the stream backward is treated as having consumed nothing.
    const int64_t consumed = std::max<int64_t>(AStream.Position() - start, 0);
    AStream.SetPosition(start + ((consumed + 3) & ~int64_t(3)));
  };
  try {
    ReadValue(AStream, AType, ACP);
  } catch (...) {
    align();
    throw;
  }
  align();
}

// Only the type is kept; nothing is consumed.
void TzanOLE2PropertyValue::ReadValue(TStream&, uint32_t AType, uint16_t) { FType = AType; }

void TzanOLE2PropertyValueVT_I2::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  FData = static_cast<int16_t>(AStream.ReadU16LE());
}
void TzanOLE2PropertyValueVT_I4::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  FData = static_cast<int32_t>(AStream.ReadU32LE());
}
void TzanOLE2PropertyValueVT_UI2::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  FData = AStream.ReadU16LE();
}
void TzanOLE2PropertyValueVT_UI4::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  FData = AStream.ReadU32LE();
}

void TzanOLE2PropertyValueVT_R4::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  // The four bytes are copied bit for bit into FData.
  const uint32_t bits = AStream.ReadU32LE();
  std::memcpy(&FData, &bits, 4);
}

std::string TzanOLE2PropertyValueVT_R4::GetValue() const {
  char text[48];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(FData));
  return text;
}

void TzanOLE2PropertyValueVT_BOOL::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  // Any nonzero word reads as true.
  FData = AStream.ReadU16LE() != 0;
}

// The inner type is a 16-bit word followed by 2 padding bytes. The inner value is made with this
// variant as its owner and read with ReadValue, so it gets no alignment of its own.
void TzanOLE2PropertyValueVT_VARIANT::ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) {
  FType = AType;
  uint32_t inner = 0;
  try {
    inner = AStream.ReadU16LE();
  } catch (const EReadError&) {
    // A short read here is not an error; the value reads as type 0.
  }
  AStream.Skip(2);
  // A variant inside a variant would nest without bound: it reads as an
  // unsupported value.
  TzanOLE2PropertyValue* value =
      (inner & kTypeMask) == kVT_VARIANT ? new TzanOLE2PropertyValue(this) : CreateValue(inner, this);
  value->ReadValue(AStream, inner, ACP);
}

// The text of the inner value, or empty when there is none.
std::string TzanOLE2PropertyValueVT_VARIANT::GetValue() const {
  return ItemCount() > 0 ? Items(0)->Value() : std::string();
}

// The count is in bytes. Under code page 1200 it is read as count / 2 UTF-16 units and padded to
// 4: a count of 6 reads 3 units, then skips 2 bytes.
void TzanOLE2PropertyValueVT_LPSTR::ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) {
  FType = AType;
  FData.clear();
  const uint32_t count = AStream.ReadU32LE();
  if (count == 0) return;
  NeedBytes(AStream, count);
  // The count is charged before the text is allocated.
  Charge(count);
  if (ACP == 1200) {
    std::u16string text = ReadUnits(AStream, count / 2);
    const int64_t read = int64_t(count / 2) * 2;
    CutTrailingZeros(text);
    FData = Utf16ToUtf8(text);
    AStream.Skip((4 - read % 4) % 4);
  } else {
    std::string bytes(count, '\0');
    AStream.ReadBuffer(bytes.data(), count);
    CutTrailingZeros(bytes);
    FData = DecodeCodePageText(bytes, ACP);
  }
}

// The count is in UTF-16 units, so 2 * count bytes are checked and charged; only the last unit is
// dropped when it is zero.
void TzanOLE2PropertyValueVT_LPWSTR::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  FData.clear();
  const uint32_t count = AStream.ReadU32LE();
  if (count == 0) return;
  NeedBytes(AStream, int64_t(count) * 2);
  Charge(int64_t(count) * 2);
  std::u16string text = ReadUnits(AStream, count);
  if (!text.empty() && text.back() == 0) text.pop_back();
  FData = Utf16ToUtf8(text);
}

void TzanOLE2PropertyValueVT_FILETIME::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  const uint32_t low = AStream.ReadU32LE();
  const uint32_t high = AStream.ReadU32LE();
  // The low word comes first in the stream.
  FData = (uint64_t(high) << 32) | low;
}

std::string TzanOLE2PropertyValueVT_FILETIME::GetValue() const {
  // A value with either half zero shows as empty text.
  if ((FData & 0xFFFFFFFFu) == 0 || (FData >> 32) == 0) return {};
  return FileTimeToText(FData);
}

// The stream is made on first use with this value's budget.
TzanMemoryStream& TzanOLE2PropertyValueVT_BLOB::DataStream() {
  if (!FData) {
    FData = std::make_unique<TzanMemoryStream>();
    // Every copy is charged, also when many values hold the same bytes.
    FData->SetBudget(Budget());
  }
  return *FData;
}

void TzanOLE2PropertyValueVT_BLOB::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  if (FData) FData->Clear();
  int64_t count = AStream.ReadU32LE();
  // In FlashPix mode a count of 0 means the rest of the stream.
  if (count == 0 && OLE2FlashPixMode()) count = AStream.Remaining();
  NeedBytes(AStream, count);
  DataStream().CopyFrom(AStream, count);
}

std::string TzanOLE2PropertyValueVT_BLOB::GetValue() const {
  return "<binary data (" + std::to_string(FData ? FData->GetSize() : 0) + " bytes)>";
}

// The size includes the 4-byte format: size 104 gives the format and 100 bytes of data; a size
// below 4 leaves the value empty.
void TzanOLE2PropertyValueVT_CF::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  if (FData) FData->Clear();
  FFormat = 0;
  const uint32_t size = AStream.ReadU32LE();
  if (size < 4) return;
  FFormat = AStream.ReadU32LE();
  NeedBytes(AStream, int64_t(size) - 4);
  DataStream().CopyFrom(AStream, int64_t(size) - 4);
}

// Reads a 32-bit clipboard format from the start of the stored bytes and writes a picture file for
// three of them; any other format writes nothing.
void TzanOLE2PropertyValueVT_CF::SavaGraphicToStream(TStream& AStream) const {
  try {
    if (!FData || FData->GetSize() < 4) return;
    TReadOnlyMemoryStream data(FData->Memory(), static_cast<size_t>(FData->GetSize()));
    const uint32_t format = data.ReadU32LE();
    if (format == kClipboardMetafilePicture) {
      data.ReadU16LE();  // mapping mode
      const uint16_t width = data.ReadU16LE();
      const uint16_t height = data.ReadU16LE();
      data.ReadU16LE();  // handle
      if (data.Remaining() <= 0) return;
      // Hundredths of a millimetre to 96 dots per inch, rounded.
      const auto scale = [](uint16_t v) { return static_cast<uint16_t>((uint32_t(v) * 96 + 1270) / 2540); };
      // An 11-word placeable metafile header: the scaled size in words 5 and 6, 96 units per inch
      // in word 7, and in word 10 the XOR of the first ten words.
      uint16_t words[11] = {0xCDD7, 0x9AC6, 0, 0, 0, scale(width), scale(height), 96, 0, 0, 0};
      for (int i = 0; i < 10; ++i) words[10] ^= words[i];
      uint8_t header[22];
      // The words are written little-endian, 22 bytes in all.
      for (int i = 0; i < 11; ++i) {
        header[2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        header[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
      }
      AStream.WriteBuffer(header, sizeof header);
      // The metafile records follow the header unchanged.
      AStream.CopyRest(data);
    } else if (format == kClipboardDib) {
      if (DibWidthPositive(data)) DibToBitmapFile(data, AStream);
    } else if (format == kClipboardEnhancedMetafile) {
      // An enhanced metafile as it is, from its header record on: a file
      // of its own to the metafile reader. Other bytes give nothing.
      const uint8_t* emf = FData->Memory() + 4;
      // emf points just past the format, where data now stands; at least 88 bytes, a first record
      // of type 1 and the " EMF" signature at its byte 40 are required.
      if (data.Remaining() >= 88 && GetU32LE(emf) == 1 && std::memcmp(emf + 40, " EMF", 4) == 0)
        AStream.CopyRest(data);
    }
  } catch (...) {
    // What was written stays; an empty result means no picture.
  }
}

void TzanOLE2PropertyValueVT_CLSID::ReadValue(TStream& AStream, uint32_t AType, uint16_t) {
  FType = AType;
  // Sixteen raw bytes, kept as they are.
  AStream.ReadBuffer(FData, 16);
}

std::string TzanOLE2PropertyValueVT_CLSID::GetValue() const {
  char text[48];
  // The first three fields are read little-endian; the last eight bytes are printed in stored
  // order.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", GetU32LE(FData),
                GetU16LE(FData + 4), GetU16LE(FData + 6), FData[8], FData[9], FData[10], FData[11], FData[12],
                FData[13], FData[14], FData[15]);
  return text;
}

void TzanOLE2PropertyVector::Read(TStream& AStream, uint32_t AType, uint16_t ACP) {
  // Each element is made with this vector as its owner and read with ReadValue, so elements are
  // not aligned one by one.
  const uint32_t count = AStream.ReadU32LE();
  for (uint32_t i = 0; i < count; ++i) {
    TzanOLE2PropertyValue* element = nullptr;
    try {
      element = CreateValue(AType, this);
    } catch (const EOutOfResources&) {
      // Running out of resources ends the vector early.
      return;  // the elements read so far stay
    }
    const int64_t before = AStream.Position();
    element->ReadValue(AStream, AType, ACP);
    // Elements that consume nothing (or start past the end of the stream,
    // where a variant still steps over its two padding bytes) would repeat
    // for the whole count.
    if (AStream.Position() == before || before >= AStream.Size()) return;
  }
}

std::string TzanOLE2PropertyVector::GetValue() const {
  std::string text;
  for (int32_t i = 0; i < ItemCount(); ++i) {
    if (i > 0) text += ", ";
    // Elements are joined with ", ".
    text += Items(i)->Value();
  }
  return text;
}

// ---- properties -----------------------------------------------------------------------------

const TzanOLE2PropertySection* TzanOLE2Property::Section() const {
  return dynamic_cast<const TzanOLE2PropertySection*>(Owner());
}

TzanOLE2PropertyValue* TzanOLE2Property::SingleValue() const {
  // Null unless the property holds exactly one item that is a value; a vector item gives null.
  return ItemCount() == 1 ? dynamic_cast<TzanOLE2PropertyValue*>(Items(0)) : nullptr;
}

// The dictionary name wins, then the section's table, then the two fixed ids; anything else
// becomes e.g. "Tag 0000001F".
std::string TzanOLE2Property::GetName() const {
  if (const TzanOLE2PropertySection* section = Section(); section != nullptr && section->HasDictionary()) {
    std::string name = section->GetDictionaryName(FID);
    if (!name.empty()) return name;
  }
  if (std::string name = TableName(); !name.empty()) return name;
  if (FID == 0x80000000u) return "Locale";
  if (FID == 1) return "Code page";
  return "Tag " + Hex8(FID);
}

std::string TzanOLE2Property::GetValue() const { return ItemCount() > 0 ? Items(0)->Value() : std::string(); }

void TzanOLE2Property::Read(TStream& AStream, uint16_t ACP) {
  // A second read replaces the items of the first.
  Clear();
  FType = AStream.ReadU32LE();
  if ((FType & kTypeVector) != 0) {
    (new TzanOLE2PropertyVector(this))->Read(AStream, FType, ACP);
  } else {
    // A single value aligns the stream to 4 bytes after itself; a vector reads its elements
    // unaligned.
    CreateValue(FType, this)->Read(AStream, FType, ACP);
  }
  // A byte block holding a JPEG is the property's preview.
  if (ItemCount() == 1 && IsPlainBlob(Items(0))) {
    TzanMemoryStream* data = static_cast<TzanOLE2PropertyValueVT_BLOB*>(Items(0))->Data();
    // More than 4 bytes starting FF D8 FF, the JPEG start, are copied whole as the thumbnail.
    if (data != nullptr && data->Size() > 4 && data->Memory()[0] == 0xFF && data->Memory()[1] == 0xD8 &&
        data->Memory()[2] == 0xFF) {
      try {
        ReserveThumbnail(data->Size()).WriteBuffer(data->Memory(), data->Size());
      } catch (const EOutOfResources&) {
        ClearThumbnail();  // a preview beyond the budget is skipped
      }
    }
  }
}

std::string TzanOLE2SIProperty::TableName() const {
  static const char* const kNames[] = {"Title", "Subject", "Author", "Keywords", "Comments", "Template",
                                       "Last author", "Revision number", "Total editing time",
                                       "Last printed date/time", "Create date/time", "Last saved date/time",
                                       "Pages", "Words", "Characters", "Thumbnail",
                                       "Name of creating application", "Security"};
  // Ids 2 to 19 map in order, e.g. id 17 is index 15, "Thumbnail".
  if (FID >= 2 && FID <= 19) return kNames[FID - 2];
  return {};
}

std::string TzanOLE2DSIProperty::TableName() const {
  static const char* const kNames[] = {"Category", "Presentation target", "Bytes", "Lines", "Paragraphs",
                                       "Slides", "Notes", "Hidden slides", "Multimedia clips", "Scale crop",
                                       "Heading pairs", "Titles of parts", "Manager", "Company",
                                       "Links up to date", "Characters", nullptr, "SharedDoc", "Base URL",
                                       "Hyperlinks", "Hyperlinks changed", "Application version",
                                       "VBA digital signature", nullptr, "Content type", "Document status",
                                       "Language", "Document version"};
  // Ids 2 to 29 map in order; the empty slots (ids 18 and 25) fall back to a tag name.
  if (FID >= 2 && FID <= 29 && kNames[FID - 2] != nullptr) return kNames[FID - 2];
  return {};
}

void TzanOLE2SIThumbnailProperty::Read(TStream& AStream, uint16_t ACP) {
  // The general read runs first; a single clipboard value then replaces any thumbnail with its
  // picture file.
  TzanOLE2SIProperty::Read(AStream, ACP);
  if (ItemCount() != 1) return;
  if (const auto* cf = dynamic_cast<const TzanOLE2PropertyValueVT_CF*>(Items(0))) {
    try {
      ClearThumbnail();
      cf->SavaGraphicToStream(ThumbnailStream());
    } catch (const EOutOfResources&) {
      ClearThumbnail();
    }
  }
}

void TzanOLE2_PID_HLINKSPropertyItem::ReadItem(TStream& AStream, uint16_t ACP) {
  // Six typed fields, each a 16-bit type, 2 padding bytes, then the value read through Read.
  TzanOLE2PropertyObject** fields[] = {&FHash, &FApp, &FOfficeArt, &FInfo, &FLink1, &FLink2};
  for (TzanOLE2PropertyObject** field : fields) {
    const uint32_t type = AStream.ReadU16LE();
    AStream.Skip(2);
    TzanOLE2PropertyObject* node =
        (type & kTypeVector) != 0 ? static_cast<TzanOLE2PropertyObject*>(new TzanOLE2PropertyVector(this))
                                  : CreateValue(type, this);
    *field = node;
    node->Read(AStream, type, ACP);
  }
}

void TzanOLE2_PID_HLINKSProperty::Read(TStream& AStream, uint16_t ACP) {
  TzanOLE2Property::Read(AStream, ACP);
  if (ItemCount() != 1 || !IsPlainBlob(Items(0))) return;
  TzanMemoryStream* data = static_cast<TzanOLE2PropertyValueVT_BLOB*>(Items(0))->Data();
  if (data == nullptr) return;
  TReadOnlyMemoryStream blob(data->Memory(), static_cast<size_t>(data->Size()));
  try {
    // The blob starts with a count of values, six per hyperlink: 12 gives 2 hyperlinks.
    const uint32_t count = blob.ReadU32LE() / 6;
    for (uint32_t i = 0; i < count; ++i) (new TzanOLE2_PID_HLINKSPropertyItem(this))->ReadItem(blob, ACP);
  } catch (...) {
    // The hyperlinks read so far stay.
  }
}

std::string TzanOLE2UnicodeProperty::GetValue() const {
  if (ItemCount() != 1 || !IsPlainBlob(Items(0))) return TzanOLE2Property::GetValue();
  TzanMemoryStream* data = static_cast<TzanOLE2PropertyValueVT_BLOB*>(Items(0))->Data();
  if (data == nullptr) return {};
  std::u16string text;
  // The blob is read as UTF-16 units; an odd last byte is ignored.
  for (int64_t i = 0; i + 1 < data->Size(); i += 2) text += static_cast<char16_t>(GetU16LE(data->Memory() + i));
  CutTrailingZeros(text);
  return Utf16ToUtf8(text);
}

// ---- sections -------------------------------------------------------------------------------

std::string TzanOLE2PropertySection::GetName() const {
  // Other sections take their name from the FMTID; a leading control character (below 32) is
  // dropped, and an empty name shows as "Unknown".
  if (SameGuid(FHeader.FMTID, kFmtIdUserDefinedProperties)) return "UserDefinedProperties";
  std::u16string name = FmtIdToPropStgName(FHeader.FMTID);
  if (!name.empty() && name[0] < 32) name.erase(0, 1);
  return name.empty() ? "Unknown" : Utf16ToUtf8(name);
}

// 0 unless the code page property holds exactly one 16-bit value. Values above 32767 are stored
// negative and come back whole: -535 becomes 65001.
uint16_t TzanOLE2PropertySection::CodePage() const {
  if (FCodePage2 == nullptr || FCodePage2->ItemCount() != 1) return 0;
  const auto* value = dynamic_cast<const TzanOLE2PropertyValueVT_I2*>(FCodePage2->Items(0));
  return value != nullptr ? static_cast<uint16_t>(value->Data()) : 0;
}

std::string TzanOLE2PropertySection::GetDictionaryName(uint32_t AID) const {
  if (!FDict) return {};
  const auto it = FDict->names.find(AID);
  if (it == FDict->names.end()) return {};
  // Names stored as 8-bit text are decoded with the section's code page;
  // names stored as UTF-16 are kept as they are.
  return it->second.wide ? it->second.text : DecodeCodePageText(it->second.text, CodePage());
}

void TzanOLE2PropertySection::ReadDictionary(TStream& AStream, int64_t S,
                                             const std::vector<std::pair<uint32_t, uint32_t>>& APairs) {
  // The pair with id 0 locates the dictionary, at its offset from the section start S.
  auto it = std::find_if(APairs.begin(), APairs.end(), [](const auto& p) { return p.first == 0; });
  if (it == APairs.end()) return;
  const int64_t position = S + it->second;
  // Sections that point at the same dictionary share what the first read.
  auto* set = dynamic_cast<TzanOLE2PropertySet*>(Owner());
  if (set != nullptr) {
    if (auto shared = set->FindDictionary(position)) {
      FDict = std::move(shared);
      FDictRead = true;
      return;
    }
  }
  AStream.SetPosition(position);
  const uint32_t count = AStream.ReadU32LE();
  // A count of 0 leaves the section without a dictionary and FDictRead false.
  if (count == 0) return;
  FDictRead = true;
  auto dictionary = std::make_shared<TzanOLE2Dictionary>();
  // Kept by the set (or this section) as long as the sections that use it.
  TzanMetaObject& holder = set != nullptr ? static_cast<TzanMetaObject&>(*set) : *this;
  // What was read before a failure (a short stream, the budget spent) stays.
  struct Keep {
    TzanOLE2PropertySection& section;
    TzanOLE2PropertySet* set;
    int64_t position;
    std::shared_ptr<TzanOLE2Dictionary>& dictionary;
    ~Keep() {
      // Runs on normal exit and on a throw, so the section and the set keep what was read.
      section.FDict = dictionary;
      if (set != nullptr) set->KeepDictionary(position, dictionary);
    }
  } keep{*this, set, position, dictionary};
  // The encoding is decided by the first non-empty name and then kept for every name.
  enum { kUnknown, kWide, kNarrow } encoding = kUnknown;
  bool wideRead = false;
  int64_t padding = 0;
  for (uint32_t i = 0; i < count; ++i) {
    ChargeWork(TzanBudget::kStepWork + 8);
    uint32_t id = AStream.ReadU32LE();
    uint32_t length = AStream.ReadU32LE();
    // A length above 255 after a UTF-16 name is taken as the padding having been missed. After a
    // 3-unit name (6 bytes, padding 2) the stream goes back 6 bytes and rereads id and length 2
    // bytes further on.
    if (length > 255 && wideRead) {
      // The padding after the previous UTF-16 name was missed.
      AStream.Skip(-8 + padding);
      id = AStream.ReadU32LE();
      length = AStream.ReadU32LE();
    }
    TzanOLE2Dictionary::Name name;
    if (length != 0) {
      ChargeWork(2 * int64_t(length));
      if (encoding == kUnknown) {
        NeedBytes(AStream, length);
        PositionGuard guard(AStream);
        std::string bytes(length, '\0');
        AStream.ReadBuffer(bytes.data(), length);
        CutTrailingZeros(bytes);
        // A zero byte left inside, after trailing zeros are cut, marks UTF-16: "N\0a\0m\0e\0" is
        // wide, "Name\0" is narrow.
        encoding = bytes.find('\0') != std::string::npos ? kWide : kNarrow;
      }
      if (encoding == kWide) {
        std::u16string text = ReadUnits(AStream, length);
        CutTrailingZeros(text);
        name.text = Utf16ToUtf8(text);
        name.wide = true;
        padding = (4 - (int64_t(length) * 2) % 4) % 4;
        wideRead = true;
      } else {
        NeedBytes(AStream, length);
        name.text.assign(length, '\0');
        AStream.ReadBuffer(name.text.data(), length);
        CutTrailingZeros(name.text);
      }
    }
    // Each name is charged to the holder with its text and entry overhead.
    holder.Charge(static_cast<int64_t>(name.text.size() + sizeof(TzanOLE2Dictionary::Name) + sizeof(uint32_t)));
    // The first name of an identifier is its name.
    dictionary->names.emplace(id, std::move(name));
  }
}

void TzanOLE2PropertySection::ReadCodePage(TStream& AStream, int64_t S,
                                           const std::vector<std::pair<uint32_t, uint32_t>>& APairs) {
  // The pair with id 1 locates the code page property.
  auto it = std::find_if(APairs.begin(), APairs.end(), [](const auto& p) { return p.first == 1; });
  if (it == APairs.end()) return;
  AStream.SetPosition(S + it->second);
  // A code page from an earlier read is freed before its replacement is made.
  if (FCodePage2 != nullptr) {
    TzanMetaObject* old = FCodePage2;
    FCodePage2 = nullptr;
    Free(old);
  }
  FCodePage2 = new TzanOLE2Property(this);
  FCodePage2->SetID(1);
  // Read with code page 0, as its own code page is not known yet.
  FCodePage2->Read(AStream, 0);
}

void TzanOLE2PropertySection::Read(TStream& AStream, int64_t AStart) {
  // The section's pair is its 16-byte FMTID and a 32-bit offset from the set's start.
  AStream.ReadBuffer(FHeader.FMTID, 16);
  FHeader.Offset = AStream.ReadU32LE();
  // E.g. 0x00010030 becomes 0x30 in FlashPix mode.
  if (OLE2FlashPixMode()) FHeader.Offset &= 0xFFFF;
  // The guard returns the stream to just after the pair, where the set reads the next section's
  // pair.
  PositionGuard back(AStream);  // the position after the pair
  try {
    const int64_t S = AStart + FHeader.Offset;
    AStream.SetPosition(S);
    AStream.ReadU32LE();  // size, not used
    const uint32_t count = AStream.ReadU32LE();
    // The pairs the stream holds (a count beyond them ends where they end).
    const int64_t held = std::min<int64_t>(count, std::max<int64_t>(AStream.Remaining(), 0) / 8);
    auto* set = dynamic_cast<TzanOLE2PropertySet*>(Owner());
    // The set's pair allowance caps the pairs all its sections may read together.
    if (set != nullptr && !set->TakePairWork(held)) throw EOutOfResources("Too many properties");
    const TzanBudgetCharge work(Budget(), held * 8);
    std::vector<std::pair<uint32_t, uint32_t>> pairs(static_cast<size_t>(held));
    for (auto& p : pairs) {
      p.first = AStream.ReadU32LE();
      p.second = AStream.ReadU32LE();
    }
    try {
      // The dictionary and code page come first, each on its own failure path, since names and
      // text decoding use them.
      ReadDictionary(AStream, S, pairs);
    } catch (...) {
    }
    try {
      ReadCodePage(AStream, S, pairs);
    } catch (...) {
    }
    const uint16_t codePage = CodePage();
    for (const auto& [id, offset] : pairs) {
      // Ids 0 and 1 were read above and are not read again as properties.
      if (id <= 1) continue;
      try {
        AStream.SetPosition(S + offset);
        const std::string name = GetDictionaryName(id);
        const TzanOLE2PropertyClass* cls = FindPropertyClass(FHeader.FMTID, id, name);
        TzanOLE2Property* property = cls != nullptr ? cls->Create(this) : CreateDefaultProperty(this);
        property->SetID(id);
        property->Read(AStream, codePage);
      } catch (const EOutOfResources&) {
        // Running out of resources ends the section; any other failure skips only this property.
        break;  // the properties read so far stay
      } catch (...) {
        // This property ends here; the next is read.
      }
    }
  } catch (...) {
    // The section keeps what it read.
  }
}

// ---- the set ---------------------------------------------------------------------------------

TzanOLE2PropertySet::TzanOLE2PropertySet(TzanMetaObject* AOwner, TzanBudget* ABudget)
    : TzanOLE2PropertyObject(AOwner) {
  // Only a set without an owner takes ABudget.
  if (AOwner == nullptr && ABudget != nullptr) SetBudget(ABudget);
}

TzanOLE2PropertySet::TzanOLE2PropertySet(TzanMetaObject* AOwner, std::unique_ptr<TStream> AStream,
                                         TzanBudget* ABudget)
    : TzanOLE2PropertySet(AOwner, ABudget) {
  // The set owns the stream and loads from its current position.
  FStream = std::move(AStream);
  if (FStream) Load(*FStream);
}

TzanOLE2PropertySet::TzanOLE2PropertySet(TzanMetaObject* AOwner, TzanOLE2File& AFile, TzanBudget* ABudget)
    : TzanOLE2PropertySet(AOwner, ABudget) {
  // The stream's bytes are copied into memory charged to the budget; a failed copy leaves the set
  // without sections.
  FName = Utf16ToUtf8(AFile.FullName());
  auto copy = std::make_unique<TzanMemoryStream>();
  copy->SetBudget(Budget());
  try {
    AFile.SaveToStream(copy.get(), nullptr, stStream);
  } catch (...) {
    return;  // no sections
  }
  copy->SetPosition(0);
  FStream = std::move(copy);
  Load(*FStream);
}

TzanOLE2PropertySet::~TzanOLE2PropertySet() {
  // The sections may still read FStream's budget; free them first.
  Clear();
  FDictionaries.clear();
  FAudio.reset();
  FStream.reset();
}

TzanOLE2PropertySection* TzanOLE2PropertySet::Sections(int32_t i) const {
  return dynamic_cast<TzanOLE2PropertySection*>(Items(i));
}

bool TzanOLE2PropertySet::TakePairWork(int64_t pairs) {
  // Both the set's own pair count and the budget's work must allow the pairs; a refusal changes
  // neither count.
  if (pairs > FPairWork || !TryChargeWork(pairs * (TzanBudget::kStepWork + 8))) return false;
  FPairWork -= pairs;
  return true;
}

std::shared_ptr<const TzanOLE2Dictionary> TzanOLE2PropertySet::FindDictionary(int64_t APosition) const {
  const auto it = FDictionaries.find(APosition);
  return it != FDictionaries.end() ? it->second : nullptr;
}

void TzanOLE2PropertySet::KeepDictionary(int64_t APosition, std::shared_ptr<const TzanOLE2Dictionary> ADictionary) {
  FDictionaries.emplace(APosition, std::move(ADictionary));
}

void TzanOLE2PropertySet::Load(TStream& AStream) {
  FDictionaries.clear();
  try {
    const int64_t A = AStream.Position();
    // Sections may together visit every pair the stream can hold a few
    // times over; real sets visit each once.
    FPairWork = 4 * std::max<int64_t>(AStream.Size() - A, 0) / 8 + 1024;
    uint8_t raw[28];
    AStream.ReadBuffer(raw, 28);
    FHeader.ByteOrder = GetU16LE(raw);
    FHeader.Format = GetU16LE(raw + 2);
    FHeader.OSVer = GetU32LE(raw + 4);
    std::memcpy(FHeader.clsid, raw + 8, 16);
    FHeader.SectionCount = GetU32LE(raw + 24);
    {
      PositionGuard peek(AStream);
      char tag[4] = {};
      // "RIFF" right after the 28-byte header means audio: the rest of the stream is kept as it
      // is, and no sections are read.
      if (AStream.Read(tag, 4) == 4 && std::memcmp(tag, "RIFF", 4) == 0) {
        AStream.SetPosition(peek.Saved());
        FAudio = std::make_unique<TzanMemoryStream>();
        FAudio->SetBudget(Budget());
        FAudio->CopyRest(AStream);
        return;
      }
    }
    for (uint32_t i = 0; i < FHeader.SectionCount; ++i) {
      uint8_t fmtid[16];
      {
        // Only the FMTID is peeked to pick the section class; the section's Read consumes the pair
        // itself.
        PositionGuard peek(AStream);
        uint8_t pair[20];
        AStream.ReadBuffer(pair, 20);
        std::memcpy(fmtid, pair, 16);
      }
      const TzanOLE2PropertySectionClass* cls = FindPropertySectionClass(fmtid);
      TzanOLE2PropertySection* section = cls != nullptr ? cls->Create(this) : new TzanOLE2PropertySection(this);
      // Section offsets are measured from A, where the set's header began.
      section->Read(AStream, A);
    }
  } catch (...) {
    // The sections read so far stay.
  }
}

// ---- registries ------------------------------------------------------------------------------

void RegisterPropertyValueClass(const TzanOLE2PropertyValueClass& AClass) { ValueClasses().push_back(&AClass); }

// The vector flag is masked off, so 0x1003 finds the type-3 class; the class registered last is
// asked first.
const TzanOLE2PropertyValueClass* FindPropertyValueClass(uint32_t AType) {
  const auto& list = ValueClasses();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if ((*it)->IsType(AType & kTypeMask)) return *it;
  return nullptr;
}

void RegisterPropertyClass(const TzanOLE2PropertyClass& AClass) { PropertyClasses().push_back(&AClass); }

// The class registered last is asked first, by FMTID, id and dictionary name.
const TzanOLE2PropertyClass* FindPropertyClass(const uint8_t* AGUID, uint32_t AID, const std::string& AName) {
  const auto& list = PropertyClasses();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if ((*it)->IsProperty(AGUID, AID, AName)) return *it;
  return nullptr;
}

void RegisterPropertySectionClass(const TzanOLE2PropertySectionClass& AClass) {
  SectionClasses().push_back(&AClass);
}

// The class registered last is asked first.
const TzanOLE2PropertySectionClass* FindPropertySectionClass(const uint8_t* AGUID) {
  const auto& list = SectionClasses();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if ((*it)->IsSection(AGUID)) return *it;
  return nullptr;
}

namespace {

class TSIThumbnailPropertyClass : public TzanOLE2PropertyClass {
 public:
  bool IsProperty(const uint8_t* AGUID, uint32_t AID, const std::string&) const override {
    // Id 17 of the summary section is its thumbnail.
    return SameGuid(AGUID, kFmtIdSummaryInformation) && AID == 17;
  }
  TzanOLE2Property* Create(TzanMetaObject* AOwner) const override { return new TzanOLE2SIThumbnailProperty(AOwner); }
};

class THLinksPropertyClass : public TzanOLE2PropertyClass {
 public:
  bool IsProperty(const uint8_t* AGUID, uint32_t, const std::string& AName) const override {
    // Matched by dictionary name, so only a user-defined section with a dictionary naming it can
    // match.
    return SameGuid(AGUID, kFmtIdUserDefinedProperties) && AName == "_PID_HLINKS";
  }
  TzanOLE2Property* Create(TzanMetaObject* AOwner) const override { return new TzanOLE2_PID_HLINKSProperty(AOwner); }
};

class TUnicodePropertyClass : public TzanOLE2PropertyClass {
 public:
  bool IsProperty(const uint8_t* AGUID, uint32_t, const std::string& AName) const override {
    // Matched by dictionary name; these two read their byte block as UTF-16 text.
    return SameGuid(AGUID, kFmtIdUserDefinedProperties) && (AName == "_PID_GUID" || AName == "_PID_LINKBASE");
  }
  TzanOLE2Property* Create(TzanMetaObject* AOwner) const override { return new TzanOLE2UnicodeProperty(AOwner); }
};

template <class T>
class TSectionClassOf : public TzanOLE2PropertySectionClass {
 public:
  explicit TSectionClassOf(const uint8_t* AGuid) : FGuid(AGuid) {}
  bool IsSection(const uint8_t* AGUID) const override { return SameGuid(AGUID, FGuid); }
  TzanOLE2PropertySection* Create(TzanMetaObject* AOwner) const override { return new T(AOwner); }

 private:
  const uint8_t* FGuid;
};

// ---- the compound-document source of the front end ------------------------------------------

// Offers each distinct picture once: a picture that several streams hold
// (the same bytes) is decoded at most once per request.
class TOfferOnce {
 public:
  TOfferOnce(TzanBudget& ABudget, const std::function<bool(TStream& picture)>& AOffer)
      : FBudget(ABudget), FOffer(AOffer) {}
  // A picture whose size and bytes hash the same as one already seen is not offered again and
  // gives false; a new one is rewound to 0 before the offer. FOffer is held by reference, so the
  // function must outlive this object.
  bool operator()(TzanMemoryStream& APicture) {
    const uint8_t* p = APicture.Memory();
    const int64_t n = APicture.Size();
    FBudget.ChargeWork(TzanBudget::kStepWork + n);
    // FNV-1a over the bytes, with their count.
    uint64_t hash = 14695981039346656037ull ^ static_cast<uint64_t>(n);
    for (int64_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    if (!FSeen.insert(hash).second) return false;
    APicture.SetPosition(0);
    return FOffer(APicture);
  }

 private:
  TzanBudget& FBudget;
  const std::function<bool(TStream& picture)>& FOffer;
  std::unordered_set<uint64_t> FSeen;
};

// True when any bytes were copied; a throw from SaveToStream goes to the caller.
bool CopyStream(TzanOLE2File& AFile, TzanBudget& ABudget, TzanMemoryStream& ACopy) {
  ACopy.SetBudget(&ABudget);
  AFile.SaveToStream(&ACopy, nullptr, stStream);
  ACopy.SetPosition(0);
  return ACopy.Size() > 0;
}

// Searches this storage's streams before its sub-storages, depth first, and stops at the first
// picture the offer accepts.
bool FindPropertySetThumbnail(TzanOLE2Dir& ADir, TzanBudget& ABudget, TOfferOnce& AOffer) {
  for (int32_t i = 0; i < ADir.FileCount(); ++i) {
    TzanOLE2File& file = *ADir.Files(i);
    // Property-set streams are the ones whose name starts with character 5.
    if (file.Name().empty() || file.Name()[0] != 5) continue;
    ABudget.ChargeWork(TzanBudget::kStepWork);
    try {
      TzanOLE2PropertySet set(nullptr, file, &ABudget);
      for (int32_t s = 0; s < set.SectionCount(); ++s) {
        TzanOLE2PropertySection* section = set.Sections(s);
        if (section == nullptr) continue;
        for (int32_t p = 0; p < section->ItemCount(); ++p) {
          auto* property = dynamic_cast<TzanOLE2Property*>(section->Items(p));
          // Type 71 is the clipboard type the CF class is registered under.
          if (property == nullptr || property->Type_() != 71 || property->ItemCount() != 1) continue;
          auto* cf = dynamic_cast<TzanOLE2PropertyValueVT_CF*>(property->Items(0));
          if (cf == nullptr) continue;
          TzanMemoryStream picture;
          picture.SetBudget(&ABudget);
          cf->SavaGraphicToStream(picture);
          if (picture.Size() == 0) continue;
          if (AOffer(picture)) return true;
        }
      }
    } catch (...) {
      // This stream is skipped.
    }
  }
  for (int32_t i = 0; i < ADir.DirCount(); ++i)
    if (FindPropertySetThumbnail(*ADir.Dirs(i), ABudget, AOffer)) return true;
  return false;
}

void DocumentPreviewsHook(TStream& AStream, TzanBudget& ABudget, const std::function<bool(TStream& picture)>& AOffer) {
  OLE2DocumentPreviews(AStream, ABudget, AOffer);
}

}  // namespace

// Offers pictures in order: clipboard thumbnails in property sets, then "PreviewPNG" as it is,
// then the "Preview" and "ThumbnailImage" bitmaps turned into BMP files. The first offer accepted
// ends the search, and each source fails on its own.
void OLE2DocumentPreviews(TStream& AStream, TzanBudget& ABudget,
                          const std::function<bool(TStream& picture)>& AOffer) {
  if (!TzanOLE2::IsOLE2(AStream)) return;
  TzanOLE2 ole(AStream, &ABudget);
  TzanOLE2Dir* root = ole.RootDir();
  if (root == nullptr) return;
  TOfferOnce offer(ABudget, AOffer);
  try {
    if (FindPropertySetThumbnail(*root, ABudget, offer)) return;
  } catch (...) {
  }
  try {
    if (TzanOLE2File* file = root->FindFile(u"PreviewPNG")) {
      TzanMemoryStream copy;
      if (CopyStream(*file, ABudget, copy) && offer(copy)) return;
    }
  } catch (...) {
  }
  // "Preview" holds a packed bitmap after 4 bytes, "ThumbnailImage" from its
  // first byte.
  const std::pair<const char16_t*, int64_t> bitmaps[] = {{u"Preview", 4}, {u"ThumbnailImage", 0}};
  for (const auto& [name, skip] : bitmaps) {
    try {
      TzanOLE2File* file = root->FindFile(name);
      if (file == nullptr) continue;
      TzanMemoryStream copy;
      if (!CopyStream(*file, ABudget, copy)) continue;
      // The skip is capped at the copy's size.
      copy.SetPosition(std::min(skip, copy.Size()));
      TzanMemoryStream bitmap;
      bitmap.SetBudget(&ABudget);
      if (!DibWidthPositive(copy)) continue;
      try {
        DibToBitmapFile(copy, bitmap);
      } catch (const EOutOfResources&) {
        // Running out goes to the outer catch, so a partial bitmap is not offered and the next
        // name is tried.
        throw;
      } catch (...) {
        // Whatever was written is tried.
      }
      if (bitmap.Size() == 0) continue;
      if (offer(bitmap)) return;
    } catch (...) {
    }
  }
}

void RegisterOLE2Unit() {
  // Statics are built once; unregistering first keeps a second call from adding the same classes
  // twice.
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_I2, 2> kI2;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_I4, 3> kI4;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_R4, 4> kR4;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_BOOL, 11> kBool;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_VARIANT, 12> kVariant;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_UI2, 18> kUI2;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_UI4, 19> kUI4;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_LPSTR, 30> kLPSTR;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_LPWSTR, 31> kLPWSTR;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_FILETIME, 64> kFileTime;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_BLOB, 65> kBlob;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_CF, 71> kCF;
  static const TzanOLE2PropertyValueClassOf<TzanOLE2PropertyValueVT_CLSID, 72> kCLSID;
  static const TSIThumbnailPropertyClass kSIThumbnail;
  static const THLinksPropertyClass kHLinks;
  static const TUnicodePropertyClass kUnicode;
  static const TSectionClassOf<TzanOLE2SIPropertySection> kSISection(kFmtIdSummaryInformation);
  static const TSectionClassOf<TzanOLE2DSIPropertySection> kDSISection(kFmtIdDocSummaryInformation);
  UnregisterOLE2Unit();
  // Thirteen value classes, each under the type number in its template.
  for (const TzanOLE2PropertyValueClass* cls :
       std::initializer_list<const TzanOLE2PropertyValueClass*>{&kI2, &kI4, &kR4, &kBool, &kVariant, &kUI2, &kUI4,
                                                                &kLPSTR, &kLPWSTR, &kFileTime, &kBlob, &kCF,
                                                                &kCLSID})
    RegisterPropertyValueClass(*cls);
  RegisterPropertyClass(kSIThumbnail);
  RegisterPropertyClass(kHLinks);
  RegisterPropertyClass(kUnicode);
  RegisterPropertySectionClass(kSISection);
  RegisterPropertySectionClass(kDSISection);
  Hooks().documentPreviews = &DocumentPreviewsHook;
}

void UnregisterOLE2Unit() {
  // Empties all three registries, including classes registered by any other code, and removes the
  // hook.
  ValueClasses().clear();
  PropertyClasses().clear();
  SectionClasses().clear();
  Hooks().documentPreviews = nullptr;
}

}  // namespace zan
