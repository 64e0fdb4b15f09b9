#include "app/app_state.hpp"
#include "app/commands.hpp"
#include "proxy/state.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"

#include <gtest/gtest.h>

#include <future>

namespace vx::app {
namespace {

struct Outcome {
  bool ok;
  std::string json;
};

// Runs one call and waits for its outcome (task commands answer from the runtime).
std::optional<Outcome> call(shell::Shell& sh, const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  shell::Resolver resolver([promise](bool ok, std::string text) { promise->set_value({ok, std::move(text)}); });
  if (!invoke_dispatch(sh, shell::CommandCall{name, std::move(args), resolver})) return std::nullopt;
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return future.get();
}

TEST(Dispatch, WithoutRegisteredStateCommandsThatReadItAreRejected) {
  shell::Runtime runtime(2);
  shell::Shell sh(runtime);
  struct Case {
    const char* name;
    const char* args;
    const char* json;
  } cases[] = {
      {"server_status", "{}", R"("invalid args `state` for command `server_status`: state not managed")"},
      // hidden arguments are read first
      {"send", "{}", R"("invalid args `state` for command `send`: state not managed")"},
      {"proxy_configure", "{}", R"("invalid args `state` for command `proxy_configure`: state not managed")"},
      {"native_sample", "{}", R"("invalid args `state` for command `native_sample`: state not managed")"},
  };
  for (const auto& c : cases) {
    auto out = call(sh, c.name, *parse_json(c.args));
    ASSERT_TRUE(out) << c.name;
    EXPECT_FALSE(out->ok);
    EXPECT_EQ(out->json, c.json);
  }
  auto name = call(sh, "machine_name", Json::object());
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->ok);
  EXPECT_FALSE(call(sh, "machine_name ", Json::object()));
}

TEST(Dispatch, SetupRegistersOneStateAndTheFirstStays) {
  shell::Runtime runtime(2);
  shell::Shell sh(runtime);
  app_setup_hook(sh);
  auto first = find_managed_state(sh);
  ASSERT_TRUE(first);
  app_setup_hook(sh);
  EXPECT_EQ(find_managed_state(sh), first);
  auto status = call(sh, "server_status", Json::object());
  ASSERT_TRUE(status && status->ok);
  EXPECT_EQ(status->json, R"({"ok":false,"text":"","port":0})");
  on_run_event(sh, shell::RunEvent::exit);
}

TEST(Resolver, TakesExactlyOneOutcome) {
  std::vector<std::string> seen;
  shell::Resolver r([&](bool ok, std::string text) { seen.push_back((ok ? "ok " : "err ") + text); });
  r.resolve(Json(1));
  r.reject("late");
  r.resolve_json_text("2");
  EXPECT_EQ(seen, std::vector<std::string>{"ok 1"});
  shell::Resolver e([&](bool ok, std::string text) { seen.push_back((ok ? "ok " : "err ") + text); });
  e.reject("a \"b\"");
  EXPECT_EQ(seen.back(), "err \"a \\\"b\\\"\"");
}

TEST(OutQueue, KeepsEmissionOrderAcrossThreads) {
  shell::Runtime runtime(2);
  shell::Shell sh(runtime);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sh, t] {
      for (int i = 0; i < 1000; ++i) sh.emit("e", Json::array({t, i}));
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::string> out;
  ASSERT_TRUE(sh.out().drain(out));
  ASSERT_EQ(out.size(), 4000u);
  std::vector<int> next(4, 0);
  for (const auto& m : out) {
    auto v = parse_json(m);
    ASSERT_TRUE(v);
    int t = (*v)["payload"][0], i = (*v)["payload"][1];
    EXPECT_EQ(i, next[t]++);  // each thread's events stay in its order
  }
  EXPECT_FALSE(sh.out().drain(out));
}

} // namespace
} // namespace vx::app

namespace vx::app {
namespace {

TEST(SendToProxy, RulesReplacedOnlyByADecodableList) {
  AppState state;
  state.proxy = std::make_shared<proxy::ProxyState>();
  auto count = [&] { return state.proxy->rules->snapshot()->size(); };
  struct Case {
    const char* text;
    bool answer;
    size_t rules_after;
  } cases[] = {
      {R"({"t":"rules","list":[{"action":"mock"},[true]]})", true, 2},
      {"not json", false, 2},
      {"[1]", true, 2},
      {R"({"t":"Rules","list":[]})", true, 2},
      {R"({"t":"rules","list":[{"status":70000}]})", false, 2},
      {R"({"t":"rules","list":[{},{"action":null}]})", false, 2},
      {R"({"t":"rules"})", false, 2},
      {R"({"t":"rules","list":[]})", true, 0},
      {R"({"t":"rules","list":[{"headers":{"a":"1","a":"2"}}]})", true, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send_to_proxy(state, c.text), c.answer) << c.text;
    EXPECT_EQ(count(), c.rules_after) << c.text;
  }
  EXPECT_EQ(state.proxy->rules->snapshot()->at(0).headers->at("a"), "2");
}

} // namespace
} // namespace vx::app
