// The chunk walk (sizes, pad bytes, clamping, cut headers, nesting), the
// window stream and the choice of the file class by form type.
#include <gtest/gtest.h>

#include <optional>

#include "chunk/riff_acon_pal.h"
#include "chunk/riff_file.h"
#include "front/pipeline.h"
#include "riff_writer.h"

namespace zan {
namespace {

using test::Chunk;
using test::List;
using test::RiffBytes;
using test::RiffCat;
using test::RiffFile;
using test::RiffLE32;
using test::RiffStr;

class ChunkFile : public ::testing::Test {
 protected:
  void SetUp() override { LoadModule(); }
};

struct Child {
  std::string id;
  uint32_t size;
  int64_t offset;
};

std::vector<Child> Children(const TzanMetaObject& node) {
  std::vector<Child> out;
  for (int32_t i = 0; i < node.ItemCount(); ++i) {
    const auto* c = dynamic_cast<const TzanChunkFileChunk*>(node.Items(i));
    if (c != nullptr) out.push_back({c->IDAsString(), c->Size(), c->FStreamOffset});
  }
  return out;
}

TEST_F(ChunkFile, WalkOverSizes) {
  struct Case {
    const char* name;
    RiffBytes file;
    std::vector<std::string> ids;  // the main chunk's children
    std::vector<uint32_t> sizes;
  };
  const RiffBytes ab = Chunk("abcd", RiffStr("xy"));
  // A LIST whose last child has an odd size: its pad byte would lie past
  // the list, whose walk simply ends there.
  const RiffBytes oddLast = RiffCat({RiffStr("LIST"), RiffLE32(4 + 8 + 3), RiffStr("odd "), Chunk("tail", RiffStr("abc"))});
  RiffBytes cutHeader = RiffFile("TEST", RiffCat({ab, ab}));
  cutHeader.insert(cutHeader.end(), {'c', 'u', 't', '!', 9});  // 5 bytes of a header
  cutHeader[4] = uint8_t(cutHeader.size() - 8);
  const Case cases[] = {
      {"size 0, the next starts 8 bytes on", RiffFile("TEST", RiffCat({Chunk("zero", {}), ab})), {"zero", "abcd"}, {0, 2}},
      {"odd size, one pad byte", RiffFile("TEST", RiffCat({Chunk("odd1", RiffStr("abc")), ab})), {"odd1", "abcd"}, {3, 2}},
      {"odd size at the end of a list", RiffFile("TEST", RiffCat({oddLast, ab})), {"odd ", "abcd"}, {15, 2}},
      {"size past the end is clamped", RiffFile("TEST", RiffCat({ab, Chunk("big!", RiffStr("0123"), 1000)})),
       {"abcd", "big!"}, {2, 4}},
      {"a cut last header keeps the rest", cutHeader, {"abcd", "abcd"}, {2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = test::ParseAs(RIFFFileClass(), c.file);
    const TzanChunkFileListChunk* main = test::MainChunk(*file);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(RiffIdToString(main->ID2()), "TEST");
    const std::vector<Child> kids = Children(*main);
    ASSERT_EQ(kids.size(), c.ids.size());
    for (size_t i = 0; i < kids.size(); ++i) {
      EXPECT_EQ(kids[i].id, c.ids[i]);
      EXPECT_EQ(kids[i].size, c.sizes[i]);
    }
  }
  // The zero-size chunk's follower starts right after its header (offsets
  // are the file's).
  const auto file = test::ParseAs(RIFFFileClass(), RiffFile("TEST", RiffCat({Chunk("zero", {}), ab})));
  EXPECT_EQ(Children(*test::MainChunk(*file))[1].offset, 12 + 8);
  // The list that ended early still holds its child, and the walk went on
  // after it (its size of 15 covers the child's header and 3 bytes).
  const auto odd = test::ParseAs(RIFFFileClass(), RiffFile("TEST", RiffCat({oddLast, ab})));
  EXPECT_EQ(Children(*test::MainChunk(*odd)->Items(0)).size(), 1u);
}

// Writers get sizes wrong by a pad byte or two. Where a chunk ends on no
// identifier, the walk looks up to two bytes either way for a chunk with a
// printable identifier and a size that fits; where an identifier stands,
// or no such chunk is near, it walks on exactly as the sizes say.
TEST_F(ChunkFile, ChunkSizesOffByThePaddingAreWalkedOver) {
  const RiffBytes ab = Chunk("abcd", RiffStr("xy"));
  auto raw = [](const std::string& id, uint32_t size, const RiffBytes& body) {
    return RiffCat({RiffStr(id), RiffLE32(size), body});
  };
  const struct {
    const char* what;
    RiffBytes children;
    std::vector<std::string> ids;
  } cases[] = {
      {"no pad byte after an odd body", RiffCat({raw("odd1", 3, RiffStr("abc")), ab}), {"odd1", "abcd"}},
      {"one pad byte too many", RiffCat({raw("even", 2, RiffStr("xy")), RiffBytes{0}, ab}), {"even", "abcd"}},
      {"two pad bytes too many", RiffCat({raw("even", 2, RiffStr("xy")), RiffBytes{0, 0}, ab}), {"even", "abcd"}},
      {"a size two bytes too large", RiffCat({raw("big2", 4, RiffStr("xy")), ab}), {"big2", "abcd"}},
      {"an identifier where the size says: no look around",
       RiffCat({raw("aaaa", 6, RiffStr("xxLIST")), Chunk("bbbb", RiffStr("zz"))}), {"aaaa", "bbbb"}},
      {"nothing near that holds up: walked as the sizes say",
       RiffCat({raw("even", 2, RiffStr("xy")), RiffBytes{1, 2, 3, 4, 0, 0, 0, 0}}), {"even", "\x01\x02\x03\x04"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = test::ParseAs(RIFFFileClass(), RiffFile("TEST", c.children));
    std::vector<std::string> ids;
    for (const Child& k : Children(*test::MainChunk(*file))) ids.push_back(k.id);
    EXPECT_EQ(ids, c.ids);
  }
}

TEST_F(ChunkFile, DeepNestingStopsAtTheDepthLimit) {
  // 5,000 nested lists (60 KB): the lists below the depth limit stay
  // unparsed, and parsing, listing and freeing stay shallow.
  RiffBytes inner = Chunk("leaf", RiffStr("x"));
  for (int i = 0; i < 5000; ++i) inner = List("deep", inner);
  const auto file = test::ParseAs(RIFFFileClass(), RiffFile("TEST", inner));
  int32_t depth = 0;
  const TzanMetaObject* node = file.get();
  while (node->ItemCount() > 0) {
    node = node->Items(0);
    ++depth;
  }
  EXPECT_GT(depth, 8);
  EXPECT_LE(depth, kMaxNestingDepth);
  EXPECT_TRUE(ListThumbnails(*file).empty());
}

TEST(LimitStream, ReadsSeeksAndNests) {
  const std::string bytes = "0123456789abcdef";
  TReadOnlyMemoryStream base(bytes.data(), bytes.size());
  base.SetPosition(4);
  TzanLimitStream outer(base, 8);  // "456789ab"
  outer.SetPosition(2);
  TzanLimitStream inner(outer, 4);  // "6789"
  EXPECT_EQ(inner.Size(), 4);
  EXPECT_EQ(AbsoluteWindowOffset(inner), 6);
  char buf[8] = {};
  EXPECT_EQ(inner.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  // At and past the end of the window: nothing.
  EXPECT_EQ(inner.Read(buf, 1), 0);
  EXPECT_EQ(inner.Seek(10, SeekOrigin::Begin), 10);
  EXPECT_EQ(inner.Read(buf, 1), 0);
  EXPECT_EQ(inner.Seek(-1, SeekOrigin::End), 3);
  EXPECT_EQ(inner.Read(buf, 8), 1);
  EXPECT_EQ(buf[0], '9');
  // A seek before the window lands on its start, never before it.
  EXPECT_EQ(outer.Seek(-100, SeekOrigin::Current), 0);
  EXPECT_EQ(outer.Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "45");
  EXPECT_EQ(outer.Seek(-5, SeekOrigin::Begin), 0);
  try {
    outer.Write("x", 1);
    ADD_FAILURE() << "a window took a write";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Cannot write to TzanLimitStream");
  }
}

TEST_F(ChunkFile, FormTypeChoosesTheClass) {
  struct Case {
    const char* form;
    const TzanMetaFileClass* cls;
  };
  const Case cases[] = {{"AVI ", &RIFFFileClass()}, {"WAVE", &RIFFFileClass()}, {"PAL ", &PalFileClass()},
                        {"ACON", &AniFileClass()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const RiffBytes bytes = RiffFile(c.form, Chunk("abcd", RiffStr("xy")));
    TReadOnlyMemoryStream s(bytes.data(), bytes.size());
    EXPECT_EQ(FindMetaFileClass(s), c.cls);
    EXPECT_EQ(s.Position(), 0);
  }
  // The specific classes refuse another form type; the generic one takes any.
  const RiffBytes wave = RiffFile("WAVE", {});
  TReadOnlyMemoryStream s(wave.data(), wave.size());
  EXPECT_FALSE(PalFileClass().IsFile(s));
  s.SetPosition(0);
  EXPECT_FALSE(AniFileClass().IsFile(s));
  s.SetPosition(0);
  EXPECT_TRUE(RIFFFileClass().IsFile(s));
  EXPECT_EQ(RIFFFileClass().GetDetectString(), SignatureToDetectString(0, "RIFF"));
  EXPECT_EQ(AniFileClass().GetDetectString(),
            SignatureToDetectString(0, "RIFF") + "&" + SignatureToDetectString(8, "ACON"));
}

}  // namespace
}  // namespace zan
