// The request's budget: its limits, what a tree charges to it and gives
// back, and how deeply nodes may nest.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "meta/budget.h"
#include "meta/meta.h"

namespace zan {
namespace {

constexpr int64_t MB = int64_t(1) << 20;

// These cases fit a limit of 64 MB plus eight bytes per file byte, capped at 512 MB: 1 MB gives 64
// + 8 = 72 MB and 56 MB gives 64 + 448 = 512 MB. Negative sizes fall to the 64 MB floor, and
// INT64_MAX still lands on the cap.
TEST(Budget, LimitGrowsWithTheFileUpToACeiling) {
  const struct {
    int64_t fileSize, limit;
  } cases[] = {
      {-5, 64 * MB}, {0, 64 * MB}, {MB, 72 * MB}, {56 * MB, 512 * MB}, {int64_t(1) << 40, 512 * MB},
      {INT64_MAX, 512 * MB},
  };
  for (const auto& c : cases) EXPECT_EQ(TzanBudget::LimitForFileSize(c.fileSize), c.limit) << c.fileSize;
}

TEST(Budget, ChargesThatDoNotFitAreRefusedWhole) {
  TzanBudget b = TzanBudget::WithLimit(1000);
  EXPECT_TRUE(b.TryCharge(600));
  // 600 + 401 = 1001 is over the limit of 1000.
  EXPECT_FALSE(b.TryCharge(401));
  EXPECT_EQ(b.Held(), 600) << "a refused charge takes nothing";
  // An overflowing charge raises and counts as the second refusal.
  EXPECT_THROW(b.Charge(INT64_MAX), EOutOfResources);
  // 600 + 400 reaches the limit exactly and is allowed.
  EXPECT_TRUE(b.TryCharge(400));
  b.Release(1000);
  EXPECT_EQ(b.Held(), 0);
  EXPECT_EQ(b.Peak(), 1000);
  EXPECT_EQ(b.Refused(), 2);
  {
    // The charge object takes 700 bytes now and gives them back when it leaves this scope.
    TzanBudgetCharge work(&b, 700);
    EXPECT_EQ(b.Held(), 700);
  }
  EXPECT_EQ(b.Held(), 0) << "transient work is given back";
  for (int i = 0; i < TzanBudget::kMaxDecodeAttempts; ++i) ASSERT_TRUE(b.TakeDecodeAttempt());
  EXPECT_FALSE(b.TakeDecodeAttempt());
}

// The allowance is 1 << 28 plus 1024 per file byte: 1000 bytes add 1024000. Sizes of zero or below
// stay at the floor, and INT64_MAX saturates at INT64_MAX / 2.
TEST(Budget, WorkAllowanceGrowsWithTheFileAndKeepsHalfForDrawing) {
  const struct {
    int64_t fileSize, limit;
  } cases[] = {
      {-5, int64_t(1) << 28}, {0, int64_t(1) << 28}, {1000, (int64_t(1) << 28) + 1024000},
      {INT64_MAX, INT64_MAX / 2},
  };
  for (const auto& c : cases) EXPECT_EQ(TzanWorkAllowance::LimitForFileSize(c.fileSize), c.limit) << c.fileSize;

  // A 1 MB memory limit with a work allowance of 1000, of which structures may spend at most 500.
  TzanBudget b = TzanBudget::WithLimit(MB, 1000);
  EXPECT_TRUE(b.TryChargeWork(500));
  EXPECT_FALSE(b.TryChargeWork(1)) << "structures may spend half";
  EXPECT_THROW(b.ChargeWork(1), EzanWorkExhausted);
  EXPECT_TRUE(b.Work().TryChargeDrawing(500)) << "the other half is kept for drawing";
  EXPECT_FALSE(b.Work().TryChargeDrawing(1));
  EXPECT_THROW(b.Work().ChargeDrawing(INT64_MAX), EOutOfResources);
  EXPECT_EQ(b.Work().Spent(), 1000) << "refused charges take nothing";
  // The four refusals are TryChargeWork(1), ChargeWork(1), TryChargeDrawing(1) and
  // ChargeDrawing(INT64_MAX).
  EXPECT_EQ(b.Work().Refused(), 4);
  EXPECT_TRUE(b.Work().Exhausted());
  // A zero charge still succeeds once the allowance is exhausted.
  EXPECT_TRUE(b.TryChargeWork(0));

  // A drawing that spent first leaves the structures their share of what
  // remains: the parse goes on to the previews after it.
  TzanBudget drawnFirst = TzanBudget::WithLimit(MB, 1000);
  // After 700 units of drawing, structures may take the remaining 300, which brings the total to
  // 1000.
  EXPECT_TRUE(drawnFirst.Work().TryChargeDrawing(700));
  EXPECT_TRUE(drawnFirst.TryChargeWork(300));
  EXPECT_FALSE(drawnFirst.TryChargeWork(1)) << "nor more than the whole allowance";
  // 400 for structures plus 100 more reaches the 500 half; the 100 spent on drawing does not raise
  // that cap.
  TzanBudget structuresFirst = TzanBudget::WithLimit(MB, 1000);
  EXPECT_TRUE(structuresFirst.TryChargeWork(400));
  EXPECT_TRUE(structuresFirst.Work().TryChargeDrawing(100));
  EXPECT_TRUE(structuresFirst.TryChargeWork(100));
  EXPECT_FALSE(structuresFirst.TryChargeWork(1)) << "drawing does not widen the structures' share";
}

TEST(Budget, TreeChargesNodesAndPreviewsAndGivesThemBack) {
  TzanBudget budget = TzanBudget::WithLimit(64 * 1024);
  {
    TzanMetaObject root(nullptr);
    root.SetBudget(&budget);
    auto* a = new TzanMetaObject(&root);
    auto* b = new TzanMetaObject(a);
    // Only the two children are charged, since the root got its budget after it was made.
    EXPECT_EQ(budget.Held(), 2 * TzanBudget::kNodeBytes);
    // Thumbnail stream bytes are charged as they are written, here 6 of them.
    b->ThumbnailStream().WriteBuffer("abcdef", 6);
    EXPECT_EQ(budget.Held(), 2 * TzanBudget::kNodeBytes + 6);

    // A preview that does not fit is not built, and the node keeps none.
    EXPECT_THROW(a->ReserveThumbnail(64 * 1024), EOutOfResources);
    EXPECT_FALSE(a->HasOwnThumbnail());
    TzanMemoryStream& ok = a->ReserveThumbnail(1000);
    EXPECT_EQ(budget.Held(), 2 * TzanBudget::kNodeBytes + 6 + 1000);
    ok.SetSize(1000);  // growth within the reservation is free
    EXPECT_EQ(budget.Held(), 2 * TzanBudget::kNodeBytes + 6 + 1000);
    a->ClearThumbnail();
    EXPECT_EQ(budget.Held(), 2 * TzanBudget::kNodeBytes + 6);

    // Growth past the budget raises before the stream changes.
    TzanMemoryStream& s = b->ThumbnailStream();
    // The growth is refused before the stream changes, so its size stays at 6.
    EXPECT_THROW(s.SetSize(1 << 20), EOutOfResources);
    EXPECT_EQ(s.GetSize(), 6);
    a->Charge(100);
    EXPECT_FALSE(a->TryCharge(64 * 1024));
  }
  EXPECT_EQ(budget.Held(), 0) << "freeing the tree gives everything back";
  // At least the reservation, the resize and the TryCharge were refused.
  EXPECT_GE(budget.Refused(), 3);
}

TEST(Budget, NodesStopBeingMadeWhenTheBudgetIsSpent) {
  TzanBudget budget = TzanBudget::WithLimit(10 * TzanBudget::kNodeBytes);
  TzanMetaObject root(nullptr);
  root.SetBudget(&budget);
  int made = 0;
  try {
    // The eleventh constructor throws inside the loop body, so the ++made for it never runs; the
    // root itself was not charged.
    for (int i = 0; i < 100; ++i, ++made) new TzanMetaObject(&root);
  } catch (const EOutOfResources&) {
  }
  EXPECT_EQ(made, 10);
  EXPECT_EQ(root.ItemCount(), 10) << "a refused node is not attached";
}

TEST(Budget, NestingStopsAtTheDepthLimit) {
  TzanMetaObject root(nullptr);
  TzanMetaObject* node = &root;
  // The root is at depth 0 and each child is one deeper, so kMaxNestingDepth levels can be built.
  for (int32_t depth = 1; depth <= kMaxNestingDepth; ++depth) {
    node = new TzanMetaObject(node);
    ASSERT_EQ(node->Depth(), depth);
  }
  // The child one past the limit raises and is not attached to its would-be parent.
  EXPECT_THROW(new TzanMetaObject(node), EzanNestingTooDeep);
  EXPECT_EQ(node->ItemCount(), 0);
}

TEST(Budget, FilesLoadedWithoutOneGetTheirOwnSizedFromTheStream) {
  class TFile : public TzanMetaFile {
   public:
    const TzanMetaFileClass& GetClass() const override { throw Exception("unused"); }
  } file;
  // One megabyte of zero bytes, loaded with no budget set.
  std::vector<uint8_t> bytes(MB);
  TMemoryStream s(bytes.data(), bytes.size());
  file.LoadFromStream(s);
  ASSERT_NE(file.Budget(), nullptr);
  // The budget made for the file matches LimitForFileSize(1 MB), i.e. 72 MB.
  EXPECT_EQ(file.Budget()->Limit(), 72 * MB);
}

TEST(Budget, TearingDownAWideTreeFreesEveryChild) {
  // Many children freed last first: each is found at the back of its
  // owner's list (the teardown is linear; the benchmark measures it).
  TzanBudget budget = TzanBudget::WithLimit(INT64_MAX);
  auto root = std::make_unique<TzanMetaObject>(nullptr);
  root->SetBudget(&budget);
  // Twenty thousand direct children of one root, each charged to the budget.
  for (int i = 0; i < 20000; ++i) new TzanMetaObject(root.get());
  EXPECT_EQ(root->ItemCount(), 20000);
  // Deleting the root frees every child, and everything they held goes back to the budget.
  root.reset();
  EXPECT_EQ(budget.Held(), 0);
}

}  // namespace
}  // namespace zan
