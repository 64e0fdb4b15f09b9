#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/commands.hpp"
#include "sampler/sampler.hpp"
#include "sampler/state.hpp"
#include "shell/runtime.hpp"

namespace vx::app {

void cmd_native_sample(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  std::optional<std::string> device, platform, model, app;
  if (!state || !(device = args.text("device")) || !(platform = args.text("platform")) ||
      !(model = args.text("model")) || !(app = args.text("app"))) {
    return call.resolver.reject(args.error());
  }
  // The job holds its own reference to the sampler part, whatever becomes of the call.
  shell.runtime().run_blocking<sampler::Sample>(
      [part = state->sampler, device = *device, platform = *platform, model = *model, app = *app] {
        return sampler::sample_device_blocking(*part, device, platform, model, app);
      },
      [resolver = call.resolver](sampler::Sample* sample, const std::string& failure) {
        if (sample) return resolver.resolve_json_text(sampler::to_json_text(*sample));
        resolver.reject(failure);
      });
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
