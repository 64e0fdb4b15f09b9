#include "mcp/stdio_bridge.hpp"

#include "mcp/http.hpp"
#include "mcp/state.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "util/json.hpp"
#include "util/utf8.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <variant>
#include <vector>

namespace vx::mcp {
namespace {

constexpr std::size_t kMaxConfigFile = 64 * 1024;
constexpr std::size_t kMaxLine = 16u << 20;    // the endpoint takes 4 MiB; longer lines are dropped
constexpr std::size_t kMaxAnswer = 256u << 20;
constexpr int kReceiveTimeoutSeconds = 30;

constexpr const char* kSwitchedOff = "Turn on the MCP server in Vantrix settings";
constexpr const char* kOverlong = "The request line is longer than 16 MiB";
constexpr const char* kUnreachable = "Vantrix is not running or the MCP server is turned off";

McpConfig load_config() {
  auto path = mcp_config_path();
  if (!path) return {};
  auto text = platform::read_file(*path, kMaxConfigFile);
  if (!text) return {};
  return parse_mcp_config(*text).value_or(McpConfig{});
}

// Lines of standard input, each with its LF; the last one may lack it.
class LineReader {
 public:
  struct Line {
    std::string bytes;
    bool overlong = false;  // longer than kMaxLine: its bytes were dropped
  };

  // nullopt at the end of input or when reading fails.
  std::optional<Line> next() {
    bool overlong = false;
    for (;;) {
      if (auto lf = buf_.find('\n', scanned_); lf != std::string::npos) {
        Line line{buf_.substr(0, lf + 1), overlong};
        if (overlong) line.bytes.clear();
        buf_.erase(0, lf + 1);
        scanned_ = 0;
        return line;
      }
      if (buf_.size() > kMaxLine) {
        overlong = true;
        buf_.clear();
      }
      scanned_ = buf_.size();
      char chunk[65536];
      ssize_t n = ::read(0, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) {
        if (buf_.empty() && !overlong) return std::nullopt;
        Line line{std::exchange(buf_, {}), overlong};
        if (overlong) line.bytes.clear();
        scanned_ = 0;
        return line;
      }
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  std::string buf_;
  std::size_t scanned_ = 0;
};

// Who is owed an answer when the bridge itself fails: the id of one message, or the ids of
// a batch's members; nobody for notifications and text that is not JSON.
struct Callers {
  bool batch = false;
  std::vector<Json> ids;
};

Callers callers_of(std::string_view line) {
  Callers callers;
  auto value = parse_json(line);
  if (!value) return callers;
  auto add = [&](const Json& message) {
    if (!message.is_object()) return;
    auto id = message.find("id");
    if (id != message.end() && !id->is_null()) callers.ids.push_back(*id);
  };
  if (value->is_array()) {
    callers.batch = true;
    for (const auto& message : *value) add(message);
  } else {
    add(*value);
  }
  return callers;
}

void write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void write_error(const Callers& callers, std::string_view text) {
  if (callers.ids.empty()) return;
  if (!callers.batch) return write_line(to_compact(json_rpc_error(-32000, text, callers.ids[0])));
  Json errors = Json::array();
  for (const auto& id : callers.ids) errors.push_back(json_rpc_error(-32000, text, id));
  write_line(to_compact(errors));
}

struct Failure {
  std::string text;
};

// Closes the descriptor on every path.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

bool connect_loopback(Socket& sock, std::uint16_t port) {
  sock.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock.fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  while (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// One request on a fresh connection; the whole response as received.
std::variant<std::string, Failure> exchange(const McpConfig& config, std::string_view line) {
  Socket sock;
  if (!connect_loopback(sock, config.port)) return Failure{kUnreachable};
  timeval timeout{kReceiveTimeoutSeconds, 0};
  ::setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  std::string request = bridge_request(config, line);
  std::optional<Failure> unsent;
  for (std::size_t sent = 0; sent < request.size();) {
    ssize_t n = ::send(sock.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The endpoint may have answered early (a body too large) and stopped reading: its
      // answer is still to be read.
      unsent = Failure{platform::os_error_text(errno)};
      break;
    }
    sent += static_cast<std::size_t>(n);
  }
  std::string response;
  for (;;) {
    char chunk[65536];
    ssize_t n = ::recv(sock.fd, chunk, sizeof chunk, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (unsent) break;  // reset after the answer, or before any: the send's error then
      // The receive time-out shows as "try again"; name it for what it is.
      int error = errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno;
      return Failure{platform::os_error_text(error)};
    }
    response.append(chunk, static_cast<std::size_t>(n));
    if (response.size() > kMaxAnswer) return Failure{"The answer from Vantrix is larger than 256 MiB"};
  }
  if (unsent && response.empty()) return *unsent;
  return response;
}

// Writes the endpoint's answer when it is JSON; any other answer becomes an error line.
void pass_on(const Callers& callers, std::string_view raw) {
  std::string text = utf8_lossy(raw);
  std::string_view view = text;
  std::size_t split = view.find("\r\n\r\n");
  std::string_view body = split == std::string_view::npos ? std::string_view() : trim_space(view.substr(split + 4));
  std::string_view status = view.substr(0, view.find("\r\n"));
  if (std::size_t space = status.find(' '); space != std::string_view::npos) status.remove_prefix(space + 1);
  else status = {};
  // Bounded, and whole characters only: a cut may fall inside one.
  std::string status_text = utf8_lossy(trim_space(status.substr(0, 200)));

  if (!body.empty()) {
    if (auto json = parse_json(body)) {
      // One answer, one line, whatever whitespace the body carried.
      if (body.find_first_of("\r\n") == std::string_view::npos) return write_line(body);
      return write_line(to_compact(*json));
    }
  } else if (status_text.starts_with('2')) {
    return;  // accepted, nothing to answer (notifications)
  }
  if (status_text.empty()) return write_error(callers, "Vantrix closed the connection without an answer");
  write_error(callers, "Vantrix answered " + status_text);
}

} // namespace

std::string bridge_request(const McpConfig& config, std::string_view line) {
  std::string out = "POST /mcp HTTP/1.1\r\n";
  out += "Host: 127.0.0.1:" + std::to_string(config.port) + "\r\n";
  out += "Authorization: Bearer " + config.token + "\r\n";
  out += "Content-Type: application/json\r\nAccept: application/json\r\n";
  out += "Content-Length: " + std::to_string(line.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += line;
  return out;
}

void run_mcp_stdio_bridge() {
  // A reader that went away must not end the bridge; write errors are ignored.
  std::signal(SIGPIPE, SIG_IGN);
  const McpConfig config = load_config();
  const bool switched_on = config.enabled && config.port != 0;

  LineReader input;
  while (auto line = input.next()) {
    if (line->overlong) {
      // Its bytes are gone, and its id with them: the assistant still gets an answer.
      write_line(to_compact(json_rpc_error(-32000, kOverlong, nullptr)));
      continue;
    }
    std::string_view text = line->bytes;
    if (!is_valid_utf8(text)) return;
    if (text.ends_with('\n')) {
      text.remove_suffix(1);
      if (text.ends_with('\r')) text.remove_suffix(1);
    }
    if (trim_space(text).empty()) continue;

    Callers callers = callers_of(text);
    if (!switched_on) {
      write_error(callers, kSwitchedOff);
      continue;
    }
    auto result = exchange(config, text);
    if (auto* failure = std::get_if<Failure>(&result)) {
      write_error(callers, failure->text);
      continue;
    }
    pass_on(callers, std::get<std::string>(result));
  }
}

} // namespace vx::mcp
