#include "settings/settings_document.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// The last text read or written and what it parses to (discarded: no file, unreadable or
// not JSON). A long stored list makes parsing seconds of work, which every command would
// otherwise hold the main thread for; reading the bytes and comparing them costs a few
// milliseconds, and any change to the file, by the program or by hand, is parsed again.
// Main thread only, like every reader and writer of the document.
struct LastRead {
  std::optional<std::string> text;
  json doc = json(json::value_t::discarded);
};

LastRead& last_read() {
  static LastRead last;
  return last;
}

// The document as the file holds it now; discarded when it is missing or unreadable.
const json& current_document() {
  auto text = read_file_text(settings_path());
  LastRead& last = last_read();
  if (text && last.text && *text == *last.text) return last.doc;
  json doc(json::value_t::discarded);
  if (text) {
    if (auto parsed = parse_json_strict(*text)) doc = std::move(*parsed);
  }
  last.text = std::move(text);
  last.doc = std::move(doc);
  return last.doc;
}

// Keeps a copy of a settings file that a write is about to replace with a fresh object,
// under the first free name of settings.json.bad, settings.json.bad.1, ... False when the
// file exists but no copy could be made: then it must not be replaced.
bool keep_unreadable_copy(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return true;
  for (int i = 0; i < 100; ++i) {
    fs::path bad = path;
    bad += i == 0 ? std::string(".bad") : ".bad." + std::to_string(i);
    if (fs::exists(fs::symlink_status(bad, ec))) continue;
    return fs::copy_file(path, bad, fs::copy_options::none, ec) && !ec;
  }
  return false;
}

}  // namespace

const json& read_settings_document() {
  static const json empty = json::object();
  const json& doc = current_document();
  return doc.is_discarded() ? empty : doc;
}

void update_settings_document(const std::function<void(json& doc)>& change) {
  const fs::path path = settings_path();
  current_document();
  LastRead& last = last_read();
  json doc = std::move(last.doc);
  last = LastRead{};
  if (!doc.is_object()) {
    if (!keep_unreadable_copy(path)) return;  // never lose a file that cannot be kept
    doc = json::object();
  }
  change(doc);
  std::string text = format_json_file(doc);
  if (save_json_text(path, text)) {
    last.text = std::move(text);
    last.doc = std::move(doc);
  }
}

}  // namespace kestrow
