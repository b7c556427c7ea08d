// RIFF previews: DISP bitmaps, the first motion-JPEG frame of a movi list,
// the JUNK chunk kinds (camera blocks, OLYM items, plain) and ncdt lists.
#include <gtest/gtest.h>

#include <climits>

#include "chunk/riff_camera.h"
#include "chunk/riff_file.h"
#include "exif/exif.h"
#include "front/pipeline.h"
#include "meta/utils.h"
#include "platform/codecs.h"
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

class RiffFileTest : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
};

// The first node of the tree (depth first) whose class name is `cls`.
const TzanMetaObject* Find(const TzanMetaObject& node, const std::string& cls) {
  if (cls == node.ClassName()) return &node;
  for (int32_t i = 0; i < node.ItemCount(); ++i)
    if (const TzanMetaObject* found = Find(*node.Items(i), cls)) return found;
  return nullptr;
}

RiffBytes InfoHeader(int32_t size, int32_t width, int32_t height, uint16_t bitCount) {
  return RiffCat({RiffLE32(uint32_t(size)), RiffLE32(uint32_t(width)), RiffLE32(uint32_t(height)), RiffLE16(1),
                  RiffLE16(bitCount), RiffBytes(24, 0)});
}

TEST_F(RiffFileTest, DispBitmaps) {
  // 3 x 2 at 8 bits, the used-colour count says 2: the palette is 1024
  // bytes all the same, rows of 4 bytes.
  RiffBytes info = InfoHeader(40, 3, 2, 8);
  info[32] = 2;
  RiffBytes palette(1024, 0);
  palette[4 * 1 + 2] = 0xFF;  // entry 1 red
  const RiffBytes pixels = {1, 1, 1, 0, 1, 1, 1, 0};
  const auto file = test::ParseAs(
      RIFFFileClass(), RiffFile("AVI ", Chunk("DISP", RiffCat({RiffLE32(8), info, palette, pixels}))));
  const TzanMetaObject* disp = Find(*file, "TzanRIFFFileDISPChunk");
  ASSERT_NE(disp, nullptr);
  EXPECT_EQ(disp->Name(), "Thumbnail");
  const RiffBytes bmp = test::ThumbnailBytes(*disp);
  ASSERT_EQ(bmp.size(), 54u + 1024 + 8);
  EXPECT_EQ(GetU32LE(bmp.data() + 2), 54u + 1024 + 8);
  EXPECT_EQ(GetU32LE(bmp.data() + 10), 54u + 1024);
  TMemoryStream s(bmp.data(), bmp.size());
  const Bitmap32 decoded = BmpDecode(s);
  ASSERT_EQ(decoded.Width(), 3);
  EXPECT_EQ(decoded.Row(0)[0] & 0xFFFFFF, 0xFF0000u);

  struct Case {
    const char* name;
    RiffBytes body;
    size_t thumbnail;  // bytes of the thumbnail (0: none)
  };
  const Case cases[] = {
      {"version 4 header", RiffCat({RiffLE32(8), InfoHeader(108, 3, 2, 8), RiffBytes(108 - 40 + 1032, 0)}), 0},
      {"version 5 header", RiffCat({RiffLE32(8), InfoHeader(124, 3, 2, 8), RiffBytes(124 - 40 + 1032, 0)}), 0},
      {"cut header", RiffCat({RiffLE32(8), RiffBytes(20, 0)}), 0},
      // Sizes that overflow 32 bits: only what the body holds is copied.
      {"height -2^31", RiffCat({RiffLE32(8), InfoHeader(40, 16, INT_MIN, 24), RiffBytes(10, 1)}), 54 + 10},
      {"huge width", RiffCat({RiffLE32(8), InfoHeader(40, INT_MAX, 3, 32), RiffBytes(6, 1)}), 54 + 6},
      {"negative width", RiffCat({RiffLE32(8), InfoHeader(40, -4, 2, 8), RiffBytes(1032, 1)}), 0},
      {"text", RiffCat({RiffLE32(1), RiffStr("A title")}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = test::ParseAs(RIFFFileClass(), RiffFile("AVI ", Chunk("DISP", c.body)));
    const TzanMetaObject* d = Find(*f, "TzanRIFFFileDISPChunk");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(test::ThumbnailBytes(*d).size(), c.thumbnail);
  }
  const auto title =
      test::ParseAs(RIFFFileClass(), RiffFile("AVI ", Chunk("DISP", RiffCat({RiffLE32(1), RiffStr("A title")}))));
  EXPECT_EQ(Find(*title, "TzanRIFFFileDISPChunk")->Name(), "Title");
  EXPECT_EQ(Find(*title, "TzanRIFFFileDISPChunk")->Value(), "A title");
}

// The JPEG without its DHT segments, and the position of its FF DA.
RiffBytes WithoutHuffmanTables(const RiffBytes& jpeg, size_t* sos) {
  RiffBytes out(jpeg.begin(), jpeg.begin() + 2);
  size_t p = 2;
  while (jpeg[p + 1] != 0xDA) {
    const size_t length = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
    if (jpeg[p + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + long(p), jpeg.begin() + long(p + 2 + length));
    p += 2 + length;
  }
  *sos = out.size();
  out.insert(out.end(), jpeg.begin() + long(p), jpeg.end());
  return out;
}

RiffBytes MoviThumbnail(const RiffBytes& movi) {
  const auto file = test::ParseAs(RIFFFileClass(), RiffFile("AVI ", RiffCat({List("hdrl", {}), movi})));
  const TzanMetaObject* list = Find(*file, "TzanRIFFFileLISTMoviChunk");
  return list == nullptr ? RiffBytes{} : test::ThumbnailBytes(*list);
}

TEST_F(RiffFileTest, MotionJpegFrames) {
  const RiffBytes jpeg = test::MakeJpeg(32, 16);
  size_t sos = 0;
  const RiffBytes bare = WithoutHuffmanTables(jpeg, &sos);
  ASSERT_LT(bare.size(), jpeg.size());
  const RiffBytes junk = RiffStr("not a frame!");  // even: the frame walk adds no pad byte

  // A frame with its own tables, followed by bytes past its end: the frame
  // through its end-of-image marker.
  EXPECT_EQ(MoviThumbnail(List("movi", Chunk("00dc", RiffCat({jpeg, RiffStr("tail")})))), jpeg);
  // One byte before FF D8 FF, and a first chunk that is no frame.
  EXPECT_EQ(MoviThumbnail(List("movi", RiffCat({Chunk("01wb", junk), Chunk("00dc", RiffCat({{0}, jpeg}))}))), jpeg);
  // Only the first two chunks are looked at.
  EXPECT_TRUE(
      MoviThumbnail(List("movi", RiffCat({Chunk("01wb", junk), Chunk("01wb", junk), Chunk("00dc", jpeg)}))).empty());

  // Without tables: the typical ones go in right before the start of scan,
  // and the frame decodes as the original does.
  const RiffBytes completed = MoviThumbnail(List("movi", Chunk("00dc", bare)));
  ASSERT_EQ(completed.size(), bare.size() + 420);
  EXPECT_TRUE(std::equal(bare.begin(), bare.begin() + long(sos), completed.begin()));
  const uint8_t* dht = completed.data() + sos;
  EXPECT_EQ(RiffBytes(dht, dht + 5), (RiffBytes{0xFF, 0xC4, 0x01, 0xA2, 0x00}));
  EXPECT_EQ(dht[4 + 29], 0x01);
  EXPECT_EQ(dht[4 + 58], 0x10);
  EXPECT_EQ(dht[4 + 58 + 179], 0x11);
  EXPECT_TRUE(std::equal(bare.begin() + long(sos), bare.end(), completed.begin() + long(sos + 420)));
  TMemoryStream a(jpeg.data(), jpeg.size());
  TMemoryStream b(completed.data(), completed.size());
  const Bitmap32 original = JpegDecode(a, 1);
  const Bitmap32 rebuilt = JpegDecode(b, 1);
  ASSERT_EQ(rebuilt.Width(), original.Width());
  EXPECT_TRUE(std::equal(original.Bits(), original.Bits() + 32 * 16, rebuilt.Bits()));
}

TEST_F(RiffFileTest, JunkKinds) {
  const RiffBytes jpeg = test::MakeJpeg(8, 8);
  struct Case {
    const char* name;
    RiffBytes body;
    const char* cls;
  };
  const Case cases[] = {
      {"camera blocks", RiffCat({RiffStr("thum"), RiffLE32(2), RiffStr("ab")}), "TzanRIFFFileJUNKRiconChunk"},
      {"OLYM", RiffCat({RiffStr("OLYM"), RiffBytes(40, ' ')}), "TzanRIFFFileJUNKOLYMChunk"},
      {"other", RiffStr("padding bytes"), "TzanRIFFFileJUNKChunk"},
      {"unknown block only", RiffCat({RiffStr("abcd"), RiffLE32(0)}), "TzanRIFFFileJUNKChunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = test::ParseAs(RIFFFileClass(), RiffFile("AVI ", Chunk("JUNK", c.body)));
    ASSERT_EQ(test::MainChunk(*file)->ItemCount(), 1);
    EXPECT_STREQ(test::MainChunk(*file)->Items(0)->ClassName(), c.cls);
  }
  const auto plain = test::ParseAs(RIFFFileClass(), RiffFile("AVI ", Chunk("JUNK", RiffStr("padding bytes"))));
  const auto* junk = dynamic_cast<const TzanRIFFFileJUNKChunk*>(test::MainChunk(*plain)->Items(0));
  ASSERT_NE(junk, nullptr);
  EXPECT_EQ(RiffBytes(junk->Data().Memory(), junk->Data().Memory() + 13), RiffStr("padding bytes"));

  // Camera blocks: comment, settings word, a maker note kept as bytes, and
  // the thumbnail with its leading byte dropped.
  const auto blocks = test::ParseAs(
      RIFFFileClass(),
      RiffFile("AVI ", Chunk("JUNK", RiffCat({Chunk("ucmt", RiffCat({RiffStr("a comment  "), {0, 0}})),
                                              Chunk("rdc2", RiffLE32(0x12AB)), Chunk("mnrt", RiffStr("Ricoh 12")),
                                              Chunk("xyzw", RiffStr("kept")), Chunk("thum", RiffCat({{0}, jpeg}))}))));
  const TzanMetaObject* ricon = test::MainChunk(*blocks)->Items(0);
  ASSERT_EQ(ricon->ItemCount(), 5);
  EXPECT_EQ(ricon->Items(0)->Name(), "Comment");
  EXPECT_EQ(ricon->Items(0)->Value(), "a comment");
  EXPECT_EQ(ricon->Items(1)->Value(), "000012AB");
  EXPECT_EQ(ricon->Items(2)->Name(), "Maker note");
  EXPECT_STREQ(ricon->Items(3)->ClassName(), "TzanRIFFFileJUNKRiconChunkDefaultBlock");
  EXPECT_EQ(test::ThumbnailBytes(*ricon->Items(4)), jpeg);
}

TEST_F(RiffFileTest, OlymItems) {
  const RiffBytes jpeg = test::MakeJpeg(8, 8);
  RiffBytes body(140, 0);
  auto put = [&](size_t at, const RiffBytes& b) { std::copy(b.begin(), b.end(), body.begin() + long(at)); };
  put(0, RiffStr("OLYM"));
  put(18, RiffStr("MAKER   "));
  put(44, RiffStr("Model X"));
  put(94, RiffCat({RiffLE32(28), RiffLE32(10)}));
  put(131, RiffStr("2024:01:0"));  // runs past the end of the body
  const auto file = test::ParseAs(RIFFFileClass(), RiffFile("AVI ", Chunk("JUNK", body)));
  const TzanMetaObject* olym = test::MainChunk(*file)->Items(0);
  // DateTime 2 (offset 157) starts past the end: it fails, stays, and the
  // thumbnail item (offset 301) is never made.
  ASSERT_EQ(olym->ItemCount(), 5);
  EXPECT_EQ(olym->Items(0)->Name(), "Name");
  EXPECT_EQ(olym->Items(0)->Value(), "MAKER");
  EXPECT_EQ(olym->Items(1)->Value(), "Model X");
  EXPECT_EQ(olym->Items(2)->Name(), "Focal length");
  EXPECT_EQ(olym->Items(2)->Value(), FloatToText(2, false, 2.8L) + " (28/10)");
  EXPECT_EQ(olym->Items(3)->Value(), "2024:01:0");
  EXPECT_EQ(olym->Items(4)->Name(), "DateTime 2");
  EXPECT_EQ(olym->Items(4)->Value(), "");

  body.resize(301);
  put(94, RiffCat({RiffLE32(5), RiffLE32(0)}));
  body = RiffCat({body, RiffLE32(uint32_t(jpeg.size() + 1000)), jpeg});  // the length is lowered to what is left
  const auto thumb = test::ParseAs(RIFFFileClass(), RiffFile("AVI ", Chunk("JUNK", body)));
  const TzanMetaObject* items = test::MainChunk(*thumb)->Items(0);
  ASSERT_EQ(items->ItemCount(), 6);
  EXPECT_EQ(items->Items(2)->Value(), "? (5/0)");
  EXPECT_EQ(items->Items(5)->Name(), "Thumbnail");
  EXPECT_EQ(test::ThumbnailBytes(*items->Items(5)), jpeg);
}

TEST_F(RiffFileTest, NcdtThumbnail) {
  const RiffBytes jpeg = test::MakeJpeg(16, 8);
  const auto file = test::ParseAs(
      RIFFFileClass(),
      RiffFile("AVI ", List("ncdt", RiffCat({Chunk("nctg", RiffStr("tags")), Chunk("ncth", jpeg),
                                              List("inner", Chunk("DISP", RiffLE32(3)))}))));
  const TzanMetaObject* ncdt = test::MainChunk(*file)->Items(0);
  ASSERT_EQ(ncdt->ItemCount(), 3);
  EXPECT_STREQ(ncdt->Items(0)->ClassName(), "TzanRIFFFileLISTncdtBaseChunk");
  EXPECT_EQ(test::ThumbnailBytes(*ncdt->Items(1)), jpeg);
  // Lists inside use the RIFF registries again.
  EXPECT_STREQ(ncdt->Items(2)->Items(0)->ClassName(), "TzanRIFFFileDISPChunk");
  ASSERT_EQ(ListThumbnails(*file).size(), 1u);
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// A Ricoh note in a maker-note block: "Ricoh", 3 bytes, then one directory
// entry (tag 0x2001, 20 undefined bytes at value offset `offset`, counted
// from file offset 8), then a "[Ric" block at copy position 40.
RiffBytes RicohNote(uint32_t offset) {
  RiffBytes note = RiffCat({RiffStr("Ricoh"), RiffBytes(3, 0), RiffLE16(1), RiffLE16(0x2001), RiffLE16(7),
                            RiffLE32(20), RiffLE32(offset), RiffLE32(0)});
  note.resize(40, 0);
  return RiffCat({note, RiffStr("[Ricoh Camera Info] "), RiffBytes(4, 0)});
}

TEST_F(RiffFileTest, MakerNoteBlockFindsItsRicBlock) {
  // The block's body starts at file offset 28 (RIFF header 12, JUNK header
  // 8, block header 8): the block at copy position 40 is offset 60.
  for (const uint32_t offset : {60u, 100u}) {
    SCOPED_TRACE(offset);
    const auto file =
        test::ParseAs(RIFFFileClass(), RiffFile("AVI ", Chunk("JUNK", Chunk("mnrt", RicohNote(offset)))));
    const auto* block = dynamic_cast<const TzanRIFFFileJUNKRiconChunkMakerNoteBlock*>(
        test::MainChunk(*file)->Items(0)->Items(0));
    ASSERT_NE(block, nullptr);
    const auto* note = dynamic_cast<const TzanExif*>(block->MakerNote());
    ASSERT_NE(note, nullptr);
    ASSERT_EQ(note->IFDCount(), 1);
    TzanExifEntry* ric = note->GetIFD(0)->GetEntryByTag(0x2001, false);
    ASSERT_NE(ric, nullptr);
    // Read where the offset points, or re-read so that it points at the
    // "[Ric" block: either way the value is that block's bytes.
    const std::string value(reinterpret_cast<const char*>(ric->Data().RawData()), ric->Data().RawSize());
    EXPECT_EQ(value.substr(0, 19), "[Ricoh Camera Info]");
  }
}

}  // namespace
}  // namespace zan
