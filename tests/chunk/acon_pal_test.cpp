// Animated cursors (each frame's first image a preview of its own, the first
// frame shown and never enlarged) and palettes (a grid of swatches), and the
// corpus's chunk files.
#include <gtest/gtest.h>

#include "chunk/riff_acon_pal.h"
#include "front/pipeline.h"
#include "icon/icon_fixtures.h"
#include "platform/codecs.h"
#include "riff_writer.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

using test::Chunk;
using test::List;
using test::RiffBytes;
using test::RiffCat;
using test::RiffFile;
using test::RiffLE16;
using test::RiffLE32;
using test::RiffStr;

class AconPal : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
};

RiffBytes PalBody(uint16_t version, uint16_t count, const std::vector<uint32_t>& rgb) {
  RiffBytes body = RiffCat({RiffLE16(version), RiffLE16(count)});
  for (const uint32_t c : rgb) body.insert(body.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0});
  return body;
}

TEST(PaletteGridGeometry, CellSizeAndPicture) {
  struct Case {
    int32_t n;
    TSize box;
    double cell;
    int32_t width, height;
  };
  const Case cases[] = {
      {256, {96, 96}, 4.9375, 96, 96}, {16, {96, 96}, 4.9375, 96, 7},  {20, {64, 48}, 2.9375, 64, 9},
      {16, {1, 50}, 10, 177, 12},      {3, {0, 0}, 10, 34, 12},        {256, {8, 8}, 1, 33, 33},
      {1000, {96, 96}, 4.9375, 96, 96},  // more than the record holds: 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    const TzanPaletteGrid g = PaletteGrid(c.n, c.box);
    EXPECT_DOUBLE_EQ(g.cell, c.cell);
    EXPECT_EQ(g.width, c.width);
    EXPECT_EQ(g.height, c.height);
  }
  // 256 entries in 96 x 96: the right borders of the 16 columns.
  TzanLogPalette palette;
  palette.Count = 256;
  for (int i = 0; i < 256; ++i) palette.Entries[i][1] = 200;  // green
  const TzanPaletteGrid g = PaletteGrid(256, {96, 96});
  const PixelVector px = DrawPaletteGrid(palette, g);
  const int32_t borders[] = {0, 6, 12, 18, 24, 30, 36, 42, 48, 53, 59, 65, 71, 77, 83, 89, 95};
  std::vector<int32_t> black;
  for (int32_t x = 0; x < 96; ++x)
    if (px[size_t(50) * 96 + x] == 0xFF000000u) black.push_back(x);
  EXPECT_EQ(black, std::vector<int32_t>(std::begin(borders), std::end(borders)));
  EXPECT_EQ(px[size_t(3) * 96 + 3], 0xFF00C800u);
}

TEST_F(AconPal, PaletteThumbnail) {
  // 20 entries for a 64 x 48 box, the chunk cut after entry 17: two rows, the
  // entries past the bytes present black, the rest of row two undrawn.
  std::vector<uint32_t> colours(20, 0x3366FF);
  RiffBytes body = PalBody(768, 20, colours);
  body.resize(4 + 4 * 18);
  const auto file = test::ParseAs(PalFileClass(), RiffFile("PAL ", Chunk("data", body)), {64, 48});
  const TzanMetaObject* data = test::MainChunk(*file)->Items(0);
  EXPECT_EQ(data->Name(), "Palette");
  const RiffBytes png = test::ThumbnailBytes(*data);
  ASSERT_FALSE(png.empty());
  TMemoryStream s(png.data(), png.size());
  const PngImage image = PngRead(s);
  EXPECT_EQ(image.colorType, PngImage::kRGB);
  ASSERT_EQ(image.width, 64);
  ASSERT_EQ(image.height, 9);
  auto rgb = [&](int x, int y) {
    const uint8_t* p = image.PixelPtr(x, y);
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  };
  EXPECT_EQ(rgb(2, 2), 0x3366FFu);      // entry 0
  EXPECT_EQ(rgb(2, 6), 0x3366FFu);      // entry 16
  EXPECT_EQ(rgb(10, 6), 0x000000u);     // entry 18, past the bytes present
  EXPECT_EQ(rgb(50, 6), 0x000000u);     // no entry there

  for (const RiffBytes& none : {PalBody(769, 2, {1, 2}), PalBody(768, 0, {})}) {
    const auto f = test::ParseAs(PalFileClass(), RiffFile("PAL ", Chunk("data", none)));
    EXPECT_TRUE(ListThumbnails(*f).empty());
  }
}

RiffBytes IconFile(uint32_t colour) {
  return test::MakeIco({{test::MakeDib(test::SolidDib(32, 32, 32, colour))}});
}

TEST_F(AconPal, CursorFramesFirstShownNeverEnlarged) {
  test::HostVersion host(2);
  const RiffBytes anih = RiffCat({RiffLE32(36), RiffLE32(3), RiffLE32(3), RiffBytes(20, 0), RiffLE32(10), RiffLE32(1)});
  const RiffBytes frames =
      List("fram", RiffCat({Chunk("icon", IconFile(0xFFFF0000)), Chunk("icon", IconFile(0xFF00FF00)),
                            Chunk("icon", IconFile(0xFF0000FF))}));
  const RiffBytes ani = RiffFile("ACON", RiffCat({Chunk("anih", anih), frames}));
  const auto file = test::ParseAs(AniFileClass(), ani);
  ASSERT_EQ(ListThumbnails(*file).size(), 3u);
  EXPECT_EQ(test::MainChunk(*file)->Items(1)->Name(), "Icons");

  TMemoryStream s(ani.data(), ani.size());
  const Bitmap32 out = test::ReadBack(StreamPreview(s, 256, 256));
  ASSERT_EQ(out.Width(), 32);
  ASSERT_EQ(out.Height(), 32);
  EXPECT_EQ(out.Row(16)[16] & 0xFFFFFF, 0xFF0000u);
}

TEST_F(AconPal, AListTwoBytesTooLargeStillLetsTheFramesBeFound) {
  // As some writers make it: odd-length text in an INFO list whose size
  // counts the pad byte twice, so that it ends two bytes into the frame
  // list's header.
  test::HostVersion host(2);
  const RiffBytes anih = RiffCat({RiffLE32(36), RiffLE32(2), RiffLE32(2), RiffBytes(20, 0), RiffLE32(10), RiffLE32(1)});
  RiffBytes info = List("INFO", Chunk("INAM", RiffStr("odd")));
  info[4] = uint8_t(info[4] + 2);
  const RiffBytes frames =
      List("fram", RiffCat({Chunk("icon", IconFile(0xFF2040C0)), Chunk("icon", IconFile(0xFFC04020))}));
  const RiffBytes ani = RiffFile("ACON", RiffCat({Chunk("anih", anih), info, frames}));
  const auto file = test::ParseAs(AniFileClass(), ani);
  ASSERT_EQ(ListThumbnails(*file).size(), 2u);
  TMemoryStream s(ani.data(), ani.size());
  const Bitmap32 out = test::ReadBack(StreamPreview(s, 256, 256));
  ASSERT_EQ(out.Width(), 32);
  EXPECT_EQ(out.Row(16)[16] & 0xFFFFFF, 0x2040C0u);
}

TEST_F(AconPal, CursorTablesThatDoNotMatchTheFrames) {
  // The header claims 200 frames, the rate and sequence tables name frames
  // that do not exist, the header body is 4 bytes, one frame is no icon:
  // the frames present are read and nothing else is looked at.
  const RiffBytes ani = RiffFile(
      "ACON", RiffCat({Chunk("anih", RiffLE32(36)), Chunk("rate", RiffCat({RiffLE32(5), RiffLE32(6)})),
                       Chunk("seq ", RiffCat({RiffLE32(150), RiffLE32(7), RiffLE32(0xFFFFFFFF)})),
                       List("fram", RiffCat({Chunk("icon", IconFile(0xFF102030)), Chunk("icon", RiffStr("no icon")),
                                             Chunk("icon", {})}))}));
  const auto file = test::ParseAs(AniFileClass(), ani);
  const TzanMetaObject* main = test::MainChunk(*file);
  ASSERT_EQ(main->ItemCount(), 4);
  const auto* anih = dynamic_cast<const TzanAniFileanihChunk*>(main->Items(0));
  ASSERT_NE(anih, nullptr);
  EXPECT_EQ(anih->Header().Size, 36u);
  EXPECT_EQ(anih->Header().Frames, 0u);
  EXPECT_EQ(anih->HeaderSize(), 4u);
  EXPECT_EQ(const_cast<TzanAniFilerateChunk*>(dynamic_cast<const TzanAniFilerateChunk*>(main->Items(2)))->ValueCount(), 3);
  EXPECT_EQ(ListThumbnails(*file).size(), 1u);
}

TEST_F(AconPal, CorpusFiles) {
  struct Case {
    const char* path;
    const char* cls;
    size_t previews;
    const char* type;
  };
  const Case cases[] = {{"avi/MVI_4823.AVI", "TzanRIFFFile", 1, "jpg"},
                        {"avi/RIFF.avi", "TzanRIFFFile", 0, ""},
                        {"ani/test-animation.ani", "TzanAniFile", 18, "cur"},
                        {"pal/sample.pal", "TzanPalFile", 1, "png"}};
  ZAN_REQUIRE_CORPUS();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> path = test::CorpusFile(c.path);
    if (!path) continue;  // the failure names the file
    const RiffBytes bytes = test::ReadFileBytes(*path);
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    const TzanMetaFileClass* cls = FindMetaFileClass(s);
    ASSERT_NE(cls, nullptr);
    EXPECT_STREQ(cls->ClassName(), c.cls);
    const auto file = test::ParseAs(*cls, bytes, {256, 256});
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(*file);
    ASSERT_EQ(previews.size(), c.previews);
    for (const TzanThumbnailRef& p : previews) {
      TMemoryStream t(p.owner->FThumbnailStream->Memory(), size_t(p.owner->FThumbnailStream->Size()));
      EXPECT_EQ(GetGraphicFileType(t), c.type);
    }
  }
}

}  // namespace
}  // namespace zan
