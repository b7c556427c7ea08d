// The corpus's HEIF, HEIC and AVIF files: the class, every preview (owner,
// kind, shown size), the one the choice tries first, and the thumbnail with
// the desktop's settings, which must agree with heif-convert's decode of the
// file (the primary image, as libheif shows it) fitted into the same box the
// same way: same size, same way up, colours within a mean of 12 levels.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "front/choice.h"
#include "front/decode.h"
#include "front/detect.h"
#include "front/pipeline.h"
#include "front/settings.h"
#include "heif_fixtures.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

struct Preview {
  std::string owner;
  std::string type;
  int32_t width, height;
};

struct CorpusCase {
  const char* file;
  const char* cls;
  std::vector<Preview> previews;
  int32_t chosen;  // at 256 x 256, default settings
  int32_t width, height;  // the desktop's thumbnail at 256
  bool agrees = true;     // false: the budget cannot hold the primary image
};

const CorpusCase kCases[] = {
    {"heic/IMG_1034_iPhone8.heic", "TzanHeicFile",
     {{"thumbnail 50 hvc1", "heic", 320, 240}, {"primary 49 grid", "heic", 4032, 3024}}, 0, 256, 192},
    {"heic/Issue487_SM-G975F.heic", "TzanHeicFile",
     {{"thumbnail 50 hvc1", "heic", 384, 512}, {"primary 49 grid", "heic", 3024, 4032}}, 0, 192, 256},
    {"heic/libheif_example.heic", "TzanHeicFile",
     {{"thumbnail 20005 hvc1", "heic", 320, 212}, {"primary 20004 hvc1", "heic", 1280, 854}}, 0, 256, 170},
    {"heif/Canon_EOS_R5.hif", "TzanHeicFile",
     {{"thumbnail 512 hvc1", "heic", 320, 214}, {"primary 1 grid", "heic", 2400, 1600}}, 0, 256, 171},
    {"heif/colors-with-alpha-thumbnail.heic", "TzanHeicFile",
     {{"thumbnail 3 hvc1", "heic", 64, 64}, {"primary 1 hvc1", "heic", 72, 72}}, 1, 72, 72},
    // A 20-megapixel picture the budget of a 270 KB file cannot decode: its
    // Exif thumbnail stands in.
    {"avif/Issue649_Canon70D.avif", "TzanAvifFile",
     {{"primary 1 av01", "avif", 5472, 3648}, {"IFD1", "jpg", 160, 120}}, 0, 256, 192, false},
    {"avif/libheif_example.avif", "TzanAvifFile", {{"primary 1 av01", "avif", 800, 533}}, 0, 256, 171},
    {"avif/sofa_grid1x5_420.avif", "TzanAvifFile", {{"primary 1 grid", "avif", 1024, 770}}, 0, 256, 192},
};

class HeifCorpus : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
  test::HostVersion host_{2};
};

// Mean absolute difference of the R, G and B bytes, over the pixels both
// bitmaps have (alpha blended onto white first).
double MeanDifference(const Bitmap32& a, const Bitmap32& b) {
  auto onWhite = [](uint32_t c, int shift) {
    const int alpha = int(c >> 24), v = int((c >> shift) & 0xFF);
    return (v * alpha + 255 * (255 - alpha)) / 255;
  };
  double sum = 0;
  int64_t n = 0;
  for (int32_t y = 0; y < std::min(a.Height(), b.Height()); ++y)
    for (int32_t x = 0; x < std::min(a.Width(), b.Width()); ++x)
      for (int shift : {0, 8, 16}) {
        sum += std::abs(onWhite(a.Pixel(x, y), shift) - onWhite(b.Pixel(x, y), shift));
        ++n;
      }
  return n == 0 ? 255 : sum / double(n);
}

class HeifCorpusFile : public ::testing::TestWithParam<CorpusCase> {
 protected:
  void SetUp() override { LoadModule(); }
  test::HostVersion host_{2};
};

TEST_P(HeifCorpusFile, PreviewsChoiceAndThumbnail) {
  const CorpusCase& c = GetParam();
  ZAN_REQUIRE_CORPUS_FILE(path, c.file);
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  const auto parsed = test::ParseHeif(bytes);
  ASSERT_NE(parsed, nullptr);
  EXPECT_STREQ(parsed->ClassName(), c.cls);
  const std::vector<TzanThumbnailRef> previews = ListThumbnails(*parsed);
  ASSERT_EQ(previews.size(), c.previews.size());
  for (size_t i = 0; i < previews.size(); ++i) {
    TzanMemoryStream& s = *previews[i].owner->FThumbnailStream;
    TReadOnlyMemoryStream view(s.Memory(), size_t(s.Size()));
    EXPECT_EQ(previews[i].owner->Name(), c.previews[i].owner);
    EXPECT_EQ(GetGraphicFileType(view), c.previews[i].type);
    EXPECT_EQ(previews[i].size, (TSize{c.previews[i].width, c.previews[i].height}));
  }
  EXPECT_EQ(FindBestThumbnail(previews, 256, 256, {}), c.chosen);

  // The desktop's thumbnail.
  Settings().AvoidEnlargingPreviews = true;
  TReadOnlyMemoryStream file(bytes.data(), bytes.size());
  const Bitmap32 ours = test::ReadBack(StreamPreview(file, 256, 256));
  Settings().AvoidEnlargingPreviews = false;
  EXPECT_EQ(ours.Width(), c.width);
  EXPECT_EQ(ours.Height(), c.height);
  if (!c.agrees) return;

  // heif-convert's picture of the file (its first image, the primary one,
  // where it holds several), fitted alike. Large pictures go through JPEG,
  // which is quicker to write and read than PNG.
  test::TempDir tmp;
  const std::string ext = bytes.size() < 200000 ? ".png" : ".jpg";
  const std::string out = tmp.Path("reference" + ext);
  const std::string command = "heif-convert -q 95 '" + path + "' '" + out + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string first = std::filesystem::exists(out) ? out : tmp.Path("reference-1" + ext);
  const std::vector<uint8_t> reference = test::ReadFileBytes(first);
  TReadOnlyMemoryStream refStream(reference.data(), reference.size());
  const Bitmap32 theirs = test::ReadBack(StreamToThumbnail(refStream, 256, 256, 1, false));
  // A thumbnail item's own rounding may give a row or column less.
  EXPECT_NEAR(theirs.Width(), ours.Width(), 1);
  EXPECT_NEAR(theirs.Height(), ours.Height(), 1);
  const double difference = MeanDifference(ours, theirs);
  std::printf("[ corpus   ] %s: %dx%d, mean difference %.1f\n", c.file, ours.Width(), ours.Height(), difference);
  EXPECT_LT(difference, 12.0);
}

INSTANTIATE_TEST_SUITE_P(Files, HeifCorpusFile, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CorpusCase>& param) {
                           std::string name = param.param.file;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST_F(HeifCorpus, ExtractedPreviewsOpenInHeifConvert) {
  // Every HEIF preview of the corpus is a file libheif's own tool reads.
  for (const CorpusCase& c : kCases) {
    auto dir = test::CorpusDir();
    if (!dir || !std::filesystem::exists(*dir / c.file)) GTEST_SKIP() << "corpus absent";
    const auto parsed = test::ParseHeif(test::ReadFileBytes((*dir / c.file).string()));
    ASSERT_NE(parsed, nullptr);
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(*parsed);
    SCOPED_TRACE(c.file);
    // The smallest HEIF preview (the thumbnail item where there is one).
    const TzanThumbnailRef& ref = previews[0];
    TzanMemoryStream& s = *ref.owner->FThumbnailStream;
    test::TempDir tmp;
    const std::string heic = tmp.Write("preview.heic", test::StreamBytes(s));
    const std::string command = "heif-convert '" + heic + "' '" + tmp.Path("out.png") + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << c.file;
  }
}

TEST_F(HeifCorpus, DetectStringCarriesTheBrands) {
  const std::string text = BuildDetectString(4096);
  for (const TzanMetaFileClass* cls : {&HeifFileClass(), &HeicFileClass(), &AvifFileClass()})
    EXPECT_NE(text.find(cls->GetDetectString()), std::string::npos) << cls->ClassName();
  EXPECT_EQ(HeicFileClass().GetDetectString(), R"([4]="f"&[5]="t"&[6]="y"&[7]="p"&[8]="h"&[9]="e")");
  EXPECT_EQ(HeifFileClass().GetDetectString(), R"([4]="f"&[5]="t"&[6]="y"&[7]="p"&[8]="m"&[10]="f")");
  EXPECT_EQ(AvifFileClass().GetDetectString(), R"([4]="f"&[5]="t"&[6]="y"&[7]="p"&[8]="a"&[9]="v"&[10]="i")");
}

}  // namespace
}  // namespace zan
