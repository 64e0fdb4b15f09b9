// The mDNS responder: one thread, one IPv4 and one IPv6 socket on port 5353, joined to the
// mDNS group on every multicast interface, answering questions about our service and
// announcing it at start and whenever the interface addresses change.
#include "server/mdns.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <tuple>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace vx::server {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;

constexpr unsigned short kPort = 5353;
const auto kGroup4 = asio::ip::make_address_v4("224.0.0.251");
const auto kGroup6 = asio::ip::make_address_v6("ff02::fb");
constexpr auto kRecheck = std::chrono::seconds(10);
constexpr std::size_t kMaxDatagram = 9000;

struct Interface {
  unsigned index = 0;
  bool loopback = false;
  asio::ip::address address;
  asio::ip::address netmask;
  bool operator<(const Interface& o) const { return std::tie(index, address) < std::tie(o.index, o.address); }
  bool operator==(const Interface& o) const = default;
};

asio::ip::address from_sockaddr(const sockaddr* sa) {
  if (sa && sa->sa_family == AF_INET) {
    asio::ip::address_v4::bytes_type b;
    std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
    return asio::ip::address_v4(b);
  }
  if (sa && sa->sa_family == AF_INET6) {
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
    return asio::ip::address_v6(b);
  }
  return {};
}

// The up, multicast-capable interfaces and their addresses.
std::set<Interface> multicast_interfaces() {
  std::set<Interface> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_MULTICAST)) continue;
    if (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6) continue;
    Interface f;
    f.index = if_nametoindex(i->ifa_name);
    f.loopback = i->ifa_flags & IFF_LOOPBACK;
    f.address = from_sockaddr(i->ifa_addr);
    f.netmask = from_sockaddr(i->ifa_netmask);
    out.insert(f);
  }
  freeifaddrs(list);
  return out;
}

template <class Bytes>
bool same_subnet(const Bytes& a, const Bytes& b, const Bytes& mask) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] & mask[i]) != (b[i] & mask[i])) return false;
  return true;
}

bool on_link(const Interface& f, const asio::ip::address& peer) {
  if (f.address.is_v4() && peer.is_v4() && f.netmask.is_v4())
    return same_subnet(f.address.to_v4().to_bytes(), peer.to_v4().to_bytes(), f.netmask.to_v4().to_bytes());
  if (f.address.is_v6() && peer.is_v6() && f.netmask.is_v6())
    return same_subnet(f.address.to_v6().to_bytes(), peer.to_v6().to_bytes(), f.netmask.to_v6().to_bytes());
  return false;
}

void add(HostAddresses& out, const asio::ip::address& a) {
  if (a.is_v4()) {
    auto b = a.to_v4().to_bytes();
    out.v4.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
  } else {
    auto b = a.to_v6().to_bytes();
    out.v6.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
  }
}

void set_reuse_port(udp::socket& s) {
  int one = 1;
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
}

} // namespace

struct MdnsAnnouncement::Impl {
  explicit Impl(ServiceInfo s) : service(std::move(s)), v4(io), v6(io), timer(io) {}

  ServiceInfo service;
  asio::io_context io;
  udp::socket v4, v6;
  asio::steady_timer timer;
  std::set<Interface> interfaces;
  std::set<std::pair<unsigned, asio::ip::address>> joined;
  std::array<char, kMaxDatagram> buf4{}, buf6{};
  udp::endpoint from4, from6;
  int announcements_left = 0;
  std::thread thread;

  static void open_one(udp::socket& s, const udp::endpoint& at) {
    boost::system::error_code ec;
    s.open(at.protocol(), ec);
    if (ec) return;
    if (at.address().is_v6()) s.set_option(asio::ip::v6_only(true), ec);
    // Other responders on this machine share the port.
    s.set_option(udp::socket::reuse_address(true), ec);
    set_reuse_port(s);
    s.bind(at, ec);
    if (ec) return s.close(ec);
    s.set_option(asio::ip::multicast::hops(255), ec);
    s.set_option(asio::ip::multicast::enable_loopback(true), ec);
  }

  bool open() {
    open_one(v4, udp::endpoint(asio::ip::address_v4::any(), kPort));
    open_one(v6, udp::endpoint(asio::ip::address_v6::any(), kPort));
    refresh();
    return !joined.empty();
  }

  // Joins the group on interfaces that appeared; true when the set of addresses changed.
  bool refresh() {
    auto now = multicast_interfaces();
    if (now == interfaces) return false;
    interfaces = now;
    auto key_of = [](const Interface& f) {
      return std::make_pair(f.address.is_v4() ? 0u : f.index, f.address.is_v4() ? f.address : asio::ip::address());
    };
    // A membership goes with its address; one that comes back is joined again.
    std::set<std::pair<unsigned, asio::ip::address>> present;
    for (const auto& f : interfaces) present.insert(key_of(f));
    std::erase_if(joined, [&](const auto& k) { return !present.count(k); });
    boost::system::error_code ec;
    for (const auto& f : interfaces) {
      auto key = key_of(f);
      if (joined.count(key)) continue;
      if (f.address.is_v4() && v4.is_open())
        v4.set_option(asio::ip::multicast::join_group(kGroup4, f.address.to_v4()), ec);
      else if (f.address.is_v6() && v6.is_open())
        v6.set_option(asio::ip::multicast::join_group(kGroup6, f.index), ec);
      else
        continue;
      // A group joined twice on one interface fails; that still counts as joined.
      if (!ec || ec == asio::error::address_in_use) joined.insert(key);
    }
    return true;
  }

  // The addresses to give someone on `peer`'s link (all of ours when none is on it).
  HostAddresses addresses_for(const asio::ip::address* peer) const {
    HostAddresses out, fallback;
    for (const auto& f : interfaces) {
      bool near = peer && (peer->is_loopback() ? f.loopback && f.address.is_loopback() : on_link(f, *peer));
      if (near) add(out, f.address);
      if (!f.loopback) add(fallback, f.address);
    }
    if (out.v4.empty() && out.v6.empty()) out = std::move(fallback);
    return out;
  }

  void send(udp::socket& s, const std::string& bytes, const udp::endpoint& to) {
    boost::system::error_code ec;
    if (s.is_open()) s.send_to(asio::buffer(bytes), to, 0, ec);
  }

  void announce() {
    boost::system::error_code ec;
    for (const auto& f : interfaces) {
      auto msg = dns::encode(announcement(service, addresses_for(&f.address)));
      if (f.address.is_v4() && v4.is_open()) {
        v4.set_option(asio::ip::multicast::outbound_interface(f.address.to_v4()), ec);
        if (!ec) send(v4, msg, udp::endpoint(kGroup4, kPort));
      } else if (f.address.is_v6() && v6.is_open() && f.address.to_v6().is_link_local()) {
        v6.set_option(asio::ip::multicast::outbound_interface(f.index), ec);
        if (!ec) send(v6, msg, udp::endpoint(kGroup6, kPort));
      }
    }
  }

  void tick() {
    timer.expires_after(announcements_left > 0 ? std::chrono::seconds(1) : kRecheck);
    timer.async_wait([this](boost::system::error_code ec) {
      if (ec) return;
      if (refresh()) announcements_left = 2;
      if (announcements_left > 0) --announcements_left, announce();
      tick();
    });
  }

  void receive(udp::socket& s, std::array<char, kMaxDatagram>& buf, udp::endpoint& from) {
    if (!s.is_open()) return;
    s.async_receive_from(asio::buffer(buf), from, [this, &s, &buf, &from](boost::system::error_code ec, std::size_t n) {
      if (ec == asio::error::operation_aborted) return;
      if (!ec) handle(s, std::string_view(buf.data(), n), from);
      receive(s, buf, from);
    });
  }

  void handle(udp::socket& s, std::string_view bytes, const udp::endpoint& from) {
    auto query = dns::decode(bytes);
    if (!query) return;
    bool legacy = from.port() != kPort;
    auto peer = from.address();
    auto reply = answer_query(service, addresses_for(&peer), *query, legacy);
    if (!reply) return;
    auto out = dns::encode(*reply);
    if (legacy) return send(s, out, from);
    boost::system::error_code ec;
    for (const auto& f : interfaces) {
      if (!(peer.is_loopback() ? f.loopback : on_link(f, peer)) || f.address.is_v4() != peer.is_v4()) continue;
      if (peer.is_v4()) s.set_option(asio::ip::multicast::outbound_interface(f.address.to_v4()), ec);
      else s.set_option(asio::ip::multicast::outbound_interface(f.index), ec);
      break;
    }
    send(s, out, udp::endpoint(peer.is_v4() ? asio::ip::address(kGroup4) : asio::ip::address(kGroup6), kPort));
  }
};

std::shared_ptr<MdnsAnnouncement> MdnsAnnouncement::start(ServiceInfo service) {
  auto impl = std::make_unique<Impl>(std::move(service));
  if (!impl->open()) return nullptr;
  impl->announcements_left = 2;
  impl->announce();
  --impl->announcements_left;
  impl->tick();
  impl->receive(impl->v4, impl->buf4, impl->from4);
  impl->receive(impl->v6, impl->buf6, impl->from6);
  auto* raw = impl.get();
  impl->thread = std::thread([raw] { raw->io.run(); });
  return std::shared_ptr<MdnsAnnouncement>(new MdnsAnnouncement(std::move(impl)));
}

MdnsAnnouncement::MdnsAnnouncement(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MdnsAnnouncement::~MdnsAnnouncement() {
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

} // namespace vx::server
