#include "updater/updater.hpp"

#include <fmt/format.h>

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
  if (settings.user_agent.empty()) settings.user_agent = "kestrow-updater/" + app.version_text;
  if (settings.ca_file.empty()) settings.ca_file = app.updater.ca_file;
  return settings;
}

// The endpoints of this check: "KESTROW_UPDATE_URL" when set, else the configured ones;
// every one must be https.
std::variant<std::vector<std::string>, std::string> check_endpoints(const AppContext& app) {
  std::vector<std::string> endpoints = app.updater.endpoints;
  const char* override_url = std::getenv("KESTROW_UPDATE_URL");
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

// Asks each endpoint in turn until one answers with a manifest (or with 204).
std::variant<Fetched, std::string> fetch_manifest(const std::vector<std::string>& endpoints,
                                                  const HttpSettings& settings, const AppContext& app) {
  std::optional<std::string> last_error;
  for (const auto& endpoint : endpoints) {
    const std::string url = fill_endpoint(endpoint, app.version_text);
    std::string body;
    auto outcome = http_get(url, {"Accept: application/json"}, settings, {},
                            [&](std::string_view chunk) { body.append(chunk); });
    if (outcome.error) {
      last_error = outcome.error;
      continue;
    }
    const long status = outcome.head.status;
    if (status == 204) return Fetched{true, std::nullopt};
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
  if (got.no_release) return json{{"version", nullptr}};

  auto parsed = parse_manifest(*got.manifest, platform_keys());
  if (auto* error = std::get_if<std::string>(&parsed)) return *error;
  const Release& release = std::get<Release>(parsed);
  if (compare_semver(release.semver, app.version) != std::strong_ordering::greater) return json{{"version", nullptr}};

  PendingUpdate update{release.version, app.version_text, release.notes,
                       release.pub_date, release.url,     release.signature};
  state.pending_update.set(update);
  const json info = update_info(update);
  emit_to_pet(host, "update:available", info);
  return info;
}

void update_check_task(platform::Host& host, AppState& state, const AppContext& app, const UpdaterOptions& options) {
  auto result = check_update(host, state, app, options);
  if (auto* error = std::get_if<std::string>(&result)) eprint(fmt::format("[update] check failed: {}\n", *error));
}

namespace {

// The install proper, holding a place in the install gate: download with progress,
// "update:ready", verification, replacement of the executable.
std::optional<std::string> download_verify_replace(platform::Host& host, AppState& state, const AppContext& app,
                                                   const UpdaterOptions& options) {
  GatePass pass;
  if (!pass.entered()) return std::string("The program is restarting");

  const std::optional<PendingUpdate> update = state.pending_update.copy();
  if (!update) return std::string(kNoPendingUpdate);

  std::optional<ProgressThrottle> throttle;
  std::optional<long> bad_status;
  std::string package;
  auto outcome = http_get(
      update->url, {"Accept: application/octet-stream"}, http_settings(options, app),
      [&](const HttpResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
          bad_status = head.status;
          return false;
        }
        throttle.emplace(head.content_length);
        return true;
      },
      [&](std::string_view chunk) {
        if (auto report = throttle->add(chunk.size())) emit_to_pet(host, "update:progress", report->to_json());
        package.append(chunk);
      });
  if (bad_status) return fmt::format("Download request failed with status: {}", status_text(*bad_status));
  if (outcome.error) return *outcome.error;
  emit_to_pet_no_payload(host, "update:ready");

  // Only the bytes verified here are written.
  if (auto error = verify_minisign(package, update->signature, app.updater.pubkey)) return *error;
  if (options.before_replace) options.before_replace();
  const std::string& executable = options.executable.empty() ? self_executable() : options.executable;
  return replace_executable(executable, package);
}

}  // namespace

std::optional<std::string> install_update(platform::Host& host, AppState& state, const AppContext& app,
                                          const UpdaterOptions& options) {
  if (auto error = download_verify_replace(host, state, app, options)) return error;
  // Another install may still be writing: the restart waits for it.
  install_gate().restart_when_idle([&host] { host.restart(); });
  return std::nullopt;
}

void restart_after_installs(platform::Host& host) {
  auto restart = [&host] { host.restart(); };
  if (install_gate().try_restart_now(restart)) return;
  try {
    std::thread([restart] { install_gate().restart_when_idle(restart); }).detach();
  } catch (const std::system_error& e) {
    fatal(fmt::format("failed to spawn the restart thread: {}", e.what()));
  }
}

}  // namespace kestrow
