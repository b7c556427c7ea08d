// The JPEG segment model: the class registry and its search order, the walk
// over the metadata segments, group loading and the packed-bitmap builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg/appn_segments.h"
#include "jpeg/jpeg_file.h"
#include "jpeg_test_support.h"
#include "meta/buffered_stream.h"

namespace zan {
namespace {

using namespace std::string_literals;
using test::Bytes;
using test::Cat;
using test::Fill;
using test::JpegWriter;
using test::Str;
using test::U16At;
using test::U32At;

// A segment class defined by a test: a name, marker and signature; it can
// store a thumbnail and records how the post-load pass called it.
class TStandInSegment : public TzanJpegFileSegment {
 public:
  TStandInSegment(TzanMetaObject* AOwner, const TzanJpegFileSegmentClass& AClass)
      : TzanJpegFileSegment(AOwner), FClass(AClass) {}
  const TzanMetaFileSegmentClass& GetClass() const override { return FClass; }
  // Records the start argument and the stream position before and after the base post-load step,
  // so a test can check where the pass places the stream for this segment and how far the base
  // class moves it.
  void PostLoadFromStream(int64_t AStart, TStream& AStream) override {
    postStart = AStart;
    postPosition = AStream.Position();
    TzanJpegFileSegment::PostLoadFromStream(AStart, AStream);
    postAfterBase = AStream.Position();
  }
  // A value of -1 means the post-load pass never called this segment.
  int64_t postStart = -1, postPosition = -1, postAfterBase = -1;

 private:
  const TzanJpegFileSegmentClass& FClass;
};

// A test-defined segment class whose answers come from its constructor; CanStoreThumbnail is true,
// so segments it claims take part in thumbnail handling.
class TStandInClass : public TzanJpegFileSegmentClass {
 public:
  // Only the name pointer is kept, so it must point to storage that outlives the class; string
  // literals do.
  TStandInClass(const char* name, TzanJpegMarker2 marker, std::string signature)
      : name_(name), marker_(marker), signature_(std::move(signature)) {}
  const char* ClassName() const override { return name_; }
  TzanJpegMarker2 GetMarker() const override { return marker_; }
  std::string GetSignature() const override { return signature_; }
  bool CanStoreThumbnail() const override { return true; }
  // AfterConstruction runs before the segment is handed to the caller.
  TzanMetaFileSegment* Create(TzanMetaObject* AOwner) const override {
    auto* s = new TStandInSegment(AOwner, *this);
    s->AfterConstruction();
    return s;
  }

 private:
  const char* name_;
  TzanJpegMarker2 marker_;
  std::string signature_;
};

// A small JPEG for the segments that carry one.
Bytes SmallJpeg() { return test::MakeJpeg(16, 8); }

// A payload the QVGA thumbnail class claims; the tests expect its preview to equal SmallJpeg().
Bytes QvgaPayload() { return Cat({Str("QVGA\0"s), SmallJpeg()}); }
// A JFXX extension payload with code 0x10, which is followed by a JPEG preview.
Bytes JfxxJpegPayload() { return Cat({Str("JFXX\0"s), {0x10}, SmallJpeg()}); }

class JpegSegmentModel : public test::JpegUnitTest {};

// The registry is kept in ascending order of signature, then marker, and the search asks from the
// end. Classes with an empty signature, the generic APPn and comment classes, sort first, so they
// are asked last as catch-alls.
TEST_F(JpegSegmentModel, SearchOrderIsAscendingBySignatureThenMarkerAskedFromTheEnd) {
  // Stand-ins for the classes other units register.
  const TStandInClass exif("Exif", 0xE1, "Exif\0"s);
  RegisterJpegFileSegmentClass(exif);
  RegisterJpegFileSegmentClass(exif);  // a second registration changes nothing

  std::vector<std::string> asked;
  const auto& registry = JpegFileSegmentClassRegistry();
  // Walking the registry backwards reproduces the order in which classes are asked.
  for (auto it = registry.rbegin(); it != registry.rend(); ++it) asked.push_back((*it)->ClassName());
  const std::vector<std::string> expected = {
      "TzanJpegFileThumSegment",  // "zanThumb\0" sorts after "prv" byte-wise
      "TzanJpegFilePrvSegment",
      "TzanJpegFileSCRNAILSegment",
      "TzanJpegFileJpegQVGAThumbSegment",
      "TzanJpegFilePhotoshopSegment",
      "TzanJpegFileAPP4Thumb1Segment",
      "TzanJpegFileJFXXSegment",
      "TzanJpegFileJFIFSegment",
      "TzanJpegFileHPSCSegment",
      "TzanJpegFileH3X0Segment",
      "TzanJpegFileFPXR4Segment",
      "TzanJpegFileFPXR2Segment",
      "Exif",
      "TzanJpegFileAdobePhotoshopSegment",
      "TzanJpegFileSIEMENSTHUMBNAILSegment",
      "TzanJpegFileCommentSegment",
      "TzanJpegFileAPP15Segment",
      "TzanJpegFileAPP14Segment",
      "TzanJpegFileAPP13Segment",
      "TzanJpegFileAPP12Segment",
      "TzanJpegFileAPP11Segment",
      "TzanJpegFileAPP10Segment",
      "TzanJpegFileAPP9Segment",
      "TzanJpegFileAPP8Segment",
      "TzanJpegFileAPP7Segment",
      "TzanJpegFileAPP6Segment",
      "TzanJpegFileAPP5ThumbSegment",
      "TzanJpegFileAPP5Segment",
      "TzanJpegFileAPP4Thumb2Segment",
      "TzanJpegFileAPP4Segment",
      "TzanJpegFileAPP3ThumbSegment",
      "TzanJpegFileAPP3Segment",
      "TzanJpegFileAPP2_2ThumbSegment",
      "TzanJpegFileAPP2_1ThumbSegment",
      "TzanJpegFileAPP2Segment",
      "TzanJpegFileAPP1Segment",
      "TzanJpegFileAPP0Segment",
  };
  EXPECT_EQ(asked, expected);

  std::vector<const TzanMetaFileSegmentClass*> listed;
  // The class list is filled in the registry's ascending order, with the same class pointers.
  JpegFileClass().FillMetaSegmentClassList(listed);
  ASSERT_EQ(listed.size(), registry.size());
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i], registry[i]);
}

TEST_F(JpegSegmentModel, ALaterClassWithTheSameSignatureAndMarkerIsAskedFirst) {
  const Bytes file = JpegWriter().Segment(0xE0, Cat({Str("JFIF\0"s), Fill(9, 0)})).Dqt();
  TMemoryStream s(file.data(), file.size());
  // Position 2 skips the FF D8 start-of-image marker, so the search begins at the segment's 0xFF
  // byte.
  s.SetPosition(2);
  EXPECT_EQ(FindJpegFileSegmentClass(s, true), &JpegFileJFIFSegmentClass());
  EXPECT_EQ(s.Position(), 2) << "the search restores the position";

  // The twin matches the same marker and leading bytes. Because it is registered later, the search
  // finds it before the built-in JFIF class.
  const TStandInClass twin("Twin", 0xE0, "JFIF");
  RegisterJpegFileSegmentClass(twin);
  EXPECT_EQ(FindJpegFileSegmentClass(s, true), &twin);
}

TEST_F(JpegSegmentModel, AboutNamesAndClassAnswers) {
  // About names are the class's own short tag in upper case, such as APP2_1THUMB for the
  // APP2_1Thumb class.
  EXPECT_EQ(JpegFileAPPSegmentClass(0).GetAboutName(), "APP0");
  EXPECT_EQ(JpegFileAPPSegmentClass(15).GetAboutName(), "APP15");
  EXPECT_EQ(JpegFileCommentSegmentClass().GetAboutName(), "COMMENT");
  EXPECT_EQ(JpegFileAPP2_1ThumbSegmentClass().GetAboutName(), "APP2_1THUMB");
  EXPECT_EQ(JpegFileSIEMENSTHUMBNAILSegmentClass().GetAboutName(), "SIEMENSTHUMBNAIL");

  // Generic APPn classes count as info segments but are neither known nor able to store a
  // thumbnail.
  EXPECT_FALSE(JpegFileAPPSegmentClass(3).IsKnownSegment());
  EXPECT_TRUE(JpegFileCommentSegmentClass().IsKnownSegment());
  EXPECT_TRUE(JpegFileJFIFSegmentClass().IsKnownSegment());
  EXPECT_TRUE(JpegFileAPPSegmentClass(3).IsInfoSegment());
  EXPECT_FALSE(JpegFileAPPSegmentClass(3).CanStoreThumbnail());
  EXPECT_FALSE(JpegFileCommentSegmentClass().CanStoreThumbnail());
  EXPECT_FALSE(JpegFileThumSegmentClass().CanStoreThumbnail());
  EXPECT_TRUE(JpegFileJFIFSegmentClass().CanStoreThumbnail());

  EXPECT_EQ(JpegFileClass().GetFileType(), "Jpeg");
  // The file signature is the FF D8 start-of-image marker plus the 0xFF that begins the next
  // marker.
  EXPECT_EQ(JpegFileClass().GetSignature(), "\xFF\xD8\xFF");
}

// The XMP APP1, the unrelated APP13 and the comment do not appear as children, yet the walk goes
// on past them to the QVGA segment. It stops at the DQT, so the second QVGA segment is never read.
TEST_F(JpegSegmentModel, WalkStopsAtTheFirstMarkerNoClassClaims) {
  const Bytes file = JpegWriter()
                         .Segment(0xE0, JfxxJpegPayload())
                         .Segment(0xE1, Str("http://ns.adobe.com/xap/1.0/\0<x/>"s))  // not Exif
                         .Segment(0xED, Str("Something else"))                      // not Photoshop
                         .Segment(0xFE, Str("a comment"))
                         .Segment(0xE2, QvgaPayload())
                         .Dqt()
                         .Segment(0xE2, QvgaPayload())  // after the tables: never seen
                         .Image(8, 8);
  auto jpeg = LoadJpeg(file);
  EXPECT_EQ(ChildNames(*jpeg), (std::vector<std::string>{"JFXX", "JPEGQVGATHUMB"}));
  EXPECT_EQ(jpeg->GetThumbnailCount(), 2);
  EXPECT_EQ(Preview(*jpeg, 1), SmallJpeg());
  // FullName joins the file class name and the segment name with a dot.
  EXPECT_EQ(jpeg->Items(1)->FullName(), "TzanJpegFile.JPEGQVGATHUMB");
}

// Each broken file must load without an exception and keep the segments read before the break. A
// fill byte 0xFF, a missing 0xFF or a truncated header ends the walk, so the second QVGA segment
// is not added.
TEST_F(JpegSegmentModel, WalkEndsQuietlyOnBrokenStructure) {
  struct Case {
    const char* what;
    Bytes file;
    size_t children;
  };
  const Case cases[] = {
      {"start of image only", Bytes{0xFF, 0xD8}, 0},
      {"skipped segment longer than the file",
       JpegWriter().Segment(0xE2, QvgaPayload()).Segment(0xE1, 0x1000, Str("short")), 1},
      {"fill bytes before a marker", JpegWriter().Segment(0xE2, QvgaPayload()).Raw({0xFF}).Segment(0xE2, QvgaPayload()),
       1},
      {"no 0xFF at a segment boundary", JpegWriter().Segment(0xE2, QvgaPayload()).Raw({0x00}).Segment(0xE2, QvgaPayload()),
       1},
      {"file ends inside a segment header", JpegWriter().Segment(0xE2, QvgaPayload()).Raw({0xFF, 0xE2, 0x00}), 1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<TzanMetaFile> jpeg;
    ASSERT_NO_THROW(jpeg = LoadJpeg(c.file)) << c.what;
    EXPECT_EQ(static_cast<size_t>(jpeg->ItemCount()), c.children) << c.what;
  }
}

// The declared length 0xF000 runs far past the end of the stream, yet the preview still equals the
// whole JPEG, because the data is cut at the stream's end.
TEST_F(JpegSegmentModel, APreviewSegmentLongerThanTheFileIsCutToTheFile) {
  const Bytes jpeg = SmallJpeg();
  const Bytes file = JpegWriter().Segment(0xE2, 0xF000, QvgaPayload());
  auto meta = LoadJpeg(file);
  ASSERT_EQ(meta->GetThumbnailCount(), 1);
  EXPECT_EQ(Preview(*meta, 0), jpeg);
}

// A segment length counts its own two bytes, so 1 cannot even hold the length field. The load
// throws "Invalid segment size", and the segments already read stay as children.
TEST_F(JpegSegmentModel, ASegmentLengthBelowTwoFailsTheLoadAndKeepsEarlierSegments) {
  // A SCRNAIL group takes every following APP4 segment without looking at
  // its length; one with length 1 cannot be loaded.
  const Bytes file = JpegWriter()
                         .Segment(0xE2, QvgaPayload())
                         .Segment(0xE4, Cat({Str("SCRNAIL\0"s), Fill(16, 128)}))
                         .Segment(0xE4, 1, {})
                         .Dqt();
  auto meta = JpegFileClass().Create();
  TMemoryStream s(file.data(), file.size());
  try {
    meta->LoadFromStream(s);
    FAIL() << "no exception";
  } catch (const EzanJpegFileSegment& e) {
    EXPECT_STREQ(e.what(), "Invalid segment size");
  }
  EXPECT_EQ(ChildNames(*meta), (std::vector<std::string>{"JPEGQVGATHUMB", "SCRNAIL"}));
}

TEST_F(JpegSegmentModel, PostLoadPassGetsEachSegmentAtItsOffset) {
  const TStandInClass probe("TzanJpegFileProbeSegment", 0xE6, "PROBE");
  RegisterJpegFileSegmentClass(probe);
  // The stream offsets below are absolute, so the 5-byte prefix shows that offsets are not counted
  // from the JPEG's start.
  const Bytes prefix = Cat({Fill(5, 0xAA)});  // the JPEG starts 5 bytes into the stream
  const Bytes jpeg = JpegWriter()
                         .Segment(0xE2, QvgaPayload())
                         .Segment(0xE6, Str("PROBE and more"))
                         .Segment(0xE6, Str("PROBE again"))
                         .Dqt();
  const Bytes all = Cat({prefix, jpeg});
  TMemoryStream s(all.data(), all.size());
  s.SetPosition(5);
  auto meta = JpegFileClass().Create();
  meta->LoadFromStream(s);
  ASSERT_EQ(meta->ItemCount(), 3);
  // Example: 5 prefix + 2 SOI + 4 (FF E2 plus two length bytes) + payload size gives the offset of
  // the first PROBE segment's 0xFF byte.
  const int64_t first = 5 + 2 + 4 + static_cast<int64_t>(QvgaPayload().size());
  // The second PROBE segment follows the first: 4 bytes of marker and length plus the 14 bytes of
  // "PROBE and more".
  const int64_t offsets[2] = {first, first + 4 + 14};
  for (int i = 0; i < 2; ++i) {
    // Item 0 is the QVGA segment, so the probes are items 1 and 2.
    auto* seg = dynamic_cast<TStandInSegment*>(meta->Items(i + 1));
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(seg->Name(), "PROBE");
    EXPECT_EQ(seg->FStreamOffset, offsets[i]) << "the offset of the segment's 0xFF byte";
    // The start argument is where the JPEG begins in the stream, 5 here, not 0.
    EXPECT_EQ(seg->postStart, 5);
    EXPECT_EQ(seg->postPosition, offsets[i]);
    EXPECT_EQ(seg->postAfterBase, offsets[i] + 4 + 5) << "marker, length and signature";
    EXPECT_EQ(seg->Marker(), 0xE6);
  }
  // The DQT segment takes the last 69 bytes: FF DB, a length of 67 and 65 bytes of table. The
  // stream is left at its 0xFF byte.
  EXPECT_EQ(s.Position(), 5 + static_cast<int64_t>(jpeg.size()) - 69) << "left where the walk stopped: at the DQT";
}

TEST_F(JpegSegmentModel, AClassFilterLoadsOnlyThatClass) {
  const Bytes file = JpegWriter().Segment(0xE0, JfxxJpegPayload()).Segment(0xE2, QvgaPayload()).Dqt();
  TzanJpegFile jpeg;
  TMemoryStream s(file.data(), file.size());
  // With a class filter, only segments of that class become children.
  jpeg.LoadFromStreamEx(s, true, &JpegFileJpegQVGAThumbSegmentClass());
  EXPECT_EQ(ChildNames(jpeg), std::vector<std::string>{"JPEGQVGATHUMB"});
  TMemoryStream again(file.data(), file.size());
  // Reloading the same object with no filter gives 2 children, not 1 + 2 = 3, so a load replaces
  // the earlier children.
  jpeg.LoadFromStreamEx(again, true, nullptr);
  EXPECT_EQ(jpeg.ItemCount(), 2);
}

TEST_F(JpegSegmentModel, WalkThroughTheBufferedStreamOfARealSizedFile) {
  // A multi-megabyte picture is classified from its first kilobytes.
  Bytes file = JpegWriter().Segment(0xE2, QvgaPayload()).Image(64, 48);
  // Appends 4 MiB of filler after the image; the walk stops before it, at the tables.
  file.resize(file.size() + (4 << 20), 0x5A);
  TMemoryStream source(file.data(), file.size());
  TzanBufferedStream s(&source, false);
  auto meta = JpegFileClass().Create();
  meta->LoadFromStream(s);
  EXPECT_EQ(meta->GetThumbnailCount(), 1);
}

// ---- packed bitmaps ----------------------------------------------------------------------

std::unique_ptr<TzanJpegFileThumbnailSegment> NewThumbnailSegment() {
  // Creates the segment with no owner, so the unique_ptr alone owns it.
  return std::unique_ptr<TzanJpegFileThumbnailSegment>(
      static_cast<TzanJpegFileThumbnailSegment*>(JpegFileJFIFSegmentClass().Create(nullptr)));
}

TEST_F(JpegSegmentModel, PackedEightBitBitmapHasPaletteAndPaddedRows) {
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)});
  // The source holds width 3, height 2, a 256-entry RGB palette, then two rows of 3 palette
  // indexes.
  const Bytes source = Cat({{3, 2}, palette, {1, 2, 3}, {4, 5, 6}});
  TMemoryStream s(source.data(), source.size());
  auto seg = NewThumbnailSegment();
  seg->LoadPackedBitmap(s, 8);
  const Bytes bmp = OwnPreview(*seg);
  // Example: 54 header bytes + 256 × 4 palette bytes + 2 rows, each padded from 3 to 4 bytes =
  // 1086.
  ASSERT_EQ(bmp.size(), 54u + 1024u + 2u * 4u);
  EXPECT_EQ(U32At(bmp, 2), bmp.size()) << "declared file size";
  EXPECT_EQ(U32At(bmp, 10), 54u + 1024u);
  EXPECT_EQ(U16At(bmp, 28), 8u);
  EXPECT_EQ(U32At(bmp, 46), 256u) << "colours used";
  // Palette entry 1 was (1, 2, 3) as R, G, B; the BMP stores it as B, G, R, 0.
  EXPECT_EQ(Bytes(bmp.begin() + 54 + 4, bmp.begin() + 54 + 8), (Bytes{3, 2, 1, 0})) << "entry 1 as B, G, R, 0";
  EXPECT_EQ(Bytes(bmp.begin() + 1078, bmp.end()), (Bytes{4, 5, 6, 0, 1, 2, 3, 0})) << "bottom row first, padded";
  const Bitmap32 decoded = DecodeBmp(bmp);
  // Pixel (0, 0) has index 1, so it shows R=1, G=2, B=3. Pixel (2, 1) has index 6, so it shows 6,
  // 7, 8.
  EXPECT_EQ(test::Rgb(decoded, 0, 0), 0x010203u);
  EXPECT_EQ(test::Rgb(decoded, 2, 1), 0x060708u);
}

TEST_F(JpegSegmentModel, PackedBitmapFromAShortSourceKeepsWhatArrivedAndFails) {
  // 2 x 3 pixels at 24 bits, but only one row and one pixel of data.
  const Bytes source = {10, 20, 30, 40, 50, 60, 70, 80, 90, 1};
  TMemoryStream s(source.data(), source.size());
  auto seg = NewThumbnailSegment();
  EXPECT_THROW(seg->LoadPackedBitmap(s, 24, 2, 3), EReadError);
  const Bytes bmp = OwnPreview(*seg);
  // Each 2-pixel row of 6 bytes is padded to 8, so 3 rows add 24 bytes to the 54-byte header.
  ASSERT_EQ(bmp.size(), 54u + 3u * 8u) << "attached at full length before reading";
  const Bitmap32 decoded = DecodeBmp(bmp);
  EXPECT_EQ(test::Rgb(decoded, 0, 0), 0x0A141Eu);
  EXPECT_EQ(test::Rgb(decoded, 1, 0), 0x28323Cu);
  EXPECT_EQ(test::Rgb(decoded, 0, 1), 0x46505Au);
  // Pixels the source never supplied stay zero.
  EXPECT_EQ(test::Rgb(decoded, 1, 1), 0u);
  EXPECT_EQ(test::Rgb(decoded, 1, 2), 0u);
}

TEST_F(JpegSegmentModel, PackedBitmapSizesTheDataCannotBackAreRefused) {
  const Bytes source(100, 7);
  auto seg = NewThumbnailSegment();
  TMemoryStream s(source.data(), source.size());
  // 60000 × 60000 at 24 bits would need about 10.8 GB, while the source holds 100 bytes, so the
  // size is refused before any preview is attached.
  EXPECT_THROW(seg->LoadPackedBitmap(s, 24, 60000, 60000), EOutOfResources);
  EXPECT_FALSE(seg->HasOwnThumbnail());
  s.SetPosition(0);
  // A width of zero makes an empty picture, so no preview is attached.
  seg->LoadPackedBitmap(s, 24, 0, 5);
  EXPECT_FALSE(seg->HasOwnThumbnail()) << "an empty picture makes no preview";
}

}  // namespace
}  // namespace zan
