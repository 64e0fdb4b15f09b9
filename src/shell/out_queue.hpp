#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace vx::shell {

// How long a consumer waits after a wake before draining: under heavy traffic the messages of
// that time travel as one batch, for one wake-up instead of one per message.
inline constexpr std::chrono::milliseconds kDeliveryWindow{2};

// The one FIFO of messages to the page (answers and events as JSON texts).
// push never blocks on the consumer; the consumer drains in batches.
class OutQueue {
 public:
  // Called (from the pushing thread) when the queue turns non-empty.
  void set_wake(std::function<void()> wake);
  void push(std::string message);
  // Moves every queued message into `into` (appending); false when none were queued.
  bool drain(std::vector<std::string>& into);

 private:
  std::mutex mutex_;
  std::deque<std::string> queue_;
  std::function<void()> wake_;
};

} // namespace vx::shell
