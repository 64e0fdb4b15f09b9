#pragma once
// The DNS-SD records of the device server and the answers an mDNS responder gives from them.
#include "server/dns.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::server {

struct ServiceInfo {
  std::string instance;  // one label, e.g. the computer's name
  std::string host;      // "<name>.local."
  std::string type;      // "_vantrix._tcp.local."
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" strings
};

// The device server's service: instance = `computer_name`, host = the same with every
// space replaced by "-" plus ".local.", TXT app=vantrix.
ServiceInfo device_service(const std::string& computer_name, std::uint16_t port);

struct HostAddresses {
  std::vector<std::string> v4;  // 4 bytes each
  std::vector<std::string> v6;  // 16 bytes each
};

// The response to one received message, or nullopt when it asks nothing of ours.
// Questions from a port other than 5353 (`legacy`) get a plain unicast DNS answer:
// the query's id and questions echoed, no cache-flush bits, short TTLs.
std::optional<dns::Message> answer_query(const ServiceInfo& service, const HostAddresses& addresses,
                                         const dns::Message& query, bool legacy);

// An unsolicited response that carries every record of the service.
dns::Message announcement(const ServiceInfo& service, const HostAddresses& addresses);

// The running responder: its own thread, UDP 5353 on IPv4 and IPv6, for the process lifetime.
class MdnsAnnouncement {
 public:
  // nullptr when no socket could be set up (nothing then runs).
  static std::shared_ptr<MdnsAnnouncement> start(ServiceInfo service);
  ~MdnsAnnouncement();
  MdnsAnnouncement(const MdnsAnnouncement&) = delete;
  MdnsAnnouncement& operator=(const MdnsAnnouncement&) = delete;

  struct Impl;

 private:
  explicit MdnsAnnouncement(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace vx::server
