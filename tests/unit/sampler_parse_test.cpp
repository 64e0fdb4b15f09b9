#include "sampler/parse.hpp"
#include "sampler/sampler.hpp"
#include "sampler/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vx::sampler {
namespace {

TEST(SamplerParse, Serials) {
  struct Case {
    const char* output;
    std::vector<std::string> serials;
  } cases[] = {
      {"List of devices attached\r\nemulator-5554\tdevice\r\n\r\n", {"emulator-5554"}},
      {"List of devices attached\nA\tdevice\nB\toffline\nC\tunauthorized\nD\t device \n", {"A", "D"}},
      // exactly two parts; the serial itself is not trimmed
      {"A\tdevice\tusb:1\n B \tdevice\n", {" B "}},
      {"A device\nA\tdevices\nB\tdevice\r\r\n", {"B"}},  // the state is trimmed
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_serials(c.output), c.serials) << c.output;
}

TEST(SamplerParse, Package) {
  struct Case {
    const char* output;
    std::optional<std::string> package;
  } cases[] = {
      {"  mResumedActivity: ActivityRecord{1a2b u0 com.example.app/.MainActivity t5}\n", "com.example.app"},
      {"topResumedActivity=ActivityRecord{1 u0 org.a_b.C9/org.a_b.C9.Main t2}", "org.a_b.C9"},
      // only the first piece holding "/" is looked at
      {"ActivityRecord{x u0 com/.Main t1} com.good.app/.Main", std::nullopt},
      {"ActivityRecord{x u0 /.Main t1}", std::nullopt},
      {"ActivityRecord{x u0 com.ex-ample/.Main t1}", std::nullopt},
      {"ActivityRecord{x u0 com.ex;rm/.Main t1}", std::nullopt},
      {"mResumedActivity: null", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_package(c.output), c.package) << c.output;
}

TEST(SamplerParse, ProbeFigures) {
  auto f = parse_probe(
      "123 (e.example.app) S 1 2 3 4 5 6 7 8 9 10 100 50 0 0\n"
      "VmRSS:\t  204800 kB\n"
      "Total frames rendered: 1000\n"
      "Janky frames: 10 (1.00%)\n");
  EXPECT_EQ(f.tick_totals, std::vector<double>{150});
  EXPECT_EQ(f.ram_mb, 200.0);
  ASSERT_TRUE(f.frames);
  EXPECT_EQ(f.frames->total, 1000);
  EXPECT_EQ(f.frames->janky, 10);
}

TEST(SamplerParse, StatLines) {
  struct Case {
    const char* output;
    std::vector<double> ticks;
  } cases[] = {
      // the fields start after the last ")", whatever the process name holds
      {"7 (my) app (x)) S 1 2 3 4 5 6 7 8 9 10 11 12 13\n", {23}},
      {"7 (a) S 1 2 3 4 5 6 7 8 9 10 11\n", {}},           // 12 fields
      {"7 (a) S 1 2 3 4 5 6 7 8 9 10 x 12 13\n", {}},      // utime not a number
      {"Janky frames: 3 (5.00%)\n", {}},
      {"VmRSS (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13\n", {23}},  // a stat line is never a VmRSS line
      {"7 (a) S 1 2 3 4 5 6 7 8 9 10 1.5 +2 0\n7 (a) S 1 2 3 4 5 6 7 8 9 10 4 4 0", {3.5, 8}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_probe(c.output).tick_totals, c.ticks) << c.output;
  EXPECT_EQ(parse_probe("VmRSS (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13\n").ram_mb, std::nullopt);
}

TEST(SamplerParse, ResidentMemory) {
  struct Case {
    const char* output;
    std::optional<double> ram_mb;
  } cases[] = {
      {"VmRSS:\t  1536 kB\r\n", 1.5},
      {"VmRSS: kB 2048\n", 2.0},       // the first piece that is a number
      {"VmRSS:2048 kB\n", std::nullopt}, // "VmRSS:2048" is one piece
      {" VmRSS: 2048 kB\n", std::nullopt},
      {"VmHWM: 4096 kB\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_probe(c.output).ram_mb, c.ram_mb) << c.output;
}

TEST(SamplerParse, FrameCounters) {
  struct Case {
    const char* output;
    std::optional<std::pair<double, double>> frames;
  } cases[] = {
      {"Total frames rendered:\n\t 42x\nJanky frames:7", std::pair{42.0, 7.0}},
      // the first of each label counts
      {"Total frames rendered: 5\nJanky frames: 1 (20%)\nTotal frames rendered: 9\n", std::pair{5.0, 1.0}},
      {"Total frames rendered: 5\n", std::nullopt},
      {"Total frames rendered: -5\nJanky frames: 1\n", std::nullopt},
      {"Total frames rendered: 5\nJanky frames: n/a\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = parse_probe(c.output).frames;
    ASSERT_EQ(f.has_value(), c.frames.has_value()) << c.output;
    if (f) EXPECT_EQ(std::pair(f->total, f->janky), *c.frames) << c.output;
  }
}

ProbeFigures reading(std::optional<double> ticks, std::optional<FrameCounts> frames) {
  ProbeFigures f;
  if (ticks) f.tick_totals.push_back(*ticks);
  f.frames = frames;
  return f;
}

TEST(SamplerRates, AgainstTheDevicesBaselines) {
  SamplerState state;
  auto t0 = Clock::now();
  auto at = [&](double secs) {
    return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
  };
  Sample first;
  apply_reading(state, "d", reading(150, FrameCounts{1000, 10}), at(0), first);
  EXPECT_EQ(std::tuple(first.cpu, first.ui_fps, first.janky), std::tuple(std::nullopt, std::nullopt, std::nullopt));

  Sample second;
  apply_reading(state, "d", reading(175, FrameCounts{1060, 13}), at(1), second);
  EXPECT_EQ(second.cpu, 25.0);
  EXPECT_EQ(second.ui_fps, 60.0);
  EXPECT_EQ(second.janky, 5.0);

  // Another device has baselines of its own.
  Sample other;
  apply_reading(state, "e", reading(1, FrameCounts{1, 0}), at(1), other);
  EXPECT_EQ(other.cpu, std::nullopt);

  // The same instant: no per-second rates, but the janky share of new frames still counts.
  Sample same_instant;
  apply_reading(state, "d", reading(180, FrameCounts{1070, 14}), at(1), same_instant);
  EXPECT_EQ(std::tuple(same_instant.cpu, same_instant.ui_fps, same_instant.janky),
            std::tuple(std::nullopt, std::nullopt, std::optional(10.0)));

  // Counters went down: CPU is floored at 0, frames give no rates and become the baseline.
  Sample lower;
  apply_reading(state, "d", reading(10, FrameCounts{5, 0}), at(2), lower);
  EXPECT_EQ(std::tuple(lower.cpu, lower.ui_fps, lower.janky), std::tuple(std::optional(0.0), std::nullopt, std::nullopt));

  // No CPU figure leaves the CPU baseline alone; no frame counters leave the frame baseline alone.
  Sample frames_only;
  apply_reading(state, "d", reading(std::nullopt, FrameCounts{5, 2}), at(4), frames_only);
  EXPECT_EQ(std::tuple(frames_only.cpu, frames_only.ui_fps, frames_only.janky),
            std::tuple(std::nullopt, std::optional(0.0), std::optional(0.0)));
  Sample cpu_only;
  apply_reading(state, "d", reading(30, std::nullopt), at(6), cpu_only);
  EXPECT_EQ(cpu_only.cpu, 5.0);  // 20 ticks over the 4 s since the reading at 2 s
  EXPECT_EQ(cpu_only.ui_fps, std::nullopt);

  reset_baselines(state, "d");
  Sample after_reset;
  apply_reading(state, "d", reading(60, FrameCounts{65, 3}), at(7), after_reset);
  EXPECT_EQ(std::tuple(after_reset.cpu, after_reset.ui_fps, after_reset.janky),
            std::tuple(std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(state.cpu_baselines.count("e"), 1u);
}

TEST(SamplerJson, ByteExact) {
  Sample s;
  s.cpu = 25.0;
  s.ram_mb = 0.1;
  s.ui_fps = std::numeric_limits<double>::quiet_NaN();
  s.janky = std::numeric_limits<double>::infinity();
  s.note = "adb";
  s.detail = "emulator-5554 \xC2\xB7 com.example.app";
  EXPECT_EQ(to_json_text(s), "{\"cpu\":25.0,\"ramMb\":0.1,\"uiFps\":null,\"janky\":null,\"note\":\"adb\","
                             "\"detail\":\"emulator-5554 \xC2\xB7 com.example.app\"}");
  EXPECT_EQ(to_json_text(note_only_sample("adb-timeout", "a \"b\"")),
            "{\"cpu\":null,\"ramMb\":null,\"uiFps\":null,\"janky\":null,\"note\":\"adb-timeout\","
            "\"detail\":\"a \\\"b\\\"\"}");
}

} // namespace
} // namespace vx::sampler
