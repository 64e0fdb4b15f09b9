#pragma once
// One accepted app socket: WebSocket handshake, then its reader and its writer.
#include <boost/asio/ip/tcp.hpp>

#include <memory>

namespace vx::shell {
class Shell;
}

namespace vx::server {

struct ServerState;

// `socket` must run on a strand of its own: the reader and the writer share it.
void start_lan_connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServerState> state,
                          shell::Shell& shell);

} // namespace vx::server
