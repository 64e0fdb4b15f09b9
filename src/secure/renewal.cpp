/*
 * Keeps the connection certificate fresh with a loop: step checks the expiry and requests a new
 * certificate if needed, then sleep sets a timer that leads back to step. It also installs the
 * function certificate_wanted uses to request one outside this loop.
 */
#include "secure/renewal.hpp"

#include "secure/certificate.hpp"
#include "secure/identity.hpp"
#include "shell/runtime.hpp"
#include "shell/shell.hpp"
#include "util/clock.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vx::secure {
namespace {

constexpr double kRenewBeforeMs = 2'592'000'000.0;  // 30 days
constexpr auto kSleepWithCertificate = std::chrono::seconds(21'600);
constexpr auto kSleepWithout = std::chrono::seconds(600);

// Never cancelled: it lives as long as the process.
class Renewal : public std::enable_shared_from_this<Renewal> {
 public:
  Renewal(shell::Runtime& runtime, std::shared_ptr<DeviceIdentity> identity)
      : runtime_(runtime), identity_(std::move(identity)), timer_(runtime.io()) {}

  void step() {
    double left = secure_status_snapshot(*identity_).expires - static_cast<double>(now_ms());
    // With no certificate expires is 0, so left is far below zero and a request starts at once.
    // One with 31 days left waits, one with 29 is renewed.
    if (!(left >= kRenewBeforeMs)) {
      request_connection_certificate(runtime_, identity_, [self = shared_from_this()](CertificateOutcome) { self->sleep(); });
    } else {
      sleep();
    }
  }

 private:
  void sleep() {
    // With a certificate the next check is 6 hours away; without one it comes after 10 minutes.
    timer_.expires_after(current_certificate(*identity_) ? kSleepWithCertificate : kSleepWithout);
    // The handler holds a shared pointer, which keeps this object alive between steps.
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->step(); });
  }

  shell::Runtime& runtime_;
  std::shared_ptr<DeviceIdentity> identity_;
  boost::asio::steady_timer timer_;
};

} // namespace

void start_certificate_renewal(shell::Shell& shell, std::shared_ptr<DeviceIdentity> identity) {
  auto& runtime = shell.runtime();
  {
    // The function is stored inside the identity, so a shared pointer here would form a cycle and
    // the identity could not be freed.
    std::weak_ptr<DeviceIdentity> weak = identity;
    std::lock_guard lock(identity->wanted_lock);
    identity->request_for_app = [&runtime, weak] {
      if (auto held = weak.lock()) request_connection_certificate(runtime, std::move(held), [](CertificateOutcome) {});
    };
  }
  auto renewal = std::make_shared<Renewal>(runtime, std::move(identity));
  boost::asio::post(runtime.io(), [renewal] { renewal->step(); });
}

} // namespace vx::secure
