/*
 * Reads a JPEG file as a sequence of marker segments. A registry of segment classes, kept sorted
 * by signature and marker, is asked from its end which class claims the bytes at the current
 * position. LoadJpegSegments then either steps over that segment or, for classes that can store a
 * thumbnail, creates a segment object that takes in a whole group of consecutive matching
 * segments. Each payload is parsed on its own by LoadSegmentData; whatever it leaves unread is
 * joined into a tail that LoadTailData parses once at the end. A last pass gives every new segment
 * PostLoadFromStream at its recorded offset, and work and memory are charged to a budget whose
 * exhaustion ends the walk with what was read.
 */
#include "jpeg/jpeg_file.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "jpeg/appn_segments.h"
#include "jpeg/flashpix_segments.h"
#include "meta/utils.h"

namespace zan {

namespace {

// Signatures compare byte-wise as unsigned bytes, a proper prefix first.
int CompareSignatures(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<uint8_t>(a[i]);
    const auto y = static_cast<uint8_t>(b[i]);
    // Bytes compare as unsigned, so 0x80 sorts after 0x41.
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Moves the position forward by count, never beyond the end of the stream.
void SkipWithin(TStream& AStream, int64_t count) {
  AStream.Skip(std::min(count, AStream.Remaining()));
}

// Asks a class's test at the position and restores it; exceptions count as no.
bool TestAt(const TzanJpegFileSegmentClass& cls, TStream& AStream, bool ACheckMarker, int32_t AIndex) {
  // The position is restored whether the test matched, failed or threw, so probing never moves the
  // walk.
  PositionGuard guard(AStream);
  try {
    return cls.IsSegmentEx(AStream, ACheckMarker, AIndex);
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- TzanJpegFileSegmentClass --------------------------------------------------------

std::string TzanJpegFileSegmentClass::GetAboutName() const {
  // The prefix match ignores case and the suffix match does not: "TzanJpegFileAPP2_1ThumbSegment"
  // becomes "APP2_1THUMB".
  std::string name = ClassName();
  static const std::string kPrefix = "TzanJpegFile";
  static const std::string kSuffix = "Segment";
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  if (name.size() >= kPrefix.size() && lower(name.substr(0, kPrefix.size())) == lower(kPrefix))
    name.erase(0, kPrefix.size());
  if (name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
    name.erase(name.size() - kSuffix.size());
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Checks the marker and passes index 0, as for the first segment of a group.
bool TzanJpegFileSegmentClass::IsSegment(TStream& AStream) const { return IsSegmentEx(AStream, true, 0); }

bool TzanJpegFileSegmentClass::IsSegmentEx(TStream& AStream, bool ACheckMarker, int32_t) const {
  // The test consumes bytes (FF, marker, big-endian length, signature), so callers go through
  // TestAt; the base ignores the index.
  if (AStream.ReadU8() != 0xFF) return false;
  const TzanJpegMarker2 marker = AStream.ReadU8();
  if (ACheckMarker && marker != GetMarker()) return false;
  const std::string signature = GetSignature();
  const uint16_t length = AStream.ReadU16BE();
  // The length must cover its own two bytes plus the signature; a class without a signature then
  // accepts any such segment of its marker, or of any marker when ACheckMarker is false.
  if (length < signature.size() + 2) return false;
  if (signature.empty()) return true;
  std::string bytes(signature.size(), '\0');
  AStream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes == signature;
}

// Steps over one segment and, for a multi-segment class, each following one the class's test still
// accepts; counter tells the test how many segments were passed (1 for the second).
void TzanJpegFileSegmentClass::Skip(TStream& AStream, bool ACheckMarker) const {
  int32_t counter = 0;
  for (;;) {
    AStream.Skip(2);
    const uint16_t length = AStream.ReadU16BE();
    if (length > 2) SkipWithin(AStream, length - 2);
    if (!IsMultiSegment()) return;
    ++counter;
    if (AStream.Position() >= AStream.Size()) return;
    if (!TestAt(*this, AStream, ACheckMarker, counter)) return;
  }
}

TzanJpegFileSegment* TzanJpegFileSegmentClass::CreateSegment(TzanMetaObject* AOwner) const {
  // Relies on Create of a JPEG segment class returning a TzanJpegFileSegment.
  return static_cast<TzanJpegFileSegment*>(Create(AOwner));
}

// ---- TzanJpegFileSegment ----------------------------------------------------------------

TzanJpegFileSegment::TzanJpegFileSegment(TzanMetaObject* AOwner) : TzanMetaFileSegment(AOwner) {}

void TzanJpegFileSegment::AfterConstruction() {
  // Starts as the class's marker; LoadSegments overwrites it with each segment's actual marker.
  FMarker = JpegClass().GetMarker();
  TzanMetaFileSegment::AfterConstruction();
}

const TzanJpegFileSegmentClass& TzanJpegFileSegment::JpegClass() const {
  return static_cast<const TzanJpegFileSegmentClass&>(GetClass());
}

std::string TzanJpegFileSegment::GetName() const { return JpegClass().GetAboutName(); }

void TzanJpegFileSegment::DoLoadFromStream(TStream& AStream) { LoadSegments(AStream, true); }

void TzanJpegFileSegment::PostLoadFromStream(int64_t, TStream& AStream) {
  // The caller sets the stream to FStreamOffset, the segment's FF, so this default only steps past
  // the marker, the length and the signature.
  AStream.Skip(4 + static_cast<int64_t>(JpegClass().GetSignature().size()));
}

void TzanJpegFileSegment::LoadFromStreamEx(TStream& AStream, bool ACheckMarker) {
  // Cleared first, so that a reload does not mix with earlier content.
  Clear();
  LoadSegments(AStream, ACheckMarker);
}

void TzanJpegFileSegment::LoadSegmentData(TStream& AStream, int32_t) {
  AStream.Skip(static_cast<int64_t>(JpegClass().GetSignature().size()));
}

void TzanJpegFileSegment::LoadTailData(TStream&) {}

void TzanJpegFileSegment::LoadSegments(TStream& AStream, bool ACheckMarker) {
  const TzanJpegFileSegmentClass& cls = JpegClass();
  TMemoryStream tail;
  int32_t index = 0;
  for (;;) {
    // Steps over the FF, which the class's test has already confirmed.
    AStream.Skip(1);
    FMarker = AStream.ReadU8();
    const uint16_t length = AStream.ReadU16BE();
    // A length below 2 cannot cover its own field; the throw leaves this method and
    // LoadFromStreamEx.
    if (length < 2) throw EzanJpegFileSegment("Invalid segment size");
    // A length past the end of the file is cut to what remains.
    const int64_t size = std::min<int64_t>(length - 2, AStream.Remaining());
    // The step cost plus the payload size is charged before any bytes are copied.
    ChargeWork(TzanBudget::kStepWork + size);
    if (size != 0) {
      // Each payload gets its own stream, so a parser cannot read into the next segment.
      TMemoryStream payload;
      payload.CopyFrom(AStream, size);
      payload.SetPosition(0);
      bool parsed = false;
      try {
        LoadSegmentData(payload, index);
        parsed = true;
      } catch (...) {
        // The segment keeps what it read; its payload adds nothing to the tail.
      }
      if (parsed) {
        // index counts only segments that had a payload and parsed without an exception, so an
        // empty or failing segment does not advance the number that the next test and parse
        // receive.
        ++index;
        tail.Seek(0, SeekOrigin::End);
        // Only the unread rest of a parsed payload joins the tail, in segment order.
        tail.CopyRest(payload);
      }
    }
    if (!cls.IsMultiSegment()) break;
    if (AStream.Position() >= AStream.Size()) break;
    // The group goes on while the next segment passes the class's test with the current index.
    if (!TestAt(cls, AStream, ACheckMarker, index)) break;
  }
  tail.SetPosition(0);
  try {
    // Runs once for the group, on an empty tail when nothing was left over.
    LoadTailData(tail);
  } catch (...) {
    // Whatever the tail parse built stays.
  }
}

// ---- generic APPn and comment segments ------------------------------------------------

void TzanJpegFileAPPSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  TzanJpegFileSegment::LoadSegmentData(AStream, AIndex);
  // The rest of the payload after the signature goes to LoadExtraFromStream.
  LoadExtraFromStream(AStream);
}

void TzanJpegFileCommentSegment::Clear() {
  FText.clear();
  TzanJpegFileSegment::Clear();
}

void TzanJpegFileCommentSegment::LoadSegmentData(TStream& AStream, int32_t AIndex) {
  TzanJpegFileSegment::LoadSegmentData(AStream, AIndex);
  // Every byte after the signature becomes text, zero bytes included.
  FText.assign(static_cast<size_t>(AStream.Remaining()), '\0');
  AStream.ReadBuffer(FText.data(), static_cast<int64_t>(FText.size()));
}

namespace {

const char* const kAPPNames[16] = {
    "TzanJpegFileAPP0Segment",  "TzanJpegFileAPP1Segment",  "TzanJpegFileAPP2Segment",
    "TzanJpegFileAPP3Segment",  "TzanJpegFileAPP4Segment",  "TzanJpegFileAPP5Segment",
    "TzanJpegFileAPP6Segment",  "TzanJpegFileAPP7Segment",  "TzanJpegFileAPP8Segment",
    "TzanJpegFileAPP9Segment",  "TzanJpegFileAPP10Segment", "TzanJpegFileAPP11Segment",
    "TzanJpegFileAPP12Segment", "TzanJpegFileAPP13Segment", "TzanJpegFileAPP14Segment",
    "TzanJpegFileAPP15Segment"};

class TzanJpegFileAPPSegmentClass : public TzanJpegFileSegmentClass {
 public:
  explicit TzanJpegFileAPPSegmentClass(int n) : n_(n) {}
  const char* ClassName() const override { return kAPPNames[n_]; }
  bool IsKnownSegment() const override { return false; }
  TzanJpegMarker2 GetMarker() const override { return static_cast<TzanJpegMarker2>(kJpegMarkerAPP0 + n_); }
  // Built by hand so that each of the 16 instances can pass itself to the segment it creates,
  // giving every segment of this shared type its own class.
  TzanMetaFileSegment* Create(TzanMetaObject* AOwner) const override {
    auto* s = new TzanJpegFileAPPSegment(AOwner, *this);
    s->AfterConstruction();
    return s;
  }

 private:
  int n_;
};

class TzanJpegFileCommentSegmentClass : public TJpegSegmentClassOf<TzanJpegFileCommentSegment> {
 public:
  const char* ClassName() const override { return "TzanJpegFileCommentSegment"; }
  TzanJpegMarker2 GetMarker() const override { return kJpegMarkerComment; }
};

}  // namespace

const TzanJpegFileSegmentClass& JpegFileAPPSegmentClass(int n) {
  static const TzanJpegFileAPPSegmentClass classes[16] = {
      TzanJpegFileAPPSegmentClass(0),  TzanJpegFileAPPSegmentClass(1),  TzanJpegFileAPPSegmentClass(2),
      TzanJpegFileAPPSegmentClass(3),  TzanJpegFileAPPSegmentClass(4),  TzanJpegFileAPPSegmentClass(5),
      TzanJpegFileAPPSegmentClass(6),  TzanJpegFileAPPSegmentClass(7),  TzanJpegFileAPPSegmentClass(8),
      TzanJpegFileAPPSegmentClass(9),  TzanJpegFileAPPSegmentClass(10), TzanJpegFileAPPSegmentClass(11),
      TzanJpegFileAPPSegmentClass(12), TzanJpegFileAPPSegmentClass(13), TzanJpegFileAPPSegmentClass(14),
      TzanJpegFileAPPSegmentClass(15)};
  // An n out of range is clamped, so -1 gives APP0 and 20 gives APP15.
  return classes[std::clamp(n, 0, 15)];
}

const TzanJpegFileSegmentClass& JpegFileCommentSegmentClass() {
  static const TzanJpegFileCommentSegmentClass c;
  return c;
}

const TzanMetaFileSegmentClass& TzanJpegFileCommentSegment::GetClass() const { return JpegFileCommentSegmentClass(); }

// ---- packed bitmaps ------------------------------------------------------------------------

void TzanJpegFileThumbnailSegment::LoadPackedBitmap(TStream& AStream, int32_t ABitCount, int32_t AWidth,
                                                    int32_t AHeight) {
  // A zero or negative size produces no picture.
  if (AWidth <= 0 || AHeight <= 0) return;
  const int32_t colors = BitmapPaletteSize(ABitCount);
  const int64_t rowSize = BitmapRowSize(AWidth, ABitCount);
  const int64_t rows = AHeight;
  // The picture is sized from two fields: charged to the request's budget
  // before anything is allocated, then attached and zero-filled to its
  // full length before any pixel is read.
  TzanMemoryStream& bmp = ReserveThumbnail(54 + 4 * int64_t(colors) + rowSize * rows);
  WriteBitmapHeaders(bmp, AWidth, AHeight, ABitCount, true);

  // Palette entries are RGB triples in the source and BGR0 quads in the BMP.
  for (int32_t i = 0; i < colors; ++i) {
    uint8_t rgb[3];
    AStream.ReadBuffer(rgb, 3);
    const uint8_t quad[4] = {rgb[2], rgb[1], rgb[0], 0};
    bmp.WriteBuffer(quad, 4);
  }
  const int64_t pixelStart = 54 + 4 * int64_t(colors);
  const int64_t bytesPerPixel = ABitCount / 8;
  const int64_t rowBytes = int64_t(AWidth) * bytesPerPixel;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int64_t k = 0; k < rows; ++k) {
    // Source rows run top-down and BMP rows bottom-up, so source row 0 of a 10-row picture lands
    // in BMP row 9; any stride bytes beyond rowBytes keep the zero fill.
    bmp.SetPosition(pixelStart + (rows - 1 - k) * rowSize);
    // A short source fills what it has (whole pixels) and then fails.
    const int64_t got = AStream.Read(row.data(), rowBytes);
    // In 24-bit mode 7 bytes read give 6 written, which is two pixels.
    const int64_t whole = got - got % bytesPerPixel;
    // 24-bit source pixels are RGB and the BMP wants BGR, so bytes 0 and 2 of each pixel swap.
    if (ABitCount == 24)
      for (int64_t p = 0; p + 2 < whole; p += 3) std::swap(row[static_cast<size_t>(p)], row[static_cast<size_t>(p + 2)]);
    bmp.WriteBuffer(row.data(), whole);
    if (got != rowBytes) throw EReadError("Stream read error");
  }
}

void TzanJpegFileThumbnailSegment::LoadPackedBitmap(TStream& AStream, int32_t ABitCount) {
  // One byte each for width and height, so the picture is at most 255 x 255.
  const int32_t width = AStream.ReadU8();
  const int32_t height = AStream.ReadU8();
  LoadPackedBitmap(AStream, ABitCount, width, height);
}

// ---- TzanJpegFile ---------------------------------------------------------------------------------

const TzanJpegFileClass& JpegFileClass() {
  static const TzanJpegFileClass c;
  return c;
}

const TzanMetaFileClass& TzanJpegFile::GetClass() const { return JpegFileClass(); }

// A full walk, with markers checked and no class filter.
void TzanJpegFile::DoLoadFromStream(TStream& AStream) { Walk(AStream, true, nullptr); }

void TzanJpegFile::LoadFromStreamEx(TStream& AStream, bool ACheckMarker,
                                    const TzanJpegFileSegmentClass* ASegmentClass) {
  Clear();
  // The budget must exist before the walk charges anything.
  EnsureBudget(AStream);
  Walk(AStream, ACheckMarker, ASegmentClass);
}

void TzanJpegFile::Walk(TStream& AStream, bool ACheckMarker, const TzanJpegFileSegmentClass* ASegmentClass) {
  LoadJpegSegments(*this, AStream, ACheckMarker, ASegmentClass);
}

void LoadJpegSegments(TzanMetaObject& AOwner, TStream& AStream, bool ACheckMarker,
                      const TzanJpegFileSegmentClass* ASegmentClass) {
  // start is passed on to PostLoadFromStream; first marks where this walk's segments begin among
  // the owner's items, so earlier items are not revisited.
  const int64_t start = AStream.Position();
  const int32_t first = AOwner.ItemCount();
  AStream.Skip(2);  // start of image
  while (AStream.Position() < AStream.Size()) {
    // Each segment costs the classes' questions and its bytes (charged as
    // it is stepped over or loaded); the allowance spent ends the walk with
    // the segments read.
    if (!AOwner.TryChargeWork(TzanBudget::kStepWork)) break;
    const TzanJpegFileSegmentClass* cls = FindJpegFileSegmentClass(AStream, ACheckMarker);
    if (cls == nullptr) break;
    // With a filter, every other class is only stepped over and its bytes charged.
    if (ASegmentClass != nullptr && cls != ASegmentClass) {
      const int64_t before = AStream.Position();
      cls->Skip(AStream, ACheckMarker);
      if (!AOwner.TryChargeWork(AStream.Position() - before)) break;
    } else if (cls->CanStoreThumbnail()) {
      TzanJpegFileSegment* segment = nullptr;
      try {
        segment = cls->CreateSegment(&AOwner);
      } catch (const EOutOfResources&) {
        // The request's budget holds no more nodes (or work): keep what was
        // read.
        break;
      }
      // The segment's FF offset, used by the pass below.
      segment->FStreamOffset = AStream.Position();
      try {
        // Other exceptions, such as the invalid segment size, leave this function.
        segment->LoadFromStreamEx(AStream, ACheckMarker);
      } catch (const EzanWorkExhausted&) {
        break;  // the allowance is spent: keep what was read
      }
      // FMarker holds the last segment read; when that was start of scan, the walk returns at once
      // and the pass below does not run.
      if (segment->FMarker == kJpegMarkerSOS) return;
    } else {
      const int64_t before = AStream.Position();
      cls->Skip(AStream, ACheckMarker);
      if (!AOwner.TryChargeWork(AStream.Position() - before)) break;
    }
  }

  // Let segments resolve data placed elsewhere in the file.
  PositionGuard guard(AStream);
  // Each new segment is revisited at its own offset; the guard puts the stream back where the walk
  // stopped.
  for (int32_t i = first; i < AOwner.ItemCount(); ++i) {
    if (!AOwner.TryChargeWork(TzanBudget::kStepWork)) break;
    auto* segment = static_cast<TzanMetaFileSegment*>(AOwner.Items(i));
    AStream.SetPosition(segment->FStreamOffset);
    segment->PostLoadFromStream(start, AStream);
  }
}

void TzanJpegFileClass::FillMetaSegmentClassList(std::vector<const TzanMetaFileSegmentClass*>& AList) const {
  for (const TzanJpegFileSegmentClass* cls : JpegFileSegmentClassRegistry()) AList.push_back(cls);
}

// ---- registry ---------------------------------------------------------------------------------------

std::vector<const TzanJpegFileSegmentClass*>& JpegFileSegmentClassRegistry() {
  static std::vector<const TzanJpegFileSegmentClass*> registry;
  return registry;
}

void RegisterJpegFileSegmentClass(const TzanJpegFileSegmentClass& AClass) {
  auto& list = JpegFileSegmentClassRegistry();
  // Registering the same object twice has no effect, since presence is checked by address.
  if (std::find(list.begin(), list.end(), &AClass) != list.end()) return;
  list.push_back(&AClass);
  // Bubble sort: stable, ascending by (signature, marker).
  bool exchanged = true;
  while (exchanged) {
    exchanged = false;
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      const int c = CompareSignatures(list[i]->GetSignature(), list[i + 1]->GetSignature());
      // Equal signatures order by marker, so "FPXR\0" on APP2 sorts before APP4; classes equal in
      // both keep their registration order.
      if (c > 0 || (c == 0 && list[i + 1]->GetMarker() < list[i]->GetMarker())) {
        std::swap(list[i], list[i + 1]);
        exchanged = true;
      }
    }
  }
}

const TzanJpegFileSegmentClass* FindJpegFileSegmentClass(TStream& AStream, bool ACheckMarker) {
  const auto& list = JpegFileSegmentClassRegistry();
  // Searching from the end asks the greatest signature first, and because a prefix sorts before
  // its extensions, a longer signature is tried before a shorter one it begins with; among equal
  // signatures the higher marker goes first.
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (TestAt(**it, AStream, ACheckMarker, 0)) return *it;
  return nullptr;
}

void RegisterJpegUnit() {
  RegisterMetaFileClass(JpegFileClass());
  // Every registration re-sorts the list, so call order matters only between classes with the same
  // signature and marker.
  RegisterJpegFileSegmentClass(JpegFileCommentSegmentClass());
  for (int n = 0; n < 16; ++n) RegisterJpegFileSegmentClass(JpegFileAPPSegmentClass(n));
  RegisterAppnSegmentClasses();
  RegisterFlashPixSegmentClasses();
}

}  // namespace zan
