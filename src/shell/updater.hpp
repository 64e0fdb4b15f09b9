#pragma once
// The shell's updater service: checks the signed manifest on the download site and
// installs a newer version over the program file. The page drives it through the
// operations shell:update_check and shell:update_install (progress as update-progress
// events).
#include "shell/shell.hpp"

#include <memory>
#include <string>

namespace vx::shell {

struct UpdaterSettings {
  std::string endpoint;      // the manifest's https address
  std::string pubkey;        // standard base64 of the raw Ed25519 key; empty: every update is refused
  std::string platform;      // the manifest's platform
  std::string current;       // the running version
  std::string install_path;  // the file an update replaces; empty: installs are refused
};

// The build's settings for this platform; install_path is left to the carrier.
UpdaterSettings build_updater_settings();

class Updater {
 public:
  Updater(Shell& shell, UpdaterSettings settings);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // {timeoutMs} -> {version, body, date} of a newer signed version, or null.
  void check(const Json& args, const Resolver& resolver);
  // Downloads the version the last check found, verifies it and puts it in place; null.
  void install(const Resolver& resolver);
  const UpdaterSettings& settings() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

} // namespace vx::shell
