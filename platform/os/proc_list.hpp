#pragma once
// The process table from /proc.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow::os {

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::uint32_t parent = 0;
  std::string name;     // base name of the executable, else the kernel's short name (bytes)
  std::string started;  // local "YYYY-MM-DD HH:MM:SS", or empty
  std::string cmdline;  // arguments joined by spaces (bytes)
};

// Every process `keep` accepts, by ascending pid. `keep` sees pid, parent and name; only
// the kept processes get their start time and command line read. Processes that end
// while they are read are left out. Fails with the system's text when /proc cannot be
// listed.
std::variant<std::vector<ProcessInfo>, std::string> list_processes(
    const std::function<bool(const ProcessInfo&)>& keep);

}  // namespace kestrow::os
