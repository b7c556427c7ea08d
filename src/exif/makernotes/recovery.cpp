/*
 * Reads five kinds of maker-note blocks found inside EXIF data (the QVC, AOC, Ricoh, Olymp and
 * Olympus forms) by treating each as a small EXIF structure with one directory. Entry and IFD
 * classes are chosen by tag. Each maker-note entry's LoadBody reads a short header through a
 * TzanSingleIFDExif subclass and loads one directory, with offsets counted from a chosen start. It
 * then checks whether known offsets land on the expected bytes. If they do not, it searches the
 * note for the marker or JPEG it expects and reloads with the start shifted by the difference.
 * Embedded JPEGs become thumbnails, PrintIM blocks are split into items, and most recovery steps
 * swallow exceptions so a damaged part keeps what was already read.
 */
#include "exif/makernotes/recovery.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "meta/hooks.h"
#include "meta/utils.h"

namespace zan {

using namespace std::string_literals;

namespace {

// Entry names by tag (shown nowhere by the module; kept for the tree's users).
struct TagName {
  // Tag number that the lookup compares against.
  TzanExifTag tag;
  // Display name returned for that tag; points at a string literal, so the tables own nothing.
  const char* name;
};
// Names for entries of the QVC directory, searched by FindTagName from TzanQVCEntry::GetName. Tags
// may share a name (0x000D and 0x3003 both give FocusMode), but each tag appears once.
const TagName kQVCNames[] = {
    {0x0002, "PreviewImageSize"},
    {0x0003, "PreviewImageLength"},
    {0x0004, "PreviewImageStart"},
    {0x0008, "QualityMode"},
    {0x0009, "ImageSize"},
    {0x000D, "FocusMode"},
    {0x0014, "ISO"},
    {0x0019, "WhiteBalance"},
    {0x001D, "FocalLength"},
    {0x001F, "Saturation"},
    {0x0020, "Contrast"},
    {0x0021, "Sharpness"},
    {0x0E00, "PrintIM"},
    {0x2000, "PreviewImage"},
    {0x2001, "FirmwareDate"},
    {0x2011, "WhiteBalanceBias"},
    {0x2012, "WhiteBalance"},
    {0x2021, "AFPointPosition"},
    {0x2022, "ObjectDistance"},
    {0x2034, "FlashDistance"},
    {0x2076, "SpecialEffectMode"},
    {0x3000, "RecordMode"},
    {0x3001, "ReleaseMode"},
    {0x3002, "Quality"},
    {0x3003, "FocusMode"},
    {0x3006, "HometownCity"},
    {0x3007, "BestShotMode"},
    {0x3008, "AutoISO"},
    {0x3009, "AFMode"},
    {0x3011, "Sharpness"},
    {0x3012, "Contrast"},
    {0x3013, "Saturation"},
    {0x3014, "ISO"},
    {0x3015, "ColorMode"},
    {0x3016, "Enhancement"},
    {0x3017, "ColorFilter"},
    {0x301B, "UnknownMode"},
    {0x301C, "SequenceNumber"},
    {0x301D, "BracketSequence"},
    {0x3020, "ImageStabilization"},
    {0x302A, "LightingMode"},
    {0x302B, "PortraitRefiner"},
    {0x3030, "SpecialEffectLevel"},
    {0x3031, "SpecialEffectSetting"},
    {0x3103, "DriveMode"},
    {0x4001, "CaptureFrameRate"},
    {0x4003, "VideoQuality"},
};
// Names for entries of the Olymp and Olympus directories, searched from TzanOlympEntry::GetName.
// Tags missing from the table fall back to the base entry's name.
const TagName kOlympNames[] = {
    {0x0000, "MakerNoteVersion"},
    {0x0001, "MinoltaCameraSettingsOld"},
    {0x0003, "MinoltaCameraSettings"},
    {0x0040, "CompressedImageSize"},
    {0x0081, "PreviewImageData"},
    {0x0088, "PreviewImageStart"},
    {0x0089, "PreviewImageLength"},
    {0x0100, "ThumbnailImage"},
    {0x0104, "BodyFirmwareVersion"},
    {0x0200, "SpecialMode"},
    {0x0201, "Quality"},
    {0x0202, "Macro"},
    {0x0203, "BWMode"},
    {0x0204, "DigitalZoom"},
    {0x0205, "FocalPlaneDiagonal"},
    {0x0206, "LensDistortionParams"},
    {0x0207, "CameraType"},
    {0x0208, "TextInfo"},
    {0x0209, "CameraID"},
    {0x020B, "EpsonImageWidth"},
    {0x020C, "EpsonImageHeight"},
    {0x020D, "EpsonSoftware"},
    {0x0280, "PreviewImage"},
    {0x0300, "PreCaptureFrames"},
    {0x0301, "WhiteBoard"},
    {0x0302, "OneTouchWB"},
    {0x0303, "WhiteBalanceBracket"},
    {0x0304, "WhiteBalanceBias"},
    {0x0403, "SceneMode"},
    {0x0404, "SerialNumber"},
    {0x0405, "Firmware"},
    {0x0E00, "PrintIM"},
    {0x0F00, "DataDump"},
    {0x0F01, "DataDump2"},
    {0x0F04, "PreviewImageStart"},
    {0x0F05, "PreviewImageLength"},
    {0x0F06, "PreviewImageSize"},
    {0x1000, "ShutterSpeedValue"},
    {0x1001, "ISOValue"},
    {0x1002, "ApertureValue"},
    {0x1003, "BrightnessValue"},
    {0x1004, "FlashMode"},
    {0x1005, "FlashDevice"},
    {0x1006, "ExposureCompensation"},
    {0x1007, "SensorTemperature"},
    {0x1008, "LensTemperature"},
    {0x1009, "LightCondition"},
    {0x100A, "FocusRange"},
    {0x100B, "FocusMode"},
    {0x100C, "ManualFocusDistance"},
    {0x100D, "ZoomStepCount"},
    {0x100E, "FocusStepCount"},
    {0x100F, "Sharpness"},
    {0x1010, "FlashChargeLevel"},
    {0x1011, "ColorMatrix"},
    {0x1012, "BlackLevel"},
    {0x1013, "ColorTemperatureBG?"},
    {0x1014, "ColorTemperatureRG?"},
    {0x1015, "WBMode"},
    {0x1017, "RedBalance"},
    {0x1018, "BlueBalance"},
    {0x1019, "ColorMatrixNumber"},
    {0x101A, "SerialNumber"},
    {0x101B, "ExternalFlashAE1_0?"},
    {0x101C, "ExternalFlashAE2_0?"},
    {0x101D, "InternalFlashAE1_0?"},
    {0x101E, "InternalFlashAE2_0?"},
    {0x101F, "ExternalFlashAE1?"},
    {0x1020, "ExternalFlashAE2?"},
    {0x1021, "InternalFlashAE1?"},
    {0x1022, "InternalFlashAE2?"},
    {0x1023, "FlashExposureComp"},
    {0x1024, "InternalFlashTable"},
    {0x1025, "ExternalFlashGValue"},
    {0x1026, "ExternalFlashBounce"},
    {0x1027, "ExternalFlashZoom"},
    {0x1028, "ExternalFlashMode"},
    {0x1029, "Contrast"},
    {0x102A, "SharpnessFactor"},
    {0x102B, "ColorControl"},
    {0x102C, "ValidBits"},
    {0x102D, "CoringFilter"},
    {0x102E, "OlympusImageWidth"},
    {0x102F, "OlympusImageHeight"},
    {0x1030, "SceneDetect"},
    {0x1031, "SceneArea?"},
    {0x1033, "SceneDetectData?"},
    {0x1034, "CompressionRatio"},
    {0x1035, "PreviewImageValid"},
    {0x1036, "PreviewImageStart"},
    {0x1037, "PreviewImageLength"},
    {0x1038, "AF Result"},
    {0x1039, "CCDScanMode"},
    {0x103A, "NoiseReduction"},
    {0x103B, "InfinityLensStep"},
    {0x103C, "NearLensStep"},
    {0x103D, "LightValueCenter"},
    {0x103E, "LightValuePeriphery"},
    {0x103F, "FieldCount?"},
    {0x2010, "Equipment"},
    {0x2020, "CameraSettings"},
    {0x2030, "RawDevelopment"},
    {0x2031, "RawDev2"},
    {0x2040, "ImageProcessing"},
    {0x2050, "FocusInfo"},
    {0x2100, "Olympus2100"},
    {0x2200, "Olympus2200"},
    {0x2300, "Olympus2300"},
    {0x2400, "Olympus2400"},
    {0x2500, "Olympus2500"},
    {0x2600, "Olympus2600"},
    {0x2700, "Olympus2700"},
    {0x2800, "Olympus2800"},
    {0x2900, "Olympus2900"},
    {0x3000, "RawInfo"},
    {0x4000, "MainInfo"},
    {0x5000, "UnknownInfo"},
};

// Linear scan of a fixed-size table. The array-reference parameter lets N be deduced, so the loop
// cannot run past the table.
template <size_t N>
const char* FindTagName(const TagName (&ATable)[N], TzanExifTag ATag) {
  // The first matching row wins; the tables have no repeated tags, so order does not change the
  // result.
  for (const TagName& t : ATable)
    if (t.tag == ATag) return t.name;
  // A null result tells the callers to use TzanExifEntry::GetName instead.
  return nullptr;
}

// Exchanges the two bytes: 0x1234 becomes 0x3412. Both byte-order guesses compare a value against
// its swapped form.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// ---- QVC ------------------------------------------------------------------------------

class TzanQVCEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  // Bound below to kQVCEntryClass, the default class for QVC directory entries.
  const TzanExifEntryClass& GetClass() const override;
  // The name comes from kQVCNames when the tag is listed there, otherwise from the base class.
  std::string GetName() const override {
    // FTag is the entry's tag as loaded from the directory.
    const char* name = FindTagName(kQVCNames, FTag);
    // Converting to std::string copies the literal, so the returned name does not depend on the
    // table's lifetime.
    return name != nullptr ? name : TzanExifEntry::GetName();
  }
};

// Tag 0x2000 of QVC and AOC notes: a value that is a JPEG is the preview.
template <class Base>
class TzanJpegValueEntry : public Base {
 public:
  using Base::Base;
  // Loads the value as Base normally would, then turns a value holding a JPEG into this entry's
  // thumbnail.
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override {
    // The base load must come first, since the JPEG test reads the raw bytes it fills in.
    Base::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
    // OriginalRawData is the value as read, before any conversion by type.
    const std::vector<uint8_t>& raw = this->Data().OriginalRawData();
    // At least five bytes are needed, and StartsJpeg decides whether the value begins like a JPEG.
    // Shorter or non-JPEG values stay plain data.
    if (raw.size() > 4 && StartsJpeg(raw.data())) {
      // Reserves a thumbnail stream of exactly the value's size; with 1,000 raw bytes, 1,000 bytes
      // are reserved and written.
      TzanMemoryStream& thumb = this->ReserveThumbnail(int64_t(raw.size()));
      thumb.WriteBuffer(raw.data(), int64_t(raw.size()));
      // Rewinds the thumbnail so later readers start at its first byte rather than at its end.
      thumb.SetPosition(0);
    }
  }
};

// QVC entry for tag 0x2000, which keeps QVC naming and adds the JPEG capture.
class TzanQVC2000Entry : public TzanJpegValueEntry<TzanQVCEntry> {
 public:
  using TzanJpegValueEntry::TzanJpegValueEntry;
  const TzanExifEntryClass& GetClass() const override;
};

// The tag number given to each TTagClass ties the class to that tag. The default class is
// registered with 0 and is reached through GetDefaultEntryClass.
const TTagClass<TzanQVCEntry> kQVCEntryClass("TzanQVCEntry", 0);
const TTagClass<TzanQVC2000Entry> kQVC2000EntryClass("TzanQVC2000Entry", 0x2000);
const TzanExifEntryClass& TzanQVCEntry::GetClass() const { return kQVCEntryClass; }
const TzanExifEntryClass& TzanQVC2000Entry::GetClass() const { return kQVC2000EntryClass; }

// Directory class for QVC notes. Tag 0x2000 gets the JPEG-capturing class, and every other tag
// gets kQVCEntryClass.
class TzanQVCIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    // A function-local static builds the list once and returns the same pointer on every call.
    static const std::vector<const TzanExifEntryClass*> list{&kQVC2000EntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kQVCEntryClass; }
};
const TIFDClass<TzanQVCIFD> kQVCIFDClass("TzanQVCIFD");
const TzanExifIFDClass& TzanQVCIFD::GetClass() const { return kQVCIFDClass; }

// No header, big-endian, one directory, IFD0 only.
class TzanQVCExif : public TzanSingleIFDExif {
 public:
  // Sets single-directory mode and big-endian order in the constructor, before any header is read.
  explicit TzanQVCExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kQVCIFDClass, AOwner) {
    FOnlyIFD0 = true;
    FByteOrder = kExifBigEndian;
  }
  const char* ClassName() const override { return "TzanQVCExif"; }
  // Reads nothing, so the stream stays at the directory's entry count. Setting the order again
  // keeps it big-endian even if it was changed after construction.
  void ReadHeader(TStream&) override { FByteOrder = kExifBigEndian; }
};

// ---- AOC -------------------------------------------------------------------------------

class TzanAOCEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  // Bound below to kAOCEntryClass, the default class for AOC directory entries.
  const TzanExifEntryClass& GetClass() const override;
};
// AOC entry for tag 0x2000. It holds its own JPEG value as a preview, the same way the QVC one
// does.
class TzanAOC2000Entry : public TzanJpegValueEntry<TzanAOCEntry> {
 public:
  using TzanJpegValueEntry::TzanJpegValueEntry;
  const TzanExifEntryClass& GetClass() const override;
};
const TTagClass<TzanAOCEntry> kAOCEntryClass("TzanAOCEntry", 0);
const TTagClass<TzanAOC2000Entry> kAOC2000EntryClass("TzanAOC2000Entry", 0x2000);
const TzanExifEntryClass& TzanAOCEntry::GetClass() const { return kAOCEntryClass; }
const TzanExifEntryClass& TzanAOC2000Entry::GetClass() const { return kAOC2000EntryClass; }

// Directory class for AOC notes. Tag 0x2000 gets the JPEG-capturing class; after loading, it also
// reads the preview that tags 4 and 3 point to.
class TzanAOCIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kAOC2000EntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kAOCEntryClass; }

  // The entries, then the preview of tags 4 (offset) and 3 (length), taken
  // without a content test unless the 0x2000 entry already holds it.
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream) override {
    // The entries must be loaded first, since the preview tags are looked up among them.
    TzanExifCustomIFD::LoadFromStream(AStart, AOffsetArray, AStream);
    TzanExifEntry* offEntry = GetEntryByTag(4, false);
    TzanExifEntry* lenEntry = GetEntryByTag(3, false);
    // Both the offset tag and the length tag are needed; if either is missing, no preview is read
    // here.
    if (offEntry == nullptr || lenEntry == nullptr) return;
    // AsInteger and the stream copy can throw on odd values or short streams. The catch below
    // keeps the loaded entries and drops only the preview.
    try {
      const int32_t off = offEntry->Data().AsInteger();
      // An offset of 0 marks that no preview is present.
      if (off == 0) return;
      // If the 0x2000 entry's value already lies at this offset, its class has taken the JPEG, so
      // it is not copied twice.
      for (int32_t i = 0; i < EntryCount(); ++i)
        if (&GetEntry(i)->GetClass() == &kAOC2000EntryClass && int64_t(GetEntry(i)->FOffset) == int64_t(off)) return;
      const int32_t len = lenEntry->Data().AsInteger();
      // The offset counts from AStart, the start this directory's offsets use.
      const int64_t pos = AStart + off;
      // A negative offset would point before the stream, so it is ignored.
      if (pos < 0) return;
      // Bytes left from pos to the stream's end, clamped at 0 when pos lies past the end.
      const int64_t remaining = std::max<int64_t>(AStream.Size() - pos, 0);
      // A positive length that fits is used as given; otherwise the rest of the stream is taken.
      // With stream size 10,000, pos 9,000 and len 2,000, remaining is 1,000, so count is 1,000.
      const int64_t count = (len != 0 && len > 0 && len <= remaining) ? len : remaining;
      // Copies of three bytes or fewer are skipped, since they cannot hold a usable image.
      if (count > 3) CopyStreamToThumbnail(*this, AStream, pos, count);
    } catch (...) {
    }
  }
};
const TIFDClass<TzanAOCIFD> kAOCIFDClass("TzanAOCIFD");
const TzanExifIFDClass& TzanAOCIFD::GetClass() const { return kAOCIFDClass; }

// A byte-order mark, or two other bytes and the count guess; the directory
// follows either way.
class TzanAOCExif : public TzanSingleIFDExif {
 public:
  // Byte order is left for ReadHeader, which reads it from the note.
  explicit TzanAOCExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kAOCIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanAOCExif"; }
  // Reads two bytes as a byte-order mark. Either way they are consumed, so the directory count
  // comes next.
  void ReadHeader(TStream& AStream) override {
    FByteOrder = AStream.ReadU16LE();
    // When the two bytes are not a mark, the order is guessed from the entry count that follows.
    // The guess restores the stream position, so the count is read again by the directory load.
    if (FByteOrder != kExifLittleEndian && FByteOrder != kExifBigEndian) FByteOrder = GuessByteOrderFromCount(AStream);
  }
};

// ---- Ricoh -----------------------------------------------------------------------------

const TTagClass<TzanRicohEntry> kRicohEntryClass("TzanRicohEntry", 0);
// Tag 0x1001 gets the class whose load reads a preview offset and size from inside its value.
const TTagClass<TzanRicohImageInfoEntry> kRicohImageInfoEntryClass("TzanRicohImageInfoEntry", 0x1001);
// Tag 0x0E00 gets the class that parses a PrintIM block from its value.
const TTagClass<TzanRicohPrintIMEntry> kRicohPrintIMEntryClass("TzanRicohPrintIMEntry", 0x0E00);

// Directory class for TzanRicohExif. Tags 0x0E00 and 0x1001 get their own classes; all other tags
// get kRicohEntryClass.
class TzanRicohIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{&kRicohPrintIMEntryClass, &kRicohImageInfoEntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kRicohEntryClass; }
};
const TIFDClass<TzanRicohIFD> kRicohIFDClass("TzanRicohIFD");
const TzanExifIFDClass& TzanRicohIFD::GetClass() const { return kRicohIFDClass; }

// ---- Olympus ---------------------------------------------------------------------------

class TzanOlympEntry : public TzanExifEntry {
 public:
  using TzanExifEntry::TzanExifEntry;
  // Bound below to kOlympEntryClass, the default class for Olymp directory entries.
  const TzanExifEntryClass& GetClass() const override;
  // The name comes from kOlympNames when the tag is listed there, otherwise from the base class.
  std::string GetName() const override {
    const char* name = FindTagName(kOlympNames, FTag);
    return name != nullptr ? name : TzanExifEntry::GetName();
  }
  // Does nothing here. TzanExifMakerNoteOlympEntry::LoadBody calls it on every Olymp entry after
  // the directory has loaded, and only the 0x2020 class overrides it in this file.
  virtual void LoadSubDirectory(TzanExifOffsetArray&, TStream&, int64_t) {}
};
class TzanOlympUndefinedEntry : public TzanOlympEntry {
 public:
  // UndefinedData is called in the constructor, so these entries hold raw bytes before any load
  // replaces them.
  explicit TzanOlympUndefinedEntry(TzanExifCustomIFD* AOwner) : TzanOlympEntry(AOwner) { UndefinedData(); }
};
class TzanOlympCameraIDEntry : public TzanOlympUndefinedEntry {
 public:
  // Until it is loaded: the usual camera text, padded to 32 bytes.
  explicit TzanOlympCameraIDEntry(TzanExifCustomIFD* AOwner) : TzanOlympUndefinedEntry(AOwner) {
    // Default text for an entry that is created but never loaded.
    std::string text = "OLYMPUS DIGITAL CAMERA";
    // Pads with spaces to the fixed 32-byte length this value uses.
    text.resize(32, ' ');
    // Wraps the local string as a stream. Data().Read copies 32 bytes from it, so the string can
    // go out of scope afterwards.
    TReadOnlyMemoryStream s(text.data(), text.size());
    Data().Read(s, 32, false);
  }
  const TzanExifEntryClass& GetClass() const override;
  // The bytes up to the first zero byte, without surrounding spaces.
  std::string GetValue() const override {
    // Reads the loaded bytes, or the 32-byte default if nothing was loaded.
    const std::vector<uint8_t>& raw = Data().OriginalRawData();
    // Stops at the first zero byte; if there is none, it takes all the bytes.
    std::string s(raw.begin(), std::find(raw.begin(), raw.end(), uint8_t(0)));
    const size_t a = s.find_first_not_of(' ');
    // An empty value or one made only of spaces yields an empty string.
    if (a == std::string::npos) return {};
    // Trims spaces on both sides: "  ABC  " gives a = 2 and last non-space 4, so substr(2, 3) is
    // "ABC".
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
  }
};
// Tag 0x2050 entry; in the shown code it adds only its own class binding to the raw-data base.
class TzanOlympFocusInfoEntry : public TzanOlympUndefinedEntry {
 public:
  using TzanOlympUndefinedEntry::TzanOlympUndefinedEntry;
  const TzanExifEntryClass& GetClass() const override;
};
// Tag 0x0E00 entry of the Olymp directory; it parses a PrintIM block when its value carries the
// marker.
class TzanOlympPrintIMEntry : public TzanOlympUndefinedEntry {
 public:
  using TzanOlympUndefinedEntry::TzanOlympUndefinedEntry;
  const TzanExifEntryClass& GetClass() const override;
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override {
    // A failure anywhere here, in the base load or while parsing, is swallowed, so a damaged block
    // leaves the directory load running.
    try {
      TzanOlympUndefinedEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
      const std::vector<uint8_t>& raw = Data().OriginalRawData();
      // Parses from a memory view of the value, so offsets inside the block count from its first
      // byte.
      TReadOnlyMemoryStream s(raw.data(), raw.size());
      // The new TzanPrintIM is created with this entry as its owner before it loads.
      if (TzanPrintIM::IsPrintIM(s)) (new TzanPrintIM(this))->LoadFromStream(s);
    } catch (...) {
    }
  }
};

// The sub-directory of tag 0x2020; its post-load pass takes the 0x0101 /
// 0x0102 preview counted from where the pass is called (the TIFF header).
class TzanOlympCameraSettingsEntryIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  // Bound below to kOlympCameraSettingsIFDClass, which TzanOlympCameraSettingsEntry creates.
  const TzanExifIFDClass& GetClass() const override;
  void PostLoadFromStream(int64_t AStart, TStream& AStream) override {
    // The position is taken before the base pass, since that pass may move the stream.
    const int64_t base = AStream.Position();
    TzanExifCustomIFD::PostLoadFromStream(AStart, AStream);
    // Tags 0x0101 and 0x0102 give the preview's offset and length, counted from base.
    LoadTagPairThumbnail(AStream, 0x0101, 0x0102, base);
  }
};
const TIFDClass<TzanOlympCameraSettingsEntryIFD> kOlympCameraSettingsIFDClass("TzanOlympCameraSettingsEntryIFD");
const TzanExifIFDClass& TzanOlympCameraSettingsEntryIFD::GetClass() const { return kOlympCameraSettingsIFDClass; }

class TzanOlympCameraSettingsEntry : public TzanOlympEntry {
 public:
  using TzanOlympEntry::TzanOlympEntry;
  const TzanExifEntryClass& GetClass() const override;
  // Loads the sub-directory that the entry's offset points to, as a child of this entry.
  void LoadSubDirectory(TzanExifOffsetArray& AOffsetArray, TStream& AStream, int64_t AStart) override {
    // The guard puts the stream back where it was, so the caller's walk over the other entries is
    // not moved.
    PositionGuard guard(AStream);
    // The offset counts from AStart, the start of the outer frame. If the seek fails, no
    // sub-directory is made.
    if (!SeekExactly(AStream, AStart + int64_t(FOffset))) return;
    // The IFD is created with this entry as its parent and shares the caller's offset array.
    kOlympCameraSettingsIFDClass.Create(this)->LoadFromStream(AStart, AOffsetArray, AStream);
  }
};

// The sub-directory of tag 0x2020 in the newer form, where every offset
// counts from the note's first byte (the start its load is given): the
// 0x0101 / 0x0102 preview is read at once.
class TzanOlympusCameraSettingsIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  // Bound below to kOlympusCameraSettingsIFDClass, which TzanExifMakerNoteOlympusEntry::LoadBody
  // creates.
  const TzanExifIFDClass& GetClass() const override;
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream) override {
    // The preview tags are looked up among the entries, so the base load must finish first.
    TzanExifCustomIFD::LoadFromStream(AStart, AOffsetArray, AStream);
    // AStart is the note's first byte, the same frame the directory's own offsets use.
    LoadTagPairThumbnail(AStream, 0x0101, 0x0102, AStart);
  }
};
const TIFDClass<TzanOlympusCameraSettingsIFD> kOlympusCameraSettingsIFDClass("TzanOlympusCameraSettingsIFD");
const TzanExifIFDClass& TzanOlympusCameraSettingsIFD::GetClass() const { return kOlympusCameraSettingsIFDClass; }

// Tags whose value is a whole JPEG (0x0081 preview data, 0x0100 thumbnail,
// 0x0280 preview): the value becomes the entry's preview. Claimed only
// while maker-note previews are on, as the sub-directory's preview is.
class TzanOlympImageEntry : public TzanOlympUndefinedEntry {
 public:
  using TzanOlympUndefinedEntry::TzanOlympUndefinedEntry;
  // Bound below to kOlympImageEntryClass, whose IsValid decides which entries get this class.
  const TzanExifEntryClass& GetClass() const override;
  void LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                      uint32_t ACount) override {
    // The value is loaded first; the JPEG test below reads its raw bytes.
    TzanOlympUndefinedEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
    const std::vector<uint8_t>& value = Data().OriginalRawData();
    // Values shorter than four bytes, or that do not begin like a JPEG, stay plain data.
    if (value.size() < 4 || !StartsJpeg(value.data())) return;
    try {
      // If reserving or writing the thumbnail throws, the catch clears what was partly made, so no
      // truncated preview is left.
      CopyNoteToThumbnailOf(*this, value);
    } catch (...) {
      ClearThumbnail();
    }
  }

 private:
  // Writes the whole value into a thumbnail reserved at its exact size and rewinds it so reading
  // starts at the first byte.
  static void CopyNoteToThumbnailOf(TzanMetaObject& ANode, const std::vector<uint8_t>& AValue) {
    TzanMemoryStream& thumb = ANode.ReserveThumbnail(int64_t(AValue.size()));
    thumb.WriteBuffer(AValue.data(), int64_t(AValue.size()));
    thumb.SetPosition(0);
  }
};
// Selects the image entry class by tag, value count and parse option rather than by a single tag
// number.
class TzanOlympImageEntryClass : public TExifEntryClassOf<TzanOlympImageEntry> {
 public:
  const char* ClassName() const override { return "TzanOlympImageEntry"; }
  bool IsValid(TzanExifTag ATag, TzanExifType, TzanExifValueCount ACount, int64_t, TStream&, bool) const override {
    // The result is true only when maker-note previews are enabled, the tag is 0x0081, 0x0100 or
    // 0x0280, and the value has more than four items. Any other combination returns false.
    return CurrentParseOptions().makerNotePreviews && (ATag == 0x0081 || ATag == 0x0100 || ATag == 0x0280) && ACount > 4;
  }
};
const TzanOlympImageEntryClass kOlympImageEntryClass;
const TzanExifEntryClass& TzanOlympImageEntry::GetClass() const { return kOlympImageEntryClass; }

// Default class for Olymp entries, registered with tag 0.
const TTagClass<TzanOlympEntry> kOlympEntryClass("TzanOlympEntry", 0);
const TTagClass<TzanOlympCameraIDEntry> kOlympCameraIDEntryClass("TzanOlympCameraIDEntry", 0x0209);
const TTagClass<TzanOlympCameraSettingsEntry> kOlympCameraSettingsEntryClass("TzanOlympCameraSettingsEntry",
                                                                             0x2020);
const TTagClass<TzanOlympFocusInfoEntry> kOlympFocusInfoEntryClass("TzanOlympFocusInfoEntry", 0x2050);
const TTagClass<TzanOlympPrintIMEntry> kOlympPrintIMEntryClass("TzanOlympPrintIMEntry", 0x0E00);
const TzanExifEntryClass& TzanOlympEntry::GetClass() const { return kOlympEntryClass; }
const TzanExifEntryClass& TzanOlympCameraIDEntry::GetClass() const { return kOlympCameraIDEntryClass; }
const TzanExifEntryClass& TzanOlympCameraSettingsEntry::GetClass() const { return kOlympCameraSettingsEntryClass; }
const TzanExifEntryClass& TzanOlympFocusInfoEntry::GetClass() const { return kOlympFocusInfoEntryClass; }
const TzanExifEntryClass& TzanOlympPrintIMEntry::GetClass() const { return kOlympPrintIMEntryClass; }

// Both forms' directory: its post-load pass takes the 0x0F04 / 0x0F05
// preview counted from the AStart of the pass (the JPEG file's start).
class TzanOlympIFD : public TzanExifCustomIFD {
 public:
  using TzanExifCustomIFD::TzanExifCustomIFD;
  const TzanExifIFDClass& GetClass() const override;
  // kOlympImageEntryClass comes last in the list; whether it applies to an entry depends on its
  // IsValid, not on a fixed tag.
  const std::vector<const TzanExifEntryClass*>* GetEntryClasses() const override {
    static const std::vector<const TzanExifEntryClass*> list{
        &kOlympCameraIDEntryClass, &kOlympCameraSettingsEntryClass, &kOlympFocusInfoEntryClass,
        &kOlympPrintIMEntryClass, &kOlympImageEntryClass};
    return &list;
  }
  const TzanExifEntryClass* GetDefaultEntryClass() const override { return &kOlympEntryClass; }
  void PostLoadFromStream(int64_t AStart, TStream& AStream) override {
    // The base pass must come first, since it loads the entries the preview tags are read from.
    TzanExifCustomIFD::PostLoadFromStream(AStart, AStream);
    // Tags 0x0F04 and 0x0F05 give the preview's offset and length, counted from this pass's
    // AStart.
    LoadTagPairThumbnail(AStream, 0x0F04, 0x0F05, AStart);
  }
};
const TIFDClass<TzanOlympIFD> kOlympIFDClass("TzanOlympIFD");
const TzanExifIFDClass& TzanOlympIFD::GetClass() const { return kOlympIFDClass; }

// Header form used by TzanExifMakerNoteOlympEntry: two bytes are kept, and the order is guessed
// from the entry count.
class TzanOlympExif : public TzanSingleIFDExif {
 public:
  explicit TzanOlympExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kOlympIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanOlympExif"; }
  void ReadHeader(TStream& AStream) override {
    // Reads the two leading bytes and keeps them in FUnknown. They are not used to set the byte
    // order.
    FUnknown = AStream.ReadU16LE();
    // The guess reads the count and then restores the position, so the directory load reads the
    // count again.
    FByteOrder = GuessByteOrderFromCount(AStream);
  }
  // The two header bytes as read, in little-endian order; zero until ReadHeader runs.
  uint16_t FUnknown = 0;
};

// Header form used by TzanExifMakerNoteOlympusEntry: a byte-order mark, then two bytes that are
// kept.
class TzanOlympusExif : public TzanSingleIFDExif {
 public:
  explicit TzanOlympusExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kOlympIFDClass, AOwner) {}
  const char* ClassName() const override { return "TzanOlympusExif"; }
  void ReadHeader(TStream& AStream) override {
    // The mark is stored without checking, unlike TzanAOCExif, which falls back to a guess.
    FByteOrder = AStream.ReadU16LE();
    FUnknown = AStream.ReadU16LE();
  }
  // The two bytes after the mark, read as little-endian; zero until ReadHeader runs.
  uint16_t FUnknown = 0;
};

// The camera-name prefixes the first Olympus form expects at its camera ID.
const std::string kCameraPrefixes[] = {"OLYMPUS "s,      "ACER\0\0\0\0"s, "PREMIER "s,
                                       "DIGITAL "s,      "PENTAX I"s,     "Ricoh Co"s,
                                       "PIONEER "s,      "Digital "s,     "EPSON DI"s};

// Compares the eight bytes at p with each prefix. The caller must supply eight readable bytes.
bool IsCameraPrefix(const uint8_t* p) {
  // Each prefix is exactly eight bytes, with the s suffix keeping embedded zeros, so an eight-byte
  // memcmp stays inside the string.
  for (const std::string& prefix : kCameraPrefixes)
    if (std::memcmp(p, prefix.data(), 8) == 0) return true;
  // False when none of the prefixes match.
  return false;
}

// ---- the maker-note classes ---------------------------------------------------------------

const TMakerNoteClassOf<TzanExifMakerNoteQVCEntry> kQVCClass("TzanExifMakerNoteQVCEntry", {"QVC\0"s, "DCI\0"s});
// The s suffix keeps the trailing zero, so this signature has four bytes rather than three.
const TMakerNoteClassOf<TzanExifMakerNoteAOCEntry> kAOCClass("TzanExifMakerNoteAOCEntry", {"AOC\0"s});
// The two spellings differ only in case; both are listed.
const TMakerNoteClassOf<TzanExifMakerNoteRicohEntry> kRicohClass("TzanExifMakerNoteRicohEntry", {"Ricoh"s, "RICOH"s});
// Each of these signatures is six bytes, with the trailing zero included.
const TMakerNoteClassOf<TzanExifMakerNoteOlympEntry> kOlympClass("TzanExifMakerNoteOlympEntry",
                                                                 {"OLYMP\0"s, "CAMER\0"s, "EPSON\0"s});
// These two signatures are 8 and 12 bytes long, the same lengths LoadBody of the Olympus entry
// picks between.
const TMakerNoteClassOf<TzanExifMakerNoteOlympusEntry> kOlympusClass("TzanExifMakerNoteOlympusEntry",
                                                                     {"OLYMPUS\0"s, "OM SYSTEM\0\0\0"s});

}  // namespace

// These accessors let code outside this file reach the classes defined in the unnamed namespace.
const TzanExifEntryClass& ExifMakerNoteQVCEntryClass() { return kQVCClass; }
const TzanExifEntryClass& ExifMakerNoteAOCEntryClass() { return kAOCClass; }
const TzanExifEntryClass& ExifMakerNoteRicohEntryClass() { return kRicohClass; }
const TzanExifEntryClass& ExifMakerNoteOlympEntryClass() { return kOlympClass; }
const TzanExifEntryClass& ExifMakerNoteOlympusEntryClass() { return kOlympusClass; }

// Each maker-note entry reports the same class object its accessor above returns.
const TzanExifEntryClass& TzanExifMakerNoteQVCEntry::GetClass() const { return kQVCClass; }
const TzanExifEntryClass& TzanExifMakerNoteAOCEntry::GetClass() const { return kAOCClass; }
const TzanExifEntryClass& TzanExifMakerNoteRicohEntry::GetClass() const { return kRicohClass; }
const TzanExifEntryClass& TzanExifMakerNoteOlympEntry::GetClass() const { return kOlympClass; }
const TzanExifEntryClass& TzanExifMakerNoteOlympusEntry::GetClass() const { return kOlympusClass; }

// ---- shared pieces ------------------------------------------------------------------------

void TzanSingleIFDExif::LoadIFDs(TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                                 const TzanExifIFDClass& AIFDClass, int64_t AStart) {
  // Clears any earlier directories, so calling this again replaces the old ones.
  Clear();
  // Records the directory's place relative to AStart in the offset array. With position 0x120 and
  // AStart 0x100, 0x20 is added.
  AOffsetArray.Add(static_cast<uint32_t>(AStream.Position() - AStart));
  // The IFD is created with this structure as its parent and reads from the current position.
  AIFDClass.Create(this)->LoadFromStream(AStart, AOffsetArray, AStream);
}

TzanExifByteOrder GuessByteOrderFromCount(TStream& AStream) {
  // The guard restores the position, so the two bytes read here are read again by whoever comes
  // next.
  PositionGuard guard(AStream);
  // An entry count is small, so in the right byte order its high byte is zero.
  const uint16_t v = AStream.ReadU16LE();
  // If bytes 05 00 are read, v is 0x0005 and the swap gives 0x0500, which is larger, so
  // little-endian. If bytes 00 05 are read, v is 0x0500 and the swap gives 0x0005, which is
  // smaller, so big-endian. Equal bytes give little-endian.
  return Swap16(v) < v ? kExifBigEndian : kExifLittleEndian;
}

// ---- PrintIM ------------------------------------------------------------------------------

std::string TzanPrintIMItem::GetName() const {
  // Tags 9 to 13 map in order to these five names.
  static const char* const kNames[] = {"PIM Contrast", "PIM Brightness", "PIM Color balance", "PIM Saturation",
                                       "PIM Sharpness"};
  // The range check keeps the index between 0 and 4.
  if (FTag >= 9 && FTag <= 13) return kNames[FTag - 9];
  char buf[16];
  // Any other tag prints as four hex digits: tag 0x20 gives "Tag 0020".
  std::snprintf(buf, sizeof buf, "Tag %04X", unsigned(FTag));
  return buf;
}

std::string TzanPrintIMItem::GetValue() const {
  char buf[16];
  // The item's 32-bit data as eight uppercase hex digits: 255 gives "000000FF".
  std::snprintf(buf, sizeof buf, "%08X", unsigned(FData));
  return buf;
}

// Peeks at the first eight bytes and reports whether they are the marker. The guard restores the
// position, so the caller can then parse from the block's start.
bool TzanPrintIM::IsPrintIM(TStream& AStream) {
  PositionGuard guard(AStream);
  char b[8];
  try {
    // A short read or a throwing read both mean the block is not PrintIM.
    if (AStream.Read(b, 8) != 8) return false;
  } catch (...) {
    return false;
  }
  // The literal's terminating zero is the eighth compared byte.
  return std::memcmp(b, "PrintIM\0", 8) == 0;
}

// Parses the marker, a zero-terminated version text, one byte that is skipped, an item count and
// then six-byte items (a 16-bit tag and 32-bit data).
void TzanPrintIM::LoadFromStream(TStream& AStream) {
  // Clears items, version and swap flag first, so loading again does not mix old and new state.
  Clear();
  FVersion.clear();
  FSwapBytes = false;
  // Skips the eight marker bytes that IsPrintIM checked.
  AStream.Skip(8);
  // The version ends at its first zero byte. A missing zero makes ReadU8 run to the stream's end.
  for (;;) {
    const uint8_t c = AStream.ReadU8();
    if (c == 0) break;
    FVersion += char(c);
  }
  AStream.Skip(1);
  // The count is read as little-endian and corrected below by the same test
  // GuessByteOrderFromCount uses.
  uint16_t n = AStream.ReadU16LE();
  // A count whose swapped form is smaller is taken to be big-endian. From then on, every item is
  // read as big-endian.
  if (Swap16(n) < n) {
    FSwapBytes = true;
    n = Swap16(n);
  }
  // Only as many items as the block holds.
  const int64_t fit = AStream.Remaining() / 6;
  for (int64_t i = 0; i < std::min<int64_t>(n, fit); ++i) {
    TzanPrintIMItem* item;
    try {
      // The item is created as a child of this block before its fields are read.
      item = new TzanPrintIMItem(this);
    } catch (const EOutOfResources&) {
      return;  // keep what was read
    }
    // Tag and data follow in the order found by the count test.
    item->FTag = FSwapBytes ? AStream.ReadU16BE() : AStream.ReadU16LE();
    item->FData = FSwapBytes ? AStream.ReadU32BE() : AStream.ReadU32LE();
  }
}

// ---- Ricoh --------------------------------------------------------------------------------

TzanRicohExif::TzanRicohExif(TzanMetaObject* AOwner) : TzanSingleIFDExif(kRicohIFDClass, AOwner) {}

// The header has no mark; the order comes from the entry count, and the stream is left at that
// count.
void TzanRicohExif::ReadHeader(TStream& AStream) { FByteOrder = GuessByteOrderFromCount(AStream); }

std::string TzanRicohExif::GetSignature(int32_t AIndex) {
  // Index 0 and 1 give the two spellings of the signature; any other index returns no text.
  return AIndex == 0 ? "Ricoh" : AIndex == 1 ? "RICOH" : "";
}

const TzanExifEntryClass& TzanRicohEntry::GetClass() const { return kRicohEntryClass; }
const TzanExifEntryClass& TzanRicohImageInfoEntry::GetClass() const { return kRicohImageInfoEntryClass; }
const TzanExifEntryClass& TzanRicohPrintIMEntry::GetClass() const { return kRicohPrintIMEntryClass; }

// Loads the value, then reads a preview offset (at byte 28) and size (at byte 30) from it in the
// directory's byte order, and copies the preview into this entry's thumbnail.
void TzanRicohImageInfoEntry::LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                                             uint32_t ACount) {
  TzanRicohEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
  const std::vector<uint8_t>& raw = Data().OriginalRawData();
  const bool swap = SwapBytes();
  // Reads two bytes at index i in the order SwapBytes reports; callers check the value's size
  // first.
  auto at16 = [&](size_t i) { return swap ? GetU16BE(raw.data() + i) : GetU16LE(raw.data() + i); };
  // Values shorter than 30 bytes carry no offset, so the fields keep what they held before.
  if (raw.size() < 30) return;
  FThumbnailOffset = at16(28);
  // Values of 30 or 31 bytes give an offset but no size.
  if (raw.size() < 32) return;
  FThumbnailSize = at16(30);
  try {
    PositionGuard guard(AStream);
    // The offset counts from AStart, the start the directory's offsets use.
    int64_t pos = AStart + FThumbnailOffset;
    // Some cameras point 12 bytes past the preview's start.
    if (pos > 2 && !JpegAt(AStream, pos) && JpegAt(AStream, pos - 12)) {
      FThumbnailOffset -= 12;
      pos -= 12;
    }
    // If the position cannot be reached, the offset and size stay as read, and no thumbnail is
    // made.
    if (!SeekExactly(AStream, pos)) return;
    // The size is clamped to the bytes left after pos, so the copy never runs past the stream.
    FThumbnailSize = static_cast<int32_t>(std::min<int64_t>(FThumbnailSize, AStream.Remaining()));
    // A size of 0 left after clamping means there is nothing to copy.
    if (FThumbnailSize < 1) return;
    CopyStreamToThumbnail(*this, AStream, pos, FThumbnailSize);
  } catch (...) {
  }
}

void TzanRicohPrintIMEntry::LoadFromStream(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AStream,
                                           uint32_t ACount) {
  // Reset first, so a reload whose value lacks the marker leaves no old block behind.
  FPrintIM = nullptr;
  TzanRicohEntry::LoadFromStream(AStart, AOffsetArray, AStream, ACount);
  const std::vector<uint8_t>& raw = Data().OriginalRawData();
  // Parses from a view of the value, so block offsets count from its first byte.
  TReadOnlyMemoryStream s(raw.data(), raw.size());
  if (!TzanPrintIM::IsPrintIM(s)) return;
  // The block is created with this entry as its owner, and FPrintIM keeps a pointer to it.
  FPrintIM = new TzanPrintIM(this);
  FPrintIM->LoadFromStream(s);
}

// Loads the directory, then applies three recoveries in order: a two-byte shift when the first
// entry's type is out of range, a search for the "[Ric" block, and a search for the first JPEG
// when the image info has no offset.
void TzanExifMakerNoteRicohEntry::LoadBody(int64_t AStart, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  // Three bytes after the point where the stream is left are skipped; the directory is taken to
  // start there.
  AFile.Skip(3);
  // b is the directory's position in the file; a is AStart expressed relative to it, the frame
  // start the load is given.
  int64_t b = AFile.Position();
  // a stays negative or zero when AStart lies at or before the directory.
  int64_t a = AStart - b;
  try {
    // Any failure leaves whatever NewExif made and what it loaded before the failure.
    NewExif<TzanRicohExif>()->LoadFromStream(AFile, a);
  } catch (...) {
  }
  // A first entry with a type number above 20: the directory is taken to
  // start 2 bytes later. The first structure stays beside the new one.
  try {
    // Only the first entry of the first directory is tested. The check needs a structure, a
    // directory and at least one entry.
    if (FExif != nullptr && FExif->IFDCount() > 0 && FExif->GetIFD(0)->EntryCount() > 0 &&
        FExif->GetIFD(0)->GetEntry(0)->Type_() > 20) {
      // Both b and a move together, so offsets still count from AStart after the shift.
      b += 2;
      a = AStart - b;
      FExif = nullptr;  // the first structure stays a child
      // The new structure is created with this entry as owner and replaces FExif; the load below
      // runs only if b can be reached.
      auto* second = new TzanRicohExif(this);
      FExif = second;
      if (SeekExactly(AFile, b)) second->LoadFromStream(AFile, a);
    }
  } catch (...) {
  }
  // The "[Ric" block named by tag 0x2001 must be where its offset points.
  try {
    // Looks up tag 0x2001 in the current structure, which may be the one from the second load.
    TzanExifEntry* ric = FExif != nullptr && FExif->IFDCount() > 0 ? FExif->GetIFD(0)->GetEntryByTag(0x2001, false)
                                                                    : nullptr;
    // Only an entry of the plain default class is checked; its offset says where the block lies.
    if (ric != nullptr && &ric->GetClass() == &kRicohEntryClass) {
      // The offset is read as signed 32-bit, so values with the top bit set come out negative and
      // stop at the check below.
      const int64_t c = static_cast<int32_t>(ric->FOffset);
      if (c < 1) return;
      uint8_t got[4];
      // Reads four bytes at AStart + c. A failed read counts the same as a mismatch.
      if (!(ReadAt(AFile, AStart + c, got, 4) && std::memcmp(got, "[Ric", 4) == 0)) {
        // Searches the note's own bytes for the marker. A negative result means the marker was not
        // found.
        const int64_t m = FindInNote(Note(), "[Ric", 4, 0, 4);
        if (m >= 0 && SeekExactly(AFile, b)) {
          // The directory is cleared before it is reloaded with a new frame start.
          FExif->Clear();
          // Shifts the frame so that offset c lands on the marker found, whose frame offset is m +
          // FOffset. With c 0x300, FOffset 0x100 and m 0x150, the marker sits at 0x250, so the
          // start moves by 0x250 − 0x300 = −0xB0.
          FExif->LoadFromStream(AFile, m + int64_t(FOffset) + a - c);
        }
      }
    }
  } catch (...) {
  }
  // An image-info entry without an offset: the first JPEG in the note.
  try {
    // Looks up tag 0x1001 in the structure as it stands after the earlier steps.
    TzanExifEntry* info = FExif != nullptr && FExif->IFDCount() > 0 ? FExif->GetIFD(0)->GetEntryByTag(0x1001, false)
                                                                     : nullptr;
    // An offset of 0 means the image-info value gave no offset, or a zero one.
    if (auto* ii = dynamic_cast<TzanRicohImageInfoEntry*>(info); ii != nullptr && ii->FThumbnailOffset == 0) {
      const int64_t m = FindJpegInNote(Note());
      // Copies from the first JPEG in the note to the note's end into the image-info entry's
      // thumbnail.
      if (m >= 0) CopyNoteToThumbnail(*ii, Note(), m, NoteSize() - m);
    }
  } catch (...) {
  }
}

// ---- QVC ----------------------------------------------------------------------------------

void TzanExifMakerNoteQVCEntry::LoadBody(int64_t, TzanExifOffsetArray&, TStream&, TStream& ACopy) {
  // Skips two bytes of the copy after the point where it is left; the directory starts there.
  ACopy.Skip(2);
  const int64_t p = ACopy.Position();
  // Offsets count from the enclosing start; in the copy, a structure offset
  // X lies at X - FOffset.
  try {
    // The load starts at p in the copy. -(p + FOffset) puts the frame start at the enclosing
    // start.
    NewExif<TzanQVCExif>()->LoadFromStream(ACopy, -(p + int64_t(FOffset)));
  } catch (...) {
  }
  try {
    // Stops here when tag 0x2000 already holds a JPEG of at least five bytes; no search is needed.
    if (FExif != nullptr && FExif->IFDCount() > 0) {
      TzanExifEntry* e = FExif->GetIFD(0)->GetEntryByTag(0x2000, false);
      const std::vector<uint8_t>* raw = e != nullptr ? &e->Data().OriginalRawData() : nullptr;
      if (raw != nullptr && raw->size() >= 5 && StartsJpeg(raw->data())) return;
    }
  } catch (...) {
  }
  try {
    // m is the first JPEG's index in the note; a negative value means no JPEG was found.
    const int64_t m = FindJpegInNote(Note());
    if (m < 0) return;
    // A structure and its first directory are created if the earlier load left none, so the copy
    // below has a target.
    if (FExif == nullptr) NewExif<TzanQVCExif>();
    if (FExif->IFDCount() == 0) FExif->AddIFD();
    TzanExifCustomIFD* ifd0 = FExif->GetIFD(0);
    // When tag 0x2000 exists, its offset q is trusted to point at the JPEG, and the frame is
    // shifted to match.
    if (TzanExifEntry* e = ifd0->GetEntryByTag(0x2000, false)) {
      const int64_t q = e->FOffset;
      // Goes back to the directory's start in the copy before reloading.
      ACopy.SetPosition(p);
      FExif->Clear();
      // Moves the frame so that offset q lands at the JPEG's frame offset m + FOffset. With q
      // 0x400, FOffset 0x80 and m 0x200, the shift is 0x280 − 0x400 = −0x180.
      FExif->LoadFromStream(ACopy, -(p + int64_t(FOffset)) + m + int64_t(FOffset) - q);
    } else {
      // Without a tag to realign, the JPEG is copied from m to the note's end as the directory's
      // thumbnail.
      CopyNoteToThumbnail(*ifd0, Note(), m, NoteSize() - m);
    }
  } catch (...) {
  }
}

// ---- AOC ----------------------------------------------------------------------------------

void TzanExifMakerNoteAOCEntry::LoadBody(int64_t AStart, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  // q is the directory header's position in the file; a is AStart expressed relative to it.
  const int64_t q = AFile.Position();
  const int64_t a = AStart - q;
  try {
    // TzanAOCExif reads its two header bytes from q, then the directory.
    NewExif<TzanAOCExif>()->LoadFromStream(AFile, a);
  } catch (...) {
  }
  try {
    if (FExif != nullptr && FExif->IFDCount() > 0) {
      // Tag 4 holds the preview offset, counted from AStart.
      if (TzanExifEntry* e = FExif->GetIFD(0)->GetEntryByTag(4, false)) {
        const int32_t v = e->Data().AsInteger();
        // A zero or negative offset means no preview, so no search is made.
        if (v < 1) return;
        // A JPEG at the stated offset means the directory load already found the preview.
        if (JpegAt(AFile, AStart + v)) return;
      }
    }
  } catch (...) {
  }
  try {
    // m is the first JPEG's index in the note; a negative value means no JPEG was found.
    const int64_t m = FindJpegInNote(Note());
    if (m < 0) return;
    // A structure and its first directory are created if none exist, so the copy below has a
    // target.
    if (FExif == nullptr) NewExif<TzanAOCExif>();
    if (FExif->IFDCount() == 0) FExif->AddIFD();
    TzanExifCustomIFD* ifd0 = FExif->GetIFD(0);
    if (TzanExifEntry* e = ifd0->GetEntryByTag(4, false)) {
      const int64_t v = e->Data().AsInteger();
      // Goes back to the header so the reload reads the header bytes again.
      if (!SeekExactly(AFile, q)) return;
      FExif->Clear();
      // Moves the frame so that offset v lands at the JPEG's frame offset m + FOffset, the same
      // shift used for "[Ric" and for QVC tag 0x2000.
      FExif->LoadFromStream(AFile, m + int64_t(FOffset) + a - v);
    } else {
      // Without tag 4 to realign, the JPEG from m to the note's end becomes the directory's
      // thumbnail.
      CopyNoteToThumbnail(*ifd0, Note(), m, NoteSize() - m);
    }
  } catch (...) {
  }
}

// ---- Olympus ------------------------------------------------------------------------------

void TzanExifMakerNoteOlympEntry::LoadBody(int64_t AStart, TzanExifOffsetArray& AOffsetArray, TStream& AFile,
                                           TStream&) {
  // q is the header's position; AStart − q is the frame start passed to the load.
  const int64_t q = AFile.Position();
  try {
    NewExif<TzanOlympExif>()->LoadFromStream(AFile, -(q - AStart));
  } catch (...) {
  }
  try {
    // Tag 0x0209 is the camera ID; its offset is checked against the known prefixes.
    TzanExifEntry* id = FExif != nullptr && FExif->IFDCount() > 0 ? FExif->GetIFD(0)->GetEntryByTag(0x0209, false)
                                                                   : nullptr;
    // Any Olymp entry passes, including the camera-ID class, which derives from TzanOlympEntry.
    if (dynamic_cast<TzanOlympEntry*>(id) != nullptr) {
      // Read as signed 32-bit; values below 1 skip the check.
      const int64_t c = static_cast<int32_t>(id->FOffset);
      if (c < 1) return;
      uint8_t got[8];
      // Eight bytes at AStart + c must start with a known prefix. A failed read counts the same as
      // a mismatch.
      if (!(ReadAt(AFile, AStart + c, got, 8) && IsCameraPrefix(got))) {
        int64_t m = -1;
        const std::vector<uint8_t>& note = Note();
        // Scans every eight-byte window of the note for the first known prefix.
        for (size_t i = 0; i + 8 <= note.size(); ++i)
          if (IsCameraPrefix(note.data() + i)) {
            m = static_cast<int64_t>(i);
            break;
          }
        if (m < 0) {
          // With no prefix anywhere in the note, the structure is dropped and no directory is
          // kept.
          FreeExif();
        } else if (SeekExactly(AFile, q)) {
          FExif->Clear();
          // Moves the frame so that offset c lands at the prefix's frame offset m + FOffset,
          // adjusted from AStart.
          FExif->LoadFromStream(AFile, m + int64_t(FOffset) - c - (q - AStart));
        }
      }
    }
  } catch (...) {
  }
  // With no structure left, there are no sub-directories to load.
  if (FExif == nullptr) return;
  // Walks directories and entries from last to first; each LoadSubDirectory call is wrapped, so
  // one failing entry does not stop the rest.
  for (int32_t d = FExif->IFDCount() - 1; d >= 0; --d) {
    TzanExifCustomIFD* ifd = FExif->GetIFD(d);
    for (int32_t i = ifd->EntryCount() - 1; i >= 0; --i) {
      if (auto* e = dynamic_cast<TzanOlympEntry*>(ifd->GetEntry(i))) {
        try {
          // Sub-directory offsets count from AStart, the outer frame's start, not the note's.
          e->LoadSubDirectory(AOffsetArray, AFile, AStart);
        } catch (...) {
        }
      }
    }
  }
}

// Loads the directory in the note's own frame. When previews are enabled, it also loads the tag
// 0x2020 sub-directory, whose IFD reads the 0x0101 / 0x0102 preview.
void TzanExifMakerNoteOlympusEntry::LoadBody(int64_t, TzanExifOffsetArray&, TStream& AFile, TStream&) {
  // Offsets count from the note's own first byte, the signature's length
  // before the position after it, wherever the note lies.
  const std::vector<uint8_t>& note = Note();
  // A note beginning with the nine-byte name and at least 12 bytes long has a 12-byte signature;
  // any other note has 8.
  const int64_t signature = note.size() >= 12 && std::memcmp(note.data(), "OM SYSTEM", 9) == 0 ? 12 : 8;
  // With the stream at 0x208 after an 8-byte signature, noteStart is 0x200.
  const int64_t noteStart = AFile.Position() - signature;
  try {
    // -signature puts the frame start at the note's first byte, relative to the directory.
    NewExif<TzanOlympusExif>()->LoadFromStream(AFile, -signature);
  } catch (...) {
  }
  // The sub-directory is only read for its preview, so it is skipped when previews are off or no
  // directory loaded.
  if (FExif == nullptr || FExif->IFDCount() == 0 || !CurrentParseOptions().makerNotePreviews) return;
  // The camera-settings sub-directory (0x2020): an IFD offset, or the
  // directory itself as an UNDEFINED value, counted from the note's start.
  TzanExifCustomIFD* ifd0 = FExif->GetIFD(0);
  TzanExifEntry* settings = ifd0->GetEntryByTag(0x2020, false);
  // Notes without tag 0x2020 have no preview here.
  if (settings == nullptr) return;
  try {
    // The guard restores the stream position after the seeks below.
    PositionGuard guard(AFile);
    // For an UNDEFINED item, FOffset is already the directory's place counted from noteStart.
    int64_t offset = settings->FOffset;
    if (settings->Type_() != kExifUndefined) {
      // An IFD or LONG item: the offset is the value field itself (whose
      // place FOffset gives), in the note's byte order.
      if (!SeekExactly(AFile, noteStart + offset)) return;
      // The 32-bit value at that place is the directory offset, read in the structure's byte
      // order.
      offset = FExif->SwapBytes() ? AFile.ReadU32BE() : AFile.ReadU32LE();
    }
    // An offset below 8 would point inside the signature, so it is rejected.
    if (offset < 8) return;
    if (!SeekExactly(AFile, noteStart + offset)) return;
    // One directory, no chain: its offsets live in the note's own frame.
    TzanExifOffsetArray offsets;
    // A fresh array holding only this offset keeps the sub-directory's offsets out of the outer
    // load's array.
    offsets.Add(static_cast<uint32_t>(offset));
    // The IFD is created under the settings entry and loaded with noteStart as its frame start.
    kOlympusCameraSettingsIFDClass.Create(settings)->LoadFromStream(noteStart, offsets, AFile);
  } catch (...) {
    // A damaged sub-directory gives no preview; the note stays.
  }
}

}  // namespace zan
