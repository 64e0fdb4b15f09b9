#pragma once
// nginx as a reverse proxy, for scale: its own configuration, pid file, logs and temporary files
// in a folder of this run, its master in the foreground, started and ended by pid.
#include "loopback.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace bench {

struct NginxPorts {
  int plain = 0;        // HTTP/1.1 in, to upstream_port
  int upstream = 0;
  int tls = 0;          // TLS in with `cert`, to the TLS upstream on tls_upstream
  int tls_upstream = 0;
};

class Nginx {
 public:
  // Starts nginx with `workers` worker processes; running() tells whether it listens.
  Nginx(unsigned workers, const NginxPorts& ports, const std::string& cert, const std::string& key) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vx-nginx-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    std::string conf = dir_ + "/nginx.conf";
    std::ofstream(conf) << config(workers, ports, cert, key);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execlp("nginx", "nginx", "-p", dir_.c_str(), "-c", conf.c_str(), "-e", (dir_ + "/error.log").c_str(),
             static_cast<char*>(nullptr));
      execl("/usr/sbin/nginx", "nginx", "-p", dir_.c_str(), "-c", conf.c_str(), "-e", (dir_ + "/error.log").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && pid_ > 0; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      int fd = connect_to(ports.plain);
      if (fd >= 0) {
        close(fd);
        running_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
    }
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return running_; }
  pid_t pid() const { return pid_; }
  // Why it is not running, from its own log.
  std::string log() const {
    std::ifstream f(dir_ + "/error.log");
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

 private:
  static std::string config(unsigned workers, const NginxPorts& p, const std::string& cert, const std::string& key) {
    auto port = [](int n) { return std::to_string(n); };
    // Connections kept for as long as the benchmark runs, both to the clients and upstream.
    std::string keep = "keepalive_requests 100000000; keepalive_timeout 300s;";
    std::string pass = "proxy_http_version 1.1; proxy_set_header Connection \"\"; proxy_set_header Host $http_host;";
    return "daemon off; master_process on; worker_processes " + std::to_string(workers) +
           ";\npid nginx.pid; error_log error.log warn;\n"
           "events { worker_connections 4096; }\n"
           "http {\n access_log off; " + keep +
           "\n client_body_temp_path body; proxy_temp_path proxy; fastcgi_temp_path fastcgi;"
           " uwsgi_temp_path uwsgi; scgi_temp_path scgi;\n"
           " upstream plain { server 127.0.0.1:" + port(p.upstream) + "; keepalive 256; " + keep + " }\n"
           " upstream secure { server 127.0.0.1:" + port(p.tls_upstream) + "; keepalive 256; " + keep + " }\n"
           " server { listen 127.0.0.1:" + port(p.plain) + "; location / { proxy_pass http://plain; " + pass + " } }\n"
           " server { listen 127.0.0.1:" + port(p.tls) + " ssl; ssl_certificate " + cert + "; ssl_certificate_key " +
           key + ";\n  location / { proxy_pass https://secure; " + pass +
           " proxy_ssl_verify on; proxy_ssl_trusted_certificate " + cert + "; proxy_ssl_name 127.0.0.1;"
           " proxy_ssl_session_reuse on; } }\n"
           "}\n";
  }

  std::string dir_;
  pid_t pid_ = -1;
  bool running_ = false;
};

} // namespace bench
