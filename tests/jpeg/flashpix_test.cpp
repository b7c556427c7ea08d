// FlashPix segments: contents lists, stream data joined across segments,
// the two byte orders of an index, the S5 Pro layout, property sets in
// entry data, and the APP4 twin.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ole2/ole2_builder.h"
#include "ole2/ole2_properties.h"
#include "jpeg/flashpix_segments.h"
#include "jpeg_test_support.h"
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
using test::JpegWriter;
using test::LE16;
using test::LE32;
using test::Str;

// A contents list of named entries (each of size 1000, default 0).
Bytes ContentsList(const std::vector<std::u16string>& names) {
  Bytes out = Cat({Str("FPXR\0"s), {0, 1}, BE16(uint32_t(names.size()))});
  for (const auto& n : names) out = Cat({out, BE32(1000), {0}, test::Utf16(n), LE16(0)});
  return out;
}

// Stream data for an index (its two bytes as given), offset field, data.
Bytes StreamData(Bytes index, const Bytes& data) { return Cat({Str("FPXR\0"s), {0, 2}, index, LE32(0), data}); }

class FlashPix : public test::JpegUnitTest {
 protected:
  void SetUp() override {
    JpegUnitTest::SetUp();
    RegisterOLE2Unit();
  }
  static TzanJpegFileFPXR2Segment* Group(const TzanMetaFile& file) {
    for (int32_t i = 0; i < file.ItemCount(); ++i)
      if (auto* s = dynamic_cast<TzanJpegFileFPXR2Segment*>(file.Items(i))) return s;
    return nullptr;
  }
};

TEST_F(FlashPix, EntryPreviewAfterItsHeader) {
  const Bytes jpeg = test::MakeJpeg(8, 8);
  const Bytes data = Cat({Fill(47, 0x20), jpeg});
  for (uint8_t marker : {uint8_t(0xE2), uint8_t(0xE4)}) {
    SCOPED_TRACE(marker);
    auto file = LoadJpeg(JpegWriter()
                             .Segment(marker, ContentsList({u"Screen", u"Other"}))
                             .Segment(marker, StreamData({0, 0}, data))
                             .Image(8, 8));
    TzanJpegFileFPXR2Segment* group = Group(*file);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Marker(), marker);
    EXPECT_EQ(group->EntryCount(), 2);
    EXPECT_EQ(group->Items(0)->Name(), "Screen");
    EXPECT_FALSE(group->HasOwnThumbnail());
    EXPECT_EQ(OwnPreview(*group->Items(0)), jpeg);
    EXPECT_EQ(file->ThumbnailCount(), 1);
  }
}

// Index 00 01 and 01 00 reach entry 1; data for an index without a list
// entry is still collected; data spread over segments is joined.
TEST_F(FlashPix, IndexesAndJoinedPieces) {
  const Bytes jpeg = test::MakeJpeg(16, 8);
  const Bytes data = Cat({Fill(47, 0x20), jpeg});
  const size_t third = data.size() / 3;
  auto file = LoadJpeg(JpegWriter()
                           .Segment(0xE2, ContentsList({u"A", u"B"}))
                           .Segment(0xE2, StreamData({1, 0}, Bytes(data.begin(), data.begin() + long(third))))
                           .Segment(0xE2, StreamData({0, 1}, Bytes(data.begin() + long(third), data.begin() + long(2 * third))))
                           .Segment(0xE2, StreamData({1, 0}, Bytes(data.begin() + long(2 * third), data.end())))
                           .Segment(0xE2, StreamData({7, 0}, Fill(10, 1)))
                           .Image(8, 8));
  TzanJpegFileFPXR2Segment* group = Group(*file);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->EntryCount(), 3);
  EXPECT_TRUE(OwnPreview(*group->Items(0)).empty());
  EXPECT_EQ(OwnPreview(*group->Items(1)), jpeg);
  EXPECT_STREQ(group->Items(2)->ClassName(), "TzanFPXREntry1");
  EXPECT_EQ(group->Items(2)->Name(), "Entry 7");
  ASSERT_NE(static_cast<TzanFPXRBaseEntry*>(group->Items(2))->Data(), nullptr);
  EXPECT_EQ(static_cast<TzanFPXRBaseEntry*>(group->Items(2))->Data()->GetSize(), 14);
}

// S5 Pro layout: the first piece carries a JPEG 47 bytes in and is taken
// whole; each later piece starting with four zero bytes loses its first 47.
TEST_F(FlashPix, S5ProPieces) {
  const Bytes jpeg = test::MakeJpeg(16, 16);
  const size_t half = jpeg.size() / 2;
  const Bytes first = Cat({Fill(47, 0x20), Bytes(jpeg.begin(), jpeg.begin() + long(half))});
  const Bytes second = Cat({Fill(4, 0), Fill(43, 0x55), Bytes(jpeg.begin() + long(half), jpeg.end() - 10)});
  const Bytes third = Cat({Fill(4, 0), Fill(43, 0x55), Bytes(jpeg.end() - 10, jpeg.end())});
  auto file = LoadJpeg(JpegWriter()
                           .Segment(0xE2, ContentsList({u"S"}))
                           .Segment(0xE2, StreamData({0, 0}, first))
                           .Segment(0xE2, StreamData({0, 0}, second))
                           .Segment(0xE2, StreamData({0, 0}, third))
                           .Image(8, 8));
  TzanJpegFileFPXR2Segment* group = Group(*file);
  ASSERT_NE(group, nullptr);
  auto* entry = dynamic_cast<TzanFPXREntry2*>(group->Items(0));
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->FFujiFilmFinePixS5ProMode);
  EXPECT_EQ(OwnPreview(*entry), jpeg);
}

// Entry data that is a property set: its JPEG byte block is a preview of
// the entry's subtree.
TEST_F(FlashPix, PropertySetInEntryData) {
  const Bytes jpeg = test::MakeJpeg(24, 16);
  const Bytes set = test::PropertySetBytes({{Fill(16, 0x56), {{2, 30, test::LpstrValue(Str("x"))}, {7, 65, test::BlobValue(jpeg)}}}});
  auto file = LoadJpeg(JpegWriter()
                           .Segment(0xE2, ContentsList({u"Screen Nail"}))
                           .Segment(0xE2, StreamData({0, 0}, set))
                           .Image(8, 8));
  TzanJpegFileFPXR2Segment* group = Group(*file);
  ASSERT_NE(group, nullptr);
  auto* entry = dynamic_cast<TzanFPXREntry2*>(group->Items(0));
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(entry->FPropertySet, nullptr);
  EXPECT_EQ(entry->ThumbnailCount(), 1);
  EXPECT_EQ(Preview(*entry, 0), jpeg);
  EXPECT_FALSE(OLE2FlashPixMode());
}

// A contents list cut short keeps the entries it read; many pieces for
// many entries are matched to their entries in linear time.
TEST_F(FlashPix, ShortListsAndManyPieces) {
  Bytes list = ContentsList({u"A", u"B", u"C"});
  list.resize(list.size() - 5);
  auto file = LoadJpeg(JpegWriter().Segment(0xE2, list).Image(8, 8));
  ASSERT_NE(Group(*file), nullptr);
  EXPECT_EQ(Group(*file)->EntryCount(), 3);  // the third ends mid-name

  // As many entries as one segment holds, and pieces for the last ones
  // (indexes above 255 are written high byte first).
  JpegWriter many;
  const uint32_t entries = 9000;
  Bytes contents = Cat({Str("FPXR\0"s), {0, 1}, BE16(entries)});
  for (uint32_t i = 0; i < entries; ++i) contents = Cat({contents, BE32(1), {0}, LE16(0)});
  many.Segment(0xE2, contents);
  for (uint32_t i = 0; i < 20000; ++i) {
    const uint32_t index = entries - 1 - i % 4000;
    many.Segment(0xE2, StreamData(BE16(index), {1}));
  }
  const auto start = std::chrono::steady_clock::now();
  auto big = LoadJpeg(many.Image(8, 8));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_NE(Group(*big), nullptr);
  EXPECT_EQ(Group(*big)->EntryCount(), int32_t(entries));
  auto* last = dynamic_cast<TzanFPXRBaseEntry*>(Group(*big)->Items(int32_t(entries) - 1));
  ASSERT_NE(last, nullptr);
  ASSERT_NE(last->Data(), nullptr);
  EXPECT_EQ(last->Data()->GetSize(), 5);  // five pieces of one byte
}

}  // namespace
}  // namespace zan
