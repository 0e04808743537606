#include "settings/settings_document.hpp"

#include <filesystem>

namespace kestrow {

namespace fs = std::filesystem;

json read_settings_document() { return read_json(settings_path(), json::object()); }

namespace {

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

void update_settings_document(const std::function<void(json& doc)>& change) {
  const fs::path path = settings_path();
  json doc = read_json(path, nullptr);
  if (!doc.is_object()) {
    if (!keep_unreadable_copy(path)) return;  // never lose a file that cannot be kept
    doc = json::object();
  }
  change(doc);
  save_json(path, doc);
}

}  // namespace kestrow
