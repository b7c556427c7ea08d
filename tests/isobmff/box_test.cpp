// The box reader: header forms (32- and 64-bit sizes, size 0, 'uuid'), full
// boxes, walks over children within their parent's range, headers that lie
// or are cut, the nesting limit, and what a walk charges to the budget.
#include "isobmff/box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "box_writer.h"
#include "meta/buffered_stream.h"

namespace zan {
namespace {

using test::BE32;
using test::Box;
using test::Box64;
using test::BoxBytes;
using test::BoxCat;
using test::BoxStr;
using test::FullBox;
using test::UuidBox;

// The 16-byte extended type written after each 'uuid' box in these tests; IsUuid compares against
// it, and flipping one bit of its last byte is enough to make the comparison fail.
const BoxBytes kUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0, 0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};

// One box as the reader reports it. Comparing all fields with the defaulted == makes each expected
// list fix offset, header size, size and both flags. Size is what the file actually holds: a box
// declared 1000 bytes at offset 11 of a 23-byte file shows size 12 and cut.
struct Seen {
  std::string type;
  int64_t offset, headerSize, size;
  bool toEnd, cut;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print mismatching boxes readably; the toEnd and cut flags appear only when set.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << s.type << "@" << s.offset << " h" << s.headerSize << " s" << s.size << (s.toEnd ? " toEnd" : "")
            << (s.cut ? " cut" : "");
}

// Calls Next until it returns false and records every box. This leaves the reader finished, so its
// Walk() result can then be checked.
std::vector<Seen> Walk(TzanBoxReader& reader) {
  std::vector<Seen> out;
  TzanBox box;
  while (reader.Next(box))
    out.push_back({FourCCToString(box.type), box.offset, box.headerSize, box.size, box.toEnd, box.cut});
  return out;
}

// Each case gives the bytes, the boxes the walk yields, and the reason the walk ended. A 64-bit
// header is 16 bytes (size 1, type, 8-byte size), so an mdat with a 4-byte body spans 20 bytes and
// the next box starts at 20. A uuid header is 8 + 16 = 24.
TEST(BoxReader, HeaderForms) {
  struct Case {
    const char* name;
    BoxBytes bytes;
    std::vector<Seen> boxes;
    TzanBoxWalk end;
  };
  // 8-byte header plus three bytes of body.
  const BoxBytes abc = Box("abcd", BoxStr("xyz"));  // 11 bytes
  // Size field 1 announces a 64-bit size, but only 4 of its 8 bytes follow, so the header cannot
  // be completed.
  BoxBytes cutLarge = BoxCat({abc, BE32(1), BoxStr("larg"), BE32(0)});  // 64-bit size cut after 4 of its bytes
  // A declared size of 40 and type 'uuid', but only 10 of the 16 extended-type bytes follow.
  BoxBytes cutUuid = BoxCat({abc, BE32(40), BoxStr("uuid"), BoxBytes(10, 0)});  // extended type cut
  const Case cases[] = {
      {"32-bit sizes", BoxCat({abc, Box("next", {})}),
       {{"abcd", 0, 8, 11, false, false}, {"next", 11, 8, 8, false, false}}, TzanBoxWalk::End},
      {"64-bit size", BoxCat({Box64("mdat", BoxStr("0123")), abc}),
       {{"mdat", 0, 16, 20, false, false}, {"abcd", 20, 8, 11, false, false}}, TzanBoxWalk::End},
      {"size 0 runs to the end", BoxCat({abc, Box("mdat", BoxStr("rest of it"), 0)}),
       {{"abcd", 0, 8, 11, false, false}, {"mdat", 11, 8, 18, true, false}}, TzanBoxWalk::End},
      {"uuid box", BoxCat({UuidBox(kUuid, BoxStr("body")), abc}),
       {{"uuid", 0, 24, 28, false, false}, {"abcd", 28, 8, 11, false, false}}, TzanBoxWalk::End},
      {"size past the end is cut", BoxCat({abc, Box("big!", BoxStr("0123"), 1000)}),
       {{"abcd", 0, 8, 11, false, false}, {"big!", 11, 8, 12, false, true}}, TzanBoxWalk::End},
      {"64-bit size beyond any file", BoxCat({Box64("huge", BoxStr("ab"), ~uint64_t(0))}),
       {{"huge", 0, 16, 18, false, true}}, TzanBoxWalk::End},
      {"size below the header ends the walk", BoxCat({abc, Box("tiny", BoxStr("abcd"), 7), abc}),
       {{"abcd", 0, 8, 11, false, false}}, TzanBoxWalk::BadSize},
      {"size 1 with a 64-bit size below 16", BoxCat({abc, Box64("tiny", BoxStr("abcd"), 15), abc}),
       {{"abcd", 0, 8, 11, false, false}}, TzanBoxWalk::BadSize},
      {"uuid size below its extended type", BoxCat({abc, BE32(20), BoxStr("uuid"), kUuid}),
       {{"abcd", 0, 8, 11, false, false}}, TzanBoxWalk::BadSize},
      {"a cut header is left over", BoxCat({abc, BoxStr("abcde")}), {{"abcd", 0, 8, 11, false, false}},
       TzanBoxWalk::Tail},
      {"a cut 64-bit size", cutLarge, {{"abcd", 0, 8, 11, false, false}}, TzanBoxWalk::Tail},
      {"a cut extended type", cutUuid, {{"abcd", 0, 8, 11, false, false}}, TzanBoxWalk::Tail},
      {"nothing at all", {}, {}, TzanBoxWalk::End},
  };
  // Each case gets its own stream and a budget the size of its bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReadOnlyMemoryStream stream(c.bytes.data(), c.bytes.size());
    TzanBudget budget(int64_t(c.bytes.size()));
    TzanBoxReader reader(stream, budget);
    EXPECT_EQ(Walk(reader), c.boxes);
    // After Next returns false, Walk() reports why: End, BadSize or Tail. On BadSize, nothing
    // after the bad header is reported, not even the well-formed box behind it.
    EXPECT_EQ(reader.Walk(), c.end);
    // Once over, the walk stays over.
    TzanBox box;
    EXPECT_FALSE(reader.Next(box));
  }
}

// The uuid box's BodySize leaves out the extended type, so only "CNCV" counts: 4 bytes.
TEST(BoxReader, UuidAndFullBoxFields) {
  const BoxBytes bytes = BoxCat({UuidBox(kUuid, BoxStr("CNCV")), FullBox("pitm", 1, 0xABCDEF, BE32(7)),
                                 Box("shrt", BoxStr("ab"))});
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  TzanBudget budget(int64_t(bytes.size()));
  TzanBoxReader reader(stream, budget);
  TzanBox box;
  ASSERT_TRUE(reader.Next(box));
  TzanBoxUuid id;
  std::copy(kUuid.begin(), kUuid.end(), id.begin());
  EXPECT_TRUE(box.IsUuid(id));
  id[15] ^= 1;
  EXPECT_FALSE(box.IsUuid(id));
  EXPECT_EQ(box.BodySize(), 4);
  ASSERT_TRUE(reader.Next(box));
  // Version and 24-bit flags come from the first four body bytes.
  const TzanFullBox full = reader.ReadFullBox(box);
  EXPECT_EQ(full.version, 1);
  EXPECT_EQ(full.flags, 0xABCDEFu);
  // The full box's fields, then its payload, through a cursor.
  const TzanBoxBytes body = reader.ReadBody(box, 0, 64);
  TzanBoxCursor cursor(body);
  EXPECT_EQ(cursor.FullBox().flags, 0xABCDEFu);
  EXPECT_EQ(cursor.U32(), 7u);
  EXPECT_TRUE(cursor.AtEnd());
  // A full box needs 4 bytes of body.
  ASSERT_TRUE(reader.Next(box));
  // The 'shrt' body holds 2 bytes, fewer than the 4 a full box needs.
  EXPECT_THROW(reader.ReadFullBox(box), EzanBoxError);
}

// moov's body is kid1 (10) + kid2 (10) + "pad" (3) = 23 bytes, so moov ends at 31. kid2, declared
// 500 at offset 18, is clipped to 31 - 18 = 13 bytes and flagged cut.
TEST(BoxReader, ChildrenStayInTheirParent) {
  // A parent whose children lie: one runs past the parent (but not past the
  // file), one has size 0. Each is held to the parent's range, and the walk
  // after the parent goes on at the parent's end.
  const BoxBytes inner = BoxCat({Box("kid1", BoxStr("ab")), Box("kid2", BoxStr("cd"), 500), BoxStr("pad")});
  // Under a size of 0, 'last' should run to meta's end, not to the end of the file.
  const BoxBytes zero = BoxCat({Box("kid1", BoxStr("ab")), Box("last", BoxStr("to the parent's end"), 0)});
  const BoxBytes bytes =
      BoxCat({Box("moov", inner), FullBox("meta", 0, 0, zero), Box("free", BoxStr("0123456789"))});
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  TzanBudget budget(int64_t(bytes.size()));
  TzanBoxReader top(stream, budget);
  TzanBox moov, meta, free;
  ASSERT_TRUE(top.Next(moov));
  // A reader limited to moov's body, one level deeper than top.
  TzanBoxReader kids = top.Children(moov);
  EXPECT_EQ(kids.Depth(), 1);
  EXPECT_EQ(Walk(kids), (std::vector<Seen>{{"kid1", 8, 8, 10, false, false}, {"kid2", 18, 8, 13, false, true}}));
  ASSERT_TRUE(top.Next(meta));
  // For this full-box meta, MetaChildrenSkip returns 4, so the children start after the
  // version/flags word.
  TzanBoxReader metaKids = top.Children(meta, top.MetaChildrenSkip(meta));
  EXPECT_EQ(metaKids.Begin(), meta.BodyOffset() + 4);
  const std::vector<Seen> seen = Walk(metaKids);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].toEnd);
  // The size-0 child ends exactly where its parent does.
  EXPECT_EQ(seen[1].offset + seen[1].size, meta.End());
  ASSERT_TRUE(top.Next(free));
  EXPECT_EQ(free.type, FourCC("free"));
  // top resumes at meta's end whatever the children claimed, so free is found and ends at the end
  // of the file.
  EXPECT_EQ(free.End(), int64_t(bytes.size()));
  // A skip past the body is refused.
  EXPECT_THROW(top.Children(meta, meta.BodySize() + 1), EzanBoxError);
}

// MetaChildrenSkip separates an ISO meta, which has a 4-byte version/flags word, from a QuickTime
// meta, whose body starts directly with a child box. A body too short to tell gets the full-box
// skip of 4.
TEST(BoxReader, QuickTimeMetaHasNoVersion) {
  const BoxBytes hdlr = FullBox("hdlr", 0, 0, BoxCat({BE32(0), BoxStr("mdirappl"), BoxBytes(9, 0)}));
  const BoxBytes ilst = Box("ilst", {});
  struct Case {
    const char* name;
    BoxBytes meta;
    int64_t skip;
  };
  const Case cases[] = {
      {"ISO full box", FullBox("meta", 0, 0, BoxCat({hdlr, ilst})), 4},
      {"QuickTime plain box", Box("meta", BoxCat({hdlr, ilst})), 0},
      {"too short to tell", Box("meta", BoxStr("abc")), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TReadOnlyMemoryStream stream(c.meta.data(), c.meta.size());
    TzanBudget budget(int64_t(c.meta.size()));
    TzanBoxReader top(stream, budget);
    TzanBox meta;
    ASSERT_TRUE(top.Next(meta));
    EXPECT_EQ(top.MetaChildrenSkip(meta), c.skip);
    // The short case (8 + 3 = 11 bytes) has no children to walk, so only the longer cases are
    // checked.
    if (c.meta.size() > 12) {
      TzanBoxReader kids = top.Children(meta, c.skip);
      TzanBox first;
      ASSERT_TRUE(kids.Find(FourCC("ilst"), first));
      // ilst ends at meta's end only when the skip aligned the child walk on real box headers.
      EXPECT_EQ(first.End(), meta.End());
    }
  }
}

TEST(BoxReader, NestingIsBounded) {
  // 80 boxes in one another: a recursive walk gets kMaxNestingDepth levels
  // below the top and is refused the next.
  BoxBytes bytes = Box("leaf", {});
  // Wraps leaf 80 times; the outermost nest box comes first in the bytes.
  for (int i = 0; i < 80; ++i) bytes = Box("nest", bytes);
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  TzanBudget budget(int64_t(bytes.size()));
  TzanBoxReader reader(stream, budget);
  int32_t deepest = 0;
  TzanBox box;
  try {
    for (;;) {
      ASSERT_TRUE(reader.Next(box));
      // Each level replaces the reader with its child reader. deepest keeps the last depth
      // accepted before Children throws EzanNestingTooDeep.
      reader = reader.Children(box);
      deepest = reader.Depth();
    }
  } catch (const EzanNestingTooDeep&) {
  }
  EXPECT_EQ(deepest, kMaxNestingDepth);
}

TEST(BoxReader, WorkAndMemoryAreCharged) {
  // 4000 empty boxes: each costs kBoxWork; a walk under a small allowance
  // stops with EzanWorkExhausted once the structures' half is spent.
  BoxBytes bytes;
  for (int i = 0; i < 4000; ++i) {
    const BoxBytes one = Box("free", {});
    bytes.insert(bytes.end(), one.begin(), one.end());
  }
  TReadOnlyMemoryStream stream(bytes.data(), bytes.size());
  {
    TzanBudget budget(int64_t(bytes.size()));
    TzanBoxReader reader(stream, budget);
    TzanBox box;
    int count = 0;
    while (reader.Next(box)) ++count;
    EXPECT_EQ(count, 4000);
    // Each box header costs exactly kBoxWork, so 4000 boxes cost 4000 * kBoxWork.
    EXPECT_EQ(budget.Work().Spent(), 4000 * TzanBoxReader::kBoxWork);
  }
  {
    // Memory limit 1 << 20 and a work allowance of 2 * 1000 boxes; half goes to structures, so the
    // walk stops after 1000 boxes.
    auto budget = TzanBudget::WithLimit(1 << 20, 2 * 1000 * TzanBoxReader::kBoxWork);
    TzanBoxReader reader(stream, budget);
    TzanBox box;
    int count = 0;
    EXPECT_THROW(
        while (reader.Next(box))++ count, EzanWorkExhausted);
    EXPECT_EQ(count, 1000);
  }
  // A body read into memory is charged to the budget and the allowance while
  // it lives, and refused past its limit or the budget.
  const BoxBytes big = Box("mdat", BoxBytes(5000, 7));
  TReadOnlyMemoryStream bigStream(big.data(), big.size());
  auto budget = TzanBudget::WithLimit(8000);
  TzanBoxReader reader(bigStream, budget);
  TzanBox mdat;
  ASSERT_TRUE(reader.Next(mdat));
  {
    // Reading from offset 100 of the 5000-byte body gives the remaining 4900 bytes, held against
    // the budget while body lives.
    TzanBoxBytes body = reader.ReadBody(mdat, 100, 1 << 20);
    EXPECT_EQ(body.size(), 4900u);
    EXPECT_EQ(budget.Held(), 4900);
    EXPECT_EQ(body.data()[0], 7);
    // Moving the bytes keeps one charge of 4900; it is neither doubled nor released.
    TzanBoxBytes moved = std::move(body);
    EXPECT_EQ(budget.Held(), 4900);
    // 4900 held plus 5000 more would pass 8000.
    EXPECT_THROW(reader.ReadBody(mdat, 0, 5000, 1 << 20), EOutOfResources);  // the budget holds 8000
  }
  // Both the moved and the emptied object are gone, so the whole charge is returned.
  EXPECT_EQ(budget.Held(), 0);
  EXPECT_THROW(reader.ReadBody(mdat, 0, 100), EOutOfResources);  // past the caller's limit
  EXPECT_THROW(reader.ReadBody(mdat, 4990, 20, 1 << 20), EzanBoxError);  // past the body
  EXPECT_EQ(budget.Held(), 0);
}

// Each reader keeps its own position, so Next calls on top and kids can alternate over one
// buffered stream without disturbing each other.
TEST(BoxReader, ReadsThroughABufferedStreamAndSharesIt) {
  // Two readers over nested ranges of one buffered stream interleave.
  BoxBytes bytes = BoxCat({Box("moov", BoxCat({Box("trak", BoxStr("t1")), Box("trak", BoxStr("t2"))})),
                           Box64("mdat", BoxBytes(70000, 1)), Box("udta", {})});
  TReadOnlyMemoryStream source(bytes.data(), bytes.size());
  TzanBufferedStream stream(&source, false);
  TzanBudget budget(int64_t(bytes.size()));
  TzanBoxReader top(stream, budget);
  TzanBox moov, trak, next;
  ASSERT_TRUE(top.Next(moov));
  TzanBoxReader kids = top.Children(moov);
  ASSERT_TRUE(kids.Next(trak));
  ASSERT_TRUE(top.Next(next));
  EXPECT_EQ(next.type, FourCC("mdat"));
  ASSERT_TRUE(kids.Next(trak));
  // The second trak follows the moov header (8) and the first trak (8 + 2).
  EXPECT_EQ(trak.offset, 8 + 10);
  ASSERT_TRUE(top.Next(next));
  EXPECT_EQ(next.type, FourCC("udta"));
  // moov (28 bytes), then the mdat's 16-byte header and 70000-byte body.
  EXPECT_EQ(next.offset, moov.size + 16 + 70000);
}

TEST(BoxCursor, FieldsAndBounds) {
  const BoxBytes bytes = BoxCat({{0x01}, test::BE16(0x0203), {0x04, 0x05, 0x06}, BE32(0x0708090A),
                                 test::BE64(0x0B0C0D0E0F101112ull), BoxStr("name"), {0}, BoxStr("ab")});
  TzanBoxCursor c(bytes.data(), bytes.size());
  // UN(n) reads n bytes as a big-endian integer.
  EXPECT_EQ(c.UN(1), 1u);
  EXPECT_EQ(c.UN(2), 0x0203u);
  EXPECT_EQ(c.U24(), 0x040506u);
  EXPECT_EQ(c.UN(4), 0x0708090Au);
  EXPECT_EQ(c.UN(8), 0x0B0C0D0E0F101112ull);
  // UN(0) reads nothing and returns 0.
  EXPECT_EQ(c.UN(0), 0u);
  // Seven bytes remain, so this refusal comes from the width of 3, not from running out; U24 is
  // the way to read three bytes.
  EXPECT_THROW(c.UN(3), EzanBoxError);
  // Reads up to the NUL and consumes it, so the next read starts at "ab".
  EXPECT_EQ(c.CString(), "name");
  EXPECT_EQ(c.CString(), "ab");  // no NUL: up to the end
  EXPECT_TRUE(c.AtEnd());
  EXPECT_THROW(c.U8(), EzanBoxError);
  // A cursor over only the first 3 bytes: a 4-byte read cannot fit.
  TzanBoxCursor shortOne(bytes.data(), 3);
  EXPECT_THROW(shortOne.U32(), EzanBoxError);
  EXPECT_EQ(shortOne.Position(), 0u);  // nothing consumed by a refused read
  // A length of SIZE_MAX is refused with EzanBoxError.
  EXPECT_THROW(shortOne.Take(SIZE_MAX), EzanBoxError);
}

}  // namespace
}  // namespace zan
