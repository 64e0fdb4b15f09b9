#pragma once
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace boost::asio {
class io_context;
class thread_pool;
} // namespace boost::asio

namespace vx::shell {

// The async runtime (an io_context on several threads) and its blocking pool.
class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: max(4, hardware threads)
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io();
  boost::asio::thread_pool& blocking_pool();

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> job);

  // Runs `job` on the blocking pool and hands its result (or the failure's
  // description when it throws) to `done` on a runtime thread.
  template <class R>
  void run_blocking(std::function<R()> job, std::function<void(R*, const std::string& failure)> done) {
    spawn_blocking([this, job = std::move(job), done = std::move(done)]() mutable {
      std::shared_ptr<R> result;
      std::string failure;
      try {
        result = std::make_shared<R>(job());
      } catch (const std::exception& e) {
        failure = std::string("blocking job failed: ") + e.what();
      } catch (...) {
        failure = "blocking job failed";
      }
      spawn([result, failure, done = std::move(done)] { done(result.get(), failure); });
    });
  }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace vx::shell
