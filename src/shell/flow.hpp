#pragma once
// The sources' side of the flow to the page, for the .cpp files that serve connections
// (it brings Asio in).
#include "shell/out_queue.hpp"

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>

namespace vx::shell {

// Suspends the calling coroutine until `arm` has called the function it is handed (once, at
// once or later, from any thread); the coroutine then resumes on its own executor.
template <class Arm>
boost::asio::awaitable<void> wait_until_resumed(Arm arm) {
  namespace asio = boost::asio;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&arm](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        arm(std::function<void()>([held] {
          auto executor = asio::get_associated_executor(*held);
          asio::post(executor, std::move(*held));
        }));
      },
      asio::use_awaitable);
}

// Returns once the page's queue lets its sources read on: at once unless it holds.
inline boost::asio::awaitable<void> room_for_page(OutQueue& out) {
  if (!out.holding()) co_return;
  co_await wait_until_resumed([&out](std::function<void()> resume) { out.when_open(std::move(resume)); });
}

} // namespace vx::shell
