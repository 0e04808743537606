/*
 * Carries out update checks and installs. A check picks https endpoints, with the environment
 * override taking precedence, and asks them in turn under one deadline for a size-limited JSON
 * manifest. It parses the release for this platform, and when that version is newer than the
 * running one it stores it in pending_update and emits "update:available". An install holds a
 * place in the install gate and streams the stored package into a PackageFile beside the
 * executable, with throttled progress. It verifies the written bytes and the signed version, then
 * puts the file in place. Restarts also go through the gate, so they wait for installs in flight.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "shell/events.hpp"
#include "shell/startup.hpp"
#include "shell/text.hpp"
#include "platform/os/self_exe.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/progress.hpp"

namespace kestrow {
namespace {

HttpSettings http_settings(const UpdaterOptions& options, const AppContext& app) {
  HttpSettings settings = options.http;
  // The user agent and CA file come from options unless those are empty, but the slow-transfer
  // limits are always taken from the app configuration.
  if (settings.user_agent.empty()) settings.user_agent = "kestrow-updater/" + app.version_text;
  if (settings.ca_file.empty()) settings.ca_file = app.updater.ca_file;
  settings.slow_bytes_per_s = static_cast<long>(app.updater.limits.slow_bytes_per_s);
  settings.slow_seconds = static_cast<long>(app.updater.limits.slow_seconds);
  return settings;
}

// "1 MiB" for whole mebibytes, else the bytes.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // For example, 3145728 gives "3 MiB" and 1500000 gives "1500000 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0) return fmt::format("{} MiB", bytes / kMiB);
  return fmt::format("{} bytes", bytes);
}

std::string too_large(std::string_view what, const std::string& url, std::uint64_t limit) {
  return fmt::format("{} at {} is larger than {}: refused", what, url, size_text(limit));
}

// The endpoints of this check: "KESTROW_UPDATE_URL" when set, else the configured ones;
// every one must be https.
std::variant<std::vector<std::string>, std::string> check_endpoints(const AppContext& app) {
  std::vector<std::string> endpoints = app.updater.endpoints;
  const char* override_url = std::getenv("KESTROW_UPDATE_URL");
  // The override is used only when it is valid UTF-8; a bad address in it returns an error naming
  // the variable. Its https check happens below, together with the other endpoints.
  if (override_url && is_valid_utf8(override_url)) {
    auto scheme = url_scheme(override_url);
    if (scheme.index() == 1) return fmt::format("bad KESTROW_UPDATE_URL: {}", std::get<1>(scheme));
    endpoints = {override_url};
  }
  if (endpoints.empty()) return std::string("Updater does not have any endpoints set.");
  for (const auto& endpoint : endpoints) {
    auto scheme = url_scheme(endpoint);
    if (scheme.index() == 1) return std::get<1>(scheme);
    if (std::get<0>(scheme) != "https") return std::string(kInsecureEndpoint);
  }
  return endpoints;
}

struct Fetched {
  bool no_release = false;  // an endpoint answered 204
  std::optional<json> manifest;
};

// Asks each endpoint in turn until one answers with a manifest (or with 204), all within
// the check's deadline; a manifest larger than the limit is not read.
std::variant<Fetched, std::string> fetch_manifest(const std::vector<std::string>& endpoints, HttpSettings settings,
                                                  const AppContext& app) {
  const UpdateLimits& limits = app.updater.limits;
  // One deadline covers all endpoints, and each request gets only the time left. With 10000 ms, a
  // first endpoint taking 7000 ms leaves the second about 3000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.check_deadline_ms);
  std::optional<std::string> last_error;
  for (const auto& endpoint : endpoints) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    settings.deadline_ms = left;
    const std::string url = fill_endpoint(endpoint, app.version_text);
    std::optional<std::string> refused;
    std::string body;
    auto outcome = http_get(
        url, {"Accept: application/json"}, settings,
        [&](const HttpResponseHead& head) {
          // A too-large announced length is refused before the body is read; the chunk check also
          // catches answers whose length is missing or understated.
          if (head.content_length && *head.content_length > limits.manifest_bytes) {
            refused = too_large("The release manifest", url, limits.manifest_bytes);
            return false;
          }
          return true;
        },
        [&](std::string_view chunk) {
          if (body.size() + chunk.size() > limits.manifest_bytes) {
            refused = too_large("The release manifest", url, limits.manifest_bytes);
            return false;
          }
          body.append(chunk);
          return true;
        });
    if (refused || outcome.error) {
      // When a callback refused, its message is kept in preference to the transport error.
      last_error = refused ? refused : outcome.error;
      continue;
    }
    const long status = outcome.head.status;
    // 204 ends the search at once as "no release"; later endpoints are not asked.
    if (status == 204) return Fetched{true, std::nullopt};
    // Other statuses move on without recording an error, so the result is kNoReleaseJson unless a
    // transport error or refusal was recorded.
    if (status < 200 || status > 299) continue;
    auto manifest = parse_json_bounded(body);
    if (!manifest) continue;  // not JSON (or nested beyond reason): no manifest from this endpoint
    return Fetched{false, std::move(*manifest)};
  }
  if (last_error) return *last_error;
  return std::string(kNoReleaseJson);
}

json update_info(const PendingUpdate& update) {
  return json{{"current", update.current}, {"notes", update.notes}, {"version", update.version}};
}

// Holds one place in the install gate for the life of an install.
class GatePass {
 public:
  // enter may fail; leave is called only for a place that was entered, so enter and leave stay
  // paired.
  GatePass() : entered_(install_gate().enter()) {}
  ~GatePass() {
    if (entered_) install_gate().leave();
  }
  GatePass(const GatePass&) = delete;
  GatePass& operator=(const GatePass&) = delete;
  bool entered() const { return entered_; }

 private:
  bool entered_;
};

}  // namespace

std::variant<json, std::string> check_update(platform::Host& host, AppState& state, const AppContext& app,
                                             const UpdaterOptions& options) {
  auto endpoints = check_endpoints(app);
  if (auto* error = std::get_if<std::string>(&endpoints)) return *error;

  auto fetched = fetch_manifest(std::get<0>(endpoints), http_settings(options, app), app);
  if (auto* error = std::get_if<std::string>(&fetched)) return *error;
  const Fetched& got = std::get<Fetched>(fetched);
  // A 204 answer is reported as having no newer version.
  if (got.no_release) return json{{"version", nullptr}};

  auto parsed = parse_manifest(*got.manifest, platform_keys());
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  const Release& release = std::get<Release>(parsed);
  // Only a strictly greater version is offered; an equal or older one leaves pending_update as it
  // was.
  if (compare_semver(release.semver, app.version) != std::strong_ordering::greater) return json{{"version", nullptr}};
  // The package comes over https too, or the release is not offered at all.
  auto package_scheme = url_scheme(release.url);
  // A bad or non-https package address fails the check before anything is stored.
  if (package_scheme.index() != 0 || std::get<0>(package_scheme) != "https") {
    return fmt::format("{}: {}", kInsecurePackage, release.url);
  }

  PendingUpdate update{release.version, app.version_text, release.notes,
                       release.pub_date, release.url,     release.signature};
  // The update is stored before the event, so a listener that installs on "update:available" finds
  // it.
  state.pending_update.set(update);
  const json info = update_info(update);
  emit_to_pet(host, "update:available", info);
  return info;
}

void update_check_task(platform::Host& host, AppState& state, const AppContext& app, const UpdaterOptions& options) {
  auto result = check_update(host, state, app, options);
  // A successful result is discarded; only failures are printed.
  if (auto* error = std::get_if<std::string>(&result)) eprint(fmt::format("[update] check failed: {}\n", *error));
}

namespace {

// The version the signature's trusted comment names, when it names one other than the
// offered version: an old signed build offered under a new number is refused.
std::optional<std::string> version_mismatch(const std::string& trusted_comment, const std::string& offered) {
  // Every named version must match the offered one in precedence and build metadata, and a comment
  // naming none passes. If the offered text does not parse, any named version counts as a
  // mismatch: offering "0.2.0" with "kestrow 0.1.9" is refused.
  const auto offered_semver = parse_semver(offered);
  for (const std::string& named : versions_named(trusted_comment, "kestrow")) {
    const auto semver = parse_semver(named);
    if (offered_semver && semver && compare_semver(*semver, *offered_semver) == std::strong_ordering::equal &&
        semver->build == offered_semver->build) {
      continue;
    }
    return fmt::format("The signature is for version {}, not for the offered version {}", named, offered);
  }
  return std::nullopt;
}

// The install proper, holding a place in the install gate: the download, written beside
// the executable as it arrives, with progress; verification; the new program put in place;
// then "update:ready".
std::optional<std::string> download_verify_replace(platform::Host& host, AppState& state, const AppContext& app,
                                                   const UpdaterOptions& options) {
  GatePass pass;
  // When the gate refuses entry, nothing is downloaded.
  if (!pass.entered()) return std::string("The program is restarting");

  // A copy is taken, so a later check that replaces pending_update does not change this install.
  const std::optional<PendingUpdate> update = state.pending_update.copy();
  if (!update) return std::string(kNoPendingUpdate);

  const std::uint64_t limit = app.updater.limits.package_bytes;
  const std::string& executable = options.executable.empty() ? self_executable() : options.executable;
  std::optional<ProgressThrottle> throttle;
  std::optional<long> bad_status;
  std::optional<std::string> failure;
  std::optional<PackageFile> package;
  std::uint64_t got = 0;
  auto start_file = [&] {
    auto started = PackageFile::start(executable);
    if (auto* error = std::get_if<std::string>(&started)) {
      failure = *error;
      return false;
    }
    package.emplace(std::move(std::get<PackageFile>(started)));
    return true;
  };
  auto outcome = http_get(
      update->url, {"Accept: application/octet-stream"}, http_settings(options, app),
      [&](const HttpResponseHead& head) {
        // A non-2xx answer is refused before any file is started.
        if (head.status < 200 || head.status > 299) {
          bad_status = head.status;
          return false;
        }
        if (head.content_length && *head.content_length > limit) {
          failure = too_large("The update package", update->url, limit);
          return false;
        }
        // The throttle uses the announced length; with none or zero it sends no progress.
        throttle.emplace(head.content_length);
        return start_file();
      },
      [&](std::string_view chunk) {
        got += chunk.size();
        // got counts every byte, so the limit also holds when no length was announced.
        if (got > limit) {
          failure = too_large("The update package", update->url, limit);
          return false;
        }
        if (auto report = throttle->add(chunk.size())) emit_to_pet(host, "update:progress", report->to_json());
        failure = package->append(chunk);
        return !failure;
      });
  // Errors are reported in a fixed order: a bad status first, then a callback failure, then the
  // transport error.
  if (bad_status) return fmt::format("Download request failed with status: {}", status_text(*bad_status));
  if (failure) return *failure;
  if (outcome.error) return *outcome.error;
  // The head of every answer, an empty one included, has started the file; a guard only.
  if (!package && !start_file()) return *failure;

  // Only the bytes verified here take the program's place.
  std::string trusted_comment;
  // Verification reads the bytes back from the written file, so the bytes checked are the ones
  // that will be put in place.
  const SignedBytes written = [&](const std::function<void(std::string_view)>& piece) {
    return package->read_back(piece);
  };
  if (auto error = verify_minisign(written, update->signature, app.updater.pubkey, &trusted_comment)) return *error;
  if (auto error = version_mismatch(trusted_comment, update->version)) return *error;
  // The hook runs only after both the signature and the version have been verified.
  if (options.before_replace) options.before_replace();
  if (auto error = package->put_in_place()) return *error;
  // Only now is the new program installed.
  emit_to_pet_no_payload(host, "update:ready");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> install_update(platform::Host& host, AppState& state, const AppContext& app,
                                          const UpdaterOptions& options) {
  // Any error returns before a restart is asked for.
  if (auto error = download_verify_replace(host, state, app, options)) return error;
  // Another install may still be writing: the restart waits for it.
  install_gate().restart_when_idle([&host] { host.restart(); });
  return std::nullopt;
}

void restart_after_installs(platform::Host& host) {
  auto restart = [&host] { host.restart(); };
  // The gate restarts at once when it is idle; otherwise a detached thread waits for it, so the
  // caller is not blocked.
  if (install_gate().try_restart_now(restart)) return;
  try {
    std::thread([restart] { install_gate().restart_when_idle(restart); }).detach();
  } catch (const std::system_error& e) {
    // Failing to create the thread is fatal rather than leaving the restart undone.
    fatal(fmt::format("failed to spawn the restart thread: {}", e.what()));
  }
}

}  // namespace kestrow
