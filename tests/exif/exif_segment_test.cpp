// The APP1 Exif segment of JPEG files (with its post-load pass) and TIFF
// files as registered file classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/exif_test_support.h"
#include "exif/jpeg_exif_segment.h"
#include "exif/tiff_builder.h"
#include "exif/tiff_file.h"
#include "jpeg/jpeg_writer.h"

namespace zan {
namespace {

using test::ExifBytes;
using test::JpegWithExif;
using test::PreviewOf;
using test::StartsAsJpeg;
using test::TiffBuilder;

// Fixture whose tests each start with freshly registered PSD, JPEG and EXIF units through
// ExifUnitTest, plus builders for Exif blocks and readers for the segments and orientation of a
// parsed file.
class ExifSegment : public test::ExifUnitTest {
 protected:
  // A TIFF block: IFD0 (with the given orientation, 0 for none) and IFD1
  // holding `thumb` by tags 513/514, placed after both directories.
  static ExifBytes ExifBlock(bool be, uint16_t orientation, const ExifBytes& thumb, uint16_t ifd1Orientation = 0) {
    // be selects the byte order of the whole block; the same block builder serves both orders in
    // the loops below.
    TiffBuilder b(be);
    auto& ifd0 = b.AddIfd();
    ifd0.entries = {b.Ascii(271, "ACME")};
    if (orientation != 0) ifd0.entries.push_back(b.Short(274, {orientation}));
    // The blob is added before IFD1 exists, and BlobOffset(513, blob) is resolved to the blob's
    // final offset when Build lays everything out.
    const int blob = b.AddBlob(thumb);
    auto& ifd1 = b.AddIfd();
    ifd1.entries = {b.Short(259, {6}), b.BlobOffset(513, blob), b.Long(514, {static_cast<uint32_t>(thumb.size())})};
    // IFD1 gets a tag 274 of its own only when asked, so tests can tell IFD0's orientation from
    // IFD1's.
    if (ifd1Orientation != 0) ifd1.entries.push_back(b.Short(274, {ifd1Orientation}));
    return b.Build();
  }

  // Keeps only the segments that cast to the Exif segment class, in file order; other JPEG
  // segments are skipped, so index 0 is the first Exif segment.
  static std::vector<TzanJpegFileExifSegment*> ExifSegments(TzanMetaFile& file) {
    std::vector<TzanJpegFileExifSegment*> out;
    for (int32_t i = 0; i < file.SegmentCount(); ++i)
      if (auto* s = dynamic_cast<TzanJpegFileExifSegment*>(file.Segments(i))) out.push_back(s);
    return out;
  }

  // Reads the orientation straight from the bytes through JpegExifOrientation, without building a
  // TzanMetaFile, so it is checked apart from a full load.
  static int32_t Orientation(const ExifBytes& jpeg) {
    TMemoryStream s(jpeg.data(), jpeg.size());
    return JpegExifOrientation(s);
  }

  // Both pictures are built anew for each test instance; thumb_ is compared byte for byte with the
  // previews read back.
  const ExifBytes thumb_ = test::SmallJpeg();
  const ExifBytes image_ = test::MakeJpeg(64, 48);
};

// Each byte order must give one Exif segment with IFD0 and IFD1, and the file's only preview must
// be IFD1's 513/514 bytes unchanged.
TEST_F(ExifSegment, TheIfd1ThumbnailIsTheFilesPreviewInBothByteOrders) {
  for (bool be : {false, true}) {
    const auto file = LoadFile(JpegWithExif({ExifBlock(be, 0, thumb_)}, image_));
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(file->ClassName(), "TzanJpegFile");
    const auto segments = ExifSegments(*file);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0]->Name(), "EXIF");
    EXPECT_EQ(segments[0]->Exif().IFDCount(), 2);
    ASSERT_EQ(file->GetThumbnailCount(), 1);
    EXPECT_EQ(PreviewOf(*file, 0), thumb_);
  }
}

TEST_F(ExifSegment, OrientationComesFromIfd0AndIfd1KeepsItsOwn) {
  const ExifBytes jpeg = JpegWithExif({ExifBlock(false, 6, thumb_)}, image_);
  EXPECT_EQ(Orientation(jpeg), 6);
  const auto file = LoadFile(jpeg);
  TzanExifEx& exif = ExifSegments(*file)[0]->Exif();
  EXPECT_FALSE(exif.GetIFD(0)->HasOwnThumbnail());
  EXPECT_EQ(exif.GetIFD(0)->FThumbnailRotateMirror, 6);
  // IFD0 holds orientation 6 but no picture; the IFD1 preview keeps rotation 0 because it carries
  // no 274 of its own.
  EXPECT_EQ(file->GetThumbnailRotateMirror(0), 0) << "IFD1 has no tag 274 of its own";
  EXPECT_EQ(MainImageOrientation(*file), 6);

  // Here IFD1 carries 274 = 1 while IFD0 says 6, in big-endian, and the preview takes IFD1's
  // value.
  const auto own = LoadFile(JpegWithExif({ExifBlock(true, 6, thumb_, 1)}, image_));
  EXPECT_EQ(own->GetThumbnailRotateMirror(0), 1);

  // No tag 274 anywhere gives 0, and so does a JPEG without any Exif segment.
  EXPECT_EQ(Orientation(JpegWithExif({ExifBlock(false, 0, thumb_)}, image_)), 0);
  EXPECT_EQ(Orientation(image_), 0) << "no Exif segment";
}

TEST_F(ExifSegment, TwoExifSegmentsGiveBothThumbnailsAndTheFirstOrientationFound) {
  const ExifBytes second = test::MakeJpeg(24, 16, 80);
  // The first block has no orientation and the second, big-endian, has 8, so 8 is the first value
  // found; the previews keep segment order.
  const auto jpeg = JpegWithExif({ExifBlock(false, 0, thumb_), ExifBlock(true, 8, second)}, image_);
  const auto file = LoadFile(jpeg);
  ASSERT_EQ(file->GetThumbnailCount(), 2);
  EXPECT_EQ(PreviewOf(*file, 0), thumb_);
  EXPECT_EQ(PreviewOf(*file, 1), second);
  EXPECT_EQ(Orientation(jpeg), 8) << "the first segment whose IFD0 has the tag";
  EXPECT_EQ(MainImageOrientation(*file), 8);
}

TEST_F(ExifSegment, OnlyApp1SegmentsWithTheSignatureAndATiffHeaderAreClaimed) {
  // Every case is followed by an ordinary segment, so a segment wrongly claimed or wrongly skipped
  // shows up in the segment count.
  const ExifBytes tiff = ExifBlock(false, 3, thumb_);
  struct Case {
    const char* name;
    ExifBytes segment;  // the whole APP1 segment
    bool claimed;
  } cases[] = {
      {"length 6", {0xFF, 0xE1, 0x00, 0x06, 'E', 'x', 'i', 'f'}, false},
      {"no TIFF header", test::Cat({{0xFF, 0xE1, 0x00, 0x10}, test::Str(std::string("Exif\0\0", 6)), test::Fill(8, 0)}),
       false},
      {"XMP", test::Cat({{0xFF, 0xE1, 0x00, 0x20}, test::Str("http://ns.adobe.com/xap/1.0/"), {0, 0}}), false},
      {"signature four bytes in",
       test::Cat({{0xFF, 0xE1}, test::BE16(static_cast<uint32_t>(2 + 10 + tiff.size())),
                  test::Str(std::string("abcdExif\0\0", 10)), tiff}),
       true},
  };
  // An ordinary Exif segment, which the walk must still reach after the one tested.
  const ExifBytes withStart = JpegWithExif({ExifBlock(false, 0, thumb_)}, {});
  // Drops the first two bytes of a whole JPEG so that what follows can be spliced in after the
  // tested segment with Raw.
  const ExifBytes ordinary(withStart.begin() + 2, withStart.end());
  for (const Case& c : cases) {
    // Order in the file: the tested APP1 segment, the ordinary Exif segment, then a 16 x 16 image.
    const ExifBytes jpeg = test::JpegWriter().Raw(c.segment).Raw(ordinary).Image(16, 16);
    const auto file = LoadFile(jpeg);
    ASSERT_NE(file, nullptr) << c.name;
    const auto segments = ExifSegments(*file);
    // A claimed segment adds a second Exif segment ahead of the ordinary one; an unclaimed one
    // leaves only the ordinary one.
    ASSERT_EQ(segments.size(), c.claimed ? 2u : 1u) << c.name;
    if (c.claimed) {
      EXPECT_EQ(segments[0]->Exif().IFDCount(), 2) << c.name;
      // Orientation 3 comes only from the tested block, since the ordinary one has none.
      EXPECT_EQ(Orientation(jpeg), 3) << c.name;
    }
    // The last preview is always the ordinary segment's, which shows the walk went past the tested
    // segment in every case.
    EXPECT_EQ(PreviewOf(*file, file->GetThumbnailCount() - 1), thumb_) << c.name;
  }
}

TEST_F(ExifSegment, AThumbnailBehindAShortSegmentIsFoundByThePostLoadPass) {
  // The thumbnail is the last thing in the TIFF block; the segment's length
  // ends before it (cut 0 bytes in) or inside it (cut 100 bytes in).
  for (bool be : {false, true}) {
    const ExifBytes tiff = ExifBlock(be, 0, thumb_);
    // The thumbnail is the block's tail, so its offset is the block size less the thumbnail size.
    const size_t thumbAt = tiff.size() - thumb_.size();
    for (size_t into : {size_t(0), size_t(100)}) {
      // The third argument cuts the segment's declared length at thumbAt + into, so the thumbnail
      // lies wholly or partly past the segment's end.
      const auto file = LoadFile(JpegWithExif({tiff}, image_, thumbAt + into));
      ASSERT_EQ(file->GetThumbnailCount(), 1) << into;
      const ExifBytes preview = PreviewOf(*file, 0);
      // The post-load pass may read past the thumbnail's end, so only the first thumb_.size()
      // bytes are compared.
      ASSERT_GE(preview.size(), thumb_.size()) << into;
      EXPECT_TRUE(std::equal(thumb_.begin(), thumb_.end(), preview.begin())) << into;
    }
  }
}

TEST_F(ExifSegment, ADamagedStructureKeepsWhatWasReadAndTheWalkGoesOn) {
  TiffBuilder b(false);
  b.AddIfd().entries = {b.Short(274, {5})};
  // IFD1 declares 300 entries; IFD0 with its 274 = 5 is still read and kept.
  b.AddIfd().rawCount = 300;  // "Too many tags..."
  const ExifBytes damaged = b.Build();
  // The damaged block comes first; the second segment must still be read and give the single
  // preview.
  const auto jpeg = JpegWithExif({damaged, ExifBlock(false, 0, thumb_)}, image_);
  const auto file = LoadFile(jpeg);
  const auto segments = ExifSegments(*file);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0]->Exif().IFDCount(), 2);
  // Orientation 5 comes from the damaged segment's IFD0.
  EXPECT_EQ(Orientation(jpeg), 5);
  EXPECT_EQ(file->GetThumbnailCount(), 1);
}

TEST_F(ExifSegment, ManySegmentsPointingAtOneLargeThumbnailCannotMultiplyIt) {
  // Three hundred Exif segments whose IFD1s all point past their segment
  // at the same 400 KB JPEG at the end of the file: read in full by the
  // post-load pass they would hold 120 MB.
  ExifBytes big = test::SmallJpeg();
  // 400 * 1024 bytes, a small JPEG padded with zeros; three hundred full copies would be about 120
  // MB.
  big.resize(400 * 1024, 0);
  const int n = 300;
  auto block = [&](uint32_t offset) {
    TiffBuilder b(false);
    b.AddIfd();
    b.AddIfd().entries = {b.Long(513, {offset}), b.Long(514, {static_cast<uint32_t>(big.size())})};
    return b.Build();
  };
  const size_t blockSize = block(0).size();
  // Each segment is 4 bytes of marker and length, 6 bytes of Exif signature, then the TIFF block.
  const size_t segmentSize = 4 + 6 + blockSize;
  const size_t thumbAt = 2 + n * segmentSize;
  std::vector<ExifBytes> blocks;
  // Offsets count from each segment's TIFF header, 10 bytes into it; for segment 0 that header
  // lies at byte 12, so its offset is thumbAt - 12.
  for (int i = 0; i < n; ++i) blocks.push_back(block(static_cast<uint32_t>(thumbAt - (2 + i * segmentSize + 10))));
  ExifBytes jpeg = JpegWithExif(blocks, {});
  ASSERT_EQ(jpeg.size(), thumbAt);
  jpeg.insert(jpeg.end(), big.begin(), big.end());

  const auto file = LoadFile(jpeg);
  EXPECT_EQ(ExifSegments(*file).size(), size_t(n));
  // Some but not all of the segments may yield the thumbnail, and the budget's peak stays under
  // the limit derived from the file size.
  EXPECT_GT(file->GetThumbnailCount(), 0);
  EXPECT_LT(file->GetThumbnailCount(), n);
  EXPECT_LE(file->Budget()->Peak(), TzanBudget::LimitForFileSize(static_cast<int64_t>(jpeg.size())));

  // Another tree read meanwhile (the orientation of a preview) has its own allowance.
  EXPECT_EQ(Orientation(JpegWithExif({ExifBlock(false, 6, thumb_)}, image_)), 6);
}

// ---- TIFF files -------------------------------------------------------------------------

// A TIFF file: IFD0 an LZW image without a tag pair, IFD1 a 2 x 1 RGB strip image.
ExifBytes TiffFile(bool be, bool truncateChain = false) {
  // IFD0 is an 8 x 8 three-sample strip with compression 5 over 64 filler bytes; IFD1 is a 2 x 1
  // uncompressed strip holding red then blue.
  TiffBuilder b(be);
  const int lzw = b.AddBlob(ExifBytes(64, 0x80));
  const int rgb = b.AddBlob({255, 0, 0, 0, 0, 255});
  b.AddIfd().entries = {b.Long(256, {8}),   b.Long(257, {8}),       b.Short(258, {8, 8, 8}), b.Short(259, {5}),
                        b.Short(262, {2}),  b.BlobOffset(273, lzw), b.Short(277, {3}),       b.Long(279, {64})};
  b.AddIfd().entries = {b.Long(256, {2}),   b.Long(257, {1}),       b.Short(258, {8, 8, 8}), b.Short(259, {1}),
                        b.Short(262, {2}),  b.BlobOffset(273, rgb), b.Short(277, {3}),       b.Long(279, {6})};
  // Points IFD1's chain link at a raw offset of 0x00100000, far past the end of these few hundred
  // bytes.
  if (truncateChain) {
    b.ifd(1).next = TiffBuilder::kRawLink;
    b.ifd(1).rawLink = 0x00100000;  // past the end of the file
  }
  return b.Build();
}

TEST_F(ExifSegment, TiffFilesOfEitherByteOrderAreParsedByTheBigEndianClass) {
  for (bool be : {false, true}) {
    const ExifBytes tiff = TiffFile(be);
    const auto file = LoadFile(tiff);
    ASSERT_NE(file, nullptr);
    // Both byte orders load as TzanTiffMMFile; the message records that this class is asked before
    // TzanTiffIIFile.
    EXPECT_STREQ(file->ClassName(), "TzanTiffMMFile") << "asked before TzanTiffIIFile";
    ASSERT_EQ(file->SegmentCount(), 1);
    EXPECT_EQ(file->Segments(0)->Name(), "Tiff");
    auto* segment = dynamic_cast<TzanTiffFileSegment*>(file->Segments(0));
    ASSERT_NE(segment, nullptr);
    // SwapBytes is expected true exactly for the big-endian file.
    EXPECT_EQ(segment->Exif()->SwapBytes(), be);
    // IFD0's compressed strip gives no preview, so the only one is IFD1's, decoded from BMP bytes
    // with the pixel colours of the RGB blob.
    ASSERT_EQ(file->GetThumbnailCount(), 1) << "the compressed IFD0 gives nothing";
    const Bitmap32 pic = test::DecodeBmpBytes(PreviewOf(*file, 0));
    EXPECT_EQ(test::RgbAt(pic, 0, 0), 0xFF0000u);
    EXPECT_EQ(test::RgbAt(pic, 1, 0), 0x0000FFu);
  }
}

TEST_F(ExifSegment, ATiffChainThatRunsPastTheEndKeepsTheDirectoriesRead) {
  const auto file = LoadFile(TiffFile(false, true));
  ASSERT_NE(file, nullptr);
  TzanExifEx* exif = dynamic_cast<TzanTiffFileSegment*>(file->Segments(0))->Exif();
  // The failed link still adds a third directory, with no entries, while the two read before it
  // are kept.
  ASSERT_EQ(exif->IFDCount(), 3) << "IFD0, IFD1 and the directory whose reading failed";
  EXPECT_EQ(exif->GetIFD(2)->EntryCount(), 0);
  EXPECT_EQ(file->GetThumbnailCount(), 1);
}

TEST_F(ExifSegment, TiffClassesTakeRegistryPositionsAndDetectTerms) {
  const auto& registry = MetaFileClassRegistry();
  ASSERT_GE(registry.size(), 2u);
  // The II class sits second to last in the registry and the MM class last.
  EXPECT_EQ(registry[registry.size() - 2], &TiffIIFileClass());
  EXPECT_EQ(registry.back(), &TiffMMFileClass());
  EXPECT_EQ(TiffIIFileClass().GetDetectString(), "[0]=\"I\"&[1]=\"I\"");
  EXPECT_EQ(TiffMMFileClass().GetDetectString(), "[0]=\"M\"&[1]=\"M\"");
  // An II header with a different version value must still be refused by the MM class's IsFile.
  const ExifBytes notTiff = {'I', 'I', 43, 0, 8, 0, 0, 0};
  TMemoryStream s(notTiff.data(), notTiff.size());
  EXPECT_FALSE(TiffMMFileClass().IsFile(s));
}

}  // namespace
}  // namespace zan
