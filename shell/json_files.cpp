#include "shell/json_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "config/app_context.hpp"
#include "shell/text.hpp"

namespace kestrow {

namespace fs = std::filesystem;

fs::path data_dir() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  }
  fs::path dir = base.empty() ? fs::path(".") : base / kAppIdentifier;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

fs::path settings_path() { return data_dir() / "settings.json"; }
fs::path transcript_path() { return data_dir() / "transcript.json"; }

std::optional<json> parse_json_strict(std::string_view text) {
  // The parser would skip a byte-order mark; the file format has none, so it fails here.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  if (!is_valid_utf8(text)) return std::nullopt;
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

json read_json(const fs::path& path, const json& fallback) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return fallback;
  std::ifstream in(path, std::ios::binary);
  if (!in) return fallback;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fallback;
  auto parsed = parse_json_strict(ss.str());
  return parsed ? std::move(*parsed) : fallback;
}

std::string format_json_file(const json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

namespace {

bool write_all(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool save_json(const fs::path& path, const json& value) {
  const std::string text = format_json_file(value);
  std::string tmpl = (path.parent_path().empty() ? fs::path(".") : path.parent_path()) / ("." + path.filename().string() + ".XXXXXX");
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  // Keep the mode an existing file had; new files get the usual 0644.
  struct stat st{};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  ok = ok && ::fchmod(fd, mode) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(tmpl.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmpl.c_str());
  return ok;
}

std::uint64_t now_ms() { return unix_ms(std::chrono::system_clock::now()); }

std::uint64_t unix_ms(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace kestrow
