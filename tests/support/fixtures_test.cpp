// The helpers other tests rely on to see a fault: how a load ended, and a
// corpus file that a test names but that is missing.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "meta/budget.h"
#include "support/fixtures.h"

namespace zan::test {
namespace {

TEST(TestFixtures, LoadRecordsHowLoadingEnded) {
  const LoadEnd clean = Load([] {});
  EXPECT_FALSE(clean.Raised());
  EXPECT_FALSE(clean.Raised<Exception>());
  EXPECT_EQ(::testing::PrintToString(clean), "no exception");

  const LoadEnd refused = Load([] { throw EzanNestingTooDeep("too deep"); });
  EXPECT_TRUE(refused.Raised<EzanNestingTooDeep>());
  EXPECT_TRUE(refused.Raised<EOutOfResources>()) << "a base class matches";
  EXPECT_TRUE(refused.Raised<Exception>());
  EXPECT_FALSE(refused.Raised<EReadError>());
  EXPECT_EQ(refused.type, "zan::EzanNestingTooDeep");
  EXPECT_EQ(::testing::PrintToString(refused), "zan::EzanNestingTooDeep: too deep");

  // An index error is recorded as what it is, never as one of ours.
  const LoadEnd fault = Load([] { (void)std::vector<int>(2).at(5); });
  EXPECT_TRUE(fault.Raised());
  EXPECT_FALSE(fault.Raised<Exception>());
  EXPECT_EQ(fault.type, "std::out_of_range");

  const LoadEnd odd = Load([] { throw 7; });
  EXPECT_TRUE(odd.Raised());
  EXPECT_EQ(odd.type, "int");
  EXPECT_TRUE(odd.message.empty());
}

TEST(TestFixtures, AMissingCorpusFileFailsTheTestNamingIt) {
  // Whether the corpus is there or not, a file it does not hold is a
  // failure that names it, and the caller gets nothing to read.
  EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(CorpusFile("no-such-folder/no-such-file.jpg")),
                          "no-such-folder/no-such-file.jpg");
}

}  // namespace
}  // namespace zan::test
