/*
 * Loads the device's key, machine id and certificate from device.json, fills in what is missing or
 * unusable, and writes the result back. The public key is derived from the seed at each load, and
 * a stored certificate is kept only if it names that key. The remaining functions read or save
 * this shared state under its locks, or start a certificate request for a waiting app at a limited
 * rate.
 */
#include "secure/identity.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "util/base64.hpp"
#include "util/clock.hpp"
#include "util/uuid.hpp"

#include <system_error>

namespace vx::secure {
namespace {

constexpr std::size_t kDeviceFileMax = 1 << 20;
constexpr std::size_t kMachineIdMinBytes = 8;  // shorter ids are replaced

struct DeviceFile {
  std::string key, cert, machine;
};

// An object with the three keys as strings (others ignored), or an array of exactly three
// strings; a duplicate key or anything after the document makes the file unusable.
std::optional<DeviceFile> decode_device_file(std::string_view text) {
  auto doc = parse_json(text, Duplicates::reject);
  if (!doc) return std::nullopt;
  // Both layouts end up as three pointers into doc in the order key, cert, machine, so one type
  // check serves them. The pointers are valid while doc lives.
  const Json* fields[3] = {};
  if (doc->is_object()) {
    static constexpr const char* kKeys[3] = {"key", "cert", "machine"};
    for (int i = 0; i < 3; ++i) {
      auto it = doc->find(kKeys[i]);
      if (it == doc->end()) return std::nullopt;
      fields[i] = &*it;
    }
  } else if (doc->is_array() && doc->size() == 3) {
    for (int i = 0; i < 3; ++i) fields[i] = &(*doc)[i];
  } else {
    return std::nullopt;
  }
  for (auto* f : fields) {
    if (!f->is_string()) return std::nullopt;
  }
  return DeviceFile{fields[0]->get<std::string>(), fields[1]->get<std::string>(), fields[2]->get<std::string>()};
}

bool keep_aside(const std::filesystem::path& path) {
  auto aside = path;
  // The time in the name keeps files set aside at different milliseconds apart.
  aside += ".unreadable-" + std::to_string(now_ms());
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  return !ec;
}

} // namespace

OrderedJson to_json(const SecureStatus& s) {
  OrderedJson j;
  j["ready"] = s.ready;
  j["expires"] = s.expires;
  j["error"] = s.error;
  j["busy"] = s.busy;
  return j;
}

std::optional<CertificateClaims> parse_connection_certificate(std::string_view token) {
  // The part before the first dot is the payload. With no dot, find gives npos and the whole token
  // is decoded.
  auto payload = base64url_decode(token.substr(0, token.find('.')));
  if (!payload) return std::nullopt;
  auto doc = parse_json(*payload);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto typ = doc->find("typ"), pk = doc->find("pk"), exp = doc->find("exp");
  if (typ == doc->end() || !typ->is_string() || typ->get_ref<const std::string&>() != "vxcert") return std::nullopt;
  // This checks just the types; whether exp has passed is left to the caller.
  if (pk == doc->end() || !pk->is_string() || exp == doc->end() || !exp->is_number()) return std::nullopt;
  return CertificateClaims{pk->get<std::string>(), exp->get<double>()};
}

SecureStatus secure_status_snapshot(DeviceIdentity& identity) {
  std::lock_guard lock(identity.status_lock);
  return identity.status;
}

std::optional<std::string> current_certificate(const DeviceIdentity& identity) {
  std::shared_lock lock(identity.token_lock);
  if (identity.token.empty()) return std::nullopt;
  return identity.token;
}

// Takes token_lock for reading through current_certificate, so the caller must not hold that lock
// for writing.
void save_device_file(const DeviceIdentity& identity) {
  if (!identity.file) return;
  std::error_code ec;
  std::filesystem::create_directories(identity.file->parent_path(), ec);
  OrderedJson doc;
  doc["key"] = base64_encode(crypto::view(identity.seed));
  doc["cert"] = current_certificate(identity).value_or("");
  doc["machine"] = identity.machine_id;
  auto text = to_settings_text(doc);
  // The seed's base64 form exists in both doc and text. The copy in doc can go once the text is
  // made, but text must last until the file is written.
  crypto::wipe(doc["key"].get_ref<std::string&>().data(), doc["key"].get_ref<std::string&>().size());
  (void)platform::write_file_atomic(*identity.file, text, platform::FileMode::private_to_user);
  crypto::wipe(text.data(), text.size());
}

std::shared_ptr<DeviceIdentity> load_or_create_identity(const std::optional<std::filesystem::path>& dir) {
  auto identity = std::make_shared<DeviceIdentity>();
  DeviceFile stored;
  bool existed = false;
  if (dir) {
    identity->file = *dir / "device.json";
    std::error_code ec;
    // An error while checking counts as existing, so a file that cannot be examined is not taken
    // for a missing one.
    existed = std::filesystem::exists(*identity->file, ec) || ec;
    if (auto text = platform::read_file(*identity->file, kDeviceFileMax)) {
      if (auto decoded = decode_device_file(*text)) stored = std::move(*decoded);
      crypto::wipe(text->data(), text->size());
    }
  }

  auto key = base64_decode(stored.key);
  // Text that is not base64, or does not decode to exactly 32 bytes, leaves seed empty and leads
  // to a new key.
  auto seed = key ? crypto::key_from(*key) : std::nullopt;
  if (key) crypto::wipe(key->data(), key->size());
  if (seed) {
    identity->seed = *seed;
  } else {
    platform::random_bytes(identity->seed.data(), identity->seed.size());
    // The old file names the identity apps may trust; never overwrite it unseen.
    if (existed && !keep_aside(*identity->file)) identity->file.reset();
  }
  crypto::wipe(stored.key.data(), stored.key.size());
  identity->public_key = crypto::ed25519_public_key(identity->seed);
  identity->public_key_b64 = base64_encode(crypto::view(identity->public_key));
  // The stored id is kept even when the key had to be replaced, provided the file could be
  // decoded.
  identity->machine_id = stored.machine.size() >= kMachineIdMinBytes ? stored.machine : uuid_v4();

  auto claims = parse_connection_certificate(stored.cert);
  // A certificate for another key is useless with this seed. It is dropped here, and the save
  // below writes an empty cert in its place.
  if (claims && claims->pk == identity->public_key_b64) {
    identity->token = stored.cert;
    // An expired certificate is still held, with its expiry recorded, but ready stays false.
    identity->status.ready = claims->exp > static_cast<double>(now_ms());
    identity->status.expires = claims->exp;
  }
  save_device_file(*identity);
  return identity;
}

void certificate_wanted(DeviceIdentity& identity) {
  if (secure_status_snapshot(identity).busy) return;
  std::function<void()> request;
  {
    std::lock_guard lock(identity.wanted_lock);
    auto now = monotonic_ms();
    // With the last request at 100000 ms, a call at 159999 returns and one at 160000 goes on. The
    // first call has no earlier time to compare with.
    if (!identity.request_for_app || (identity.last_wanted_ms && now - *identity.last_wanted_ms < kWantedIntervalMs)) {
      return;
    }
    identity.last_wanted_ms = now;
    // The function is copied so that it runs after wanted_lock is released, and other callers are
    // not held up by the request.
    request = identity.request_for_app;
  }
  request();
}

} // namespace vx::secure
