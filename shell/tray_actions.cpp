// The tray's links into other subsystems. The conversation subsystem owns the
// transcript; until its reset is linked here, the tray empties the file the same way:
// an empty array, then "transcript:reset" to every page.
#include "shell/events.hpp"
#include "shell/json_files.hpp"
#include "shell/tray.hpp"

namespace kestrow {

TrayActions tray_actions() {
  TrayActions actions;
  actions.transcript_reset = [](platform::Host& host) {
    save_json(transcript_path(), json::array());
    emit_to_all_no_payload(host, "transcript:reset");
  };
  return actions;
}

}  // namespace kestrow
