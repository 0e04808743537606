#include "shell/json_files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "config/app_context.hpp"
#include "platform/os/file_io.hpp"
#include "shell/text.hpp"

namespace kestrow {

namespace fs = std::filesystem;

namespace {

constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// The data folder, or none when the current folder stands in for it.
std::optional<fs::path> own_data_dir() {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  }
  if (base.empty()) return std::nullopt;
  return base / kAppIdentifier;
}

// The entries of the data folder that hold the user's own data: the two files and the
// web engine's folders of the pages' storage.
constexpr const char* kPrivateFiles[] = {"settings.json", "transcript.json"};
constexpr const char* kPrivateFolders[] = {kWebStorageFolder, kWebCacheFolder};
constexpr const char* kDataEntries[] = {kPrivateFiles[0], kPrivateFiles[1], kPrivateFolders[0], kPrivateFolders[1]};

// The owner of what is at `path` when that is not `me`: the entry itself, or for a link
// what it leads to. None when all of it is `me`'s or nothing is there.
std::optional<uid_t> other_owner(const fs::path& path, uid_t me) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  if (st.st_uid != me) return st.st_uid;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) == 0 && st.st_uid != me) return st.st_uid;
  return std::nullopt;
}

// "nobody (uid 65534)", or "uid 65534" when the system knows no name for it.
std::string user_label(uid_t uid) {
  const std::string number = "uid " + std::to_string(uid);
  passwd entry {};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(uid, &entry, buf.data(), buf.size(), &found) == 0 && found) {
    return std::string(found->pw_name) + " (" + number + ")";
  }
  return number;
}

// A path as one word for a shell line.
std::string shell_word(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What start-up says when the folder, or its entry `entry`, is another user's; `fix` is
// what to hand over to the user to mend it.
std::string foreign_data_message(const fs::path& dir, const std::string& entry, uid_t owner, uid_t me,
                                 const fs::path& fix) {
  const std::string what =
      entry.empty() ? " belongs to another user: it is" : " holds another user's data: " + entry + " in it is";
  return "failed to run kestrow: the data folder " + dir.string() + what + " owned by " + user_label(owner) +
         ", so kestrow leaves it untouched; move it away or make it yours (chown -R " + std::to_string(me) + " " +
         shell_word(fix.string()) + "), or set XDG_CONFIG_HOME to a folder of your own, then start kestrow again\n";
}

// Clears the group's and others' bits of an open file or folder of `me` of the given kind.
void take_others_access(int fd, mode_t kind, uid_t me) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & S_IFMT) != kind || st.st_uid != me || (st.st_mode & 077) == 0) return;
  ::fchmod(fd, st.st_mode & 07700);
}

// Takes the access of others away from the folder, the two files and the web engine's
// folders, never through a link: a link is the user's choice, and where it leads keeps its
// mode. What a folder reached through a link holds is still the program's own and is made
// private. In the program's own folder (not the current one standing in) the web folders
// are made here when missing: the engine would make them readable by all.
void make_private(const fs::path& dir, bool own_folder, uid_t me) {
  constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC;
  os::OpenFile folder(::open(dir.c_str(), kFolderFlags | O_NOFOLLOW));
  if (folder.fd() >= 0) {
    if (own_folder) take_others_access(folder.fd(), S_IFDIR, me);
  } else {
    folder = os::OpenFile(::open(dir.c_str(), kFolderFlags));
    if (folder.fd() < 0) return;
  }
  for (const char* name : kPrivateFiles) {
    os::OpenFile file(::openat(folder.fd(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() >= 0) take_others_access(file.fd(), S_IFREG, me);
  }
  for (const char* name : kPrivateFolders) {
    if (own_folder) ::mkdirat(folder.fd(), name, kPrivateFolder);
    os::OpenFile sub(::openat(folder.fd(), name, kFolderFlags | O_NOFOLLOW));
    if (sub.fd() >= 0) take_others_access(sub.fd(), S_IFDIR, me);
  }
}

}  // namespace

fs::path data_dir() {
  const std::optional<fs::path> dir = own_data_dir();
  if (!dir) return ".";
  std::error_code ec;
  // The parents as the user's mask makes them; the folder itself private from the start.
  if (dir->has_parent_path()) fs::create_directories(dir->parent_path(), ec);
  ::mkdir(dir->c_str(), kPrivateFolder);
  return *dir;
}

fs::path settings_path() { return data_dir() / "settings.json"; }
fs::path transcript_path() { return data_dir() / "transcript.json"; }

std::optional<std::string> claim_data_folder() {
  const uid_t me = ::geteuid();
  const std::optional<fs::path> own = own_data_dir();
  const fs::path dir = own ? *own : fs::path(".");
  // Nothing is created, changed or read before the folder is known to be the user's.
  if (own) {
    if (const auto owner = other_owner(dir, me)) return foreign_data_message(dir, "", *owner, me, dir);
  }
  for (const char* name : kDataEntries) {
    const auto owner = other_owner(dir / name, me);
    if (!owner) continue;
    if (own) return foreign_data_message(dir, name, *owner, me, dir);
    // The current folder standing in is not the program's to hand over; only the entry is.
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (ec) here = dir;
    return foreign_data_message(here, name, *owner, me, here / name);
  }
  data_dir();
  make_private(dir, own.has_value(), me);
  if (own) {
    // Earlier versions named their temporary files without the program's mark; in the
    // program's own folder they can only be theirs.
    for (const char* name : kPrivateFiles) os::remove_unmarked_temporaries(dir.string(), name);
  }
  return std::nullopt;
}

namespace {

// Follows the parser through the nesting of a text and notes every key an object has
// already seen. The map of the parsed value keeps one key, so this is the only place
// where a repeat is still visible.
class RepeatFinder {
 public:
  explicit RepeatFinder(RepeatedKeys& out) : out_(out) {}

  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        frames_.push_back(Frame{false, 0, {}, {}});
        break;
      case json::parse_event_t::array_start:
        frames_.push_back(Frame{true, 0, {}, {}});
        break;
      case json::parse_event_t::key: {
        Frame& top = frames_.back();
        top.key = parsed.get<std::string>();
        if (!top.seen.insert(top.key).second) out_.push_back(RepeatedKey{path_to_top(), top.key});
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        frames_.pop_back();
        next_element();
        break;
      case json::parse_event_t::value:
        next_element();
        break;
    }
    return true;
  }

 private:
  struct Frame {
    bool array;
    std::size_t index;
    std::string key;
    std::set<std::string> seen;
  };

  void next_element() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  std::vector<std::string> path_to_top() const {
    std::vector<std::string> path;
    for (std::size_t i = 0; i + 1 < frames_.size(); ++i) {
      path.push_back(frames_[i].array ? std::to_string(frames_[i].index) : frames_[i].key);
    }
    return path;
  }

  RepeatedKeys& out_;
  std::vector<Frame> frames_;
};

// The reader with the depth limit; every event also goes to `repeats` when given.
std::optional<json> parse_limited(std::string_view text, RepeatFinder* repeats, bool* nested_too_deep = nullptr) {
  // The reader takes a NUL byte for the end of the text and would ignore what follows.
  // JSON text never holds one (not even inside a string), so it is refused outright.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The reader itself keeps its place without recursion; the limit is checked as each
  // array or object opens, and a deeper one is skipped rather than built.
  bool too_deep = false;
  const json::parser_callback_t limit = [&too_deep, repeats](int depth, json::parse_event_t event, json& parsed) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth >= kJsonDepthLimit) {
      too_deep = true;
    }
    if (too_deep) return false;
    if (repeats) (*repeats)(depth, event, parsed);
    return true;
  };
  json value = json::parse(text, limit, /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (nested_too_deep) *nested_too_deep = too_deep;
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

// What the files and the pages may send: no byte-order mark, valid UTF-8.
bool acceptable_text(std::string_view text) {
  // The parser would skip a byte-order mark; the file format has none, so it fails here.
  return !text.starts_with("\xEF\xBB\xBF") && is_valid_utf8(text);
}

}  // namespace

std::optional<json> parse_json_bounded(std::string_view text) { return parse_limited(text, nullptr); }

int json_depth(const json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const json& member : value) deepest = std::max(deepest, json_depth(member));
  return deepest + 1;
}

std::optional<json> parse_json_strict(std::string_view text) {
  if (!acceptable_text(text)) return std::nullopt;
  return parse_json_bounded(text);
}

std::optional<json> parse_json_strict(std::string_view text, RepeatedKeys& repeated, bool* too_deep) {
  if (too_deep) *too_deep = false;
  if (!acceptable_text(text)) return std::nullopt;
  RepeatedKeys found;
  RepeatFinder finder(found);
  auto value = parse_limited(text, &finder, too_deep);
  if (value) repeated = std::move(found);
  return value;
}

namespace {

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
long escape_unit(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const char c = text[k];
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

std::string replace_lone_surrogate_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const long unit = escape_unit(text, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = escape_unit(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        out.append(text.substr(i, 12));  // a proper pair
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 5;
    } else {
      out.append(text.substr(i, 2));  // any other escape, "\\" included, stays as it is
      i += 1;
    }
  }
  return out;
}

std::optional<std::string> read_file_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(ss).str();
}

json read_json(const fs::path& path, const json& fallback) {
  const auto text = read_file_text(path);
  if (!text) return fallback;
  auto parsed = parse_json_strict(*text);
  return parsed ? std::move(*parsed) : fallback;
}

std::string format_json_file(const json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

std::string dump_json(const json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

bool save_json(const fs::path& path, const json& value) { return save_json_text(path, format_json_file(value)); }

bool save_json_text(const fs::path& path, const std::string& text) {
  // Keep the mode an existing file had; a new one is the user's alone.
  struct stat st {};
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : kPrivateFile;
  // A linked file (dotfiles kept elsewhere) is replaced where the link points.
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved;
  }
  return !os::replace_file_atomically(target.string(), text, mode);
}

std::uint64_t now_ms() { return unix_ms(std::chrono::system_clock::now()); }

std::uint64_t unix_ms(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace kestrow
