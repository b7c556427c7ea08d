// Property sets: a stream of sections holding typed properties, parsed into
// meta-tree nodes (set, sections, properties, values). Office documents keep
// their thumbnail in one as a clipboard-format value; FlashPix data keeps
// JPEG previews in them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ole2/ole2.h"
#include "meta/meta.h"
#include "platform/stream.h"

namespace zan {

// Well-known format identifiers, 16 bytes in file order.
extern const uint8_t kFmtIdSummaryInformation[16];
extern const uint8_t kFmtIdDocSummaryInformation[16];
extern const uint8_t kFmtIdUserDefinedProperties[16];

// Set while the FlashPix reader builds a property set (per thread): section
// offsets are taken modulo 65536 and a byte block of count 0 takes all bytes
// left in the stream.
bool OLE2FlashPixMode();
void SetOLE2FlashPixMode(bool value);

// Clipboard formats a thumbnail value may hold.
inline constexpr uint32_t kClipboardMetafilePicture = 3;
inline constexpr uint32_t kClipboardDib = 8;
inline constexpr uint32_t kClipboardEnhancedMetafile = 14;

class TzanOLE2PropertyObject : public TzanMetaObject {
 public:
  using TzanMetaObject::TzanMetaObject;
  const char* ClassName() const override { return "TzanOLE2PropertyObject"; }
  virtual void Read(TStream& AStream, uint32_t AType, uint16_t ACP);
};

// ---- values --------------------------------------------------------------------------------

class TzanOLE2PropertyValue : public TzanOLE2PropertyObject {
 public:
  using TzanOLE2PropertyObject::TzanOLE2PropertyObject;
  const char* ClassName() const override { return "TzanOLE2PropertyValue"; }
  std::string GetName() const override { return "Value"; }
  std::string GetValue() const override;
  // Reads the value and moves on to the next multiple of 4 bytes from where
  // it started, whatever happened.
  void Read(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  virtual void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP);
  uint32_t Type_() const { return FType; }

 protected:
  uint32_t FType = 0;
};

class TzanOLE2PropertyValueClass {
 public:
  virtual ~TzanOLE2PropertyValueClass() = default;
  virtual bool IsType(uint32_t AType) const = 0;
  virtual TzanOLE2PropertyValue* Create(TzanMetaObject* AOwner) const = 0;
};

template <class T, uint32_t Type>
class TzanOLE2PropertyValueClassOf : public TzanOLE2PropertyValueClass {
 public:
  bool IsType(uint32_t AType) const override { return AType == Type; }
  TzanOLE2PropertyValue* Create(TzanMetaObject* AOwner) const override { return new T(AOwner); }
};

template <class N>
class TzanOLE2NumberValue : public TzanOLE2PropertyValue {
 public:
  using TzanOLE2PropertyValue::TzanOLE2PropertyValue;
  N Data() const { return FData; }
  std::string GetValue() const override { return std::to_string(FData); }

 protected:
  N FData = 0;
};

class TzanOLE2PropertyValueVT_I2 : public TzanOLE2NumberValue<int16_t> {
 public:
  using TzanOLE2NumberValue::TzanOLE2NumberValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_I2"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
};
class TzanOLE2PropertyValueVT_I4 : public TzanOLE2NumberValue<int32_t> {
 public:
  using TzanOLE2NumberValue::TzanOLE2NumberValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_I4"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
};
class TzanOLE2PropertyValueVT_UI2 : public TzanOLE2NumberValue<uint16_t> {
 public:
  using TzanOLE2NumberValue::TzanOLE2NumberValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_UI2"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
};
class TzanOLE2PropertyValueVT_UI4 : public TzanOLE2NumberValue<uint32_t> {
 public:
  using TzanOLE2NumberValue::TzanOLE2NumberValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_UI4"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
};

class TzanOLE2PropertyValueVT_R4 : public TzanOLE2PropertyValue {
 public:
  using TzanOLE2PropertyValue::TzanOLE2PropertyValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_R4"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  std::string GetValue() const override;
  float Data() const { return FData; }

 private:
  float FData = 0;
};

class TzanOLE2PropertyValueVT_BOOL : public TzanOLE2PropertyValue {
 public:
  using TzanOLE2PropertyValue::TzanOLE2PropertyValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_BOOL"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  std::string GetValue() const override { return FData ? "True" : "False"; }
  bool Data() const { return FData; }

 private:
  bool FData = false;
};

class TzanOLE2PropertyValueVT_VARIANT : public TzanOLE2PropertyValue {
 public:
  using TzanOLE2PropertyValue::TzanOLE2PropertyValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_VARIANT"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  std::string GetValue() const override;
};

// Texts are kept as UTF-8.
class TzanOLE2PropertyValueVT_LPSTR : public TzanOLE2PropertyValue {
 public:
  using TzanOLE2PropertyValue::TzanOLE2PropertyValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_LPSTR"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  std::string GetValue() const override { return FData; }

 protected:
  std::string FData;
};

class TzanOLE2PropertyValueVT_LPWSTR : public TzanOLE2PropertyValueVT_LPSTR {
 public:
  using TzanOLE2PropertyValueVT_LPSTR::TzanOLE2PropertyValueVT_LPSTR;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_LPWSTR"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
};

class TzanOLE2PropertyValueVT_FILETIME : public TzanOLE2PropertyValue {
 public:
  using TzanOLE2PropertyValue::TzanOLE2PropertyValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_FILETIME"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  std::string GetValue() const override;
  uint64_t Data() const { return FData; }

 private:
  uint64_t FData = 0;
};

// A byte block, kept in memory charged to the request's budget.
class TzanOLE2PropertyValueVT_BLOB : public TzanOLE2PropertyValue {
 public:
  using TzanOLE2PropertyValue::TzanOLE2PropertyValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_BLOB"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  std::string GetValue() const override;
  TzanMemoryStream* Data() const { return FData.get(); }

 protected:
  TzanMemoryStream& DataStream();
  std::unique_ptr<TzanMemoryStream> FData;
};

// A clipboard value: the tag and the clipboard data (format number first).
class TzanOLE2PropertyValueVT_CF : public TzanOLE2PropertyValueVT_BLOB {
 public:
  using TzanOLE2PropertyValueVT_BLOB::TzanOLE2PropertyValueVT_BLOB;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_CF"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  uint32_t Format() const { return FFormat; }
  // Writes the picture as a picture file (a placeable metafile or a BMP
  // file) into AStream, or nothing; never raises.
  void SavaGraphicToStream(TStream& AStream) const;

 private:
  uint32_t FFormat = 0;
};

class TzanOLE2PropertyValueVT_CLSID : public TzanOLE2PropertyValue {
 public:
  using TzanOLE2PropertyValue::TzanOLE2PropertyValue;
  const char* ClassName() const override { return "TzanOLE2PropertyValueVT_CLSID"; }
  void ReadValue(TStream& AStream, uint32_t AType, uint16_t ACP) override;
  std::string GetValue() const override;

 private:
  uint8_t FData[16] = {};
};

class TzanOLE2PropertyVector : public TzanOLE2PropertyObject {
 public:
  using TzanOLE2PropertyObject::TzanOLE2PropertyObject;
  const char* ClassName() const override { return "TzanOLE2PropertyVector"; }
  std::string GetName() const override { return "Vector"; }
  std::string GetValue() const override;
  void Read(TStream& AStream, uint32_t AType, uint16_t ACP) override;
};

// ---- properties -----------------------------------------------------------------------------

class TzanOLE2PropertySection;

class TzanOLE2Property : public TzanOLE2PropertyObject {
 public:
  using TzanOLE2PropertyObject::TzanOLE2PropertyObject;
  const char* ClassName() const override { return "TzanOLE2Property"; }
  std::string GetName() const override;
  std::string GetValue() const override;
  using TzanOLE2PropertyObject::Read;
  virtual void Read(TStream& AStream, uint16_t ACP);
  uint32_t ID() const { return FID; }
  uint32_t Type_() const { return FType; }
  void SetID(uint32_t value) { FID = value; }
  void* Extra() const { return FExtra; }
  void SetExtra(void* value) { FExtra = value; }
  // The single value child, or none.
  TzanOLE2PropertyValue* SingleValue() const;

 protected:
  // Name from the section's tables for identifiers above 1; empty for none.
  virtual std::string TableName() const { return {}; }
  const TzanOLE2PropertySection* Section() const;
  uint32_t FID = 0;
  uint32_t FType = 0;
  void* FExtra = nullptr;
};

class TzanOLE2SIProperty : public TzanOLE2Property {
 public:
  using TzanOLE2Property::TzanOLE2Property;
  const char* ClassName() const override { return "TzanOLE2SIProperty"; }

 protected:
  std::string TableName() const override;
};

class TzanOLE2SIThumbnailProperty : public TzanOLE2SIProperty {
 public:
  using TzanOLE2SIProperty::TzanOLE2SIProperty;
  const char* ClassName() const override { return "TzanOLE2SIThumbnailProperty"; }
  using TzanOLE2SIProperty::Read;
  void Read(TStream& AStream, uint16_t ACP) override;
};

class TzanOLE2DSIProperty : public TzanOLE2Property {
 public:
  using TzanOLE2Property::TzanOLE2Property;
  const char* ClassName() const override { return "TzanOLE2DSIProperty"; }

 protected:
  std::string TableName() const override;
};

class TzanOLE2_PID_HLINKSPropertyItem : public TzanOLE2PropertyObject {
 public:
  using TzanOLE2PropertyObject::TzanOLE2PropertyObject;
  const char* ClassName() const override { return "TzanOLE2_PID_HLINKSPropertyItem"; }
  std::string GetName() const override { return "Hyperlink"; }
  // Reads the six fields in the order hash, application, office art, info,
  // link, sub-link.
  void ReadItem(TStream& AStream, uint16_t ACP);

  TzanOLE2PropertyObject* FHash = nullptr;
  TzanOLE2PropertyObject* FApp = nullptr;
  TzanOLE2PropertyObject* FOfficeArt = nullptr;
  TzanOLE2PropertyObject* FInfo = nullptr;
  TzanOLE2PropertyObject* FLink1 = nullptr;
  TzanOLE2PropertyObject* FLink2 = nullptr;
};

class TzanOLE2_PID_HLINKSProperty : public TzanOLE2Property {
 public:
  using TzanOLE2Property::TzanOLE2Property;
  const char* ClassName() const override { return "TzanOLE2_PID_HLINKSProperty"; }
  using TzanOLE2Property::Read;
  void Read(TStream& AStream, uint16_t ACP) override;
};

class TzanOLE2UnicodeProperty : public TzanOLE2Property {
 public:
  using TzanOLE2Property::TzanOLE2Property;
  const char* ClassName() const override { return "TzanOLE2UnicodeProperty"; }
  std::string GetValue() const override;
};

class TzanOLE2PropertyClass {
 public:
  virtual ~TzanOLE2PropertyClass() = default;
  virtual bool IsProperty(const uint8_t* AGUID, uint32_t AID, const std::string& AName) const = 0;
  virtual TzanOLE2Property* Create(TzanMetaObject* AOwner) const = 0;
};

// ---- sections and the set -------------------------------------------------------------------

struct TzanOLE2PropertySetHeader {
  uint16_t ByteOrder = 0;
  uint16_t Format = 0;
  uint32_t OSVer = 0;
  uint8_t clsid[16] = {};
  uint32_t SectionCount = 0;
};

struct TzanOLE2FMTIDOffsetPair {
  uint8_t FMTID[16] = {};
  uint32_t Offset = 0;
};

class TzanOLE2PropertySet;

// A section's dictionary: the names of its identifiers, read once per
// place in the stream and shared by every section that points there.
struct TzanOLE2Dictionary {
  struct Name {
    std::string text;  // UTF-8 when `wide`, else the stored bytes
    bool wide = false;
  };
  // The first name given to each identifier.
  std::unordered_map<uint32_t, Name> names;
};

class TzanOLE2PropertySection : public TzanOLE2PropertyObject {
 public:
  using TzanOLE2PropertyObject::TzanOLE2PropertyObject;
  const char* ClassName() const override { return "TzanOLE2PropertySection"; }
  std::string GetName() const override;
  using TzanOLE2PropertyObject::Read;
  virtual void Read(TStream& AStream, int64_t AStart);
  uint16_t CodePage() const;
  const TzanOLE2FMTIDOffsetPair& Header() const { return FHeader; }
  bool HasDictionary() const { return FDictRead; }
  // The dictionary's name for an identifier, decoded with the section's
  // code page; empty when there is none. One look-up, whatever the size of
  // the dictionary.
  std::string GetDictionaryName(uint32_t AID) const;

 protected:
  virtual TzanOLE2Property* CreateDefaultProperty(TzanMetaObject* AOwner) const {
    return new TzanOLE2Property(AOwner);
  }

 private:
  void ReadDictionary(TStream& AStream, int64_t S, const std::vector<std::pair<uint32_t, uint32_t>>& APairs);
  void ReadCodePage(TStream& AStream, int64_t S, const std::vector<std::pair<uint32_t, uint32_t>>& APairs);

  TzanOLE2FMTIDOffsetPair FHeader;
  std::shared_ptr<const TzanOLE2Dictionary> FDict;
  bool FDictRead = false;
  TzanOLE2Property* FCodePage2 = nullptr;  // also a child
};

class TzanOLE2SIPropertySection : public TzanOLE2PropertySection {
 public:
  using TzanOLE2PropertySection::TzanOLE2PropertySection;
  const char* ClassName() const override { return "TzanOLE2SIPropertySection"; }

 protected:
  TzanOLE2Property* CreateDefaultProperty(TzanMetaObject* AOwner) const override {
    return new TzanOLE2SIProperty(AOwner);
  }
};

class TzanOLE2DSIPropertySection : public TzanOLE2PropertySection {
 public:
  using TzanOLE2PropertySection::TzanOLE2PropertySection;
  const char* ClassName() const override { return "TzanOLE2DSIPropertySection"; }

 protected:
  TzanOLE2Property* CreateDefaultProperty(TzanMetaObject* AOwner) const override {
    return new TzanOLE2DSIProperty(AOwner);
  }
};

class TzanOLE2PropertySectionClass {
 public:
  virtual ~TzanOLE2PropertySectionClass() = default;
  virtual bool IsSection(const uint8_t* AGUID) const = 0;
  virtual TzanOLE2PropertySection* Create(TzanMetaObject* AOwner) const = 0;
};

class TzanOLE2PropertySet : public TzanOLE2PropertyObject {
 public:
  // An empty set; Load parses a stream. With no owner, ABudget (when given)
  // is the one the set's nodes are charged to.
  explicit TzanOLE2PropertySet(TzanMetaObject* AOwner, TzanBudget* ABudget = nullptr);
  // Parses AStream from its position; with AStreamOwner the set keeps it.
  TzanOLE2PropertySet(TzanMetaObject* AOwner, std::unique_ptr<TStream> AStream, TzanBudget* ABudget = nullptr);
  // The bytes of a compound-file stream copied into memory and parsed; a
  // copy that fails leaves the set without sections.
  TzanOLE2PropertySet(TzanMetaObject* AOwner, TzanOLE2File& AFile, TzanBudget* ABudget = nullptr);
  ~TzanOLE2PropertySet() override;

  const char* ClassName() const override { return "TzanOLE2PropertySet"; }
  std::string GetName() const override { return FName.empty() ? "Property set" : FName; }
  // Parses AStream from its position (the set's origin); drops any
  // exception, keeping the sections read so far.
  void Load(TStream& AStream);
  const TzanOLE2PropertySetHeader& Header() const { return FHeader; }
  TzanMemoryStream* Audio() const { return FAudio.get(); }
  int32_t SectionCount() const { return ItemCount(); }
  TzanOLE2PropertySection* Sections(int32_t i) const;

  // Property pairs the set's sections may still visit: a set whose sections
  // all point at one long property table stops after work in proportion to
  // its size. The pairs are charged to the request's work allowance too.
  bool TakePairWork(int64_t pairs);
  // The dictionary that starts at APosition of the set's stream, read by a
  // section before (null when none has read it yet); a section that reads
  // one leaves it here for the others.
  std::shared_ptr<const TzanOLE2Dictionary> FindDictionary(int64_t APosition) const;
  void KeepDictionary(int64_t APosition, std::shared_ptr<const TzanOLE2Dictionary> ADictionary);

 private:
  std::string FName;
  std::unique_ptr<TStream> FStream;
  TzanOLE2PropertySetHeader FHeader;
  std::unique_ptr<TzanMemoryStream> FAudio;
  int64_t FPairWork = 0;
  std::unordered_map<int64_t, std::shared_ptr<const TzanOLE2Dictionary>> FDictionaries;
};

// Registries, filled by RegisterOLE2Unit; searched last registered first.
void RegisterPropertyValueClass(const TzanOLE2PropertyValueClass& AClass);
const TzanOLE2PropertyValueClass* FindPropertyValueClass(uint32_t AType);
void RegisterPropertyClass(const TzanOLE2PropertyClass& AClass);
const TzanOLE2PropertyClass* FindPropertyClass(const uint8_t* AGUID, uint32_t AID, const std::string& AName);
void RegisterPropertySectionClass(const TzanOLE2PropertySectionClass& AClass);
const TzanOLE2PropertySectionClass* FindPropertySectionClass(const uint8_t* AGUID);

// Text in a code page as UTF-8: code page 0 and 1200 mean the system's 8-bit
// code page; other code pages convert up to the first zero byte, falling
// back to the system code page when they fail.
std::string DecodeCodePageText(const std::string& ABytes, uint16_t ACodePage);

// The compound-document previews of a file, in the order they are tried:
// the clipboard thumbnails of the property sets (streams named with a
// leading character 5, storages depth first), then the root's "PreviewPNG",
// "Preview" (a packed bitmap after 4 bytes) and "ThumbnailImage" (a packed
// bitmap) streams. Each is offered as the bytes of a picture file until
// `offer` answers true.
void OLE2DocumentPreviews(TStream& AStream, TzanBudget& ABudget,
                          const std::function<bool(TStream& picture)>& AOffer);

// Registers the value, property and section classes and the document
// source of the front end.
void RegisterOLE2Unit();
void UnregisterOLE2Unit();

}  // namespace zan
