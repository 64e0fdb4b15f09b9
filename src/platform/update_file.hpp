#pragma once
// A downloaded update on its way to replacing the program: written to a temporary file
// in the target's folder, then put in its place in one step, or removed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vx::platform {

class UpdateFile {
 public:
  // A new temporary file beside `target`, or the OS error text.
  static std::variant<std::unique_ptr<UpdateFile>, std::string> create(const std::string& target);
  ~UpdateFile();  // removes the file unless it was committed
  UpdateFile(const UpdateFile&) = delete;
  UpdateFile& operator=(const UpdateFile&) = delete;

  std::optional<std::string> write(std::string_view bytes);
  // POSIX: the file, flushed, takes the target's mode (0755 when there is none) and
  // replaces it by rename. Windows: the installer is started in passive mode once the
  // program has gone through its exit path. The OS error text on failure.
  std::optional<std::string> commit();
  // Closes and removes the file unless it was committed; later calls do nothing.
  void discard();

#ifdef _WIN32
  // Starts the installer committed during this run with msiexec in passive mode; called
  // after the exit path. False when there is none or it cannot start.
  static bool start_pending_installer();
#endif

 private:
  UpdateFile(std::string target, std::string temp, std::intptr_t fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  std::string target_, temp_;
  std::intptr_t fd_;  // a descriptor on POSIX, a HANDLE on Windows; -1 when closed
  bool committed_ = false;
};

} // namespace vx::platform
