#pragma once
// Events to the pages: a checked name, a payload serialised once, a target.
#include <optional>
#include <string>
#include <string_view>

#include "platform/host.hpp"
#include "shell/json_files.hpp"

namespace kestrow {

// Letters and digits (Unicode), "-", "/", ":" and "_".
bool valid_event_name(std::string_view name);

// Each returns the failure text, or none when the event was handed to the host.
std::optional<std::string> emit_to_all(platform::Host& host, std::string_view name, const json& payload);
std::optional<std::string> emit_to_all_no_payload(platform::Host& host, std::string_view name);
std::optional<std::string> emit_to_pet(platform::Host& host, std::string_view name, const json& payload);
std::optional<std::string> emit_to_pet_no_payload(platform::Host& host, std::string_view name);

}  // namespace kestrow
