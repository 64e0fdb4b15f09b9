#pragma once
// One connection's outgoing FIFO between the page's commands and the connection's writer.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace vx::server {

// Queued bytes beyond which an app that does not read is cut off instead of growing memory.
inline constexpr std::size_t kOutgoingCapBytes = 128u << 20;

struct OutgoingMessage {
  enum class Kind { text, raw, close };
  Kind kind = Kind::text;
  std::string text;
};

class OutgoingQueue {
 public:
  explicit OutgoingQueue(std::size_t cap_bytes = kOutgoingCapBytes) : cap_(cap_bytes) {}

  enum class Push {
    queued,      // the writer is busy or will look again by itself
    queued_wake, // the writer waits for an item: wake it
    gone,        // the writer has ended; nothing was queued
    overflow,    // over the cap: the queue is now ended and the connection must close
  };
  // `first`: ahead of every item already queued.
  Push push(OutgoingMessage message, bool first = false);

  enum class Pop { item, empty, ended };
  // Takes the next item; when there is none the writer is marked as waiting, so the next
  // push answers queued_wake.
  Pop pop(OutgoingMessage& out);

  // The writer has ended: queued items are dropped, later pushes answer gone.
  void end();

 private:
  std::mutex mutex_;
  std::deque<OutgoingMessage> items_;
  std::size_t bytes_ = 0;
  std::size_t cap_;
  bool waiting_ = false;
  bool ended_ = false;
};

} // namespace vx::server
