// The work of playing metafiles: what each record is charged, the play that
// ends where the allowance does and keeps what it drew, the records GDI
// gets, the crafted files that ask for far more than their size, and the
// real files of the corpus, which stay far below their allowance.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "meta/budget.h"
#include "platform/codecs.h"
#include "platform/metafile/metafile_meter.h"
#include "platform/metafile/metafile_records.h"
#include "platform/work.h"
#include "support/fixtures.h"
#include "support/hostile_metafiles.h"

namespace zan {
namespace {

using hostile::Bytes;
using hostile::metafile_bytes::Emf;
using hostile::metafile_bytes::FloatBits;
using hostile::metafile_bytes::Wmf;
using namespace metafile;

constexpr int32_t kSide = 480;  // Emf(127, ...) is 480 pixels square
constexpr double kCanvas = double(kSide) * kSide;

// What the last record before the end costs, the records before it played
// first.
double LastRecordCost(const Bytes& file) {
  Checked mf;
  EXPECT_TRUE(CheckMetafile(file.data(), file.size(), mf));
  Placement place;
  EXPECT_TRUE(PlaceOnCanvas(mf, kSide, kSide, place));
  Meter meter(mf, place, nullptr, INT64_MAX, 1);
  const std::vector<Record> records = Records(mf);
  int64_t before = 0;
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    before = meter.Spent();
    EXPECT_EQ(meter.Admit(records[i]), Meter::Verdict::Play);
  }
  return double(meter.Spent() - before - units::kRecord - records[records.size() - 2].size);
}

uint32_t Int(int32_t v) { return static_cast<uint32_t>(v); }

TEST(MetafileMeter, ChargesWhatARecordTouchesOnTheCanvas) {
  struct Case {
    const char* what;
    std::function<void(Emf&)> records;
    double least, most;
  };
  const uint32_t nullPen = 0x80000008u, nullBrush = 0x80000005u;
  std::vector<uint32_t> star = {0, 0, 0, 0, 2000};
  for (int i = 0; i < 2000; ++i) {
    const double a = i * std::numbers::pi * 999 * 2 / 2000;  // every point across from the last
    star.push_back(Int(int32_t(240 + 230 * std::cos(a))));
    star.push_back(Int(int32_t(240 + 230 * std::sin(a))));
  }
  std::vector<uint32_t> circle = {0, 0, 0, 0, 500};
  for (int i = 0; i < 500; ++i) {
    circle.push_back(Int(int32_t(240 + 200 * std::cos(i * 2 * std::numbers::pi / 500))));
    circle.push_back(Int(int32_t(240 + 200 * std::sin(i * 2 * std::numbers::pi / 500))));
  }
  const Case cases[] = {
      {"a small rectangle", [](Emf& e) { e.Rec(43, {10, 10, 20, 20}); }, 100, 10000},
      {"a small rectangle inside a clip path pays for building the clip again",
       [&](Emf& e) { e.Rec(59, {}).Rec(3, circle).Rec(60, {}).Rec(67, {5}).Rec(43, {230, 230, 240, 240}); },
       500 * units::kEdge, 1e6},
      {"a rectangle over the canvas", [](Emf& e) { e.Rec(43, {0, 0, 480, 480}); }, kCanvas, 3 * kCanvas},
      {"a rectangle far larger than the canvas costs the canvas and the rows it spans",
       [](Emf& e) { e.Rec(43, {Int(-1000000), Int(-1000000), 1000000, 1000000}); }, kCanvas + 4e6,
       3 * kCanvas + 5e6},
      {"a rectangle beside the canvas", [](Emf& e) { e.Rec(43, {5000, 5000, 5100, 5100}); }, 0, 1000},
      {"a rectangle outside the clip",
       [](Emf& e) { e.Rec(30, {0, 0, 10, 10}).Rec(43, {0, 0, 480, 480}); }, 100, 4000},
      {"a null brush and a null pen",
       [=](Emf& e) { e.Rec(37, {nullPen}).Rec(37, {nullBrush}).Rec(43, {0, 0, 480, 480}); }, 0, 500},
      {"a hatch brush painting by XOR reads the canvas and its pattern",
       [=](Emf& e) {
         e.Rec(39, {1, 2, 0xFF, 5}).Rec(37, {1}).Rec(37, {nullPen}).Rec(20, {7}).Rec(43, {0, 0, 480, 480});
       },
       10 * kCanvas, 40 * kCanvas},
      {"a thin diagonal line costs its length, not its bounds",
       [](Emf& e) { e.Rec(4, {0, 0, 0, 0, 2, 0, 0, 480, 480}); }, 500, 20000},
      {"a pen wider than the canvas covers it once, and is widened at the canvas's reach",
       [](Emf& e) {
         e.Rec(95, {1, 52, 0, 52, 0, 0x00010000u, 100000, 0, 0xFF, 0, 0}).Rec(37, {1});
         e.Rec(4, {0, 0, 0, 0, 2, 100, 240, 380, 240});
       },
       kCanvas, 4 * kCanvas + 1920.0 * 1920 / units::kWidenArea * 3 * units::kEdge},
      {"a polygon whose edges all cross pays for their sorting", [&](Emf& e) { e.Rec(3, star); }, 100 * kCanvas,
       1e12},
      {"a huge ellipse through the canvas pays for its flattened outline",
       [](Emf& e) { e.Rec(42, {Int(-4000000), 0, 4000000, 8000000}); }, 1e5, 1e9},
  };
  for (const Case& c : cases) {
    Emf e(127, 4);
    c.records(e);
    const double cost = LastRecordCost(e.Done());
    EXPECT_GE(cost, c.least) << c.what;
    EXPECT_LE(cost, c.most) << c.what;
  }
}

// Text of glyph numbers is drawn, and charged as the same text of
// characters is.
TEST(MetafileMeter, ChargesGlyphNumbersAsText) {
  auto cost = [](uint32_t options) {
    Emf e(127, 4);
    std::vector<uint32_t> text = {0, 0, 0, 0, 1, 0, 0, 10, 200, 400, 76, options, 0, 0, 0, 0, 0};
    text.resize(text.size() + 200, 0x002B002Bu);  // 400 glyphs
    e.Rec(84, text);
    return LastRecordCost(e.Done());
  };
  EXPECT_GT(cost(0x10), 0);
  EXPECT_EQ(cost(0x10), cost(0));
}

// A red rectangle on the left half, then a hundred blue ones over all.
Bytes LeftThenCovered(int covers) {
  Emf e(127, 4);
  e.Rec(39, {1, 0, 0x0000FF, 0}).Rec(37, {1}).Rec(37, {0x80000008u});
  e.Rec(43, {0, 0, 240, 480});
  e.Rec(39, {2, 0, 0xFF0000, 0}).Rec(37, {2});
  for (int i = 0; i < covers; ++i) e.Rec(43, {0, 0, 480, 480});
  return e.Done();
}

Bitmap32 Render(const Bytes& bytes, TzanWorkAllowance* work, bool* cut) {
  TReadOnlyMemoryStream s(bytes.data(), bytes.size());
  return MetafileRender(s, kMetafileDefaultBytes, work, cut);
}

TEST(MetafileMeter, APlayEndsWhereItsAllowanceDoesAndKeepsWhatItDrew) {
  // What the red rectangle's part costs, measured on its own.
  TzanWorkAllowance probe(int64_t(1) << 40);
  bool cut = true;
  Render(LeftThenCovered(0), &probe, &cut);
  EXPECT_FALSE(cut);
  // An allowance whose half (what one drawing may spend) holds that part
  // and not one more rectangle over the canvas.
  TzanWorkAllowance work(2 * (probe.Spent() + 1000));
  const Bitmap32 b = Render(LeftThenCovered(100), &work, &cut);
  ASSERT_EQ(b.Width(), kSide);
  EXPECT_TRUE(cut);
  EXPECT_EQ(b.Pixel(100, 240), 0xFFFF0000u) << "the red drawn before the allowance ran out";
  EXPECT_EQ(b.Pixel(400, 240) >> 24, 0u) << "nothing after it";
  EXPECT_LE(work.Spent(), work.Limit() / 2);

  // Without a limit every rectangle is drawn.
  const Bitmap32 all = Render(LeftThenCovered(100), nullptr, &cut);
  EXPECT_FALSE(cut);
  EXPECT_EQ(all.Pixel(100, 240), 0xFF0000FFu);
  EXPECT_EQ(all.Pixel(400, 240), 0xFF0000FFu);

  // An allowance that cannot pay even for the canvas draws nothing.
  TzanWorkAllowance none(1000);
  EXPECT_TRUE(Render(LeftThenCovered(1), &none, &cut).Empty());
  EXPECT_TRUE(cut);
}

TEST(MetafileMeter, ANewObjectTakesTheLowestFreeSlot) {
  FreeSlots slots(4);
  EXPECT_EQ(slots.Take(), 0);
  EXPECT_EQ(slots.Take(), 1);
  EXPECT_EQ(slots.Take(), 2);
  slots.Give(1);
  slots.Give(1);  // freed twice: still one free slot
  slots.Give(0);
  EXPECT_EQ(slots.Take(), 0);
  EXPECT_EQ(slots.Take(), 1);
  EXPECT_EQ(slots.Take(), 3);
  EXPECT_EQ(slots.Take(), -1) << "full";
  slots.Give(7);  // no such slot
  EXPECT_EQ(slots.Take(), -1);
}

// GDI gets the records the meter admits, as a metafile that holds up on
// its own, with pens and fonts no larger than the canvas shows and no
// world transform out of range.
TEST(MetafileMeter, GdiGetsTheAdmittedRecordsWithinTheLimits) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t side;           // of the canvas
    double pixelsPerUnit;   // where the pen is made
    uint32_t penType, endType;
    size_t penWidthAt;      // from the record's start
    int penWidthBytes;
  };
  Emf emf(127, 4);
  emf.Rec(38, {1, 0, 3000000, 0, 0xFF});                                          // CreatePen, 3,000,000 wide
  emf.Rec(35, {FloatBits(1e9f), 0, 0, FloatBits(1e9f), 0, 0});                    // SetWorldTransform: too large
  emf.Rec(82, std::vector<uint32_t>{2, Int(-5000000), 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0});  // a font 5,000,000 high
  emf.Rec(37, {1});
  emf.Rec(43, {Int(-1000000000), 0, 100, 100});  // a rectangle far beyond what GDI is handed
  for (int i = 0; i < 500; ++i) emf.Rec(43, {0, 0, 480, 480});
  Wmf wmf(1000, 1000, 2);
  wmf.Rec(0x020C, {10, 10});                     // SetWindowExt: 10 units over the canvas
  wmf.Rec(0x02FA, {0, 30000, 0, 0x00FF, 0});    // CreatePenIndirect, 30,000 units wide
  wmf.Rec(0x012D, {0});
  for (int i = 0; i < 500; ++i) wmf.Rec(0x041B, {10, 10, 0, 0});
  const Case cases[] = {
      {"emf", emf.Done(), kSide, 1.0, kEmrCreatepen, kEmrEof, 16, 4},
      {"wmf", wmf.Done(), 96, 9.6, kMetaCreatepenindirect, kMetaEof, 8, 2},
  };
  for (const Case& c : cases) {
    Checked mf;
    ASSERT_TRUE(CheckMetafile(c.file.data(), c.file.size(), mf)) << c.what;
    Placement place;
    ASSERT_TRUE(PlaceOnCanvas(mf, c.side, c.side, place));
    TzanWorkAllowance work(int64_t(40) << 20);
    Meter meter(mf, place, &work, work.RemainingForDrawing() / 2, 2);
    ASSERT_TRUE(meter.AdmitCanvas());
    Checked out;
    ASSERT_TRUE(PlayableRecords(mf, meter, out)) << c.what;
    EXPECT_TRUE(meter.CutShort()) << c.what << ": 500 plays over the canvas do not fit";
    EXPECT_LE(meter.Spent(), work.Limit() / 2) << c.what;

    // The result holds up as a metafile of its own, every record kept.
    Checked again;
    ASSERT_TRUE(CheckMetafile(out.bytes.data(), out.bytes.size(), again)) << c.what;
    EXPECT_EQ(again.dropped, 0u) << c.what;
    const std::vector<Record> records = Records(out);
    ASSERT_GE(records.size(), 3u) << c.what;
    EXPECT_LT(records.size(), Records(mf).size()) << c.what << ": the rest was cut";
    EXPECT_EQ(records.back().type, c.endType) << c.what;
    bool sawPen = false;
    for (const Record& r : records) {
      EXPECT_NE(r.type, uint32_t(kEmrSetworldtransform)) << c.what << ": out of range, not played";
      if (r.type == kEmrRectangle) {
        EXPECT_NE(S32(r.data + 8), -1000000000) << c.what << ": beyond the coordinates GDI is handed";
      }
      if (r.type == kEmrExtcreatefontindirectw) {
        EXPECT_LE(std::abs(S32(r.data + 12)), 4 * kSide) << c.what;
      }
      if (r.type != c.penType) continue;
      sawPen = true;
      const double width = c.penWidthBytes == 4 ? S32(r.data + c.penWidthAt) : S16(r.data + c.penWidthAt);
      EXPECT_GE(width, 1) << c.what;
      EXPECT_LE(width * c.pixelsPerUnit, MaxPenWidth(c.side, c.side)) << c.what;
    }
    EXPECT_TRUE(sawPen) << c.what;
  }
}

// The crafted files, each at its larger size, through the renderer as the
// front end calls it (the memory and work of a request for the file):
// every one ends within half its work allowance, with a picture of what it
// drew; those that amplify are cut short.
TEST(MetafileMeter, CraftedFilesEndWithinTheirAllowance) {
  for (const hostile::MetafileClass& c : hostile::MetafileClasses()) {
    const Bytes file = c.make(c.large);
    const int64_t size = static_cast<int64_t>(file.size());
    TzanWorkAllowance work = TzanWorkAllowance::ForFileSize(size);
    bool cut = false;
    TReadOnlyMemoryStream s(file.data(), file.size());
    const Bitmap32 b = MetafileRender(s, uint64_t(TzanBudget::LimitForFileSize(size)), &work, &cut);
    EXPECT_FALSE(b.Empty()) << c.name;
    EXPECT_LE(work.Spent(), work.Limit() / 2) << c.name;
    EXPECT_LE(uint64_t(b.Width()) * b.Height() * 4, uint64_t(TzanBudget::LimitForFileSize(size)) / 2) << c.name;
    EXPECT_EQ(cut, c.amplifies) << c.name;
  }
  // A smaller object table is filled slot by slot within its allowance,
  // and its rectangle is drawn in the last brush.
  const Bytes table = hostile::ObjectTableWmf(16384);
  TzanWorkAllowance work = TzanWorkAllowance::ForFileSize(static_cast<int64_t>(table.size()));
  bool cut = true;
  TReadOnlyMemoryStream s(table.data(), table.size());
  const Bitmap32 b = MetafileRender(s, kMetafileDefaultBytes, &work, &cut);
  EXPECT_FALSE(cut);
  EXPECT_EQ(b.Pixel(b.Width() / 2, b.Height() / 2), 0xFFFF3F3Fu) << "brush 16383";
}

// Real metafiles are drawn whole, each well within a tenth of its allowance.
TEST(MetafileMeter, CorpusMetafilesSpendLittleOfTheirAllowance) {
  const auto corpus = test::CorpusDir();
  if (!corpus) GTEST_SKIP() << "no corpus";
  int files = 0;
  for (const char* folder : {"metafile", "generated/metafile", "plain"}) {
    const std::filesystem::path dir = *corpus / folder;
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".wmf" && ext != ".emf") continue;
      const std::vector<uint8_t> file = test::ReadFileBytes(entry.path().string());
      const int64_t size = static_cast<int64_t>(file.size());
      TzanWorkAllowance work = TzanWorkAllowance::ForFileSize(size);
      bool cut = true;
      TReadOnlyMemoryStream s(file.data(), file.size());
      try {
        MetafileRender(s, uint64_t(TzanBudget::LimitForFileSize(size)), &work, &cut);
      } catch (const Exception&) {
      }
      EXPECT_FALSE(cut) << entry.path();
      EXPECT_LT(work.Spent(), work.Limit() / 10) << entry.path();
      ++files;
    }
  }
  EXPECT_GT(files, 10);
}

}  // namespace
}  // namespace zan
