// fuzz-sources: src/proxy/engine/client_hello.cpp
#include "proxy/engine/client_hello.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The view keeps zero bytes, and the result is dropped, so this checks for crashes, not wrong
  // answers.
  vx::proxy::engine::scan_client_hello(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
