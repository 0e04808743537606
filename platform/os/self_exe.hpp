#pragma once
// The running program's own executable and arguments, recorded once at start-up, so that
// an update can replace the file and a restart can start the same program again.
#include <string>
#include <vector>

namespace kestrow {

// Records argv and the executable behind /proc/self/exe. Called once by main.
void record_process_start(int argc, char** argv);

// The absolute path of the executable as it was at start-up.
const std::string& self_executable();

// The arguments the process was started with (argv[0] included).
const std::vector<std::string>& self_arguments();

}  // namespace kestrow
