// The tray's links into other subsystems.
#include "conversation/transcript.hpp"
#include "shell/tray.hpp"

namespace kestrow {

TrayActions tray_actions() {
  TrayActions actions;
  actions.transcript_reset = [](platform::Host& host) { transcript_reset(host); };
  return actions;
}

}  // namespace kestrow
