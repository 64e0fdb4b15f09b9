#include "shell/runtime.hpp"

#include "platform/descriptors.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>

namespace vx::shell {

namespace asio = boost::asio;

struct Runtime::Impl {
  explicit Impl(unsigned n)
      : io(static_cast<int>(n)), guard(asio::make_work_guard(io)), pool(std::max(16u, 2 * n)) {
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  asio::thread_pool pool;
  std::vector<std::thread> threads;
};

Runtime::Runtime(unsigned threads) {
  platform::raise_descriptor_limit();
  unsigned n = threads ? threads : std::max(4u, std::thread::hardware_concurrency());
  impl_ = std::make_unique<Impl>(n);
}

Runtime::~Runtime() {
  impl_->guard.reset();
  impl_->io.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->pool.stop();
  impl_->pool.join();
}

asio::io_context& Runtime::io() { return impl_->io; }
asio::thread_pool& Runtime::blocking_pool() { return impl_->pool; }

void Runtime::spawn(std::function<void()> task) { asio::post(impl_->io, std::move(task)); }
void Runtime::spawn_blocking(std::function<void()> job) { asio::post(impl_->pool, std::move(job)); }

} // namespace vx::shell
