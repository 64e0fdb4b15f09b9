#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/commands.hpp"
#include "sampler/state.hpp"

namespace vx::app {

void cmd_native_sample(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  if (!state || !args.text("device") || !args.text("platform") || !args.text("model") || !args.text("app")) {
    return call.resolver.reject(args.error());
  }
  reject_unavailable(call);
}

void cmd_reset_sampler(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  std::optional<std::string> device;
  if (!state || !(device = args.text("device"))) return call.resolver.reject(args.error());
  sampler::reset_baselines(*state->sampler, *device);
  call.resolver.resolve(Json(nullptr));
}

} // namespace vx::app
