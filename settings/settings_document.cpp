#include "settings/settings_document.hpp"

#include <filesystem>

namespace kestrow {

namespace fs = std::filesystem;

json read_settings_document() { return read_json(settings_path(), json::object()); }

namespace {

// Keeps a copy of a settings file that a write is about to replace with a fresh object.
void keep_unreadable_copy(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  fs::path bad = path;
  bad += ".bad";
  fs::copy_file(path, bad, fs::copy_options::overwrite_existing, ec);
}

}  // namespace

void update_settings_document(const std::function<void(json& doc)>& change) {
  const fs::path path = settings_path();
  json doc = read_json(path, nullptr);
  if (!doc.is_object()) {
    keep_unreadable_copy(path);
    doc = json::object();
  }
  change(doc);
  save_json(path, doc);
}

}  // namespace kestrow
