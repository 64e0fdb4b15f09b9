#include "platform/platform.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace vx::platform {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

int exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Waits for the child until `deadline`; false when it is still running then.
bool wait_until(pid_t pid, std::chrono::steady_clock::time_point deadline, int& code) {
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      code = exit_code_of(status);
      return true;
    }
    if (r < 0 && errno != EINTR) {
      code = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(2000);
  }
}

} // namespace

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options) {
  ProcessOutcome outcome;
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) {
    outcome.error.text = last_os_error_text();
    return outcome;
  }
  Fd read_end{pipefd[0]};
  Fd write_end{pipefd[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Own process group, so a time-out also ends what the child started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    outcome.error.text = os_error_text(rc);
    return outcome;
  }
  close(write_end.fd);
  write_end.fd = -1;

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    pollfd p{read_end.fd, POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    ssize_t got = read(read_end.fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size_t room = options.max_output - std::min(options.max_output, result.out.size());
    result.out.append(buf, std::min(room, static_cast<size_t>(got)));
  }
  int code = -1;
  if (result.timed_out || !wait_until(pid, deadline, code)) {
    result.timed_out = true;
    kill(-pid, SIGKILL);
    wait_until(pid, std::chrono::steady_clock::time_point::max(), code);
    code = -1;
  }
  result.exit_code = code;
  outcome.result = std::move(result);
  return outcome;
}

} // namespace vx::platform
