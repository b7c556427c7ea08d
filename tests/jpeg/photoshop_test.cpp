// Photoshop image resources: the block list, the thumbnail blocks, the APP13
// segments that carry them and PSD files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front/choice.h"
#include "jpeg/photoshop.h"
#include "jpeg/photoshop_segments.h"
#include "jpeg/psd_file.h"
#include "platform/encoders.h"
#include "jpeg_test_support.h"
#include "support/host.h"

namespace zan {
namespace {

using namespace std::string_literals;
using test::BE16;
using test::BE32;
using test::Bytes;
using test::Cat;
using test::Fill;
using test::JpegThumbnailBlock;
using test::JpegWriter;
using test::ResourceBlock;
using test::Str;
using test::U16At;
using test::U32At;
using test::ThumbnailResourceData;

// Fixture holding a real 32 x 24 baseline JPEG and two helpers: one loads a resource list from raw
// bytes, the other names the class of each block that became an object, in list order.
class PhotoshopResources : public test::JpegUnitTest {
 protected:
  // Loads a resource list; its read error (if any) propagates.
  static std::unique_ptr<Tzan8BIM> LoadList(const Bytes& bytes) {
    auto list = std::make_unique<Tzan8BIM>(nullptr);
    TMemoryStream s(bytes.data(), bytes.size());
    // A read error leaves this function by exception, so no list comes back; tests that must
    // inspect a half-read list build their own Tzan8BIM instead.
    list->LoadFromStream(s);
    return list;
  }
  static std::vector<std::string> BlockClasses(const Tzan8BIM& list) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.BlockCount(); ++i) names.push_back(list.Blocks(i)->ClassName());
    return names;
  }

  const Bytes jpeg_ = test::MakeJpeg(32, 24);
};

TEST_F(PhotoshopResources, OnlyThumbnailBlocksBecomeObjects) {
  // 1005 and 1061 have registered block classes of their own (see the class-matching test), yet a
  // loaded list keeps only the thumbnail block as an object.
  const Bytes list = Cat({ResourceBlock(1005, Fill(16, 1)), JpegThumbnailBlock(1036, jpeg_, 32, 24),
                          ResourceBlock(1061, Fill(16, 2))});
  auto bim = LoadList(list);
  ASSERT_EQ(BlockClasses(*bim), std::vector<std::string>{"Tzan8BIMThumbnailBlock"});
  EXPECT_EQ(bim->GetThumbnailCount(), 1);
  // A 1036 block's JPEG comes out byte for byte as stored.
  EXPECT_EQ(Preview(*bim, 0), jpeg_);
  const Tzan8BIMBlock& block = *bim->Blocks(0);
  EXPECT_EQ(block.ID(), 1036);
  EXPECT_EQ(block.Marker(), k8BIMMarker);
}

// Each case is a block placed before a named thumbnail block, so stepping one byte too few or too
// many over a name, pad byte or data leaves the thumbnail unfound or misread. For example, the
// name "abc" takes 1 + 3 = 4 bytes, which is even, so there is no pad; "ab" takes 1 + 2 = 3, which
// is odd, so one pad byte follows; a data size of 7 is also followed by a pad byte.
TEST_F(PhotoshopResources, NamesSizesAndPadBytesAreSteppedOverExactly) {
  struct Case {
    const char* what;
    Bytes before;
  };
  const Case cases[] = {
      {"three-character name, no pad byte", ResourceBlock(1005, Fill(4, 1), "abc")},
      {"two-character name with its pad byte", ResourceBlock(1005, Fill(4, 1), "ab")},
      {"odd data size and its pad byte", ResourceBlock(1061, Fill(7, 0xFF))},
      {"odd size in an unregistered block", ResourceBlock(4000, Fill(3, 0x38))},
      {"a PHUT block", ResourceBlock(7, Fill(5, 0), "", "PHUT")},
      {"a thumbnail block that is no thumbnail", ResourceBlock(1036, Fill(9, 0))},
  };
  for (const Case& c : cases) {
    // The name "thumb" takes 1 + 5 = 6 bytes and needs no pad; 96 is the row length for width 32
    // (32 * 3, already a multiple of 4).
    auto bim = LoadList(Cat({c.before, ResourceBlock(1036, ThumbnailResourceData(1, 32, 24, 96, jpeg_), "thumb")}));
    ASSERT_EQ(bim->GetThumbnailCount(), 1) << c.what;
    EXPECT_EQ(Preview(*bim, 0), jpeg_) << c.what;
    // The last block's name shows that the name field was read together with the block.
    EXPECT_EQ(bim->Blocks(bim->BlockCount() - 1)->BlockName(), "thumb") << c.what;
  }
}

// The class is chosen from the signature and identifier at the stream's current position, without
// moving it: unregistered 8BIM identifiers fall to Tzan8BIMAnyBlock, and a foreign signature gets
// no class.
TEST_F(PhotoshopResources, BlocksAreMatchedByTheirOwnClassAnyOtherOrNone) {
  struct Case {
    std::string signature;
    uint16_t id;
    const char* cls;  // null: none
  };
  const Case cases[] = {
      {"8BIM", 1005, "Tzan8BIMResolutionInfoBlock"}, {"8BIM", 1033, "Tzan8BIMOldThumbnailBlock"},
      {"8BIM", 1036, "Tzan8BIMThumbnailBlock"},      {"8BIM", 1061, "Tzan8BIMIPTCDigestBlock"},
      {"8BIM", 10000, "Tzan8BIMPrintFlagsInfoBlock"}, {"8BIM", 1234, "Tzan8BIMAnyBlock"},
      {"PHUT", 1036, "TzanPHUTBlock"},               {"MeSa", 1036, nullptr},
  };
  for (const Case& c : cases) {
    // Three leading bytes keep the header off offset 0, so a lookup that seeks to the start
    // instead of restoring its position fails the check below.
    const Bytes bytes = Cat({Fill(3, 0), Str(c.signature), BE16(c.id), Fill(6, 0)});
    TMemoryStream s(bytes.data(), bytes.size());
    s.SetPosition(3);
    const Tzan8BIMBlockClass* cls = Find8BIMBlockClass(s);
    EXPECT_EQ(s.Position(), 3);
    if (c.cls == nullptr)
      EXPECT_EQ(cls, nullptr) << c.signature;
    else
      EXPECT_STREQ(cls != nullptr ? cls->ClassName() : "none", c.cls) << c.signature << " " << c.id;
  }
  // Five bytes, one short of signature plus identifier: the lookup raises, and the position is
  // still restored.
  const Bytes shortHeader = Str("8BIM\x04");
  TMemoryStream s(shortHeader.data(), shortHeader.size());
  EXPECT_THROW(Find8BIMBlockClass(s), EReadError);
  EXPECT_EQ(s.Position(), 0);

  std::vector<const Tzan8BIMBlockClass*> classes;
  // The expected order is compared exactly, so registering, removing or reordering a block class
  // changes this list.
  Tzan8BIM::FillMetaSegmentClassList(classes);
  std::vector<std::string> names;
  for (const auto* c : classes) names.push_back(c->ClassName());
  EXPECT_EQ(names, (std::vector<std::string>{
                       "TzanPHUTBlock", "Tzan8BIMAnyBlock", "Tzan8BIMResolutionInfoBlock", "Tzan8BIMOldThumbnailBlock",
                       "Tzan8BIMThumbnailBlock", "Tzan8BIMVersionInfoBlock", "Tzan8BIMExifBlock", "Tzan8BIMXMPBlock",
                       "Tzan8BIMXMLBlock", "Tzan8BIMAlphaChannelNamesBlock", "Tzan8BIMUnicodeAlphaChannelNamesBlock",
                       "Tzan8BIMIPTCDigestBlock", "Tzan8BIMPrintFlagsInfoBlock", "Tzan8BIMJPEGQualityBlock"}));
}

TEST_F(PhotoshopResources, BrokenListsAreContained) {
  const Bytes thumb = JpegThumbnailBlock(1036, jpeg_, 32, 24);
  // A foreign signature ends the list quietly; blocks before it stay.
  auto bim = LoadList(Cat({thumb, ResourceBlock(1036, Fill(8, 0), "", "MeSa"), thumb}));
  // The foreign-signature block stops the walk, so the second thumbnail after it is never read.
  EXPECT_EQ(bim->BlockCount(), 1);

  // A size that runs past the list is cut to it: a truncated JPEG.
  const Bytes data = ThumbnailResourceData(1, 32, 24, 96, jpeg_);
  // The size field claims 100000 bytes, but only the bytes actually present become the block's
  // data, and the whole JPEG still comes back.
  bim = LoadList(Cat({ResourceBlock(1036, data, "", "8BIM", 100000)}));
  ASSERT_EQ(bim->GetThumbnailCount(), 1);
  EXPECT_EQ(Preview(*bim, 0), jpeg_);
  // Here the thumbnail header still states the full JPEG size while 40 bytes are missing; the
  // preview follows the bytes present, not the header's claim.
  bim = LoadList(Cat({ResourceBlock(1036, Bytes(data.begin(), data.end() - 40))}));
  EXPECT_EQ(Preview(*bim, 0), Bytes(jpeg_.begin(), jpeg_.end() - 40));

  // A block header cut short raises; the blocks read before stay.
  auto list = std::make_unique<Tzan8BIM>(nullptr);
  // A complete thumbnail block, then a header whose name length byte says 3 while only 'a'
  // follows, so the name runs off the end of the stream.
  const Bytes cut = Cat({thumb, Str("8BIM"), BE16(1036), {3, 'a'}});
  TMemoryStream s(cut.data(), cut.size());
  EXPECT_THROW(list->LoadFromStream(s), EReadError);
  EXPECT_EQ(list->BlockCount(), 2) << "the block being read stays too, without data";
  EXPECT_EQ(list->GetThumbnailCount(), 1);
}

// Raw (format 0) thumbnails are checked with three row lengths: 12 is the 4-byte-aligned 3 * 3 =
// 9, 9 has no padding, and 16 has extra filler. Rows must therefore be stepped by the row length,
// not by width * 3.
TEST_F(PhotoshopResources, RawThumbnailsBecomeBmps) {
  // 3 x 2 pixels; every pixel p = (10p+1, 10p+2, 10p+3) in the file's order.
  auto rows = [](uint32_t rowLength) {
    Bytes out;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const int p = y * 3 + x;
        out.insert(out.end(), {uint8_t(10 * p + 1), uint8_t(10 * p + 2), uint8_t(10 * p + 3)});
      }
      // The 0xEE filler after each row's nine pixel bytes must never show up in the picture.
      out.resize(out.size() + (rowLength - 9), 0xEE);
    }
    return out;
  };
  struct Case {
    uint16_t id;
    uint32_t rowLength;
    bool rgb;  // the file holds R, G, B (1036) rather than B, G, R (1033)
  };
  for (const Case c : {Case{1036, 12, true}, Case{1033, 12, false}, Case{1036, 9, true}, Case{1036, 16, true}}) {
    auto bim = LoadList(ResourceBlock(c.id, ThumbnailResourceData(0, 3, 2, c.rowLength, rows(c.rowLength))));
    ASSERT_EQ(bim->GetThumbnailCount(), 1) << c.id << " " << c.rowLength;
    const Bytes bmp = Preview(*bim, 0);
    // 54 header bytes plus two BMP rows, each padded to 12 bytes (9 pixel bytes rounded up to a
    // multiple of 4), whatever the row length in the source.
    EXPECT_EQ(bmp.size(), 54u + 2u * 12u);
    const Bitmap32 picture = DecodeBmp(bmp);
    ASSERT_EQ(picture.Width(), 3);
    ASSERT_EQ(picture.Height(), 2);
    for (int p = 0; p < 6; ++p) {
      const uint32_t a = 10 * p + 1, b = 10 * p + 2, c3 = 10 * p + 3;
      // Under 1036 the first byte of a pixel is red (bits 16 to 23); under 1033 it is blue.
      const uint32_t expected = c.rgb ? (a << 16 | b << 8 | c3) : (c3 << 16 | b << 8 | a);
      // Pixel p sits at column p % 3 and row p / 3, so the first row in the file is the top row of
      // the picture.
      EXPECT_EQ(test::Rgb(picture, p % 3, p / 3), expected) << c.id << " row length " << c.rowLength << " pixel " << p;
    }
  }

  // Rows missing at the end stay black; a size the data cannot back makes no preview.
  const Bytes full = rows(12);
  // Only the 12 bytes of the first row are given; the missing second row reads as black.
  auto bim = LoadList(ResourceBlock(1036, ThumbnailResourceData(0, 3, 2, 12, Bytes(full.begin(), full.begin() + 12))));
  EXPECT_EQ(test::Rgb(DecodeBmp(Preview(*bim, 0)), 0, 1), 0u);
  // 30000 rows of 90000 bytes claim 2.7e9 bytes of pixels, backed by only 64, so no thumbnail is
  // made.
  bim = LoadList(ResourceBlock(1036, ThumbnailResourceData(0, 30000, 30000, 90000, Fill(64, 1))));
  EXPECT_EQ(bim->GetThumbnailCount(), 0);
  // Within the budget but mostly missing from the data (a few bytes must not
  // become megabytes of black picture), or with rows of no length, which
  // hold nothing however many there are.
  for (const auto& [height, rowLength] : {std::pair<uint32_t, uint32_t>{5, 12}, {4000, 12}, {4000, 0}}) {
    // The first two cases claim 5 * 12 = 60 and 4000 * 12 = 48000 bytes with only 24 present; a
    // row length of 0 holds nothing at any height. None of the three yields a thumbnail.
    bim = LoadList(ResourceBlock(1036, ThumbnailResourceData(0, 3, height, rowLength, Bytes(full.begin(), full.begin() + 24))));
    EXPECT_EQ(bim->GetThumbnailCount(), 0) << height << " rows of " << rowLength;
  }
  // 8 bits per pixel with no palette data is refused outright.
  bim = LoadList(ResourceBlock(1036, ThumbnailResourceData(0, 3, 2, 6, Fill(12, 1), 8)));
  EXPECT_EQ(bim->GetThumbnailCount(), 0) << "a palette depth without a palette";
}

TEST_F(PhotoshopResources, OldJpegThumbnailIsStoredWithRedAndBlueExchanged) {
  // JPEG is lossy, so the reference pixels come from decoding the encoded file again, not from the
  // fill colour.
  Bitmap32 colour(16, 8);
  colour.Clear(0xFF2050C0u);
  TMemoryStream encoded;
  JpegEncode(encoded, colour, 95);
  const Bytes jpeg = test::BytesOf(encoded);
  TMemoryStream again(jpeg.data(), jpeg.size());
  const Bitmap32 decoded = JpegDecode(again, 1);

  // A 1033 block carrying a JPEG.
  auto bim = LoadList(JpegThumbnailBlock(1033, jpeg, 16, 8));
  ASSERT_EQ(bim->GetThumbnailCount(), 1);
  const Bytes bmp = Preview(*bim, 0);
  // The 1033 JPEG comes back re-encoded as a BMP, with red and blue exchanged, rather than as the
  // stored bytes.
  ASSERT_EQ(Bytes(bmp.begin(), bmp.begin() + 2), Str("BM"));
  const Bitmap32 picture = DecodeBmp(bmp);
  ASSERT_EQ(picture.Width(), 16);
  ASSERT_EQ(picture.Height(), 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const uint32_t d = test::Rgb(decoded, x, y);
      // Swapping the low byte with bits 16 to 23 turns, for example, 0x2050C0 into 0xC05020.
      const uint32_t swapped = ((d & 0xFF) << 16) | (d & 0xFF00) | (d >> 16);
      ASSERT_EQ(test::Rgb(picture, x, y), swapped) << x << "," << y;
    }

  // The same JPEG in a 1036 block is kept as it is; an undecodable 1033 JPEG too.
  EXPECT_EQ(Preview(*LoadList(JpegThumbnailBlock(1036, jpeg, 16, 8)), 0), jpeg);
  // Bytes that start like a JPEG and then carry only filler cannot be decoded, so the block's
  // bytes are passed through unchanged.
  const Bytes junk = Cat({{0xFF, 0xD8, 0xFF}, Fill(40, 0x11)});
  EXPECT_EQ(Preview(*LoadList(JpegThumbnailBlock(1033, junk, 16, 8)), 0), junk);
}

TEST_F(PhotoshopResources, App13ResourcesMaySpanConsecutiveSegments) {
  const Bytes list = Cat({ResourceBlock(1005, Fill(16, 1)), JpegThumbnailBlock(1036, jpeg_, 32, 24)});
  // The 1005 block takes 4 + 2 + 1 + 1 (pad) + 4 + 16 = 28 bytes and the thumbnail header another
  // 12, so byte 40 is the first byte of the thumbnail's data.
  const size_t split = 40;  // inside the thumbnail block
  // Each APP13 payload begins with the 14-byte "Photoshop 3.0\0" signature; the resource bytes
  // after it in consecutive segments are read as one list.
  const Bytes file = JpegWriter()
                         .Segment(0xED, Cat({Str("Photoshop 3.0\0"s), Bytes(list.begin(), list.begin() + split)}))
                         .Segment(0xED, Cat({Str("Photoshop 3.0\0"s), Bytes(list.begin() + split, list.end())}))
                         .Dqt();
  auto meta = LoadJpeg(file);
  // The two segments produce a single child, not one child per segment.
  ASSERT_EQ(ChildNames(*meta), std::vector<std::string>{"PHOTOSHOP"});
  ASSERT_EQ(meta->GetThumbnailCount(), 1);
  EXPECT_EQ(Preview(*meta, 0), jpeg_);
  EXPECT_EQ(meta->FindThumbnailOwner(0)->FullName(), "TzanJpegFile.PHOTOSHOP.Tzan8BIM.Tzan8BIMThumbnailBlock");
  auto* segment = dynamic_cast<TzanJpegFilePhotoshopSegment*>(meta->Items(0));
  // Only the thumbnail block is kept as an object, as in the first test.
  EXPECT_EQ(segment->D8BIM().BlockCount(), 1);

  // A list cut inside a block header: the thumbnail before it stays.
  const Bytes cut = JpegWriter()
                        .Segment(0xED, Cat({Str("Photoshop 3.0\0"s), list, Str("8BIM")}))
                        .Segment(0xE2, Cat({Str("QVGA\0"s), jpeg_}))
                        .Dqt();
  // The APP13 list ends with a bare signature, and an APP2 QVGA segment follows; the load goes on
  // past the broken list and keeps both thumbnails.
  meta = LoadJpeg(cut);
  EXPECT_EQ(ChildNames(*meta), (std::vector<std::string>{"PHOTOSHOP", "JPEGQVGATHUMB"}));
  EXPECT_EQ(meta->GetThumbnailCount(), 2);
}

TEST_F(PhotoshopResources, AdobePhotoshopSegmentHasResolutionsAndResources) {
  // After the "Adobe_Photoshop2.5:" text come four big-endian 16-bit fields: 300 and 200 are read
  // as the X and Y resolutions, then comes a resource list.
  const Bytes payload =
      Cat({Str("Adobe_Photoshop2.5:"), BE16(300), BE16(1), BE16(200), BE16(2), JpegThumbnailBlock(1036, jpeg_, 32, 24)});
  auto meta = LoadJpeg(JpegWriter().Segment(0xED, payload).Dqt());
  ASSERT_EQ(ChildNames(*meta), std::vector<std::string>{"ADOBEPHOTOSHOP"});
  auto* segment = dynamic_cast<TzanJpegFileAdobePhotoshopSegment*>(meta->Items(0));
  EXPECT_EQ(segment->Rec().XResolution, 300);
  EXPECT_EQ(segment->Rec().YResolution, 200);
  // On this segment class D8BIM() returns a pointer, and the list is present because resources
  // follow the fields.
  ASSERT_NE(segment->D8BIM(), nullptr);
  EXPECT_EQ(Preview(*meta, 0), jpeg_);
}

// ---- PSD files ---------------------------------------------------------------------------------

TEST_F(PhotoshopResources, PsdFilesYieldTheirResourceThumbnail) {
  const Bytes resources = Cat({ResourceBlock(1005, Fill(16, 1)), JpegThumbnailBlock(1036, jpeg_, 32, 24)});
  struct Case {
    const char* what;
    Bytes file;
    int thumbnails;
  };
  // The 768 bytes of colour mode data are stepped over by their length field; an empty resource
  // section still loads.
  const Case cases[] = {
      {"version 1", test::PsdFile(resources), 1},
      {"version 2 (large document)", test::PsdFile(resources, 4, 4, {}, 2), 1},
      {"colour mode data", test::PsdFile(resources, 4, 4, Fill(768, 3)), 1},
      {"no thumbnail resource", test::PsdFile(ResourceBlock(1005, Fill(16, 1))), 0},
      {"empty resources", test::PsdFile({}), 0},
  };
  for (const Case& c : cases) {
    TMemoryStream s(c.file.data(), c.file.size());
    // The same stream is loaded next without being rewound.
    ASSERT_EQ(FindMetaFileClass(s), &PsdFileClass()) << c.what;
    auto psd = PsdFileClass().Create();
    psd->LoadFromStream(s);
    EXPECT_EQ(psd->GetThumbnailCount(), c.thumbnails) << c.what;
    // The file has exactly one child, named "Adobe resource", even when the resource section is
    // empty or has no thumbnail.
    ASSERT_EQ(psd->ItemCount(), 1) << c.what;
    EXPECT_EQ(psd->Items(0)->Name(), "Adobe resource");
    if (c.thumbnails == 1) {
      EXPECT_EQ(Preview(*psd, 0), jpeg_);
      EXPECT_EQ(psd->FindThumbnailOwner(0)->FullName(), "TzanPsdFile.Adobe resource.Tzan8BIM.Tzan8BIMThumbnailBlock");
    }
  }
}

TEST_F(PhotoshopResources, BrokenPsdFilesFailTheLoad) {
  const Bytes thumb = JpegThumbnailBlock(1036, jpeg_, 32, 24);
  struct Case {
    const char* what;
    Bytes file;
  };
  // The first case leaves three bytes after a complete block, too few for a block header; the
  // second gives a resource section length of 0x7FFFFFF0; the third is the 26-byte header alone (4
  // + 2 + 20) with no section lengths after it.
  const Case cases[] = {
      {"resources end with three stray bytes", test::PsdFile(Cat({thumb, {1, 2, 3}}))},
      {"resource section longer than the file",
       Cat({Str("8BPS"), BE16(1), Fill(6, 0), BE16(3), BE32(4), BE32(4), BE16(8), BE16(3), BE32(0), BE32(0x7FFFFFF0),
            thumb})},
      {"header only", Cat({Str("8BPS"), BE16(1), Fill(20, 0)})},
  };
  for (const Case& c : cases) {
    TMemoryStream s(c.file.data(), c.file.size());
    auto psd = PsdFileClass().Create();
    EXPECT_THROW(psd->LoadFromStream(s), EReadError) << c.what;
    // The same bytes, rewound and passed through the registered thumbnail path, give no thumbnail.
    s.SetPosition(0);
    EXPECT_EQ(RegisteredFileToThumbnail(s, 64, 64), nullptr) << c.what;
  }
}

TEST_F(PhotoshopResources, PsdPreviewReachesTheFrontEnd) {
  test::HostVersion host(2);
  // A PSD of 480 rows by 640 columns whose resources carry the 32 x 24 JPEG thumbnail.
  const Bytes file = test::PsdFile(JpegThumbnailBlock(1036, jpeg_, 32, 24), 480, 640);
  TMemoryStream s(file.data(), file.size());
  const Bitmap32 out = test::ReadBack(RegisteredFileToThumbnail(s, 64, 64));
  // Fitting into 64 x 64 gives 64 x 48, the 4:3 shape of both the picture and its thumbnail.
  EXPECT_EQ(out.Width(), 64);
  EXPECT_EQ(out.Height(), 48);
}

}  // namespace
}  // namespace zan
