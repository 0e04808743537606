/*
 * Holds the executable path and argv in one function-local static: record_process_start fills it,
 * and the two accessors return references into it, so they see empty values until it has run.
 */
#include "platform/os/self_exe.hpp"

#include <filesystem>

namespace kestrow {
namespace {

struct ProcessStart {
  std::string executable;
  std::vector<std::string> arguments;
};

ProcessStart& process_start() {
  static ProcessStart start;
  return start;
}

}  // namespace

void record_process_start(int argc, char** argv) {
  ProcessStart& start = process_start();
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // When /proc/self/exe cannot be read, argv[0] as given stands in, or empty without arguments.
  start.executable = ec ? (argc > 0 ? std::string(argv[0]) : std::string()) : exe.string();
  start.arguments.assign(argv, argv + argc);
}

const std::string& self_executable() { return process_start().executable; }

const std::vector<std::string>& self_arguments() { return process_start().arguments; }

}  // namespace kestrow
