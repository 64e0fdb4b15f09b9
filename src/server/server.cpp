#include "server/lan_connection.hpp"
#include "server/mdns.hpp"
#include "server/state.hpp"

#include "platform/app_paths.hpp"
#include "platform/platform.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vx::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kAcceptPause = std::chrono::milliseconds(200);

// 0 when the listener is bound and listening, else the OS error number.
int bind_listener(tcp::acceptor& acceptor, std::uint16_t port) {
  error_code ec;
  acceptor.open(tcp::v4(), ec);
#ifndef _WIN32
  // Harmless on POSIX (a live listener still refuses the port); on Windows it would share it.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::any(), port), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acceptor.close(ignored);
    return ec.value() ? ec.value() : -1;
  }
  return 0;
}

asio::awaitable<void> lan_accept_loop(std::shared_ptr<tcp::acceptor> acceptor, std::shared_ptr<ServerState> state,
                                      shell::Shell& shell) {
  asio::steady_timer pause(acceptor->get_executor());
  for (;;) {
    error_code ec;
    // Each connection gets a strand of its own, shared by its reader and its writer.
    auto strand = asio::any_io_executor(asio::make_strand(shell.runtime().io()));
    auto socket = co_await acceptor->async_accept(strand, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {  // e.g. out of descriptors: back off and keep accepting
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    start_lan_connection(std::move(socket), state, shell);
  }
}

// Any failure leaves the server running unannounced.
void announce(ServerState& state, std::uint16_t port) {
  try {
    auto responder = MdnsAnnouncement::start(device_service(host_name_or_product(), port));
    if (!responder) return;
    std::lock_guard lock(state.announcement_lock);
    state.announcement = std::move(responder);
  } catch (...) {
  }
}

} // namespace

ServerStatus start_server(const std::shared_ptr<ServerState>& state, shell::Shell& shell, std::uint16_t port) {
  {
    std::lock_guard started(state->started_lock);
    if (state->started) {
      std::lock_guard status(state->status_lock);
      return state->status;
    }
    state->started = true;
  }

  auto acceptor = std::make_shared<tcp::acceptor>(shell.runtime().io());
  if (int error = bind_listener(*acceptor, port)) {
    {
      std::lock_guard started(state->started_lock);
      state->started = false;
    }
    ServerStatus failed{false, platform::os_error_text(error), port};
    {
      std::lock_guard status(state->status_lock);
      state->status = failed;
    }
    shell.emit_json_text("vx-status", to_compact(to_json(failed)));
    return failed;
  }

  ServerStatus running{true, "", port};
  {
    std::lock_guard status(state->status_lock);
    state->status = running;
  }
  announce(*state, port);
  asio::co_spawn(acceptor->get_executor(), lan_accept_loop(acceptor, state, shell), asio::detached);
  return running;
}

} // namespace vx::server
