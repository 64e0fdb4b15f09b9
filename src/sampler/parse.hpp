#pragma once
// Reading what adb prints. Pure functions over already-validated UTF-8 text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::sampler {

std::string_view trim(std::string_view text);
std::vector<std::string_view> split_whitespace(std::string_view text);
// Lines split at "\n", each without one trailing "\r".
std::vector<std::string_view> split_lines(std::string_view text);
// The whole piece as a decimal number (an optional leading "+" allowed).
std::optional<double> read_number(std::string_view piece);

// Serials of `adb devices` lines that are "<serial>\tdevice", in listed order.
std::vector<std::string> parse_serials(std::string_view devices_output);

// The package of the first piece that holds "/"; nullopt when that piece does not name one.
std::optional<std::string> parse_package(std::string_view activity_output);

struct FrameCounts {
  double total = 0;
  double janky = 0;
};

struct ProbeFigures {
  std::vector<double> tick_totals; // utime + stime of each stat line, in output order
  std::optional<double> ram_mb;
  std::optional<FrameCounts> frames; // only when both counters were found
};

ProbeFigures parse_probe(std::string_view output);

} // namespace vx::sampler
