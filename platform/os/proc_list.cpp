/*
 * Builds the process table from /proc: numeric entries are listed and sorted, each stat file gives
 * the parent and short name, and the exe link gives a better name when it can be read. The
 * caller's filter sees pid, parent and name before the costlier reads, so only kept processes get
 * a start time and a command line. A process whose stat cannot be read or parsed, as when it ends
 * during the scan, is skipped.
 */
#include "platform/os/proc_list.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

namespace kestrow::os {
namespace {

// The whole file as bytes; none when it cannot be opened or a read fails hard.
std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

template <typename T>
std::optional<T> parse_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only the whole text may be a number: "12a" stops at 'a' and is rejected, as are a leading
  // space, a minus sign on an unsigned type and a value too large for T.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The fields of /proc/PID/stat. The short name stands in parentheses and may itself hold
// parentheses and spaces, so the numbered fields are read after the last ")".
struct StatFields {
  std::string comm;
  std::uint32_t parent = 0;
  std::uint64_t start_ticks = 0;
};

std::optional<StatFields> read_stat(const std::string& dir) {
  auto text = read_file(dir + "/stat");
  if (!text) return std::nullopt;
  // The first "(" and the last ")" bound the name: "42 (a) b) S 1 ..." gives the name "a) b".
  const auto open = text->find('(');
  const auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatFields f;
  f.comm = text->substr(open + 1, close - open - 1);
  std::istringstream rest(text->substr(close + 1));
  std::vector<std::string> fields;
  std::string field;
  while (rest >> field) fields.push_back(field);
  // fields[0] is the state (field 3), fields[1] the parent (4), fields[19] the start (22).
  if (fields.size() < 20) return std::nullopt;
  auto parent = parse_number<std::uint32_t>(fields[1]);
  auto start = parse_number<std::uint64_t>(fields[19]);
  if (!parent || !start) return std::nullopt;
  f.parent = *parent;
  f.start_ticks = *start;
  return f;
}

// Base name of the executable; a replaced or deleted file is marked by the kernel.
std::optional<std::string> executable_name(const std::string& dir) {
  char buf[4096];
  // A link that cannot be read gives -1 here, and the caller falls back to the short name from
  // stat.
  const ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf);
  if (n <= 0) return std::nullopt;
  std::string path(buf, static_cast<std::size_t>(n));
  static constexpr std::string_view kDeleted = " (deleted)";
  // "/usr/bin/foo (deleted)" becomes "/usr/bin/foo", then the base name "foo".
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  const auto slash = path.rfind('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (base.empty()) return std::nullopt;
  return base;
}

std::string command_line(const std::string& dir) {
  // Arguments are NUL-separated with a trailing NUL: "a\0b\0" becomes "a b". A process without
  // arguments gives an empty string.
  std::string text = read_file(dir + "/cmdline").value_or("");
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

std::optional<std::uint64_t> boot_time() {
  auto text = read_file("/proc/stat");
  if (!text) return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    // A prefix test for the line "btime N": substr(6) skips "btime " and leaves the boot time in
    // seconds since the epoch.
    if (line.rfind("btime ", 0) == 0) return parse_number<std::uint64_t>(line.substr(6));
  }
  return std::nullopt;
}

std::string local_time_text(std::time_t t) {
  std::tm tm{};
  // A failed conversion leaves the start time empty, as the header allows.
  if (!::localtime_r(&t, &tm)) return {};
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return std::string(buf, n);
}

std::vector<std::uint32_t> process_ids(DIR* dir) {
  std::vector<std::uint32_t> pids;
  while (const dirent* e = ::readdir(dir)) {
    // Entries such as "self" or "sys" are not numbers and are skipped.
    if (auto pid = parse_number<std::uint32_t>(e->d_name)) pids.push_back(*pid);
  }
  // readdir returns entries in no set order; the sort gives the ascending pids the header
  // promises.
  std::sort(pids.begin(), pids.end());
  return pids;
}

}  // namespace

std::variant<std::vector<ProcessInfo>, std::string> list_processes(
    const std::function<bool(const ProcessInfo&)>& keep) {
  DIR* dir = ::opendir("/proc");
  if (!dir) return std::string(std::strerror(errno));
  // The directory is closed before any process is read, so the reads below work from this fixed
  // list of pids.
  const std::vector<std::uint32_t> pids = process_ids(dir);
  ::closedir(dir);

  // Boot time and tick rate are read once for all processes; without either, every start time
  // stays empty.
  const auto btime = boot_time();
  const long ticks = ::sysconf(_SC_CLK_TCK);
  std::vector<ProcessInfo> out;
  for (std::uint32_t pid : pids) {
    const std::string base = "/proc/" + std::to_string(pid);
    auto stat = read_stat(base);
    if (!stat) continue;
    ProcessInfo p;
    p.pid = pid;
    p.parent = stat->parent;
    p.name = executable_name(base).value_or(stat->comm);
    // The filter runs before the start time and command line are read, so rejected processes cost
    // only the stat read and the link read.
    if (!keep(p)) continue;
    if (btime && ticks > 0) {
      // Start ticks count from boot: with 250000 ticks at 100 per second the process started 2500
      // seconds after btime. Integer division drops the fraction.
      p.started = local_time_text(static_cast<std::time_t>(*btime + stat->start_ticks / static_cast<std::uint64_t>(ticks)));
    }
    p.cmdline = command_line(base);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace kestrow::os
