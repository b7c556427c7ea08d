// Movies, audio files and CR3 files on files the tests write: the camera
// thumbnails of the user data in their several forms, Canon's and Nikon's
// boxes, covers in file order, the class each first box chooses, audio
// covers kept at their size, the CR3's three JPEGs turned by CMT1; lying
// sizes and offsets, and every cut, end cleanly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exif/raw_like.h"
#include "exif/tiff_builder.h"
#include "front/pipeline.h"
#include "isobmff/movie_file.h"
#include "meta/buffered_stream.h"
#include "movie_writer.h"
#include "support/fixtures.h"
#include "support/host.h"

namespace zan {
namespace {

using test::BE16;
using test::BE32;
using test::Box;
using test::BoxBytes;
using test::BoxCat;
using test::BoxStr;

// Each test gives its JPEGs different sizes and colours, so the byte comparison in Check can tell
// which box a preview came from.
BoxBytes Jpeg(int32_t w, int32_t h, uint32_t colour) { return test::SolidJpeg(w, h, colour); }

// One expected preview: owner is the Name() of the item holding it, bytes the exact preview bytes,
// and orientation the FThumbnailRotateMirror value, which stays 0 unless a case sets it.
struct Expected {
  std::string owner;
  BoxBytes bytes;
  int32_t orientation = 0;
};

// One parsed file: name labels failures, cls is the expected ClassName(), and previews must be
// listed in the same order that ListThumbnails returns them.
struct MovieCase {
  const char* name;
  BoxBytes file;
  const char* cls;
  std::vector<Expected> previews;
};

class Movies : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
  test::HostVersion host_{2};
};

// Parses through the registry and checks the class. It then compares the thumbnails with the
// expectations index by index, so both count and order must match. Last, it checks that the
// parse's budget peak stayed within its limit.
void Check(const MovieCase& c) {
  SCOPED_TRACE(c.name);
  const test::ParsedFile p = test::ParseWithRegistry(c.file);
  ASSERT_NE(p.file, nullptr);
  EXPECT_STREQ(p.file->ClassName(), c.cls);
  const std::vector<TzanThumbnailRef> previews = ListThumbnails(*p.file);
  ASSERT_EQ(previews.size(), c.previews.size());
  for (size_t i = 0; i < previews.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(previews[i].owner->Name(), c.previews[i].owner);
    EXPECT_EQ(test::PreviewBytes(*previews[i].owner), c.previews[i].bytes);
    EXPECT_EQ(previews[i].owner->FThumbnailRotateMirror, c.previews[i].orientation);
  }
  EXPECT_LE(p.budget->Peak(), p.budget->Limit());
}

// MovieFile writes 'moov' children before 'udta', so the Canon UUID box's CNDA comes first. The
// user data boxes follow in their file order, and the covers come last in the order of their
// 'data' boxes.
TEST_F(Movies, UserDataThumbnailsCanonNikonAndCoversInFileOrder) {
  const BoxBytes a = Jpeg(32, 18, 0xFFFF0000u), b = Jpeg(24, 18, 0xFF00FF00u), c = Jpeg(16, 12, 0xFF0000FFu);
  const BoxBytes d = Jpeg(20, 16, 0xFFFFFF00u), e = Jpeg(40, 30, 0xFF00FFFFu), g = Jpeg(8, 8, 0xFF404040u);
  const BoxBytes png = test::MakePng(test::TestPattern(12, 10), false);
  const BoxBytes bmp = test::MakeBmp24(test::TestPattern(6, 4));
  // Two boxes yield no preview here: RTHU holds text, and the fourth cover is typed JPEG (13) but
  // holds text. Neither is expected below.
  const BoxBytes udta = BoxCat({
      Box("thmb", BoxCat({BE32(0), BoxStr("jpeg"), a})),                          // 8 bytes of fields
      Box("scrn", BoxCat({BE32(uint32_t(b.size())), b, BoxBytes(5, 0)})),          // a length, then the JPEG
      Box("NCDT", BoxCat({Box("NCHD", BoxStr("0100")), Box("NCTH", c)})),          // Nikon
      Box("CNTH", Box("CNDA", d)),                                                 // Canon
      Box("RTHU", BoxStr("not a picture")),                                        // no JPEG: no preview
      test::CoverMeta({{13, e}, {14, png}, {27, bmp}, {13, BoxStr("<Dummy cover>")}}),
  });
  const BoxBytes canon = test::UuidBox(test::CanonUuid(), Box("CNTH", Box("CNDA", g)));
  // Two items are both named CNDA; only their bytes, g and d, tell them apart.
  Check({"MP4", test::MovieFile("mp42", udta, canon), "TzanMovieFile",
         {{"CNDA", g}, {"thmb", a}, {"scrn", b}, {"NCTH", c}, {"CNDA", d}, {"covr", e}, {"covr", png}, {"covr", bmp}}});
}

TEST_F(Movies, ThmbFormsAndFirstBoxesChooseTheClass) {
  const BoxBytes a = Jpeg(16, 12, 0xFFFF0000u);
  const BoxBytes png = test::MakePng(test::TestPattern(12, 10), false);
  // Each case varies one thing. A thmb typed "png " yields the PNG. A leading length bounds the
  // Olympus JPEG, so the seven trailing zero bytes stay out. A Pentax maker note yields nothing. A
  // missing 'ftyp' still gives the movie class, and the M4A or M4B brands give TzanM4aFile.
  const MovieCase cases[] = {
      {"3GP thmb with a PNG", test::MovieFile("3gp4", Box("thmb", BoxCat({BE32(0), BoxStr("png "), png}))),
       "TzanMovieFile", {{"thmb", png}}},
      {"Olympus thmb: a length, then the JPEG",
       test::MovieFile("mp42", Box("thmb", BoxCat({BE32(uint32_t(a.size())), a, BoxBytes(7, 0)}))), "TzanMovieFile",
       {{"thmb", a}}},
      {"Pentax maker note in thmb", test::MovieFile("qt  ", Box("thmb", BoxCat({BoxStr(std::string("PENTAX \0II", 10)), a}))),
       "TzanMovieFile", {}},
      {"QuickTime without ftyp", test::MovieFile("", Box("PXTH", BoxCat({BE32(uint32_t(a.size())), a}))),
       "TzanMovieFile", {{"PXTH", a}}},
      {"top-level thumbnail box", test::MovieFile("qt  ", {}, {}, Box("thum", a)), "TzanMovieFile", {{"thum", a}}},
      {"Canon's skip box", test::MovieFile("qt  ", {}, {}, Box("skip", Box("CNTH", Box("CNDA", a)))), "TzanMovieFile",
       {{"CNDA", a}}},
      {"M4A cover", test::MovieFile("M4A ", test::CoverMeta({{13, a}})), "TzanM4aFile", {{"covr", a}}},
      {"M4B cover", test::MovieFile("M4B ", test::CoverMeta({{14, png}})), "TzanM4aFile", {{"covr", png}}},
  };
  for (const MovieCase& c : cases) Check(c);
}

TEST_F(Movies, AudioCoversKeepTheirSizeVideoPreviewsAreEnlarged) {
  const BoxBytes cover = Jpeg(40, 30, 0xFF3060A0u);
  // Pairs of major brand and expected output width. With a 256 x 256 request, the 40-wide audio
  // cover stays 40, but the same cover in an mp42 movie is drawn 256 wide.
  for (const auto& [major, width] : {std::pair<std::string, int32_t>{"M4A ", 40}, {"mp42", 256}}) {
    SCOPED_TRACE(major);
    const BoxBytes file = test::MovieFile(major, test::CoverMeta({{13, cover}}));
    TReadOnlyMemoryStream stream(file.data(), file.size());
    const Bitmap32 out = test::ReadBack(StreamPreview(stream, 256, 256));
    ASSERT_FALSE(out.Empty());
    EXPECT_EQ(out.Width(), width);
  }
}

// A TIFF whose single IFD holds Make (271) and Orientation (274). Cr3File stores it as the CMT1
// box.
BoxBytes Cmt1(uint16_t orientation) {
  test::TiffBuilder t(false);
  t.AddIfd().entries = {t.Ascii(271, "Canon"), t.Short(274, {orientation})};
  return t.Build();
}

TEST_F(Movies, Cr3ThumbnailFullSizeJpegAndPreviewTurnedByCmt1) {
  test::Cr3Options o;
  o.thumbnail = Jpeg(16, 12, 0xFFFF0000u);
  o.preview = Jpeg(54, 36, 0xFF00FF00u);
  o.full = Jpeg(96, 64, 0xFF0000FFu);
  // Orientation 8 from CMT1 is expected on all three previews, including the two that sit outside
  // Canon's box.
  o.cmt1 = Cmt1(8);
  // Expected order: THMB from Canon's box in 'moov', then the track's sample, then PRVW, which
  // Cr3File writes after 'moov'.
  Check({"CR3", test::Cr3File(o), "TzanCr3File",
         {{"ThumbnailImage", o.thumbnail, 8}, {"JpgFromRaw", o.full, 8}, {"PreviewImage", o.preview, 8}}});

  // Offsets and sizes that lie.
  test::Cr3Options past = o;
  // An offset of 2^40 lies far past the end, so only JpgFromRaw is dropped; the other two previews
  // keep their orientation.
  past.sampleOffset = uint64_t(1) << 40;
  Check({"sample past the end", test::Cr3File(past), "TzanCr3File",
         {{"ThumbnailImage", o.thumbnail, 8}, {"PreviewImage", o.preview, 8}}});
  test::Cr3Options huge = o;
  // The full JPEG is the body of the file's last box, so a sample cut to the end of the file is
  // still exactly o.full.
  huge.sampleSize = 0xFFFFFFF0u;
  Check({"sample size past the end (the JPEG is the file's last box)", test::Cr3File(huge), "TzanCr3File",
         {{"ThumbnailImage", o.thumbnail, 8}, {"JpgFromRaw", o.full, 8}, {"PreviewImage", o.preview, 8}}});
  test::Cr3Options header = o;
  // Offset 0 points at 'ftyp', not at a JPEG, so no JpgFromRaw is listed.
  header.sampleOffset = 0;
  Check({"sample at the file's header", test::Cr3File(header), "TzanCr3File",
         {{"ThumbnailImage", o.thumbnail, 8}, {"PreviewImage", o.preview, 8}}});
  test::Cr3Options noTiff = o;
  // An unreadable CMT1 only loses the orientation (0 everywhere); all three previews stay.
  noTiff.cmt1 = BoxStr("not a TIFF");
  Check({"CMT1 that is no TIFF", test::Cr3File(noTiff), "TzanCr3File",
         {{"ThumbnailImage", o.thumbnail, 0}, {"JpgFromRaw", o.full, 0}, {"PreviewImage", o.preview, 0}}});
}

TEST_F(Movies, LyingBoxSizesAndEveryCutEndCleanly) {
  const BoxBytes a = Jpeg(16, 12, 0xFFFF0000u);
  // A cover whose 'data' box claims more than the file holds: cut to it.
  BoxBytes lying = test::MovieFile("M4A ", test::CoverMeta({{13, a}}));
  lying.resize(lying.size() - 72);  // 'mdat' and the JPEG's last bytes
  const test::ParsedFile p = test::ParseWithRegistry(lying);
  ASSERT_NE(p.file, nullptr);
  // The truncated file must still list exactly one cover.
  ASSERT_EQ(ListThumbnails(*p.file).size(), 1u);
  const BoxBytes got = test::PreviewBytes(*ListThumbnails(*p.file)[0].owner);
  // Compares got with the first got.size() bytes of a, so whatever part of the cover survived must
  // match the start of the JPEG.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), a.begin()));

  test::Cr3Options o;
  o.thumbnail = a;
  o.preview = Jpeg(54, 36, 0xFF00FF00u);
  o.full = Jpeg(96, 64, 0xFF0000FFu);
  o.cmt1 = Cmt1(6);
  const BoxBytes wholes[] = {
      test::Cr3File(o),
      test::MovieFile("mp42", BoxCat({Box("thmb", BoxCat({BE32(0), BoxStr("jpeg"), a})), test::CoverMeta({{13, a}})}),
                      test::UuidBox(test::CanonUuid(), Box("CNTH", Box("CNDA", a))))};
  for (const BoxBytes& whole : wholes) {
    // The step is 1 + size/113, so each file is tried at about a hundred cut points. For example,
    // 1130 bytes gives a step of 11 and 103 cuts: 0, 11, …, 1122.
    for (size_t cut = 0; cut < whole.size(); cut += 1 + whole.size() / 113) {
      SCOPED_TRACE(cut);
      // Parses only the first cut bytes of the whole file.
      const test::ParsedFile q = test::ParseWithRegistry(BoxBytes(whole.begin(), whole.begin() + long(cut)));
      // A prefix that no class accepts is allowed; it must only not crash or overspend.
      if (q.file == nullptr) continue;
      // Every listed thumbnail must hold data of its own after the cut.
      for (const TzanThumbnailRef& ref : ListThumbnails(*q.file)) EXPECT_TRUE(ref.owner->HasOwnThumbnail());
      EXPECT_LE(q.budget->Peak(), q.budget->Limit());
    }
  }
}

TEST_F(Movies, ManyBoxesSpendWorkInProportionToTheFile) {
  // 100,000 empty boxes in the user data before a thumbnail: each is
  // charged, the walk ends, and the thumbnail after them is still found.
  BoxBytes boxes;
  boxes.reserve(100000 * 8);
  const BoxBytes empty = Box("free", {});
  // Appends 100,000 copies of one empty 'free' box to the user data.
  for (int i = 0; i < 100000; ++i) boxes.insert(boxes.end(), empty.begin(), empty.end());
  const BoxBytes a = Jpeg(16, 12, 0xFFFF0000u);
  // Unlike the earlier RTHU holding text, this one holds a JPEG, so it must be found after all the
  // empty boxes.
  const BoxBytes file = test::MovieFile("mp42", BoxCat({boxes, Box("RTHU", a)}));
  const test::ParsedFile p = test::ParseWithRegistry(file);
  ASSERT_NE(p.file, nullptr);
  EXPECT_EQ(ListThumbnails(*p.file).size(), 1u);
  // The work charged may be at most 100 units per byte of the file, whatever the box count.
  EXPECT_LE(p.budget->Work().Spent(), 100 * int64_t(file.size()));
}

}  // namespace
}  // namespace zan
