// The compound-file reader: sector sizes, chains and their ends, the mini
// stream, the directory walk and stream delivery.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "ole2/ole2.h"
#include "ole2/ole2_builder.h"

namespace zan {
namespace {

using test::Bytes;
using test::Fill;
using test::Ole2Builder;
using test::Ole2Entry;

Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 7 + i / 251);
  return b;
}

Bytes Deliver(TzanOLE2File& file, int64_t* count = nullptr) {
  TMemoryStream out;
  const int64_t n = file.SaveToStream(&out, nullptr, stStream);
  if (count != nullptr) *count = n;
  return Bytes(out.Memory(), out.Memory() + out.GetSize());
}

std::vector<std::string> FileNames(const TzanOLE2Dir& dir) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < dir.FileCount(); ++i) names.emplace_back(dir.Files(i)->Name().begin(), dir.Files(i)->Name().end());
  return names;
}

TEST(OLE2Reader, SignatureTest) {
  const Bytes file = Ole2Builder().Build();
  TMemoryStream s(file.data(), file.size());
  s.SetPosition(0);
  EXPECT_TRUE(TzanOLE2::IsOLE2(s));
  EXPECT_EQ(s.Position(), 0);
  TMemoryStream shortStream(file.data(), 7);
  EXPECT_FALSE(TzanOLE2::IsOLE2(shortStream));
  TMemoryStream header(file.data(), 100);
  EXPECT_THROW(TzanOLE2 reader(header), EReadError);
}

// Streams on both sides of the mini-stream cut-off read back intact, with
// 512- and 4096-byte sectors; sector 0 starts right after the header
// sector.
TEST(OLE2Reader, StreamsAcrossSectorSizesAndCutoff) {
  for (uint16_t shift : {9, 12}) {
    for (size_t size : {size_t(1), size_t(100), size_t(4095), size_t(4096), size_t(9000)}) {
      SCOPED_TRACE("shift " + std::to_string(shift) + " size " + std::to_string(size));
      Ole2Builder b(shift);
      b.AddList(0, {{u"Data", 2, -1, -1, -1, Pattern(size)}});
      const Bytes file = b.Build();
      TMemoryStream s(file.data(), file.size());
      TzanOLE2 reader(s);
      ASSERT_NE(reader.RootDir(), nullptr);
      TzanOLE2File* data = reader.RootDir()->FindFile(u"Data");
      ASSERT_NE(data, nullptr);
      int64_t count = 0;
      EXPECT_EQ(Deliver(*data, &count), Pattern(size));
      EXPECT_EQ(count, int64_t(size));
      TzanOLE2FileChainList pieces;
      EXPECT_EQ(data->SaveToStream(nullptr, &pieces, stChainList), int64_t(size));
      ASSERT_GT(pieces.Count(), 0);
      if (size >= 4096) {
        EXPECT_EQ(pieces.Items(0).Offset(), int64_t(1) << shift);  // sector 0
      }
      TMemoryStream joined;
      EXPECT_TRUE(pieces.SaveToStream(s, joined));
      EXPECT_EQ(Bytes(joined.Memory(), joined.Memory() + joined.GetSize()), Pattern(size));
    }
  }
}

// Sector sizes real files use are read; any other leaves the file without
// entries.
TEST(OLE2Reader, SectorShifts) {
  struct Case {
    uint16_t shift, miniShift;
    bool readable;
  } cases[] = {{7, 6, true}, {9, 6, true}, {12, 6, true}, {16, 6, true}, {9, 9, true},
               {6, 6, false}, {17, 6, false}, {31, 6, false}, {0, 6, false}, {9, 10, false}, {9, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shift) + "/" + std::to_string(c.miniShift));
    Ole2Builder b(9);
    b.AddList(0, {{u"A", 2, -1, -1, -1, Pattern(5000)}});
    b.headerPatch = {{30, test::LE16(c.shift)}, {32, test::LE16(c.miniShift)}};
    if (c.readable) b = Ole2Builder(c.shift, c.miniShift), b.AddList(0, {{u"A", 2, -1, -1, -1, Pattern(5000)}});
    const Bytes file = b.Build();
    TMemoryStream s(file.data(), file.size());
    TzanOLE2 reader(s);
    EXPECT_EQ(reader.ValidSectorSizes(), c.readable);
    if (c.readable) {
      ASSERT_NE(reader.RootDir(), nullptr);
      ASSERT_NE(reader.RootDir()->FindFile(u"A"), nullptr);
      EXPECT_EQ(Deliver(*reader.RootDir()->FindFile(u"A")), Pattern(5000));
    } else {
      EXPECT_EQ(reader.RootDir(), nullptr);
    }
  }
}

// Chains that loop or run short deliver each sector once and say how many
// bytes came; a stream claiming 4 GB in a small file delivers no more than
// the file holds.
TEST(OLE2Reader, ChainEnds) {
  struct Case {
    const char* what;
    size_t size;
    bool mini;
    int32_t patchAt;  // sector (relative to the stream's first) whose successor changes
    int32_t patchTo;  // relative to the first; -100 for "end of chain"
    uint32_t claimed;
    int64_t expected;
  } cases[] = {
      {"self loop", 1536, false, 1, 1, 0xFFFFFFF0u, 1024},
      {"back to the start", 1536, false, 2, 0, 0xFFFFFFF0u, 1536},
      {"short chain", 1536, false, 0, -100, 1536, 512},
      {"pointing past the file", 1536, false, 0, 100000, 1536, 512},
      {"mini self loop", 640, true, 2, 2, 4000, 192},
      {"mini short chain", 640, true, 4, -100, 640, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ole2Builder b;
    Ole2Entry e{u"S", 2, -1, -1, -1, Pattern(c.size)};
    b.AddList(0, {e});
    b.Build();  // lays the stream out to learn its first sector
    const int32_t first = b.entries[1].start;
    const int32_t to = c.patchTo == -100 ? -2 : first + c.patchTo;
    if (c.mini)
      b.miniFatPatch = {{first + c.patchAt, to}};
    else
      b.fatPatch = {{first + c.patchAt, to}};
    b.entries[1].size = c.claimed;
    b.entries[1].keepSize = true;
    const Bytes file = b.Build();
    TMemoryStream s(file.data(), file.size());
    TzanOLE2 reader(s);
    ASSERT_NE(reader.RootDir(), nullptr);
    TzanOLE2File* f = reader.RootDir()->FindFile(u"S");
    ASSERT_NE(f, nullptr);
    int64_t count = 0;
    const Bytes got = Deliver(*f, &count);
    EXPECT_EQ(count, c.expected);
    EXPECT_EQ(int64_t(got.size()), c.expected);
    const Bytes want = Pattern(c.size);
    const size_t same = std::min(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + long(same), want.begin()));
  }
}

// An allocation table of more than 109 sectors continues in extension
// sectors; a stream whose table entries live there reads back, and a loop
// in the extension chain ends it.
TEST(OLE2Reader, ExtensionSectors) {
  Ole2Builder b(7);  // 32 table entries per sector: 109 sectors cover 3488
  b.padSectors = 4000;
  b.AddList(0, {{u"Far", 2, -1, -1, -1, Pattern(6000)}});
  Bytes file = b.Build();
  {
    TMemoryStream s(file.data(), file.size());
    TzanOLE2 reader(s);
    ASSERT_NE(reader.RootDir(), nullptr);
    ASSERT_NE(reader.RootDir()->FindFile(u"Far"), nullptr);
    EXPECT_EQ(Deliver(*reader.RootDir()->FindFile(u"Far")), Pattern(6000));
  }
  // The first extension sector names itself as the next one.
  const uint32_t ext = uint32_t(file[68]) | (uint32_t(file[69]) << 8) | (uint32_t(file[70]) << 16) | (uint32_t(file[71]) << 24);
  const size_t lastSlot = size_t(ext + 1) * 128 + 124;
  file[lastSlot] = uint8_t(ext);
  file[lastSlot + 1] = uint8_t(ext >> 8);
  file[lastSlot + 2] = uint8_t(ext >> 16);
  file[lastSlot + 3] = uint8_t(ext >> 24);
  TMemoryStream s(file.data(), file.size());
  TzanOLE2 reader(s);
  ASSERT_NE(reader.RootDir(), nullptr);
  ASSERT_NE(reader.RootDir()->FindFile(u"Far"), nullptr);
  EXPECT_EQ(Deliver(*reader.RootDir()->FindFile(u"Far")), Pattern(6000));
}

// Sibling links that form a cycle yield each entry once; the lists hold the
// sibling tree in pre-order (entry, left subtree, right subtree); types
// other than 1 are streams.
TEST(OLE2Reader, DirectoryWalk) {
  Ole2Builder b;
  // Root's child is M; M.left = L, M.right = R; R.right = M (a cycle);
  // L.left = L (a self cycle); storage D below L's right with child X.
  const int32_t M = b.Add({u"M", 2});
  const int32_t L = b.Add({u"L", 0});
  const int32_t R = b.Add({u"R", 5});
  const int32_t D = b.Add({u"D", 1});
  const int32_t X = b.Add({u"X", 2});
  b.entries[0].child = M;
  b.entries[M].left = L;
  b.entries[M].right = R;
  b.entries[R].right = M;
  b.entries[L].left = L;
  b.entries[L].right = D;
  b.entries[D].child = X;
  b.entries[X].right = 0;  // back to the root entry
  const Bytes file = b.Build();
  TMemoryStream s(file.data(), file.size());
  TzanOLE2 reader(s);
  TzanOLE2Dir* root = reader.RootDir();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(FileNames(*root), (std::vector<std::string>{"M", "L", "R"}));
  ASSERT_EQ(root->DirCount(), 1);
  EXPECT_EQ(FileNames(*root->Dirs(0)), (std::vector<std::string>{"X"}));
  EXPECT_EQ(root->Dirs(0)->Files(0)->FullName(), u"Root Entry\\D\\X");
  EXPECT_TRUE(root->DirExist(u"D"));
  EXPECT_FALSE(root->FileExist(u"D"));
}

TEST(OLE2Reader, NamesCompareExactly) {
  const std::u16string full32 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  Ole2Builder b;
  b.AddList(0, {{u"Preview", 2}, {full32, 2}});
  const Bytes file = b.Build();
  TMemoryStream s(file.data(), file.size());
  TzanOLE2 reader(s);
  ASSERT_NE(reader.RootDir(), nullptr);
  EXPECT_EQ(reader.RootDir()->FindFile(u"preview"), nullptr);
  EXPECT_EQ(reader.RootDir()->FindFile(u"Previe"), nullptr);
  EXPECT_NE(reader.RootDir()->FindFile(u"Preview"), nullptr);
  EXPECT_NE(reader.RootDir()->FindFile(full32), nullptr);  // 32 units, no zero
}

// Thousands of siblings in one linked list and storages nested deeper than
// the reader follows: read without deep recursion, in time linear in the
// entries; storages below the depth limit keep no entries.
TEST(OLE2Reader, LongSiblingListsAndDeepStorages) {
  Ole2Builder b;
  std::vector<Ole2Entry> list(20000, Ole2Entry{u"s", 2});
  b.AddList(0, list);
  int32_t parent = 0;
  for (int depth = 0; depth < 60; ++depth) {
    const int32_t d = b.Add({u"d", 1});
    if (parent == 0)
      b.entries[b.entries.size() - 2].right = d;  // after the last stream
    else
      b.entries[parent].child = d;
    parent = d;
  }
  const Bytes file = b.Build();
  TMemoryStream s(file.data(), file.size());
  TzanOLE2 reader(s);
  const auto start = std::chrono::steady_clock::now();
  TzanOLE2Dir* root = reader.RootDir();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->FileCount(), 20000);
  int depth = 0;
  for (TzanOLE2Dir* d = root; d->DirCount() > 0; d = d->Dirs(0)) ++depth;
  EXPECT_EQ(depth, TzanOLE2::kMaxStorageDepth);
}

// What the reader keeps is charged to the budget and given back with it.
TEST(OLE2Reader, ChargesItsBudget) {
  Ole2Builder b;
  b.AddList(0, {{u"A", 2, -1, -1, -1, Pattern(3000)}});
  const Bytes file = b.Build();
  TMemoryStream s(file.data(), file.size());
  TzanBudget budget(int64_t(file.size()));
  {
    TzanOLE2 reader(s, &budget);
    ASSERT_NE(reader.RootDir(), nullptr);
    EXPECT_GT(budget.Held(), 0);
  }
  EXPECT_EQ(budget.Held(), 0);
  TzanBudget tiny = TzanBudget::WithLimit(100);
  TzanOLE2 reader(s, &tiny);
  EXPECT_EQ(reader.RootDir(), nullptr);  // not even the directory sector fits
}

}  // namespace
}  // namespace zan

namespace zan {
namespace {

// One reader serves every stream of a file: a sector (or mini sector) goes
// to the first stream that reads it, so streams whose chains share sectors
// cannot make the file deliver more than it holds. The stream that got a
// sector may read it again.
TEST(OLE2Reader, StreamsThatShareSectorsGetThemOnce) {
  for (const bool mini : {false, true}) {
    SCOPED_TRACE(mini ? "mini stream" : "sectors");
    const Bytes data = Pattern(mini ? 600 : 3000);
    Ole2Builder b;
    b.AddList(0, {{u"A", 2, -1, -1, -1, data}, {u"B", 2, -1, -1, -1, data}, {u"C", 2, -1, -1, -1, Pattern(100)}});
    b.Build();
    // B's chain is A's.
    b.entries[2].start = b.entries[1].start;
    b.entries[2].keepStart = true;
    const Bytes file = b.Build();
    TMemoryStream s(file.data(), file.size());
    TzanBudget budget(int64_t(file.size()));
    TzanOLE2 reader(s, &budget);
    ASSERT_NE(reader.RootDir(), nullptr);
    TzanOLE2File* a = reader.RootDir()->FindFile(u"A");
    TzanOLE2File* sharing = reader.RootDir()->FindFile(u"B");
    TzanOLE2File* other = reader.RootDir()->FindFile(u"C");
    ASSERT_TRUE(a && sharing && other);
    EXPECT_EQ(Deliver(*a), data);
    EXPECT_TRUE(Deliver(*sharing).empty()) << "its sectors went to A";
    EXPECT_EQ(Deliver(*a), data) << "A reads them again";
    EXPECT_EQ(Deliver(*other), Pattern(100));
  }
}

// The reader's work is charged to the request: a spent allowance ends
// chains and the directory as a spent memory budget does.
TEST(OLE2Reader, ChargesItsWork) {
  Ole2Builder b;
  std::vector<Ole2Entry> streams;
  for (int i = 0; i < 40; ++i) streams.push_back({u"S" + std::u16string(1, char16_t(u'A' + i)), 2, -1, -1, -1, Pattern(5000)});
  b.AddList(0, streams);
  const Bytes file = b.Build();
  TMemoryStream s(file.data(), file.size());
  TzanBudget budget(int64_t(file.size()));
  TzanOLE2 reader(s, &budget);
  ASSERT_NE(reader.RootDir(), nullptr);
  EXPECT_EQ(reader.RootDir()->FileCount(), 40);
  for (int i = 0; i < 40; ++i) Deliver(*reader.RootDir()->Files(i));
  EXPECT_GT(budget.Work().Spent(), 40 * 5000) << "each sector delivered is charged";

  // An allowance that holds part of the directory and little else.
  TzanBudget small = TzanBudget::WithLimit(int64_t(1) << 30, 16000);
  s.SetPosition(0);
  TzanOLE2 limited(s, &small);
  ASSERT_NE(limited.RootDir(), nullptr);
  EXPECT_LT(limited.RootDir()->FileCount(), 40);
  int64_t delivered = 0;
  for (int32_t i = 0; i < limited.RootDir()->FileCount(); ++i) delivered += int64_t(Deliver(*limited.RootDir()->Files(i)).size());
  EXPECT_LT(delivered, 5000);
  EXPECT_TRUE(small.Work().Exhausted());
}

}  // namespace
}  // namespace zan
