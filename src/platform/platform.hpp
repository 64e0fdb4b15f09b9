#pragma once
// What the core needs of the operating system. POSIX twins live in posix/, Win32 twins in win32/.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vx::platform {

// "<system message> (os error N)".
std::string os_error_text(int code);
// The text of the calling thread's last OS error (errno / GetLastError).
std::string last_os_error_text();
int last_os_error();

std::optional<std::string> env(const char* name);

// Sets the C heap up for this program; called first in main, before any thread starts.
// The C library gives threads heaps of their own, which may each keep what big messages
// once took; the process is to stay near its queue's budget.
void set_up_heap();

// The computer's physical DNS host name; nullopt when it cannot be read.
std::optional<std::string> host_name();

// Full path of the running executable (lossy UTF-8); nullopt when unknown.
std::optional<std::string> executable_path();

// IPv4 unicast addresses of the network adapters in the order the system reports
// them, dotted decimal; nullopt when the adapter list cannot be read.
std::optional<std::vector<std::string>> ipv4_unicast_addresses();

// Fills `out` from the system's cryptographically secure source; ends the process if it fails.
void random_bytes(void* out, std::size_t size);

struct ProcessResult {
  int exit_code = -1;     // -1 when the child did not exit normally
  bool timed_out = false; // the child was killed at the time-out
  std::string out;        // standard output, up to the cap
  std::string err;        // standard error, up to the cap, when asked for
};

struct ProcessError {
  std::string text; // os_error_text of the failure to start or watch the child
};

struct RunOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::size_t max_output = 16u << 20; // bytes kept of each captured stream; the rest is read and dropped
  bool capture_err = false;           // standard error captured too, else closed
};

// Runs `program` (a bare name is resolved through PATH) with `args`, without a console
// window, standard input closed, standard output captured. Blocking.
// On time-out the child (and its process group on POSIX) is killed.
struct ProcessOutcome {
  std::optional<ProcessResult> result;
  ProcessError error;
  bool ok() const { return result.has_value(); }
};
ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options = {});

} // namespace vx::platform
