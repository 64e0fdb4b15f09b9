#include "proxy/handler.hpp"

namespace vx::proxy {

// Every request is forwarded as it came; traffic rules and capture hook in here.
engine::Decision ProxyHandler::on_request(const engine::RequestHead&) { return {}; }

} // namespace vx::proxy
