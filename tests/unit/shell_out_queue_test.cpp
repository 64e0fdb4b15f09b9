#include "shell/out_queue.hpp"

#include <gtest/gtest.h>

namespace vx::shell {
namespace {

TEST(OutQueue, HoldsSourcesPastItsBudgetUntilTheNextDrain) {
  OutQueue q(10);
  int resumed = 0;
  q.when_open([&] { ++resumed; });  // not holding: at once
  EXPECT_EQ(resumed, 1);

  q.push("12345");
  q.push("67890");  // exactly the budget: still open
  EXPECT_FALSE(q.holding());
  q.push("x");  // past it: pushes still succeed, sources wait
  EXPECT_TRUE(q.holding());
  q.when_open([&] { ++resumed; });
  q.when_open([&] { ++resumed; });
  EXPECT_EQ(resumed, 1);

  std::vector<std::string> batch;
  ASSERT_TRUE(q.drain(batch));
  EXPECT_EQ(batch, (std::vector<std::string>{"12345", "67890", "x"}));  // nothing lost, in order
  EXPECT_FALSE(q.holding());
  EXPECT_EQ(resumed, 3);  // each waiter once
  EXPECT_FALSE(q.drain(batch));
  EXPECT_EQ(resumed, 3);

  q.push("y");
  ASSERT_TRUE(q.drain(batch));  // appended after what the caller holds
  EXPECT_EQ(batch, (std::vector<std::string>{"12345", "67890", "x", "y"}));
}

TEST(OutQueue, OneMessageLargerThanTheBudgetPassesAlone) {
  OutQueue q(4);
  std::string big(100, 'b');
  q.push(big);
  EXPECT_TRUE(q.holding());
  std::vector<std::string> batch;
  ASSERT_TRUE(q.drain(batch));
  EXPECT_EQ(batch, std::vector<std::string>{big});
  EXPECT_FALSE(q.holding());
}

TEST(OutQueue, DrainsInBoundedBatchesInOrderAndHoldsUntilHalfTheBudgetIsFree) {
  OutQueue q(8);
  for (const char* m : {"aa", "bb", "cc", "dddddd", "e"}) q.push(m);  // 13 bytes: past the budget
  EXPECT_TRUE(q.holding());
  int resumed = 0;
  q.when_open([&] { ++resumed; });

  std::vector<std::vector<std::string>> batches;
  std::vector<std::string> batch;
  while (q.drain(batch, 5)) {
    batches.push_back(batch);
    batch.clear();
    // 9 bytes left after the first batch: still past half the budget
    if (batches.size() == 1) {
      EXPECT_EQ(resumed, 0);
    }
  }
  // Each batch within the bound, a larger message alone; nothing lost, in order.
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"aa", "bb"}, {"cc"}, {"dddddd"}, {"e"}}));
  EXPECT_FALSE(q.holding());
  EXPECT_EQ(resumed, 1);
}

} // namespace
} // namespace vx::shell
