// The whole-program test build: the shipped program plus one extra page script that
// connects every page to the test's WebSocket (KESTROW_E2E_PROBE) and runs the code the
// test sends, so a test can drive window.kestrow from outside; its asset table also
// serves the developer pages. Never shipped.
#include <cstdlib>
#include <string>

#include "platform/gtk/gtk_host.hpp"
#include "platform/os/self_exe.hpp"
#include "shell/json_files.hpp"
#include "shell/startup.hpp"
#include "tests/e2e/probe_assets.hpp"

namespace {

std::string probe_script(const std::string& url) {
  return "(function(){var url=" + kestrow::json(url).dump() + R"JS(;
  function connect(){
    var ws = new WebSocket(url);
    ws.onopen = function(){ ws.send(JSON.stringify({ hello: location.pathname })); };
    ws.onmessage = function(m){
      var req = JSON.parse(m.data);
      Promise.resolve().then(function(){ return (0, eval)(req.code); }).then(
        function(value){ ws.send(JSON.stringify({ id: req.id, ok: true, value: value === undefined ? null : value })); },
        function(e){ ws.send(JSON.stringify({ id: req.id, ok: false, error: String(e && e.message !== undefined ? e.message : e) })); });
    };
  }
  connect();
})();)JS";
}

// Lower update limits, from a JSON object with any of "checkDeadlineMs", "manifestBytes",
// "packageBytes", "slowBytesPerS" and "slowSeconds".
void lower_update_limits(kestrow::UpdateLimits& limits, const char* text) {
  const auto given = kestrow::json::parse(text, nullptr, false);
  if (!given.is_object()) return;
  limits.check_deadline_ms = given.value("checkDeadlineMs", limits.check_deadline_ms);
  limits.manifest_bytes = given.value("manifestBytes", limits.manifest_bytes);
  limits.package_bytes = given.value("packageBytes", limits.package_bytes);
  limits.slow_bytes_per_s = given.value("slowBytesPerS", limits.slow_bytes_per_s);
  limits.slow_seconds = given.value("slowSeconds", limits.slow_seconds);
}

// The pages come from the test build's own table. The update tests' server: its
// certificate (KESTROW_E2E_UPDATE_CA, a PEM file), the base64 minisign public key of its
// test releases (KESTROW_E2E_UPDATE_PUBKEY) and lower limits (KESTROW_E2E_UPDATE_LIMITS).
void adjust_context(kestrow::AppContext& app) {
  app.assets = kestrow::probe_assets();
  if (const char* ca = std::getenv("KESTROW_E2E_UPDATE_CA")) app.updater.ca_file = ca;
  if (const char* key = std::getenv("KESTROW_E2E_UPDATE_PUBKEY")) app.updater.pubkey = key;
  if (const char* limits = std::getenv("KESTROW_E2E_UPDATE_LIMITS")) lower_update_limits(app.updater.limits, limits);
}

}  // namespace

int main(int argc, char** argv) {
  kestrow::record_process_start(argc, argv);
  kestrow::platform::GtkHostOptions options;
  if (const char* url = std::getenv("KESTROW_E2E_PROBE")) options.extra_page_script = probe_script(url);
  return kestrow::run_kestrow(
      [options](const kestrow::AppContext& app) { return kestrow::platform::make_gtk_host(app, options); },
      adjust_context);
}
