// Writes the fuzz targets' seed files for the JPEG, TIFF and Photoshop
// readers into fuzz/corpus/<family>/: a few files of each kind, and files
// made of many segments, resources or directories (each still small), from
// which the fuzzer reaches the inputs whose cost grows with such counts.
// Disabled: run it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='JpegFuzzSeeds.*'
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "exif/tiff_builder.h"
#include "jpeg_writer.h"
#include "support/fixtures.h"

namespace zan {
namespace {

using namespace std::string_literals;
using test::BE16;
using test::BE32;
using test::Bytes;
using test::Cat;
using test::Fill;
using test::FlatGreyScan;
using test::JpegWriter;
using test::ResourceBlock;
using test::Str;
using test::ThumbnailResourceData;

// Seeds stay small: a seed of many parts is still far below 64 KB.
void WriteSeed(const std::string& family, const std::string& name, const Bytes& bytes, size_t limit = 8192) {
  test::WriteFuzzSeed(family, name, bytes, limit);
}

Bytes Hp(const std::string& signature, uint32_t index, const Bytes& pixels) {
  return Cat({Str(signature), BE32(0), BE32(4), BE32(2), BE32(0), BE32(index), BE32(2), pixels});
}

TEST(JpegFuzzSeeds, DISABLED_Write) {
  const Bytes thumb = test::MakeJpeg(16, 12, 50);
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i), uint8_t(i / 2), uint8_t(255 - i)});

  WriteSeed("jpeg", "jpeg-jfif-jfxx.jpg", JpegWriter()
                                      .Segment(0xE0, Cat({Str("JFIF\0"s), {1, 2, 0}, BE16(1), BE16(1), {2, 2},
                                                          Fill(12, 0x80)}))
                                      .Segment(0xE0, Cat({Str("JFXX\0"s), {0x10}, thumb}))
                                      .Segment(0xE0, Cat({Str("JFXX\0"s), {0x11}, {3, 2}, palette, Fill(6, 7)}))
                                      .Segment(0xE0, Cat({Str("JFXX\0"s), {0x13}, {2, 1}, Fill(6, 50)}))
                                      .Image(8, 8));
  WriteSeed("jpeg", "jpeg-hp.jpg", JpegWriter()
                               .Segment(0xE4, Hp("H3X0", 1, Fill(8, 128)))
                               .Segment(0xE4, Hp("H3X0", 2, Fill(8, 90)))
                               .Segment(0xE4, Cat({Hp("HPSC", 1, {}), BE32(0), BE32(0), Fill(16, 100)}))
                               .Segment(0xE4, Cat({Str("SCRNAIL\0"s), Fill(640, 128)}))
                               .Segment(0xE4, Fill(640, 60))
                               .Image(8, 8));
  WriteSeed("jpeg", "jpeg-app4-abbreviated.jpg",
            JpegWriter().Segment(0xE4, Cat({Fill(64, 3), Fill(64, 5), {0x00, 0x01}, FlatGreyScan(600)})).Image(8, 8));
  WriteSeed("jpeg", "jpeg-app5-abbreviated.jpg",
            JpegWriter()
                .Segment(0xE5, Cat({Fill(64, 3), Fill(64, 5), {0, 0, 0, 1}, {0x00, 0xA0, 0x00, 0x78}, FlatGreyScan(150)}))
                .Image(8, 8));
  WriteSeed("jpeg", "jpeg-app2-app3.jpg", JpegWriter()
                                      .Segment(0xE2, Cat({Str("QVGA\0"s), thumb}))
                                      .Segment(0xE2, Bytes(thumb.begin(), thumb.begin() + 40))
                                      .Segment(0xE2, Bytes(thumb.begin() + 40, thumb.end()))
                                      .Segment(0xE3, Bytes(thumb.begin(), thumb.begin() + 30))
                                      .Segment(0xE4, Bytes(thumb.begin() + 30, thumb.begin() + 60))
                                      .Segment(0xE5, Bytes(thumb.begin() + 60, thumb.end()))
                                      .Segment(0xE4, Cat({Str("PDBigTN\0"s), Fill(10, 0), thumb}))
                                      .Image(8, 8));
  WriteSeed("jpeg", "jpeg-prv-siemens.jpg",
            JpegWriter()
                .Segment(0xEA, Cat({Str("prv0"), BE16(24), BE16(4), BE16(3), Fill(16, 0), Fill(12, 200)}))
                .Segment(0xEA, Cat({Str("prv1"), Fill(12, 100)}))
                .Segment(0xE7, Cat({Str("<SIEMENS THUMBNAIL>"), Fill(9, 0), Fill(2048, 0x1F)}))
                .Segment(0xE9, Cat({Str("zanThumb\0"s), test::LE32(4), Fill(4, 1)}))
                .Image(8, 8));
  Bytes raw;
  for (int i = 0; i < 4 * 12; ++i) raw.push_back(static_cast<uint8_t>(i * 5));
  const Bytes resources = Cat({ResourceBlock(1005, Fill(16, 0)), ResourceBlock(1036, ThumbnailResourceData(1, 16, 12, 48, thumb)),
                               ResourceBlock(1033, ThumbnailResourceData(1, 16, 12, 48, thumb), "old"),
                               ResourceBlock(1036, ThumbnailResourceData(0, 4, 4, 12, raw)),
                               ResourceBlock(1061, Fill(5, 1), "", "PHUT")});
  const size_t split = resources.size() / 2;
  WriteSeed("jpeg", "jpeg-app13-photoshop.jpg",
            JpegWriter()
                .Segment(0xED, Cat({Str("Photoshop 3.0\0"s), Bytes(resources.begin(), resources.begin() + split)}))
                .Segment(0xED, Cat({Str("Photoshop 3.0\0"s), Bytes(resources.begin() + split, resources.end())}))
                .Segment(0xED, Cat({Str("Adobe_Photoshop2.5:"), BE16(72), BE16(1), BE16(72), BE16(1),
                                    ResourceBlock(1036, ThumbnailResourceData(0, 4, 4, 12, raw))}))
                .Image(8, 8));
  WriteSeed("psd", "psd-thumbnails.psd", test::PsdFile(resources, 12, 16, Fill(8, 0)));
}

TEST(JpegFuzzSeeds, DISABLED_WriteManyParts) {
  const Bytes thumb = test::MakeJpeg(8, 6, 40);
  constexpr size_t kLimit = 64 * 1024;

  // JFXX extension segments: previews that fail to decode (one byte of
  // "JPEG"), tiny RGB ones and a good one at the end.
  JpegWriter jfxx;
  jfxx.Segment(0xE0, Cat({Str("JFIF\0"s), {1, 2, 0}, BE16(1), BE16(1), {0, 0}}));
  for (int i = 0; i < 300; ++i) {
    if (i % 3 == 2)
      jfxx.Segment(0xE0, Cat({Str("JFXX\0"s), {0x13}, {1, 1}, {uint8_t(i), 0x40, 0x80}}));
    else
      jfxx.Segment(0xE0, Cat({Str("JFXX\0"s), {0x10}, {uint8_t(i)}}));
  }
  jfxx.Segment(0xE0, Cat({Str("JFXX\0"s), {0x10}, thumb}));
  WriteSeed("jpeg", "many-jfxx.jpg", jfxx.Image(8, 8), kLimit);

  // Camera APPn segments with raw 24-bit previews of small declared sizes.
  JpegWriter raw;
  for (int i = 0; i < 120; ++i) {
    const uint16_t w = static_cast<uint16_t>(2 + i % 5), h = static_cast<uint16_t>(2 + i % 3);
    raw.Segment(0xEA, Cat({Str("prv0"), BE16(24), BE16(w), BE16(h), Fill(16, 0), Fill(size_t(w) * h * 3, uint8_t(i))}));
  }
  WriteSeed("jpeg", "many-raw-previews.jpg", raw.Image(8, 8), kLimit);

  // One APP13 group holding many raw Photoshop thumbnail resources.
  Bytes pixels;
  for (int i = 0; i < 4 * 12; ++i) pixels.push_back(static_cast<uint8_t>(i * 5));
  Bytes resources;
  for (int i = 0; i < 200; ++i) {
    const Bytes block = ResourceBlock(i % 2 ? 1036 : 1033, ThumbnailResourceData(0, 4, 4, 12, pixels));
    resources.insert(resources.end(), block.begin(), block.end());
  }
  WriteSeed("jpeg", "many-photoshop-resources.jpg",
            JpegWriter().Segment(0xED, Cat({Str("Photoshop 3.0\0"s), resources})).Image(8, 8), kLimit);
  WriteSeed("psd", "many-resources.psd", test::PsdFile(resources, 12, 16), kLimit);
  // The same list on its own: the Photoshop target wraps such input in a
  // document's resource section.
  WriteSeed("psd", "many-resources.8bim", resources, kLimit);

  // Exif: many APP1 segments, each a TIFF block whose second directory
  // carries a JPEG thumbnail; and a TIFF file of many chained directories
  // with strips.
  std::vector<Bytes> tiffs;
  for (int i = 0; i < 40; ++i) {
    test::TiffBuilder t(i % 2 == 0);
    t.AddIfd().entries = {t.Short(0x0112, {uint16_t(1 + i % 8)})};
    const int blob = t.AddBlob(thumb);
    t.AddIfd().entries = {t.Short(0x0103, {6}), t.BlobOffset(0x0201, blob),
                          t.Long(0x0202, {static_cast<uint32_t>(thumb.size())})};
    tiffs.push_back(t.Build());
  }
  WriteSeed("jpeg", "many-exif-segments.jpg", test::JpegWithExif(tiffs, test::MakeJpeg(8, 8, 40)), kLimit);

  for (bool bigEndian : {false, true}) {
    test::TiffBuilder t(bigEndian);
    for (int i = 0; i < 150; ++i) {
      const int strip = t.AddBlob(Fill(12, uint8_t(i)));
      t.AddIfd().entries = {t.Long(0x0100, {2}), t.Long(0x0101, {2}), t.Short(0x0102, {8, 8, 8}), t.Short(0x0103, {1}),
                            t.Short(0x0106, {2}), t.BlobOffset(0x0111, strip), t.Short(0x0115, {3}),
                            t.Long(0x0116, {2}), t.Long(0x0117, {12})};
    }
    WriteSeed("tiff", bigEndian ? "many-directories-mm.tif" : "many-directories-ii.tif", t.Build(), kLimit);
  }
}

}  // namespace
}  // namespace zan
