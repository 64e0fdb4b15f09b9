#include "platform/platform.hpp"
#include "platform/win32/wide.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

namespace vx::platform {
namespace {

struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// One argument quoted by the usual Windows command-line rules.
void append_quoted(std::wstring& cmd, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    cmd += arg;
    return;
  }
  cmd += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') cmd.append(backslashes * 2 + 1, L'\\');
    else cmd.append(backslashes, L'\\');
    backslashes = 0;
    cmd += c;
  }
  cmd.append(backslashes * 2, L'\\');
  cmd += L'"';
}

// Reads what the pipe holds now into `text` (up to `cap`); false once its write end is
// closed everywhere. `got` is set when anything was read.
bool drain(HANDLE pipe, std::string& text, size_t cap, bool& got) {
  char buf[16384];
  for (;;) {
    DWORD avail = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) return false;
    if (avail == 0) return true;
    DWORD n = 0;
    if (!ReadFile(pipe, buf, std::min<DWORD>(avail, sizeof buf), &n, nullptr) || n == 0) return true;
    got = true;
    size_t room = cap - std::min(cap, text.size());
    text.append(buf, std::min<size_t>(room, n));
  }
}

} // namespace

ProcessOutcome run_process(const std::string& program, const std::vector<std::string>& args,
                           const RunOptions& options) {
  ProcessOutcome outcome;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle read_end, write_end, err_read, err_write, nul_in, nul_err;
  if (!CreatePipe(&read_end.h, &write_end.h, &inherit, 0) ||
      !SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0) ||
      (options.capture_err && (!CreatePipe(&err_read.h, &err_write.h, &inherit, 0) ||
                               !SetHandleInformation(err_read.h, HANDLE_FLAG_INHERIT, 0)))) {
    outcome.error.text = last_os_error_text();
    return outcome;
  }
  nul_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  if (!options.capture_err) {
    nul_err.h = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  }

  std::wstring cmd;
  append_quoted(cmd, win32::to_wide(program));
  for (const auto& a : args) {
    cmd += L' ';
    append_quoted(cmd, win32::to_wide(a));
  }

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul_in.h;
  si.hStdOutput = write_end.h;
  si.hStdError = options.capture_err ? err_write.h : nul_err.h;
  PROCESS_INFORMATION pi{};
  // A job object, so a time-out also ends what the child started.
  Handle job;
  job.h = CreateJobObjectW(nullptr, nullptr);
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr,
                      nullptr, &si, &pi)) {
    outcome.error.text = last_os_error_text();
    return outcome;
  }
  Handle process{pi.hProcess}, thread{pi.hThread};
  if (job.h) AssignProcessToJobObject(job.h, process.h);
  ResumeThread(thread.h);
  CloseHandle(write_end.h);
  write_end.h = nullptr;
  if (err_write.h) {
    CloseHandle(err_write.h);
    err_write.h = nullptr;
  }

  ProcessResult result;
  ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(options.timeout.count());
  bool exited = false;
  bool out_open = true, err_open = options.capture_err;
  for (;;) {
    bool got = false;
    if (out_open) out_open = drain(read_end.h, result.out, options.max_output, got);
    if (err_open) err_open = drain(err_read.h, result.err, options.max_output, got);
    if (!out_open && !err_open) {
      // The write ends are closed everywhere: no more output.
      exited = WaitForSingleObject(process.h, static_cast<DWORD>(std::max<LONGLONG>(
                                                  0, static_cast<LONGLONG>(deadline - GetTickCount64())))) ==
               WAIT_OBJECT_0;
      break;
    }
    if (got) continue;
    if (GetTickCount64() >= deadline) break;
    WaitForSingleObject(process.h, 10);
  }
  DWORD code = 0;
  if (!exited) {
    result.timed_out = true;
    if (job.h) TerminateJobObject(job.h, 1);
    TerminateProcess(process.h, 1);
    WaitForSingleObject(process.h, INFINITE);
    result.exit_code = -1;
  } else if (GetExitCodeProcess(process.h, &code)) {
    result.exit_code = static_cast<int>(code);
  }
  outcome.result = std::move(result);
  return outcome;
}

} // namespace vx::platform
