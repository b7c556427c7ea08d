// SubIFDs (tag 330): followed for previews only while the setting is on,
// with the loop check of the whole structure and the nesting limit.
#include <gtest/gtest.h>

#include "exif/exif_test_support.h"
#include "exif/raw_like.h"
#include "exif/tiff_file.h"
#include "exif/tiff_builder.h"

namespace zan::test {
namespace {

class ExifSubIFDs : public ExifUnitTest {
 protected:
  static std::vector<std::string> Owners(const TzanMetaObject& root) {
    std::vector<std::string> out;
    for (const TzanThumbnailRef& p : ListThumbnails(root)) out.push_back(p.owner->ClassName());
    return out;
  }
};

TEST_F(ExifSubIFDs, RawPreviewsAppearOnlyWithTheSetting) {
  const ExifBytes jpeg = SolidJpeg(320, 240, 0xFF0000FFu);
  for (const bool bigEndian : {false, true}) {
    for (const uint16_t type : {uint16_t(4), uint16_t(13)}) {
      SCOPED_TRACE(testing::Message() << (bigEndian ? "MM" : "II") << " type " << type);
      RawLikeOptions o;
      o.bigEndian = bigEndian;
      o.subIfdType = type;
      o.previewJpeg = jpeg;
      const ExifBytes file = RawLikeFile(o);

      Hooks().subIFDPreviews = false;
      auto off = LoadFile(file);
      ASSERT_NE(off, nullptr);
      EXPECT_EQ(Owners(*off), std::vector<std::string>{"TzanExifIFD"});

      Hooks().subIFDPreviews = true;
      auto on = LoadFile(file);
      const auto previews = ListThumbnails(*on);
      ASSERT_EQ(previews.size(), 2u);
      EXPECT_EQ(std::string(previews[1].owner->ClassName()), "TzanExifSubIFD");
      EXPECT_EQ(previews[1].size.cx, 320);
      EXPECT_EQ(previews[1].size.cy, 240);
      EXPECT_EQ(OwnPreviewOf(*previews[1].owner), jpeg) << "the strip's bytes, unchanged";
      // Both sub-directories were read; the sensor data gave no preview.
      const auto* entry = dynamic_cast<const TzanExifSubIFDsEntry*>(previews[1].owner->Owner());
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->IFDCount(), 2);
      EXPECT_FALSE(entry->GetIFD(0)->HasOwnThumbnail());
    }
  }
}

TEST_F(ExifSubIFDs, OnlyCompletePictureJpegsInOneStrip) {
  Hooks().subIFDPreviews = true;
  ExifBytes lossless = SolidJpeg(320, 240, 0xFF00FF00u);
  // The same stream declared lossless (SOF3): sensor data, not a picture.
  for (size_t i = 2; i + 1 < lossless.size(); ++i)
    if (lossless[i] == 0xFF && lossless[i + 1] == 0xC0) {
      lossless[i + 1] = 0xC3;
      break;
    }
  struct Case {
    const char* what;
    ExifBytes jpeg;
    uint16_t photometric;
    size_t previews;
  };
  const Case cases[] = {
      {"YCbCr preview", SolidJpeg(32, 24, 0xFF00FF00u), 6, 2},
      {"lossless JPEG", lossless, 6, 1},
      {"linear raw", SolidJpeg(32, 24, 0xFF00FF00u), 34892, 1},
      {"not a JPEG", ExifBytes(500, 0x11), 6, 1},
  };
  for (const Case& c : cases) {
    RawLikeOptions o;
    o.previewJpeg = c.jpeg;
    o.previewPhotometric = c.photometric;
    auto file = LoadFile(RawLikeFile(o));
    EXPECT_EQ(ListThumbnails(*file).size(), c.previews) << c.what;
  }
}

// CR2's layout: IFD0 a JPEG preview as its only strip, IFD1 the 513/514
// thumbnail, IFD2 small uncompressed RGB, IFD3 the sensor data as lossless
// JPEG. IFD0's preview appears with the setting, turned by IFD0.
TEST_F(ExifSubIFDs, ChainDirectoryJpegStripsAppearOnlyWithTheSetting) {
  const ExifBytes preview = SolidJpeg(96, 64, 0xFF0000FFu), thumb = SolidJpeg(24, 16, 0xFF00FF00u);
  ExifBytes lossless = SolidJpeg(48, 32, 0xFF808080u);
  for (size_t i = 2; i + 1 < lossless.size(); ++i)
    if (lossless[i] == 0xFF && lossless[i + 1] == 0xC0) {
      lossless[i + 1] = 0xC3;
      break;
    }
  TiffBuilder t(false);
  const int previewBlob = t.AddBlob(preview), thumbBlob = t.AddBlob(thumb);
  const int rgbBlob = t.AddBlob(ExifBytes(8 * 6 * 3, 0x80)), rawBlob = t.AddBlob(lossless);
  t.AddIfd().entries = {t.Short(256, {96}), t.Short(257, {64}), t.Short(259, {6}), t.BlobOffset(273, previewBlob),
                        t.Short(274, {8}), t.Long(279, {uint32_t(preview.size())})};
  t.AddIfd().entries = {t.Short(259, {6}), t.BlobOffset(513, thumbBlob), t.Long(514, {uint32_t(thumb.size())})};
  t.AddIfd().entries = {t.Short(256, {8}),  t.Short(257, {6}), t.Short(258, {8, 8, 8}), t.Short(259, {1}),
                        t.Short(262, {2}),  t.BlobOffset(273, rgbBlob), t.Short(277, {3}), t.Long(279, {8 * 6 * 3})};
  t.AddIfd().entries = {t.Short(259, {6}), t.BlobOffset(273, rawBlob), t.Long(279, {uint32_t(lossless.size())})};
  const ExifBytes file = t.Build();

  Hooks().subIFDPreviews = false;
  EXPECT_EQ(ListThumbnails(*LoadFile(file)).size(), 2u) << "IFD1 and IFD2";
  Hooks().subIFDPreviews = true;
  const auto on = LoadFile(file);
  const auto previews = ListThumbnails(*on);
  ASSERT_EQ(previews.size(), 3u);
  EXPECT_EQ(previews[0].owner->Name(), "IFD0");
  EXPECT_EQ(OwnPreviewOf(*previews[0].owner), preview);
  EXPECT_EQ(previews[0].owner->FThumbnailRotateMirror, 8);
  EXPECT_EQ(previews[1].owner->Name(), "IFD1");
  EXPECT_EQ(previews[2].owner->Name(), "IFD2");
}

TEST_F(ExifSubIFDs, LoopsAndDeepNestingEndCleanly) {
  Hooks().subIFDPreviews = true;
  // IFD0's SubIFDs name IFD0 itself and a directory whose SubIFDs name it
  // again: each directory is read once.
  {
    TiffBuilder t(false);
    auto& ifd0 = t.AddIfd();
    ifd0.entries = {t.Long(254, {0}), t.Long(330, {0, 0})};
    ifd0.next = TiffBuilder::kRawLink;
    auto& sub = t.AddIfd();
    sub.entries = {t.Long(254, {1}), t.Long(330, {0})};
    sub.next = 1;  // its own chain link points back at itself
    t.Build();
    t.ifd(0).entries[1] = t.Long(330, {t.IfdOffset(0), t.IfdOffset(1)});
    t.ifd(1).entries[1] = t.Long(330, {t.IfdOffset(1)});
    auto file = LoadFile(t.Build());
    ASSERT_NE(file, nullptr);
    auto* exif = static_cast<TzanTiffFileSegment*>(file->Segments(0))->Exif();
    ASSERT_EQ(exif->IFDCount(), 1);
    auto* entry = dynamic_cast<TzanExifSubIFDsEntry*>(exif->GetIFD(0)->GetEntryByTag(330, false));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->IFDCount(), 1) << "IFD0 is not read again";
  }
  // Sixty directories, each naming the next in its SubIFDs: the tree stops
  // at the nesting limit and keeps what it read.
  {
    TiffBuilder t(true);
    const int n = 60;
    for (int i = 0; i < n; ++i) {
      auto& d = t.AddIfd();
      d.entries = {t.Long(254, {1}), t.Long(330, {0})};
      d.next = TiffBuilder::kRawLink;
    }
    t.Build();
    for (int i = 0; i + 1 < n; ++i) t.ifd(static_cast<size_t>(i)).entries[1] = t.Long(330, {t.IfdOffset(i + 1)});
    auto file = LoadFile(t.Build());
    ASSERT_NE(file, nullptr);
    int depth = 0;
    TzanExifCustomIFD* ifd = static_cast<TzanTiffFileSegment*>(file->Segments(0))->Exif()->GetIFD(0);
    while (ifd != nullptr) {
      ++depth;
      auto* entry = dynamic_cast<TzanExifSubIFDsEntry*>(ifd->GetEntryByTag(330, false));
      ifd = entry != nullptr && entry->IFDCount() > 0 ? entry->GetIFD(0) : nullptr;
    }
    EXPECT_GT(depth, 5);
    EXPECT_LT(depth, n);
  }
}

}  // namespace
}  // namespace zan::test
