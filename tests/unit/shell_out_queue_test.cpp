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

} // namespace
} // namespace vx::shell
