#pragma once
#include <atomic>
#include <cstdint>
#include <chrono>
#include <deque>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vx::shell {

// How long a consumer waits after a wake before draining: under heavy traffic the messages of
// that time travel as one batch, for one wake-up instead of one per message.
inline constexpr std::chrono::milliseconds kDeliveryWindow{2};

// Bytes of messages waiting for the page beyond which the sources of traffic (app and proxy
// connections) are held back until the page has taken them.
inline constexpr std::size_t kPageBudgetBytes = 16u << 20;

// Bytes of messages in one delivery at most (a single larger message travels alone): a page
// that fell behind catches up in pieces it can file between frames, not in one long task.
inline constexpr std::size_t kDeliveryBytes = 512u << 10;

// The one FIFO of messages to the page (answers and events as JSON texts).
// push never blocks and never refuses; the consumer drains in batches of bounded size, and
// takes the next batch only once the page has taken the previous one, so a page that falls
// behind leaves the queue to fill. Past its budget the queue holds: sources wait (holding,
// when_open) before they read more traffic, until the page has taken the queue down to half
// its budget. Nothing is dropped, and answers and status events pass while it holds.
class OutQueue {
 public:
  explicit OutQueue(std::size_t budget = kPageBudgetBytes) : budget_(budget) {}

  // Called (from the pushing thread) when the queue turns non-empty; a consumer that
  // drained only part of the queue drains again without being woken.
  void set_wake(std::function<void()> wake);
  void push(std::string message);
  // Moves the oldest queued messages into `into` (appending), as many as fit in `max_bytes`
  // and at least one; false when none were queued.
  bool drain(std::vector<std::string>& into, std::size_t max_bytes = SIZE_MAX);

  // True while sources must wait before reading more traffic. Cheap; may be a moment late.
  bool holding() const { return holding_.load(std::memory_order_relaxed); }
  // Runs `resume` once the queue no longer holds: at once on this thread when it does not,
  // else on the draining thread (which must not be blocked by it: post onward from there).
  void when_open(std::function<void()> resume);

 private:
  const std::size_t budget_;
  std::mutex mutex_;
  std::deque<std::string> queue_;
  std::size_t bytes_ = 0;
  std::atomic<bool> holding_{false};
  std::vector<std::function<void()>> waiting_;
  std::function<void()> wake_;
};

// `head`, the messages of a drained batch as one JSON array's items, then `tail`. A batch may
// be the whole budget: the result is sized once and each message freed as it is copied, so
// that none is held twice nor grown by doubling.
std::string join_batch(std::vector<std::string>& batch, std::string_view head, std::string_view tail);

} // namespace vx::shell
