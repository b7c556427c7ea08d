// HEIF and AVIF files: the classes their brands choose, the previews (each
// a HEIF file of its own that libheif decodes), orientation by transform
// properties or Exif, alpha, grids (also cut short), the Exif item's
// previews, and crafted files that lie.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "box_writer.h"
#include "exif/tiff_builder.h"
#include "front/decode.h"
#include "front/pipeline.h"
#include "front/render.h"
#include "heif_fixtures.h"
#include "isobmff/heif.h"
#include "isobmff/heif_file.h"
#include "meta/hooks.h"
#include "meta/utils.h"
#include "platform/encoders.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

using test::Box;
using test::BoxBytes;
using test::BoxCat;
using test::BoxStr;
using test::BE32;

class Heif : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
  test::HostVersion host_{2};
};

struct Seen {
  std::string owner;
  std::string type;
  int32_t width, height, orientation;
};

std::vector<Seen> Previews(const TzanMetaFile& file) {
  std::vector<Seen> out;
  for (const TzanThumbnailRef& ref : ListThumbnails(file)) {
    TzanMemoryStream& bytes = *ref.owner->FThumbnailStream;
    TReadOnlyMemoryStream s(bytes.Memory(), size_t(bytes.Size()));
    out.push_back({ref.owner->Name(), GetGraphicFileType(s), ref.size.cx, ref.size.cy,
                   ref.owner->FThumbnailRotateMirror});
  }
  return out;
}

Bitmap32 Thumbnail(const std::vector<uint8_t>& file, int32_t box) {
  TReadOnlyMemoryStream s(file.data(), file.size());
  return test::ReadBack(StreamPreview(s, box, box));
}

// The preview's bytes decoded alone, as a plain picture.
Bitmap32 DecodePreview(const TzanMetaObject& owner, int32_t box) {
  TzanMemoryStream& bytes = *owner.FThumbnailStream;
  TReadOnlyMemoryStream s(bytes.Memory(), size_t(bytes.Size()));
  return test::ReadBack(StreamToThumbnail(s, box, box, 1, true));
}

std::vector<uint8_t> Ftyp(const std::string& major, const std::vector<std::string>& compatible) {
  BoxBytes body = BoxCat({BoxStr(major), BE32(0)});
  for (const auto& c : compatible) body = BoxCat({body, BoxStr(c)});
  return Box("ftyp", body);
}

TEST_F(Heif, BrandsChooseTheClass) {
  struct Case {
    const char* name;
    BoxBytes head;
    const char* cls;  // "" for none
    const char* type;
  };
  const BoxBytes meta = test::FullBox("meta", 0, 0, {});
  const Case cases[] = {
      {"heic", Ftyp("heic", {"mif1", "heic"}), "TzanHeicFile", "heic"},
      {"heix from a camera", Ftyp("heix", {"mif1", "heix", "miaf"}), "TzanHeicFile", "heic"},
      {"avif", Ftyp("avif", {"avif", "mif1", "miaf"}), "TzanAvifFile", "avif"},
      {"mif1 with heic among the compatible", Ftyp("mif1", {"mif1", "heic"}), "TzanHeicFile", "heic"},
      {"mif1 with avif among the compatible", Ftyp("mif1", {"mif1", "avif"}), "TzanAvifFile", "avif"},
      {"mif1 alone", Ftyp("mif1", {"mif1"}), "TzanHeifFile", "heif"},
      // Other brands belong to the movie and CR3 classes; a QuickTime file
      // may start with a 'free' box.
      {"an MP4 movie", Ftyp("isom", {"isom", "mp41"}), "TzanMovieFile", ""},
      {"a raw file", Ftyp("crx ", {"crx ", "isom"}), "TzanCr3File", ""},
      {"ftyp too short for brands", Box("ftyp", BoxStr("heic")), "", ""},
      {"not at the start", BoxCat({Box("free", {}), Ftyp("heic", {"mif1"})}), "TzanMovieFile", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BoxBytes file = BoxCat({c.head, meta});
    TReadOnlyMemoryStream s(file.data(), file.size());
    const TzanMetaFileClass* cls = FindMetaFileClass(s);
    EXPECT_EQ(cls != nullptr ? cls->ClassName() : "", std::string(c.cls));
    EXPECT_EQ(GetGraphicFileType(s), c.type);
    EXPECT_EQ(s.Position(), 0);
  }
}

TEST_F(Heif, ThumbnailItemAndPrimaryImageAreHeifFilesOfTheirOwn) {
  struct Case {
    const char* name;
    bool av1;
    const char* type;
  };
  for (const Case& c : {Case{"HEVC", false, "heic"}, Case{"AV1", true, "avif"}}) {
    SCOPED_TRACE(c.name);
    HeifEncodeOptions options;
    options.av1 = c.av1;
    options.thumbnail = 64;
    const std::vector<uint8_t> file = HeifEncode(test::Quadrants(320, 240), options);
    const auto parsed = test::ParseHeif(file);
    ASSERT_NE(parsed, nullptr);
    const std::vector<Seen> seen = Previews(*parsed);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].type, c.type);
    EXPECT_EQ(seen[0].width, 64);
    EXPECT_EQ(seen[0].height, 48);
    EXPECT_EQ(seen[0].owner.rfind("thumbnail ", 0), 0u) << seen[0].owner;
    EXPECT_EQ(seen[1].width, 320);
    EXPECT_EQ(seen[1].height, 240);
    EXPECT_EQ(seen[1].owner.rfind("primary ", 0), 0u) << seen[1].owner;
    // Each preview decodes alone, whole and the right way up.
    for (const TzanThumbnailRef& ref : ListThumbnails(*parsed)) {
      const Bitmap32 out = DecodePreview(*ref.owner, 128);
      ASSERT_EQ(out.Width(), 128);
      EXPECT_EQ(out.Height(), 96);
      EXPECT_EQ(test::QuadLayout(out), (std::vector<int>{0, 1, 2, 3}));
    }
    // The pipeline takes the preview nearest the box.
    const Bitmap32 small = Thumbnail(file, 64);
    EXPECT_EQ(small.Width(), 64);
    EXPECT_EQ(test::QuadLayout(small), (std::vector<int>{0, 1, 2, 3}));
  }
}

TEST_F(Heif, TransformPropertiesTurnThePicturesAndMatchTheirOrientationCode) {
  // Each orientation as libheif writes it (rotation and mirroring
  // properties): the code read back, the preview's shown size, and where
  // the quadrants end up, against the picture turned by that code.
  const Bitmap32 picture = test::Quadrants(160, 96);
  for (int32_t code = 1; code <= 8; ++code) {
    SCOPED_TRACE("orientation " + std::to_string(code));
    HeifEncodeOptions options;
    options.orientation = code;
    const std::vector<uint8_t> file = HeifEncode(picture, options);
    TReadOnlyMemoryStream s(file.data(), file.size());
    TzanBudget budget(int64_t(file.size()));
    TzanHeifMeta meta(budget);
    meta.Load(s);
    const TzanHeifTransform transform = meta.Transform(*meta.Item(meta.Primary()));
    EXPECT_EQ(transform.present, code != 1);
    EXPECT_EQ(transform.orientation, code);

    Bitmap32 expected = picture;
    ApplyOrientation(expected, code);
    const auto parsed = test::ParseHeif(file);
    const std::vector<Seen> seen = Previews(*parsed);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].width, expected.Width());
    EXPECT_EQ(seen[0].height, expected.Height());
    EXPECT_EQ(seen[0].orientation, code == 1 ? 0 : 1) << "libheif turns it";
    const Bitmap32 out = Thumbnail(file, 80);
    EXPECT_EQ(out.Width() > out.Height(), expected.Width() > expected.Height());
    EXPECT_EQ(test::QuadLayout(out), test::QuadLayout(expected));
  }
}

TEST_F(Heif, AlphaPlaneIsKept) {
  for (const bool av1 : {false, true}) {
    SCOPED_TRACE(av1 ? "AV1" : "HEVC");
    HeifEncodeOptions options;
    options.av1 = av1;
    options.alpha = true;
    options.thumbnail = 48;
    const std::vector<uint8_t> file = HeifEncode(test::Quadrants(128, 96, 0), options);
    for (const int32_t box : {48, 128}) {
      const Bitmap32 out = Thumbnail(file, box);
      ASSERT_FALSE(out.Empty());
      EXPECT_EQ(out.Pixel(out.Width() / 4, out.Height() / 4) >> 24, 0xFFu) << box;
      EXPECT_LT(out.Pixel(out.Width() * 3 / 4, out.Height() / 4) >> 24, 0x20u) << box;
    }
  }
}

TEST_F(Heif, GridOfTilesAndACutLastTile) {
  test::GridLayout grid;
  for (const uint32_t c : test::kQuadColors) grid.tiles.push_back(test::Solid(64, 64, c));
  const std::vector<uint8_t> whole = test::ComposeGrid(grid);
  {
    const auto parsed = test::ParseHeif(whole);
    const std::vector<Seen> seen = Previews(*parsed);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].owner, "primary 1 grid");
    EXPECT_EQ(seen[0].width, 128);
    EXPECT_EQ(test::QuadLayout(Thumbnail(whole, 128)), (std::vector<int>{0, 1, 2, 3}));
  }
  // The last tile ends 8 bytes past the end of the file: the picture still
  // shows, its first three tiles whole.
  const std::vector<uint8_t> cut(whole.begin(), whole.end() - 8);
  {
    const Bitmap32 out = Thumbnail(cut, 128);
    ASSERT_EQ(out.Width(), 128);
    const std::vector<int> layout = test::QuadLayout(out);
    EXPECT_EQ(std::vector<int>(layout.begin(), layout.begin() + 3), (std::vector<int>{0, 1, 2}));
  }
  // With a thumbnail item the file shows either way.
  grid.thumbnail = 32;
  const std::vector<uint8_t> withThumb = test::ComposeGrid(grid);
  const std::vector<uint8_t> cutThumb(withThumb.begin(), withThumb.end() - 8);
  for (const int32_t box : {32, 128}) {
    const Bitmap32 out = Thumbnail(cutThumb, box);
    ASSERT_FALSE(out.Empty()) << box;
    const std::vector<int> layout = test::QuadLayout(out);
    EXPECT_EQ(std::vector<int>(layout.begin(), layout.begin() + 3), (std::vector<int>{0, 1, 2})) << box;
  }
}

TEST_F(Heif, ExifOrientationAppliesOnlyWithoutTransformProperties) {
  // Exif whose IFD0 says "a quarter turn clockwise" and whose IFD1 holds a
  // JPEG of the picture as stored.
  const Bitmap32 picture = test::Quadrants(160, 96);
  TMemoryStream jpeg;
  JpegEncode(jpeg, test::Quadrants(80, 48), 95);
  const std::vector<uint8_t> thumb = test::StreamBytes(jpeg);
  test::TiffBuilder b(false);
  b.AddIfd().entries.push_back(b.Short(274, {6}));
  const int blob = b.AddBlob(thumb);
  b.AddIfd().entries = {b.BlobOffset(513, blob), b.Long(514, {uint32_t(thumb.size())})};
  const std::vector<uint8_t> exif = b.Build();
  Bitmap32 turned = picture;
  ApplyOrientation(turned, 6);

  struct Case {
    const char* name;
    int32_t transform;  // written as properties
    int32_t primaryCode, exifCode;
  };
  // Without properties the Exif turns both; with the same turn as
  // properties libheif turns the primary image and the Exif thumbnail takes
  // the properties' turn, not the Exif's on top of it.
  for (const Case& c : {Case{"no properties", 1, 6, 0}, Case{"properties", 6, 1, 6}}) {
    SCOPED_TRACE(c.name);
    HeifEncodeOptions options;
    options.orientation = c.transform;
    options.exif = exif;
    const std::vector<uint8_t> file = HeifEncode(picture, options);
    const auto parsed = test::ParseHeif(file);
    const std::vector<Seen> seen = Previews(*parsed);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].orientation, c.primaryCode);
    EXPECT_EQ(seen[1].type, "jpg");
    EXPECT_EQ(seen[1].width, 80);
    EXPECT_EQ(seen[1].orientation, c.exifCode);
    for (const int32_t box : {80, 160}) {
      const Bitmap32 out = Thumbnail(file, box);
      EXPECT_EQ(out.Width() < out.Height(), true) << box;
      EXPECT_EQ(test::QuadLayout(out), test::QuadLayout(turned)) << box;
    }
  }
}

TEST_F(Heif, SniffersKnowThePreviews) {
  HeifEncodeOptions options;
  options.orientation = 8;
  const std::vector<uint8_t> file = HeifEncode(test::Quadrants(64, 48), options);
  TReadOnlyMemoryStream s(file.data(), file.size());
  EXPECT_EQ(GetGraphicClass(s), GraphicKind::Heif);
  EXPECT_EQ(GetGraphicPixelSize(s), (TSize{48, 64}));
  EXPECT_EQ(s.Position(), 0);
  int32_t transform = 0;
  int64_t coded = 0;
  EXPECT_EQ(HeifPixelSize(s, &transform, &coded), (TSize{48, 64}));
  EXPECT_EQ(transform, 8);
  EXPECT_GE(coded, 64 * 48);  // coded sizes are padded to whole blocks
}

// ---- crafted files -------------------------------------------------------------------

// A file of hand-made items: `items` (id, type, data), their references and
// the properties of the first.
std::vector<uint8_t> Crafted(const std::vector<std::pair<uint32_t, std::string>>& items,
                             const std::vector<TzanHeifReference>& refs,
                             const std::vector<std::vector<uint8_t>>& firstProperties,
                             const std::vector<uint8_t>& data) {
  TzanHeifOutFile out;
  out.brands = {FourCC("heic"), FourCC("mif1")};
  out.primary = items.empty() ? 1 : items[0].first;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& t = items[i].second;
    const TzanFourCC type = (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
                            (uint32_t(uint8_t(t[2])) << 8) | uint8_t(t[3]);
    TzanHeifOutItem item{items[i].first, type, false, data.size(), {}};
    if (i == 0)
      for (size_t k = 0; k < firstProperties.size(); ++k) item.properties.push_back({uint16_t(k + 1), true});
    out.items.push_back(item);
  }
  for (const auto& p : firstProperties) out.properties.emplace_back(p.data(), p.size());
  out.references = refs;
  std::vector<uint8_t> file = HeifFileHeader(out);
  for (size_t i = 0; i < items.size(); ++i) file.insert(file.end(), data.begin(), data.end());
  return file;
}

TEST_F(Heif, CraftedFilesEndPromptlyWithWhatFits) {
  // A real coded item to build the lies around.
  const std::vector<uint8_t> real = HeifEncode(test::Quadrants(64, 64), {});
  TReadOnlyMemoryStream realStream(real.data(), real.size());
  TzanBudget realBudget(int64_t(real.size()));
  TzanHeifMeta realMeta(realBudget);
  realMeta.Load(realStream);
  const TzanHeifItem& realItem = *realMeta.Item(realMeta.Primary());
  std::vector<std::vector<uint8_t>> realProps;
  for (const auto& link : realItem.properties) {
    const TzanHeifProperty& p = realMeta.Properties()[link.index - 1];
    realProps.emplace_back(realMeta.Bytes().data() + p.offset, realMeta.Bytes().data() + p.offset + p.size);
  }
  const TzanBoxBytes realData = realMeta.ReadItem(realStream, realItem, 1 << 20);
  const std::vector<uint8_t> data(realData.data(), realData.data() + realData.size());
  std::vector<std::vector<uint8_t>> hugeProps = realProps;
  for (auto& p : hugeProps)
    if (p.size() >= 20 && std::string(p.begin() + 4, p.begin() + 8) == "ispe") p = test::IspeBox(1u << 30, 1u << 30);

  // iloc with an extent far past the end, and one whose length is huge.
  std::vector<uint8_t> lyingExtent = Crafted({{1, "hvc1"}}, {}, realProps, data);
  {
    // Patch the one extent's offset (the 4 bytes before its length).
    const std::string needle = "iloc";
    const auto at = std::search(lyingExtent.begin(), lyingExtent.end(), needle.begin(), needle.end());
    const size_t extent = size_t(at - lyingExtent.begin()) + 4 + 4 + 2 + 2 + 2 + 2 + 2 + 2;
    lyingExtent[extent] = 0x7F;
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    size_t previews;
  };
  const Case cases[] = {
      {"iloc extent past the end", lyingExtent, 0},
      {"grid whose tiles refer back to it", Crafted({{1, "grid"}, {2, "grid"}}, {{FourCC("dimg"), 1, {2}}, {FourCC("dimg"), 2, {1}}}, {}, {0, 0, 0, 0, 0, 64, 0, 64}), 0},
      {"thumbnail of itself", Crafted({{1, "hvc1"}}, {{FourCC("thmb"), 1, {1}}}, realProps, data), 1},
      {"ispe of 2^30 x 2^30", Crafted({{1, "hvc1"}}, {}, hugeProps, data), 1},
      {"grid of 60000 references to one tile",
       Crafted({{1, "grid"}, {2, "hvc1"}}, {{FourCC("dimg"), 1, std::vector<uint32_t>(60000, 2)}}, {}, data), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    TReadOnlyMemoryStream s(c.file.data(), c.file.size());
    TzanBudget budget(int64_t(c.file.size()));
    std::unique_ptr<TzanMetaFile> file = HeicFileClass().Create();
    file->SetBudget(&budget);
    file->LoadFromStream(s);
    EXPECT_EQ(ListThumbnails(*file).size(), c.previews);
    (void)Thumbnail(c.file, 64);
    EXPECT_LE(budget.Peak(), budget.Limit());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(Heif, BoxesNestedTooDeeplyAndCountsThatLie) {
  // 'meta' buried in 60 boxes is not the file's; properties nested past
  // the limit are not read; iloc with 65535 extents of empty fields, and
  // ipma naming properties that do not exist.
  BoxBytes deep = test::FullBox("meta", 0, 0, {});
  for (int i = 0; i < 60; ++i) deep = Box("ipco", deep);
  const BoxBytes buried = BoxCat({Ftyp("heic", {"mif1", "heic"}), deep});
  auto meta = [](const BoxBytes& children) { return test::FullBox("meta", 0, 0, children); };
  const BoxBytes hdlr = test::FullBox("hdlr", 0, 0, BoxCat({BE32(0), BoxStr("pict"), BoxBytes(13, 0)}));
  const BoxBytes pitm = test::FullBox("pitm", 0, 0, test::BE16(1));
  const BoxBytes infe = test::FullBox("iinf", 0, 0, BoxCat({test::BE16(1), test::FullBox("infe", 2, 0, BoxCat({test::BE16(1), test::BE16(0), BoxStr("hvc1"), {0}}))}));
  const BoxBytes manyExtents =
      test::FullBox("iloc", 1, 0, BoxCat({{0x00, 0x00}, test::BE16(1), test::BE16(1), test::BE16(0), test::BE16(0), test::BE16(65535)}));
  const BoxBytes badIpma = Box("iprp", BoxCat({Box("ipco", test::IspeBox(8, 8)),
                                               test::FullBox("ipma", 0, 0, BoxCat({BE32(1), test::BE16(1), {3, 0x81, 0x7F, 0x00}}))}));
  BoxBytes deepProps = test::IspeBox(8, 8);
  for (int i = 0; i < 60; ++i) deepProps = Box("ipco", deepProps);
  const BoxBytes files[] = {
      buried,
      BoxCat({Ftyp("heic", {"mif1"}), meta(BoxCat({hdlr, pitm, infe, manyExtents, badIpma}))}),
      BoxCat({Ftyp("heic", {"mif1"}), meta(BoxCat({hdlr, pitm, infe, Box("iprp", deepProps)}))}),
  };
  for (const BoxBytes& bytes : files) {
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    TzanBudget budget(int64_t(bytes.size()));
    std::unique_ptr<TzanMetaFile> file = HeicFileClass().Create();
    file->SetBudget(&budget);
    file->LoadFromStream(s);
    EXPECT_EQ(ListThumbnails(*file).size(), 0u);
    EXPECT_EQ(budget.Held(), 0);
    EXPECT_LT(budget.Work().Spent(), int64_t(1) << 20);
  }
  // The properties that do exist are still found beside those that do not.
  TReadOnlyMemoryStream s(files[1].data(), files[1].size());
  TzanBudget budget(int64_t(files[1].size()));
  TzanHeifMeta parsed(budget);
  parsed.Load(s);
  uint32_t w = 0, h = 0;
  EXPECT_TRUE(parsed.ImageSize(*parsed.Item(1), w, h));
  EXPECT_EQ(w, 8u);
  EXPECT_FALSE(parsed.Item(1)->located);
}

TEST(HeifOrientation, ComposesLikeExifCodes) {
  // Rotations anticlockwise and mirrorings as the properties make them.
  EXPECT_EQ(RotateOrientation(1, 1), 8);
  EXPECT_EQ(RotateOrientation(1, 2), 3);
  EXPECT_EQ(RotateOrientation(1, 3), 6);
  EXPECT_EQ(RotateOrientation(1, 4), 1);
  EXPECT_EQ(MirrorOrientation(1, 1), 2);
  EXPECT_EQ(MirrorOrientation(1, 0), 4);
  EXPECT_EQ(MirrorOrientation(RotateOrientation(1, 3), 1), 5);
  EXPECT_EQ(MirrorOrientation(RotateOrientation(1, 1), 1), 7);
  EXPECT_EQ(MirrorOrientation(MirrorOrientation(1, 0), 1), 3);
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// 'meta' of hand-made items whose bytes lie as 'iloc' of each version says:
// in the file after a base offset, in several extents, in 'idat', with
// 32-bit ids (version 2) and with 8-byte fields.
TEST(HeifMeta, ItemLocationsOfEveryVersion) {
  using test::BE16;
  using test::BE64;
  using test::FullBox;
  // The file: ftyp, meta, then "0123456789ABCDEF" as the data.
  auto build = [](const BoxBytes& iloc, const BoxBytes& infe, uint8_t pitmVersion, uint32_t primary) {
    const BoxBytes meta = FullBox(
        "meta", 0, 0,
        BoxCat({FullBox("hdlr", 0, 0, BoxCat({BE32(0), BoxStr("pict"), BoxBytes(13, 0)})),
                FullBox("pitm", pitmVersion, 0, pitmVersion == 0 ? BE16(primary) : BE32(primary)),
                FullBox("iinf", 0, 0, BoxCat({BE16(1), infe})), iloc, Box("idat", BoxStr("idat-bytes"))}));
    return BoxCat({Ftyp("heic", {"mif1"}), meta, Box("mdat", BoxStr("0123456789ABCDEF"))});
  };
  const BoxBytes infe2 = FullBox("infe", 2, 0, BoxCat({BE16(7), BE16(0), BoxStr("hvc1"), {0}}));
  const BoxBytes infe3 = FullBox("infe", 3, 0, BoxCat({BE32(70000), BE16(0), BoxStr("hvc1"), {0}}));
  struct Case {
    const char* name;
    BoxBytes iloc;  // the data offsets count from the start of mdat's body: `at` is patched in
    bool wideId;
    std::string bytes;
    bool cut;
  };
  // Offsets are given from mdat's body; the file's own offset of it is
  // added below once the layout is known (the placeholder 0xAABBCCDD).
  const Case cases[] = {
      {"version 0, one extent", FullBox("iloc", 0, 0, BoxCat({{0x44, 0x00}, BE16(1), BE16(7), BE16(0), BE16(1), BE32(0xAABBCCDD), BE32(4)})),
       false, "0123", false},
      {"version 1, base offset and two extents",
       FullBox("iloc", 1, 0, BoxCat({{0x44, 0x40}, BE16(1), BE16(7), BE16(0), BE16(0), BE32(0xAABBCCDD), BE16(2), BE32(2), BE32(3), BE32(10), BE32(2)})),
       false, "234AB", false},
      {"version 1, in idat", FullBox("iloc", 1, 0, BoxCat({{0x44, 0x00}, BE16(1), BE16(7), BE16(1), BE16(0), BE16(1), BE32(5), BE32(5)})),
       false, "bytes", false},
      {"version 2, 32-bit id and 8-byte fields",
       FullBox("iloc", 2, 0, BoxCat({{0x88, 0x00}, BE32(1), BE32(70000), BE16(0), BE16(0), BE16(1), BE64(0xAABBCCDD), BE64(0)})),
       true, "0123456789ABCDEF", false},
      {"extent past the end is cut", FullBox("iloc", 0, 0, BoxCat({{0x44, 0x00}, BE16(1), BE16(7), BE16(0), BE16(1), BE32(0xAABBCCDD + 12), BE32(100)})),
       false, "CDEF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoxBytes file = build(c.iloc, c.wideId ? infe3 : infe2, c.wideId ? 1 : 0, c.wideId ? 70000 : 7);
    // Where mdat's body starts, patched into the placeholder.
    const uint32_t mdat = uint32_t(file.size() - 16);
    for (size_t i = 0; i + 4 <= file.size(); ++i) {
      const uint32_t v = GetU32BE(file.data() + i);
      if (v >= 0xAABBCCDD && v <= 0xAABBCCDD + 16) {
        const uint32_t patched = mdat + (v - 0xAABBCCDD);
        for (int k = 0; k < 4; ++k) file[i + size_t(k)] = uint8_t(patched >> (24 - 8 * k));
      }
    }
    TReadOnlyMemoryStream s(file.data(), file.size());
    TzanBudget budget(int64_t(file.size()));
    TzanHeifMeta meta(budget);
    meta.Load(s);
    ASSERT_TRUE(meta.HasPrimary());
    const TzanHeifItem* item = meta.Item(meta.Primary());
    ASSERT_NE(item, nullptr);
    bool cut = false;
    const TzanBoxBytes bytes = meta.ReadItem(s, *item, 1 << 20, &cut);
    EXPECT_EQ(std::string(bytes.data(), bytes.data() + bytes.size()), c.bytes);
    EXPECT_EQ(cut, c.cut);
  }
}

}  // namespace
}  // namespace zan
