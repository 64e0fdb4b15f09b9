#pragma once
// What the benchmarks read of other processes from /proc: CPU time, children, named threads.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// The fields of /proc/<pid>/stat after the command name, which may hold spaces; empty when gone.
inline std::vector<std::string> stat_fields(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  std::vector<std::string> out;
  if (close == std::string::npos) return out;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) out.push_back(field);
  return out;
}

// Processes whose parent is `pid`.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long child = std::strtol(e->d_name, &end, 10);
    if (child <= 0 || *end != '\0') continue;
    auto fields = stat_fields(static_cast<pid_t>(child));
    // state is the first field after the name, the parent's pid the second.
    if (fields.size() > 1 && std::atol(fields[1].c_str()) == pid) out.push_back(static_cast<pid_t>(child));
  }
  closedir(dir);
  return out;
}

// User and system CPU time of `pid` (all its threads), in microseconds.
inline double cpu_us(pid_t pid) {
  auto fields = stat_fields(pid);
  // utime and stime are fields 14 and 15 of the whole line, 12 and 13 after the name.
  if (fields.size() < 13) return 0;
  double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// `pid` and its children together, as a server with worker processes is counted.
inline double cpu_us_with_children(pid_t pid) {
  double total = cpu_us(pid);
  for (pid_t child : children_of(pid)) total += cpu_us(child);
  return total;
}

// How many of `pid`'s threads are named `name`.
inline unsigned threads_named(pid_t pid, const std::string& name) {
  std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(base.c_str());
  if (!dir) return 0;
  unsigned n = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(base + "/" + e->d_name + "/comm");
    std::string comm;
    if (std::getline(f, comm) && comm == name) ++n;
  }
  closedir(dir);
  return n;
}

} // namespace bench
