/*
 * Runs an update in two steps that share state in Impl. A check fetches the manifest, parses it,
 * verifies its signature and keeps it in `held` if its version is newer than the running one. An
 * install needs that held manifest: it streams the download into an UpdateFile while hashing it,
 * and commits the file only once the digest and the signature over it agree. Both steps answer
 * later through their resolver, from callbacks that keep Impl alive.
 */
#include "shell/updater.hpp"

#include "platform/update_file.hpp"
#include "secure/crypto.hpp"
#include "shell/runtime.hpp"
#include "shell/update_fetch.hpp"
#include "shell/update_manifest.hpp"
#include "shell/version.hpp"
#include "util/base64.hpp"

#include <boost/asio/io_context.hpp>

#include <optional>

#ifndef VANTRIX_DOWNLOAD_BASE
#define VANTRIX_DOWNLOAD_BASE "https://downloads.vantrix.invalid"  // a build setting; reserved domain by default
#endif
#ifndef VANTRIX_UPDATE_PUBKEY
#define VANTRIX_UPDATE_PUBKEY ""
#endif

namespace vx::shell {
namespace {

constexpr std::chrono::seconds kStall{30};
constexpr std::int64_t kDefaultCheckMs = 20000, kMaxCheckMs = 600000;
constexpr const char* kPlatform = "linux";
constexpr const char* kNoKey = "This build has no key to verify updates, so it refuses every update";
constexpr const char* kBadSignature = "The update's signature does not match";
constexpr const char* kBadHash = "The download does not match the update's signed hash";

// A key that doesn't decode to 32 bytes becomes nullopt, and both check and install then refuse to
// work.
std::optional<std::string> raw_key(const std::string& pubkey) {
  auto raw = base64_decode(pubkey);
  if (!raw || raw->size() != 32) return std::nullopt;
  return raw;
}

OrderedJson progress(const char* kind) { return OrderedJson{{"kind", kind}}; }

} // namespace

// Leaves install_path empty, so installs are refused until the caller sets it.
UpdaterSettings build_updater_settings() {
  UpdaterSettings s;
  s.endpoint = std::string(VANTRIX_DOWNLOAD_BASE) + "/downloads/updates/" + kPlatform + "/latest.json";
  s.pubkey = VANTRIX_UPDATE_PUBKEY;
  s.platform = kPlatform;
  s.current = kAppVersion;
  return s;
}

// Shared, because fetch and download callbacks may still run after the Updater is destroyed. The
// shell is only referenced, so it must outlive those callbacks.
struct Updater::Impl : std::enable_shared_from_this<Impl> {
  Impl(Shell& sh, UpdaterSettings st) : shell(sh), settings(std::move(st)), key(raw_key(settings.pubkey)) {}
  Shell& shell;
  const UpdaterSettings settings;
  // Must stay declared after settings, since members are initialised in declaration order and this
  // one is built from settings.pubkey.
  const std::optional<std::string> key;
  // Guards held and installing; settings and key are const and are read without it.
  std::mutex mutex;
  std::optional<UpdateManifest> held;  // the newer version the last check found
  bool installing = false;

  void checked(std::variant<std::string, std::string> fetched, const Resolver& resolver);
  void downloaded(std::optional<std::string> failure, UpdateManifest manifest, std::string digest,
                  std::shared_ptr<platform::UpdateFile> file, const Resolver& resolver);
  // Clears the flag before answering, so a caller that retries as soon as it gets the answer isn't
  // told that an install is still running.
  void finish_install(const Resolver& resolver, const std::optional<std::string>& failure) {
    {
      std::lock_guard lock(mutex);
      installing = false;
    }
    if (failure) resolver.reject(*failure);
    else resolver.resolve(Json(nullptr));
  }
};

Updater::Updater(Shell& shell, UpdaterSettings settings) : impl_(std::make_shared<Impl>(shell, std::move(settings))) {}
Updater::~Updater() = default;
const UpdaterSettings& Updater::settings() const { return impl_->settings; }

void Updater::check(const Json& args, const Resolver& resolver) {
  std::int64_t timeout = kDefaultCheckMs;
  // Arguments that are not an object, or that lack timeoutMs, leave the default of 20 seconds.
  if (auto t = args.is_object() ? args.find("timeoutMs") : args.end(); args.is_object() && t != args.end()) {
    if (!t->is_number_integer() || t->get<std::int64_t>() <= 0 || t->get<std::int64_t>() > kMaxCheckMs) {
      return resolver.reject("invalid args `timeoutMs` for shell:update_check: expected milliseconds from 1 to 600000");
    }
    timeout = t->get<std::int64_t>();
  }
  // Without a key no manifest could be accepted, so no request is made.
  if (!impl_->key) return resolver.reject(kNoKey);
  fetch_small(impl_->shell.runtime().io(), impl_->settings.endpoint, kMaxManifest, std::chrono::milliseconds(timeout),
              [impl = impl_, resolver](std::variant<std::string, std::string> fetched) {
                impl->checked(std::move(fetched), resolver);
              });
}

void Updater::Impl::checked(std::variant<std::string, std::string> fetched, const Resolver& resolver) {
  if (fetched.index() == kFetchFailed) return resolver.reject(std::get<kFetchFailed>(fetched));
  auto parsed = parse_update_manifest(std::get<kFetched>(fetched));
  if (auto* error = std::get_if<std::string>(&parsed)) return resolver.reject(*error);
  auto& manifest = std::get<UpdateManifest>(parsed);
  // Nothing is downloaded yet, so the signature is tested over the hash the manifest claims. The
  // downloaded bytes are tested in downloaded().
  if (!update_signature_valid(*key, manifest, settings.platform, manifest.sha256)) return resolver.reject(kBadSignature);
  std::lock_guard lock(mutex);
  // An equal or older version answers null and also drops an earlier find, so install can't use a
  // result that the latest check no longer supports.
  if (compare_versions(manifest.version, settings.current) <= 0) {
    held.reset();
    return resolver.resolve(Json(nullptr));
  }
  // Built before the move below, which takes the strings out of manifest.
  OrderedJson answer{{"version", manifest.version}, {"body", manifest.notes}, {"date", manifest.pub_date}};
  held = std::move(manifest);
  resolver.resolve(answer);
}

void Updater::install(const Resolver& resolver) {
  auto impl = impl_;
  UpdateManifest manifest;
  {
    std::lock_guard lock(impl->mutex);
    if (impl->installing) return resolver.reject("An update is already being installed");
    if (!impl->key) return resolver.reject(kNoKey);
    if (!impl->held) return resolver.reject("There is no update to install; check for updates first");
    if (impl->settings.install_path.empty()) return resolver.reject("This program has no install path for updates");
    // A copy, so a check that finishes during the download can replace or clear held without
    // changing this install.
    manifest = *impl->held;
    // Set under the same lock as the test above, so two calls can't both get through. From here on
    // every path has to end in finish_install, or later installs would be refused for good.
    impl->installing = true;
  }
  auto created = platform::UpdateFile::create(impl->settings.install_path);
  if (auto* error = std::get_if<std::string>(&created)) return impl->finish_install(resolver, *error);
  // Shared between the chunk callback and the completion callback; std::function also needs
  // captures that can be copied.
  std::shared_ptr<platform::UpdateFile> file = std::move(std::get<0>(created));
  auto hash = std::make_shared<secure::crypto::Sha256>();
  DownloadSink sink;
  sink.started = [impl](std::optional<std::uint64_t> length) -> std::optional<std::string> {
    auto event = progress("Started");
    if (length) event["contentLength"] = *length;
    impl->shell.emit_json_text("update-progress", to_compact(event));
    return std::nullopt;
  };
  sink.chunk = [impl, file, hash](std::string_view chunk) -> std::optional<std::string> {
    // The hash takes in a chunk only after it was written, and a write error ends the download
    // with that text.
    if (auto error = file->write(chunk)) return error;
    hash->update(chunk);
    auto event = progress("Progress");
    event["chunkLength"] = chunk.size();
    impl->shell.emit_json_text("update-progress", to_compact(event));
    return std::nullopt;
  };
  // Copied out first, because the lambda below moves manifest away and the order in which
  // arguments are evaluated is not fixed.
  auto url = manifest.url;
  auto size = manifest.size;
  download(impl->shell.runtime().blocking_pool(), url, size, kStall, std::move(sink),
           [impl, manifest = std::move(manifest), file, hash, resolver](std::optional<std::string> failure) mutable {
             // A failed download has no meaningful digest, so it passes an empty one, which
             // downloaded() doesn't look at.
             auto digest = failure ? std::string() : hex_lower(secure::crypto::view(hash->finish()));
             impl->downloaded(std::move(failure), std::move(manifest), std::move(digest), std::move(file), resolver);
           });
}

void Updater::Impl::downloaded(std::optional<std::string> failure, UpdateManifest manifest, std::string digest,
                               std::shared_ptr<platform::UpdateFile> file, const Resolver& resolver) {
  // Verifying again with the computed digest ties the signature to the bytes received. The key is
  // present here because install refuses to start without one.
  if (!failure && (digest != manifest.sha256 || !update_signature_valid(*key, manifest, settings.platform, digest))) {
    failure = kBadHash;
  }
  if (!failure) {
    // Sent after verification but before the commit, so a failing commit still rejects the install
    // after this event.
    shell.emit_json_text("update-progress", to_compact(progress("Finished")));
    failure = file->commit();
  }
  file->discard();  // an uncommitted download goes now, not when the last reference does
  finish_install(resolver, failure);
}

} // namespace vx::shell
