// Writes the seed files of the box fuzz target into fuzz/corpus/box/ (a
// movie-like tree with 64-bit, size-0 and 'uuid' boxes, a QuickTime 'meta',
// sample tables, boxes nested deeper than the limit) and of the HEIF target
// into fuzz/corpus/heif/ (HEVC and AV1 files with thumbnails, transforms,
// alpha, Exif, a grid). Disabled: run them on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='*FuzzSeeds.*'
#include <gtest/gtest.h>

#include "box_writer.h"
#include "exif/tiff_builder.h"
#include "heif_fixtures.h"
#include "movie_writer.h"
#include "exif/raw_like.h"
#include "platform/encoders.h"
#include "support/fixtures.h"

namespace zan {
namespace {

using test::BE16;
using test::BE32;
using test::Box;
using test::Box64;
using test::BoxBytes;
using test::BoxCat;
using test::BoxStr;
using test::FullBox;
using test::UuidBox;

// The box target's seeds: one file with most box forms, one nested 48 levels deep and one whose
// sizes disagree with their contents.
TEST(BoxFuzzSeeds, DISABLED_Write) {
  // The 16-byte extended type that the 'uuid' box inside 'moov' carries before its children.
  const BoxBytes canon = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                          0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  // One sample entry: 'avc1' with 78 zero bytes of fixed fields, then an 'avcC' child of eight
  // bytes of 1.
  const BoxBytes stsd = FullBox("stsd", 0, 0, BoxCat({BE32(1), Box("avc1", BoxCat({BoxBytes(78, 0), Box("avcC", BoxBytes(8, 1))}))}));
  // 'stsz' has sample size 0, so two per-sample sizes follow (100 and 200). 'stco' lists two
  // 32-bit chunk offsets (64 and 164). 'co64' lists one offset, 2^40, which does not fit in 32
  // bits.
  const BoxBytes stbl = Box("stbl", BoxCat({stsd, FullBox("stsz", 0, 0, BoxCat({BE32(0), BE32(2), BE32(100), BE32(200)})),
                                            FullBox("stco", 0, 0, BoxCat({BE32(2), BE32(64), BE32(164)})),
                                            FullBox("co64", 0, 0, BoxCat({BE32(1), test::BE64(1ull << 40)}))}));
  // A handler whose type is 'mdir', followed by nine zero bytes for the rest of the box.
  const BoxBytes hdlr = FullBox("hdlr", 0, 0, BoxCat({BE32(0), BoxStr("mdirappl"), BoxBytes(9, 0)}));
  // The 'data' box holds two 32-bit words, then only a JPEG's start and end markers (FF D8, FF
  // D9).
  const BoxBytes ilst = Box("ilst", Box("covr", Box("data", BoxCat({BE32(13), BE32(0), BoxBytes{0xFF, 0xD8, 0xFF, 0xD9}}))));
  const BoxBytes moov = Box("moov", BoxCat({FullBox("mvhd", 0, 0, BoxBytes(96, 0)),
                                            Box("trak", Box("mdia", Box("minf", stbl))),
                                            Box("udta", Box("meta", BoxCat({hdlr, ilst}))),
                                            UuidBox(canon, BoxCat({Box("CNCV", BoxStr("CanonCR3_001/01.09.00/00.00.00")),
                                                                   Box("THMB", BoxCat({BE32(0), BE16(160), BE16(120)}))}))}));
  // The trailing 'free' box is given size 0, which in ISOBMFF means it runs to the end of the
  // file, so it must come last. 'mdat' goes through Box64: stored size 1, then a 64-bit size of 16
  // + 64 = 80.
  test::WriteFuzzSeed("box", "movie.mp4",
                      BoxCat({Box("ftyp", BoxCat({BoxStr("isom"), BE32(0), BoxStr("isommp41")})), moov,
                              Box64("mdat", BoxBytes(64, 0x55)), Box("free", BoxStr("to the end"), 0)}));
  // Each pass wraps the tree in a new box, alternating 'moov' and 'trak', with a 10-byte 'side'
  // sibling ahead of it. That adds 18 bytes per level, so 48 passes give 9 + 48 * 18 = 873 bytes.
  BoxBytes deep = Box("leaf", BoxStr("x"));
  for (int i = 0; i < 48; ++i) deep = Box(i % 2 == 0 ? "moov" : "trak", BoxCat({Box("side", BoxStr("ab")), deep}));
  test::WriteFuzzSeed("box", "nested.mp4", deep);
  // 'ftyp' claims 4 bytes, less than its own 8-byte header. 'meta' claims 900 bytes, far past its
  // body. 'mdat' claims the largest 64-bit size.
  test::WriteFuzzSeed("box", "lying-sizes.mp4",
                      BoxCat({Box("ftyp", BoxStr("heic"), 4), Box("meta", FullBox("hdlr", 0, 0, BoxStr("pict")), 900),
                              Box64("mdat", BoxStr("abcdef"), ~0ull)}));
}

// The movie target's seeds in fuzz/corpus/movie/: a camera video with the
// user data's thumbnails, Canon's and Nikon's boxes and covers, an M4A with
// two covers, a CR3 with its three JPEGs, and a QuickTime file without
// 'ftyp'.
TEST(MovieFuzzSeeds, DISABLED_Write) {
  // Two solid JPEGs of different sizes, so seeds can tell the small preview (b) from the larger
  // one (a).
  const BoxBytes a = test::SolidJpeg(24, 16, 0xFFFF0000u), b = test::SolidJpeg(16, 12, 0xFF00FF00u);
  const BoxBytes png = test::MakePng(test::TestPattern(8, 6), false);
  // 'scrn' and 'PXTH' put the JPEG's byte count ahead of it, while 'thmb' puts a zero word and
  // 'jpeg' ahead of it.
  const BoxBytes udta = BoxCat({Box("thmb", BoxCat({BE32(0), BoxStr("jpeg"), a})),
                                Box("scrn", BoxCat({BE32(uint32_t(b.size())), b})),
                                Box("NCDT", BoxCat({Box("NCHD", BoxStr("0100")), Box("NCTH", b)})),
                                Box("CNTH", Box("CNDA", b)), test::CoverMeta({{13, a}, {14, png}})});
  test::WriteFuzzSeed("movie", "camera.mp4",
                      test::MovieFile("mp42", udta, test::UuidBox(test::CanonUuid(), Box("CNTH", Box("CNDA", a)))));
  // The brand "M4A " ends in a space to fill its four characters.
  test::WriteFuzzSeed("movie", "covers.m4a", test::MovieFile("M4A ", test::CoverMeta({{13, a}, {14, png}})));
  test::WriteFuzzSeed("movie", "quicktime.mov", test::MovieFile("", Box("PXTH", BoxCat({BE32(uint32_t(b.size())), b}))));
  // Three JPEGs of rising size: 16x12 thumbnail, 24x16 preview, 32x24 full.
  test::Cr3Options o;
  o.thumbnail = b;
  o.preview = a;
  o.full = test::SolidJpeg(32, 24, 0xFF0000FFu);
  test::TiffBuilder cmt1(false);
  // TIFF tags 271 (Make) and 274 (Orientation), with orientation 6.
  cmt1.AddIfd().entries = {cmt1.Ascii(271, "Canon"), cmt1.Short(274, {6})};
  o.cmt1 = cmt1.Build();
  test::WriteFuzzSeed("movie", "three-jpegs.cr3", test::Cr3File(o));
}

// The HEIF target's seeds, encoded at quality 30 to keep them small.
TEST(HeifFuzzSeeds, DISABLED_Write) {
  const Bitmap32 picture = test::Quadrants(64, 48);
  HeifEncodeOptions hevc;
  hevc.thumbnail = 16;
  hevc.quality = 30;
  test::WriteFuzzSeed("heif", "thumbnail.heic", HeifEncode(picture, hevc));
  // A copy of the HEVC options, so the thumbnail and quality stay the same and only the codec
  // changes.
  HeifEncodeOptions av1 = hevc;
  av1.av1 = true;
  test::WriteFuzzSeed("heif", "thumbnail.avif", HeifEncode(picture, av1));
  // Fresh options, so this file has no thumbnail item.
  HeifEncodeOptions turned;
  turned.orientation = 7;
  turned.quality = 30;
  turned.alpha = true;
  // Alpha 0x40 makes the right half of the picture mostly transparent.
  test::WriteFuzzSeed("heif", "turned-alpha.heic", HeifEncode(test::Quadrants(64, 48, 0x40), turned));
  test::TiffBuilder b(false);
  // IFD0 holds orientation 6. IFD1 points at the embedded JPEG through tags 513 (offset) and 514
  // (length).
  b.AddIfd().entries.push_back(b.Short(274, {6}));
  const std::vector<uint8_t> jpeg = test::MakeJpeg(16, 16, 50);
  const int blob = b.AddBlob(jpeg);
  b.AddIfd().entries = {b.BlobOffset(513, blob), b.Long(514, {uint32_t(jpeg.size())})};
  HeifEncodeOptions exif;
  exif.quality = 30;
  exif.exif = b.Build();
  test::WriteFuzzSeed("heif", "exif.heic", HeifEncode(picture, exif));
  // The default layout is 2 x 2 tiles of 64 x 64, one tile per quadrant colour, with no thumbnail.
  test::GridLayout grid;
  for (const uint32_t c : test::kQuadColors) grid.tiles.push_back(test::Solid(64, 64, c));
  test::WriteFuzzSeed("heif", "grid.heic", test::ComposeGrid(grid));
}

}  // namespace
}  // namespace zan
