#pragma once
// settings.json: one JSON object shared by the pet configuration, the stored slots and
// the session's server and account. Every write is a read-modify-write of the whole
// document on the main thread.
#include <functional>

#include "shell/json_files.hpp"

namespace kestrow {

// The document as it reads: {} when missing or unreadable, any JSON value otherwise. The
// reference holds until the next read or write of the document.
const json& read_settings_document();

// Reads the document (a non-object becomes {}), lets `change` edit it and writes it back.
// A file that exists but is not an object is first kept beside it as settings.json.bad
// (.bad.1, .bad.2, ... when that name is taken), so a hand-edited file is never lost
// silently; when no copy can be made, nothing is written.
void update_settings_document(const std::function<void(json& doc)>& change);

}  // namespace kestrow
