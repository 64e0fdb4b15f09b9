#include "sampler/parse.hpp"

#include <charconv>

namespace vx::sampler {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_package_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '_';
}

// Fields 11 and 12 after the last ")" of a /proc/<pid>/stat line: the command name
// before it may itself hold spaces and parentheses.
std::optional<double> stat_ticks(std::string_view line) {
  auto fields = split_whitespace(line.substr(line.rfind(')') + 1));
  if (fields.size() < 13) return std::nullopt;
  auto user = read_number(fields[11]);
  auto system = read_number(fields[12]);
  if (!user || !system) return std::nullopt;
  return *user + *system;
}

// The run of digits after the first `label` (white space skipped first).
std::optional<double> counter_after(std::string_view text, std::string_view label) {
  auto at = text.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  auto i = at + label.size();
  while (i < text.size() && is_space(text[i])) ++i;
  auto start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  if (i == start) return std::nullopt;
  return read_number(text.substr(start, i - start));
}

} // namespace

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split_whitespace(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    auto start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i > start) pieces.push_back(text.substr(start, i - start));
  }
  return pieces;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) return lines;
    start = end + 1;
  }
}

std::optional<double> read_number(std::string_view piece) {
  if (piece.size() > 1 && piece.front() == '+' && piece[1] != '-') piece.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

std::vector<std::string> parse_serials(std::string_view devices_output) {
  std::vector<std::string> serials;
  for (auto line : split_lines(devices_output)) {
    auto tab = line.find('\t');
    if (tab == std::string_view::npos || line.find('\t', tab + 1) != std::string_view::npos) continue;
    if (trim(line.substr(tab + 1)) == "device") serials.emplace_back(line.substr(0, tab));
  }
  return serials;
}

std::optional<std::string> parse_package(std::string_view activity_output) {
  for (auto piece : split_whitespace(activity_output)) {
    auto slash = piece.find('/');
    if (slash == std::string_view::npos) continue;
    auto name = piece.substr(0, slash);
    bool ok = !name.empty() && name.find('.') != std::string_view::npos;
    for (char c : name) ok = ok && is_package_char(c);
    if (!ok) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

ProbeFigures parse_probe(std::string_view output) {
  ProbeFigures figures;
  for (auto line : split_lines(output)) {
    if (line.find('(') != std::string_view::npos && line.find(')') != std::string_view::npos) {
      // Also matches "Janky frames: 3 (5.00%)", which has too few fields to count.
      if (auto ticks = stat_ticks(line)) figures.tick_totals.push_back(*ticks);
      continue;
    }
    if (!line.starts_with("VmRSS")) continue;
    for (auto piece : split_whitespace(line)) {
      if (auto kb = read_number(piece)) {
        figures.ram_mb = *kb / 1024;
        break;
      }
    }
  }
  auto total = counter_after(output, "Total frames rendered:");
  auto janky = counter_after(output, "Janky frames:");
  if (total && janky) figures.frames = FrameCounts{*total, *janky};
  return figures;
}

} // namespace vx::sampler
