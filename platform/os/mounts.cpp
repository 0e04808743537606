#include "platform/os/mounts.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace kestrow::os {
namespace {

constexpr unsigned kLoopMajor = 7;

// mountinfo writes space, tab, newline and backslash as three octal digits.
std::string unescape_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto oct = [](char c) { return c >= '0' && c <= '7'; };
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && oct(s[i + 1]) && oct(s[i + 2]) && oct(s[i + 3])) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
      continue;
    }
    out.push_back(s[i]);
  }
  return out;
}

std::vector<std::string_view> split_spaces(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool read_text_file(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// The block device behind a mount: the source when it is a block device node (btrfs
// reports an anonymous device number for its mounts), else the mount's own number when
// sysfs knows it as a block device. False when it is no block device at all.
bool block_device_of(const MountRecord& m, unsigned& major_out, unsigned& minor_out) {
  struct stat st {};
  if (!m.source.empty() && m.source.front() == '/' && ::stat(m.source.c_str(), &st) == 0 &&
      S_ISBLK(st.st_mode)) {
    major_out = major(st.st_rdev);
    minor_out = minor(st.st_rdev);
    return true;
  }
  if (m.major == 0) return false;
  const std::string sys = "/sys/dev/block/" + std::to_string(m.major) + ":" + std::to_string(m.minor);
  if (::stat(sys.c_str(), &st) != 0) return false;
  major_out = m.major;
  minor_out = m.minor;
  return true;
}

// A partition's removable flag lives with its disk, one level up.
bool is_removable(unsigned maj, unsigned min) {
  const std::string sys = "/sys/dev/block/" + std::to_string(maj) + ":" + std::to_string(min);
  for (const char* rel : {"/removable", "/../removable"}) {
    std::string flag;
    if (read_text_file(sys + rel, flag)) return !flag.empty() && flag[0] == '1';
  }
  return false;
}

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::vector<MountRecord> parse_mountinfo(std::string_view text) {
  std::vector<MountRecord> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const auto fields = split_spaces(text.substr(pos, end - pos));
    pos = end + 1;
    // id parent major:minor root mount-point options [optional...] - type source super
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
    MountRecord m;
    const std::string devno(fields[2]);
    if (std::sscanf(devno.c_str(), "%u:%u", &m.major, &m.minor) != 2) continue;
    m.root = unescape_octal(fields[3]);
    m.mount_point = unescape_octal(fields[4]);
    m.fs_type = unescape_octal(fields[dash + 1]);
    m.source = unescape_octal(fields[dash + 2]);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<std::string> fixed_drive_mounts() {
  std::string text;
  if (!read_text_file("/proc/self/mountinfo", text)) return {};
  std::vector<std::string> out;
  std::set<std::pair<std::pair<unsigned, unsigned>, std::string>> seen;
  for (const MountRecord& m : parse_mountinfo(text)) {
    unsigned maj = 0, min = 0;
    if (!block_device_of(m, maj, min) || maj == kLoopMajor || is_removable(maj, min)) continue;
    if (!seen.insert({{maj, min}, m.root}).second) continue;
    if (!is_folder(m.mount_point)) continue;
    out.push_back(m.mount_point);
  }
  return out;
}

}  // namespace kestrow::os
