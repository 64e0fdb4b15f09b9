#include "app/app_state.hpp"
#include "app/args.hpp"
#include "app/commands.hpp"
#include "secure/certificate.hpp"
#include "secure/identity.hpp"
#include "shell/shell.hpp"

#include <variant>

namespace vx::app {

void cmd_secure_status(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  if (!state) return call.resolver.reject(args.error());
  call.resolver.resolve(secure::to_json(secure::secure_status_snapshot(*state->secure)));
}

void cmd_secure_refresh(shell::Shell& shell, const shell::CommandCall& call) {
  ArgReader args(call.name, call.args);
  auto state = read_state(shell, args);
  if (!state) return call.resolver.reject(args.error());
  secure::request_connection_certificate(shell.runtime(), state->secure,
                                         [resolver = call.resolver](secure::CertificateOutcome outcome) {
                                           if (auto* status = std::get_if<secure::SecureStatus>(&outcome)) {
                                             resolver.resolve(secure::to_json(*status));
                                           } else {
                                             resolver.reject(std::get<std::string>(outcome));
                                           }
                                         });
}

} // namespace vx::app
