// Writes the chunk fuzz target's seed files into fuzz/corpus/chunk/: a camera
// video with each kind of preview chunk, an animated cursor, a palette, and
// a file of nested lists. Disabled: run it on purpose with
//   zan_tests --gtest_also_run_disabled_tests --gtest_filter='ChunkFuzzSeeds.*'
#include <gtest/gtest.h>

#include "icon/icon_fixtures.h"
#include "riff_writer.h"
#include "support/fixtures.h"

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

// Each seed is built with the same RIFF writer helpers the parser tests use, and each is written
// with the limit argument 8192.
TEST(ChunkFuzzSeeds, DISABLED_Write) {
  const RiffBytes jpeg = test::MakeJpeg(16, 8, 50);
  // The frame without its Huffman tables, so that they get inserted.
  RiffBytes bare(jpeg.begin(), jpeg.begin() + 2);
  // Walks the marker segments from just past the two-byte start-of-image marker. Each segment is
  // FF, a marker byte, then a big-endian length that counts itself but not the marker, so the next
  // segment starts 2 + length bytes on.
  for (size_t p = 2; p + 4 <= jpeg.size();) {
    const size_t length = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
    // At the start of scan (FF DA), everything that remains is copied whole, entropy-coded data
    // included, because those bytes carry no segment lengths to walk.
    if (jpeg[p + 1] == 0xDA) {
      bare.insert(bare.end(), jpeg.begin() + long(p), jpeg.end());
      break;
    }
    // Every segment except a DHT (FF C4) is kept, so the frame ends up with no Huffman tables.
    if (jpeg[p + 1] != 0xC4) bare.insert(bare.end(), jpeg.begin() + long(p), jpeg.begin() + long(p + 2 + length));
    p += 2 + length;
  }
  // A 40-byte bitmap info header for 4 x 2 at 8 bits. The DISP body below follows it with 1024
  // palette bytes and 8 pixel bytes, which is two rows of 4.
  RiffBytes info = RiffCat({RiffLE32(40), RiffLE32(4), RiffLE32(2), RiffLE16(1), RiffLE16(8), RiffBytes(24, 0)});
  // The 00dc frame has one byte in front of its FF D8 and lacks its tables, like the frames the
  // movi tests complete.
  test::WriteFuzzSeed("chunk", "video-disp-movi.avi",
                      RiffFile("AVI ", RiffCat({List("hdrl", Chunk("avih", RiffBytes(56, 0))),
                                                Chunk("DISP", RiffCat({RiffLE32(8), info, RiffBytes(1024 + 8, 3)})),
                                                Chunk("DISP", RiffCat({RiffLE32(1), RiffStr("title")})),
                                                List("movi", RiffCat({Chunk("01wb", RiffBytes(6, 0)),
                                                                      Chunk("00dc", RiffCat({{0}, bare}))}))})),
                      8192);
  // The OLYM body is 301 bytes with the maker string at 18. The thumbnail's 32-bit length and the
  // JPEG follow at offset 301, where the OLYM tests expect the thumbnail item.
  RiffBytes olym(301, 0);
  std::copy_n("OLYM", 4, olym.begin());
  std::copy_n("MAKE", 4, olym.begin() + 18);
  olym = RiffCat({olym, RiffLE32(uint32_t(jpeg.size())), jpeg});
  test::WriteFuzzSeed(
      "chunk", "video-junk.avi",
      RiffFile("AVI ", RiffCat({Chunk("JUNK", olym),
                                Chunk("JUNK", RiffCat({Chunk("ucmt", RiffStr("comment")), Chunk("rdc2", RiffLE32(7)),
                                                       Chunk("mnrt", RiffStr("Ricoh\0\0\0II*\0")),
                                                       Chunk("thum", RiffCat({{0}, jpeg}))})),
                                Chunk("JUNK", RiffStr("plain")),
                                List("ncdt", RiffCat({Chunk("nctg", RiffStr("tags")), Chunk("ncth", jpeg)}))})),
      8192);
  const RiffBytes icon = test::MakeIco({{test::MakeDib(test::SolidDib(8, 8, 4, 3, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}))}});
  test::WriteFuzzSeed("chunk", "cursor.ani",
                      RiffFile("ACON", RiffCat({Chunk("anih", RiffCat({RiffLE32(36), RiffLE32(2), RiffBytes(28, 0)})),
                                                Chunk("rate", RiffCat({RiffLE32(5), RiffLE32(5)})),
                                                Chunk("seq ", RiffCat({RiffLE32(0), RiffLE32(1)})),
                                                List("fram", RiffCat({Chunk("icon", icon), Chunk("icon", icon)}))})),
                      8192);
  // The second 16-bit field is 20, which matches the 20 four-byte entries the loop appends.
  RiffBytes palette = RiffCat({RiffLE16(768), RiffLE16(20)});
  for (int i = 0; i < 20; ++i) palette.insert(palette.end(), {uint8_t(i * 12), uint8_t(255 - i * 12), 128, 0});
  test::WriteFuzzSeed("chunk", "palette.pal", RiffFile("PAL ", Chunk("data", palette)), 8192);
  // Each of the 40 levels holds a side chunk before the inner list, so every list has two
  // children.
  RiffBytes nested = Chunk("leaf", RiffStr("x"));
  for (int i = 0; i < 40; ++i) nested = List("deep", RiffCat({Chunk("side", RiffStr("ab")), nested}));
  test::WriteFuzzSeed("chunk", "nested-lists.avi", RiffFile("AVI ", nested), 8192);
}

}  // namespace
}  // namespace zan
