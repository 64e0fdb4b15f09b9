#include "shell/app_config.hpp"

#include "platform/app_paths.hpp"
#include "shell/assets.hpp"
#include "shell/version.hpp"

#include <pthread.h>

#include <cstdio>
#include <unistd.h>

namespace vx::shell {
namespace {

constexpr std::size_t kConfigStack = 8u << 20;

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(101);
}

void* build_thread(void* out) {
  *static_cast<std::variant<AppConfig, std::string>*>(out) = build_app_config();
  return nullptr;
}

} // namespace

std::variant<AppConfig, std::string> build_app_config() {
  AppConfig config;
  config.version = kAppVersion;
  config.identifier = kAppIdentifier;
  const Asset* entry = find_asset("/" + config.window.page);
  if (!entry) return "the embedded page has no " + config.window.page;
  if (!decode_asset(*entry)) return "the embedded page's " + config.window.page + " does not decode";
  return config;
}

AppConfig build_app_config_on_own_thread() {
  std::variant<AppConfig, std::string> result = std::string("the configuration was not built");
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_thread, &result);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (auto* error = std::get_if<std::string>(&result)) stop("error while building the configuration: " + *error);
  return std::get<AppConfig>(std::move(result));
}

} // namespace vx::shell
