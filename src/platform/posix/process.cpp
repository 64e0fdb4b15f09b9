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

// One captured stream of the child: its pipe's read end and the text kept of it.
struct Capture {
  Fd read_end;
  std::string* text = nullptr;
};

} // namespace

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options) {
  ProcessOutcome outcome;
  ProcessResult result;
  Capture streams[2];
  Fd write_ends[2];
  const int count = options.capture_err ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) {
      outcome.error.text = last_os_error_text();
      return outcome;
    }
    streams[i].read_end.fd = pipefd[0];
    write_ends[i].fd = pipefd[1];
  }
  streams[0].text = &result.out;
  streams[1].text = &result.err;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_ends[0].fd, 1);
  if (options.capture_err) posix_spawn_file_actions_adddup2(&actions, write_ends[1].fd, 2);
  else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
  for (auto& w : write_ends) {
    if (w.fd >= 0) close(w.fd);
    w.fd = -1;
  }

  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    // A closed stream has fd -1, which poll skips.
    pollfd p[2];
    for (int i = 0; i < count; ++i) p[i] = pollfd{streams[i].read_end.fd, POLLIN, 0};
    int n = poll(p, static_cast<nfds_t>(count), static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) continue;
    bool open = false;
    for (int i = 0; i < count; ++i) {
      Capture& s = streams[i];
      if (s.read_end.fd >= 0 && p[i].revents != 0) {
        ssize_t got = read(s.read_end.fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
          open = true;
          continue;
        }
        if (got <= 0) {
          close(s.read_end.fd);
          s.read_end.fd = -1;
          continue;
        }
        size_t room = options.max_output - std::min(options.max_output, s.text->size());
        s.text->append(buf, std::min(room, static_cast<size_t>(got)));
      }
      open = open || s.read_end.fd >= 0;
    }
    if (!open) break;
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
