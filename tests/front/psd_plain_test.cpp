// Photoshop documents through the pipeline: a document with a thumbnail
// resource keeps today's result, with and without AvoidEnlargingPreviews;
// one without shows its merged picture; and the corpus's documents, against
// the picture they were made from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "front/decode.h"
#include "front/graphic.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "front/settings.h"
#include "jpeg/jpeg_writer.h"
#include "platform/encoders.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

// A smooth 640 x 480 picture.
Bitmap32 Smooth() {
  Bitmap32 b(640, 480);
  for (int32_t y = 0; y < 480; ++y)
    for (int32_t x = 0; x < 640; ++x)
      b.SetPixel(x, y, 0xFF000000u | (uint32_t(x * 255 / 639) << 16) | (uint32_t(y * 255 / 479) << 8) |
                           (((x / 80 + y / 80) & 1) ? 200u : 40u));
  return b;
}

std::vector<uint8_t> Document(const Bitmap32& picture, const std::vector<uint8_t>& thumbnailResource) {
  PsdDocument d;
  d.width = picture.Width();
  d.height = picture.Height();
  d.packBits = true;
  d.sample = [&](int32_t c, int32_t x, int32_t y) { return uint16_t((picture.Pixel(x, y) >> (16 - 8 * c)) & 0xFF); };
  if (!thumbnailResource.empty()) d.resources.push_back({1036, thumbnailResource});
  TMemoryStream s;
  PsdEncode(s, d);
  return test::StreamBytes(s);
}

Bitmap32 Thumb(const std::vector<uint8_t>& file, int32_t box) {
  TReadOnlyMemoryStream s(file.data(), file.size());
  return test::ReadBack(StreamPreview(s, box, box));
}

double MeanDifference(const Bitmap32& a, const Bitmap32& b) {
  int64_t sum = 0;
  for (int32_t y = 0; y < a.Height(); ++y)
    for (int32_t x = 0; x < a.Width(); ++x)
      for (int shift : {0, 8, 16, 24})
        sum += std::abs(int((a.Pixel(x, y) >> shift) & 0xFF) - int((b.Pixel(x, y) >> shift) & 0xFF));
  return double(sum) / (4.0 * a.Width() * a.Height());
}

class PsdPipeline : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
  void TearDown() override { Settings().AvoidEnlargingPreviews = false; }
};

TEST_F(PsdPipeline, AThumbnailResourceKeepsTodaysResultAndItsAbsenceShowsTheMergedPicture) {
  test::HostVersion host(2);
  const Bitmap32 picture = Smooth();
  const std::vector<uint8_t> jpeg = test::MakeJpeg(160, 120, 85);
  const std::vector<uint8_t> withThumbnail =
      Document(picture, test::ThumbnailResourceData(1, 160, 120, 480, jpeg));
  const std::vector<uint8_t> without = Document(picture, {});

  // The thumbnail, enlarged, whatever the setting: the merged picture is
  // never decoded for a document that has one.
  TReadOnlyMemoryStream js(jpeg.data(), jpeg.size());
  const Bitmap32 enlarged = test::ReadBack(StreamToThumbnail(js, 256, 256, 0, true));
  for (const bool avoid : {false, true}) {
    Settings().AvoidEnlargingPreviews = avoid;
    const Bitmap32 out = Thumb(withThumbnail, 256);
    ASSERT_EQ(out.Width(), enlarged.Width()) << avoid;
    ASSERT_EQ(out.Height(), enlarged.Height()) << avoid;
    EXPECT_EQ(MeanDifference(out, enlarged), 0.0) << avoid;

    // Without one, the merged picture, reduced and fitted like the whole
    // picture would be.
    for (const int32_t box : {64, 256}) {
      const Bitmap32 merged = Thumb(without, box);
      const Bitmap32 want = test::ReadBack(FitBitmapToThumbnail(Bitmap32(picture), box, box, 0, false));
      ASSERT_EQ(merged.Width(), want.Width()) << box;
      ASSERT_EQ(merged.Height(), want.Height()) << box;
      EXPECT_LT(MeanDifference(merged, want), 1.5) << box;
    }
  }
}

TEST_F(PsdPipeline, CorpusDocumentsWithoutAThumbnail) {
  test::HostVersion host(2);
  // ImageMagick's document of a picture the corpus keeps beside it.
  {
    auto dir = test::CorpusDir();
    if (!dir || !std::filesystem::exists(*dir / "generated/psd/im_plain.psd")) GTEST_SKIP() << "corpus absent";
    const std::vector<uint8_t> psd = test::ReadFileBytes((*dir / "generated/psd/im_plain.psd").string());
    const std::vector<uint8_t> png = test::ReadFileBytes((*dir / "generated/ref/F640_upright.png").string());
    TMemoryStream ps(png.data(), png.size());
    Bitmap32 reference = PngToBitmap32(PngRead(ps));
    reference.SetDrawMode(DrawMode::Opaque);
    const Bitmap32 want = test::ReadBack(FitBitmapToThumbnail(std::move(reference), 256, 256, 0, false));
    const Bitmap32 got = Thumb(psd, 256);
    ASSERT_EQ(got.Width(), want.Width());
    ASSERT_EQ(got.Height(), want.Height());
    const double mean = MeanDifference(got, want);
    std::printf("generated/psd/im_plain.psd: %dx%d, mean difference %.3f\n", got.Width(), got.Height(), mean);
    EXPECT_LT(mean, 1.5);
  }
  // GIMP's 32 x 32 document: shown at its size.
  auto dir = test::CorpusDir();
  if (std::filesystem::exists(*dir / "psd/rgb-gimp-2.8.10.psd")) {
    const Bitmap32 got = Thumb(test::ReadFileBytes((*dir / "psd/rgb-gimp-2.8.10.psd").string()), 256);
    EXPECT_EQ(got.Width(), 32);
    EXPECT_EQ(got.Height(), 32);
  }
}

}  // namespace
}  // namespace zan
