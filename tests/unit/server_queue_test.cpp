/*
 * Plays both sides of OutgoingQueue on one thread: the code that pushes and the writer that pops.
 * What a push returns depends on what the writer last saw, so the order of calls within each case
 * matters. Once the queue has ended, through end() or by passing its byte cap, pops report ended
 * and pushes report gone.
 */
#include "server/outgoing_queue.hpp"

#include <gtest/gtest.h>

namespace vx::server {
namespace {

using Kind = OutgoingMessage::Kind;
using Push = OutgoingQueue::Push;
using Pop = OutgoingQueue::Pop;

TEST(OutgoingQueue, KeepsOrderAndWakesAWaitingWriterOnce) {
  OutgoingQueue q;
  OutgoingMessage item;
  EXPECT_EQ(q.push({Kind::text, "a"}), Push::queued);  // the writer has not looked yet
  ASSERT_EQ(q.pop(item), Pop::item);
  EXPECT_EQ(item.text, "a");
  EXPECT_EQ(q.pop(item), Pop::empty);  // now it waits
  // The pop before this came back empty, so this push reports that a wake is due. The two pushes
  // after it get plain queued: one wake covers all three items.
  EXPECT_EQ(q.push({Kind::raw, "b"}), Push::queued_wake);
  EXPECT_EQ(q.push({Kind::text, "c"}), Push::queued);
  EXPECT_EQ(q.push({Kind::close, ""}), Push::queued);
  std::vector<std::pair<Kind, std::string>> got;
  while (q.pop(item) == Pop::item) got.emplace_back(item.kind, item.text);
  EXPECT_EQ(got, (std::vector<std::pair<Kind, std::string>>{{Kind::raw, "b"}, {Kind::text, "c"}, {Kind::close, ""}}));
}

TEST(OutgoingQueue, AFirstItemGoesAheadOfThoseQueued) {
  OutgoingQueue q;
  OutgoingMessage item;
  q.push({Kind::text, "a"});
  q.push({Kind::text, "b"});
  q.push({Kind::raw, "keys"}, true);
  std::vector<std::string> got;
  while (q.pop(item) == Pop::item) got.push_back(item.text);
  EXPECT_EQ(got, (std::vector<std::string>{"keys", "a", "b"}));
}

TEST(OutgoingQueue, AnEndedWriterRefusesAndDrops) {
  OutgoingQueue q;
  OutgoingMessage item;
  q.push({Kind::text, "queued before the end"});
  q.end();
  // Ending wins over what is still queued: the earlier item is not handed out.
  EXPECT_EQ(q.pop(item), Pop::ended);
  EXPECT_EQ(q.push({Kind::text, "x"}), Push::gone);
  EXPECT_EQ(q.push({Kind::close, ""}), Push::gone);
}

TEST(OutgoingQueue, OverTheCapTheQueueEnds) {
  OutgoingQueue q(10);
  OutgoingMessage item;
  EXPECT_EQ(q.push({Kind::text, "12345"}), Push::queued);
  EXPECT_EQ(q.push({Kind::text, "67890"}), Push::queued);  // exactly at the cap
  ASSERT_EQ(q.pop(item), Pop::item);                       // taking one frees its bytes
  // Popping 5 of the 10 bytes left 5, so "abcde" fills the cap again and the single byte of "f"
  // would make 11.
  EXPECT_EQ(q.push({Kind::text, "abcde"}), Push::queued);
  EXPECT_EQ(q.push({Kind::text, "f"}), Push::overflow);
  EXPECT_EQ(q.pop(item), Pop::ended);
  EXPECT_EQ(q.push({Kind::text, ""}), Push::gone);
}

} // namespace
} // namespace vx::server
