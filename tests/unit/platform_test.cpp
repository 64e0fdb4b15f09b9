#include "platform/app_paths.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace vx::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path temp_dir() {
  auto dir = fs::temp_directory_path() / ("vx-unit-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  return dir;
}

TEST(OsError, DisplayForm) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(13), "Permission denied (os error 13)");
}

TEST(Process, CapturesStdoutAndExitCode) {
  auto r = run_process("sh", {"-c", "printf 'a b\\n'; echo err >&2; exit 3"});
  ASSERT_TRUE(r.ok()) << r.error.text;
  EXPECT_EQ(r.result->out, "a b\n");
  EXPECT_EQ(r.result->exit_code, 3);
  EXPECT_FALSE(r.result->timed_out);
}

TEST(Process, CapturesStderrApartWhenAsked) {
  RunOptions opts;
  opts.capture_err = true;
  // More than a pipe holds on each stream, so neither may wait for the other to be read.
  auto r = run_process("sh", {"-c", "head -c 200000 /dev/zero >&2; printf out; printf ' err' >&2; exit 4"}, opts);
  ASSERT_TRUE(r.ok()) << r.error.text;
  EXPECT_EQ(r.result->out, "out");
  EXPECT_EQ(r.result->err, std::string(200000, '\0') + " err");
  EXPECT_EQ(r.result->exit_code, 4);
}

TEST(Process, StdinIsClosed) {
  auto r = run_process("sh", {"-c", "cat; echo end"});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.result->out, "end\n");
}

TEST(Process, MissingProgramIsAnOsError) {
  auto r = run_process("vx-no-such-program", {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error.text, "No such file or directory (os error 2)");
}

TEST(Process, TimeOutKillsTheChildAndWhatItStarted) {
  auto start = std::chrono::steady_clock::now();
  RunOptions opts;
  opts.timeout = 300ms;
  auto r = run_process("sh", {"-c", "echo started; sleep 30 & sleep 30"}, opts);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.result->timed_out);
  EXPECT_EQ(r.result->exit_code, -1);
  EXPECT_EQ(r.result->out, "started\n");
  EXPECT_LT(took, 20s);  // not the children's 30 s
}

TEST(Process, ChildThatClosesStdoutButKeepsRunningStillTimesOut) {
  RunOptions opts;
  opts.timeout = 300ms;
  auto r = run_process("sh", {"-c", "exec >/dev/null; sleep 30"}, opts);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r.result->timed_out);
}

TEST(Process, OutputIsCapped) {
  RunOptions opts;
  opts.max_output = 10;
  auto r = run_process("sh", {"-c", "head -c 100000 /dev/zero; exit 0"}, opts);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.result->out.size(), 10u);
  EXPECT_EQ(r.result->exit_code, 0);
}

TEST(Files, AtomicWriteReplacesWholeAndKeepsModes) {
  auto dir = temp_dir();
  auto file = dir / "out.txt";
  EXPECT_FALSE(write_file_atomic(file, "first version"));
  EXPECT_FALSE(write_file_atomic(file, "\xC3\xA9\n"));
  EXPECT_EQ(read_file(file, 100), "\xC3\xA9\n");
  EXPECT_FALSE(write_file_atomic(file, ""));
  EXPECT_EQ(read_file(file, 100), "");

  auto secret = dir / "key.json";
  EXPECT_FALSE(write_file_atomic(secret, "{}", FileMode::private_to_user));
  struct stat st{};
  ASSERT_EQ(stat(secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(write_file_atomic(dir / "nodir" / "x.txt", "x"), "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "nodir"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // no temp files left
  EXPECT_FALSE(read_file(file.string() + ".missing", 100));
  EXPECT_FALSE(read_file(secret, 1));
  fs::remove_all(dir);
}

TEST(Paths, AppDataDirFollowsAppdata) {
  const char* saved = std::getenv("APPDATA");
  std::string keep = saved ? saved : "";
  unsetenv("APPDATA");
  EXPECT_FALSE(app_data_dir());
  setenv("APPDATA", "/tmp/x", 1);
  EXPECT_EQ(app_data_dir(), fs::path("/tmp/x/com.brevindal.vantrix-rn"));
  if (saved) setenv("APPDATA", keep.c_str(), 1);
  else unsetenv("APPDATA");
}

TEST(System, HostNameAndExecutable) {
  EXPECT_FALSE(host_name_or_product().empty());
  auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(fs::path(*exe).filename(), "vx_unit_tests");
  auto addresses = ipv4_unicast_addresses();
  ASSERT_TRUE(addresses);
  EXPECT_NE(std::find(addresses->begin(), addresses->end(), "127.0.0.1"), addresses->end());
}

} // namespace
} // namespace vx::platform
