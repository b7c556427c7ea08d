// The raw layouts of src/raw/ on files the tests write: each layout with
// known JPEGs in its preview slots gives exactly those bytes, in file
// order, turned the way the file says; offsets and lengths that lie, and
// files cut anywhere, end cleanly with what the file still holds.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "front/pipeline.h"
#include "meta/buffered_stream.h"
#include "meta/hooks.h"
#include "raw/raw_files.h"
#include "raw/raw_writer.h"
#include "support/host.h"

namespace zan {
namespace {

using test::Bytes;

const Bytes& Thumb() {
  static const Bytes b = test::SolidJpeg(16, 12, 0xFF0000FFu);
  return b;
}
const Bytes& Big() {
  static const Bytes b = test::CameraJpeg(64, 48, 0xFFFF0000u, 6, Thumb());
  return b;
}
const Bytes& BigUnturned() {
  static const Bytes b = test::CameraJpeg(64, 48, 0xFF00FF00u, 0, Thumb());
  return b;
}
const Bytes& Plain() {
  static const Bytes b = test::SolidJpeg(40, 30, 0xFF808080u);
  return b;
}

struct Expected {
  std::string owner;  // the owning node's name
  const Bytes* bytes;
  int32_t orientation;
};

struct LayoutCase {
  const char* name;
  Bytes file;
  const char* cls;
  std::vector<Expected> previews;
};

class RawFiles : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
  test::HostVersion host_{2};
};

TEST_F(RawFiles, EachLayoutGivesItsPreviewsInOrderAndTurned) {
  const Bytes orfNote = test::OlympusNote(Thumb(), Big());
  const LayoutCase cases[] = {
      // The header's JPEG, then its Exif thumbnail, both turned by the
      // JPEG's own orientation.
      {"RAF", test::RafFile({Big()}), "TzanRafFile", {{"PreviewImage", &Big(), 6}, {"IFD1", &Thumb(), 6}}},
      // A JPEG without an orientation of its own takes IFD0's.
      {"RW2", test::Rw2File(BigUnturned(), 8), "TzanRw2File", {{"JpgFromRaw", &BigUnturned(), 8}, {"IFD1", &Thumb(), 8}}},
      {"ORF", test::OrfFile(orfNote, 3), "TzanOrfFile", {{"ThumbnailImage", &Thumb(), 3}, {"IFD0", &Big(), 3}}},
      {"ORF, OM System note",
       test::OrfFile(test::OlympusNote(Thumb(), Big(), {}, std::string("OM SYSTEM\0\0\0II\x04\0", 16)), 1),
       "TzanOrfFile",
       {{"ThumbnailImage", &Thumb(), 1}, {"IFD0", &Big(), 1}}},
      // Records in any heap; the image-info rotation of 90 degrees.
      {"CRW",
       test::CrwFile(test::CiffHeap({{0x2007, Big()},
                                     {0x300A, test::CiffHeap({{0x1810, test::CiffImageInfo(90)}, {0x2008, Thumb()}})}})),
       "TzanCrwFile",
       {{"JpgFromRaw", &Big(), 6}, {"IFD1", &Thumb(), 6}, {"ThumbnailImage", &Thumb(), 6}}},
      {"CRW, rotated the other way", test::CrwFile(test::CiffHeap({{0x2008, Thumb()}, {0x1810, test::CiffImageInfo(270)}})),
       "TzanCrwFile", {{"ThumbnailImage", &Thumb(), 8}}},
      {"MRW", test::MrwFile(Plain(), 6), "TzanMrwFile", {{"MakerNoteMinolta", &Plain(), 6}}},
      // A plain JPEG section is a preview; one with Exif is the full-size
      // rendering, with its thumbnail. Sections of other formats are not.
      {"X3F", test::X3fFile({{Plain()}, {Thumb(), 3}, {Big()}}), "TzanX3fFile",
       {{"PreviewImage", &Plain(), 0}, {"JpgFromRaw", &Big(), 6}, {"IFD1", &Thumb(), 6}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ParsedFile p = test::ParseWithRegistry(c.file);
    ASSERT_NE(p.file, nullptr);
    EXPECT_STREQ(p.file->ClassName(), c.cls);
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(*p.file);
    ASSERT_EQ(previews.size(), c.previews.size());
    for (size_t i = 0; i < previews.size(); ++i) {
      SCOPED_TRACE(i);
      const TzanMetaObject& owner = *previews[i].owner;
      EXPECT_EQ(owner.Name(), c.previews[i].owner);
      // X3F sections keep the padding to four bytes their length counts.
      Bytes got = test::PreviewBytes(owner);
      if (got.size() > c.previews[i].bytes->size() && got.size() - c.previews[i].bytes->size() < 4)
        got.resize(c.previews[i].bytes->size());
      EXPECT_EQ(got, *c.previews[i].bytes);
      EXPECT_EQ(owner.FThumbnailRotateMirror, c.previews[i].orientation);
    }
  }
}

struct DamagedCase {
  const char* name;
  Bytes file;
  std::vector<Bytes> previews;  // each preview's bytes start with these
};

TEST_F(RawFiles, LyingOffsetsAndLengthsKeepOnlyWhatTheFileHolds) {
  const Bytes raf = test::RafFile({Big()});
  Bytes rafCut(raf.begin(), raf.begin() + 148 + long(Big().size()) / 2);
  // A heap whose second record names the whole heap as a heap of its own.
  const uint32_t selfSize = uint32_t(Thumb().size()) + 2 + 2 * 10 + 4;
  const Bytes crwSelf = test::CrwFile(test::Cat({Thumb(), test::LE16(2), test::LE16(0x2008),
                                                 test::LE32(uint32_t(Thumb().size())), test::LE32(0), test::LE16(0x300A),
                                                 test::LE32(selfSize), test::LE32(0), test::LE32(uint32_t(Thumb().size()))}));
  const DamagedCase cases[] = {
      {"RAF offset past the end", test::RafFile({Big(), 1u << 30}), {}},
      {"RAF offset at the sensor data", test::RafFile({Big(), 100}), {}},
      // A length past the end keeps what is there: the JPEG and the rest.
      {"RAF length past the end", test::RafFile({Big(), {}, 0xFFFFFFF0u}), {Big(), Thumb()}},
      // The JPEG's Exif segment starts in the half that is left: its
      // thumbnail is cut too.
      {"RAF cut in its JPEG", rafCut,
       {Bytes(Big().begin(), Big().begin() + long(Big().size()) / 2), Bytes(Thumb().begin(), Thumb().begin() + 64)}},
      {"RW2 JPEG offset past the end", test::Rw2File(Big(), 1, 1u << 31), {}},
      {"RW2 JPEG offset at the header", test::Rw2File(Big(), 1, 0), {}},
      {"ORF preview offset past the note's file", test::OrfFile(test::OlympusNote(Thumb(), Big(), 1u << 30), 1), {Thumb()}},
      {"CRW table offset past the heap", test::CrwFile(test::CiffHeap({{0x2008, Thumb()}}, 1u << 20)), {}},
      {"CRW heap in a heap of the same table", crwSelf, {Thumb()}},
      {"MRW preview offset past the end", test::MrwFile(Plain(), 1, 1u << 30), {}},
      {"X3F directory offset past the end", test::X3fFile({{Plain()}}, 1u << 30), {}},
      {"X3F sections of another format", test::X3fFile({{Plain(), 3}}), {}},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::ParsedFile p = test::ParseWithRegistry(c.file);
    ASSERT_NE(p.file, nullptr);
    const std::vector<TzanThumbnailRef> previews = ListThumbnails(*p.file);
    ASSERT_EQ(previews.size(), c.previews.size());
    for (size_t i = 0; i < previews.size(); ++i) {
      const Bytes got = test::PreviewBytes(*previews[i].owner);
      ASSERT_GE(got.size(), c.previews[i].size());
      EXPECT_TRUE(std::equal(c.previews[i].begin(), c.previews[i].end(), got.begin()));
    }
    EXPECT_LE(p.budget->Peak(), p.budget->Limit());
  }
}

TEST_F(RawFiles, CrwHeapsNamedManyTimesAreReadOnce) {
  // A heap with a thumbnail, then a table of 6,000 records that each name
  // that heap as a sub-heap: it is read once, with work in proportion to
  // the file.
  const Bytes inner = test::CiffHeap({{0x2008, Thumb()}});
  Bytes records;
  for (int i = 0; i < 6000; ++i)
    records = test::Cat({records, test::LE16(0x300A), test::LE32(uint32_t(inner.size())), test::LE32(0)});
  const Bytes outer = test::Cat({inner, test::LE16(6000), records, test::LE32(uint32_t(inner.size()))});
  const test::ParsedFile p = test::ParseWithRegistry(test::CrwFile(outer));
  ASSERT_NE(p.file, nullptr);
  EXPECT_EQ(ListThumbnails(*p.file).size(), 1u);
  EXPECT_LE(p.budget->Work().Spent(), 16 * int64_t(outer.size()));
}

TEST_F(RawFiles, EveryCutOfEveryLayoutEndsCleanly) {
  const Bytes files[] = {test::RafFile({Big()}),
                         test::Rw2File(Big(), 6),
                         test::OrfFile(test::OlympusNote(Thumb(), Big()), 6),
                         test::CrwFile(test::CiffHeap({{0x2007, Big()}, {0x2008, Thumb()}})),
                         test::MrwFile(Big(), 6),
                         test::X3fFile({{Plain()}, {Big()}})};
  for (const Bytes& whole : files) {
    for (size_t cut = 0; cut < whole.size(); cut += 1 + whole.size() / 97) {
      SCOPED_TRACE(cut);
      const Bytes part(whole.begin(), whole.begin() + long(cut));
      const test::ParsedFile p = test::ParseWithRegistry(part);
      if (p.file == nullptr) continue;
      for (const TzanThumbnailRef& ref : ListThumbnails(*p.file)) EXPECT_TRUE(ref.owner->HasOwnThumbnail());
      EXPECT_LE(p.budget->Peak(), p.budget->Limit());
    }
  }
}

TEST_F(RawFiles, ThumbnailsAreTurnedAndFitTheBox) {
  // RAF's preview turned by its Exif orientation 6: a portrait thumbnail.
  const Bytes raf = test::RafFile({Big()});
  TReadOnlyMemoryStream stream(raf.data(), raf.size());
  const Bitmap32 out = test::ReadBack(StreamPreview(stream, 96, 96));
  ASSERT_FALSE(out.Empty());
  EXPECT_EQ(out.Width(), 72);
  EXPECT_EQ(out.Height(), 96);
}

}  // namespace
}  // namespace zan
