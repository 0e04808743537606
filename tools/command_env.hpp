#pragma once
// What a command runs with when nobody saw it. The commands the page lets through without
// asking (read-only first words) run only the system's own programs: the user's PATH may
// put a folder of the user's first (~/.local/bin, as Debian's default profile does), and a
// program copied there with one plain yes would then stand behind a read-only name and run
// anything, unseen, from then on. The loader's variables could do the same to every
// program. A command the user approved runs with the user's environment as it is.
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

inline constexpr std::string_view kSystemPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Whether the variable makes the loader, the C library or a shell load code from where it
// says: every LD_ variable (LD_PRELOAD, LD_LIBRARY_PATH, LD_AUDIT, ...), GCONV_PATH and
// GLIBC_TUNABLES, and the shell start-up ones (BASH_ENV, ENV, exported bash functions).
bool loads_code_variable(std::string_view name);

// `env` ("NAME=value" entries, as environ holds them, ending with a null) with PATH set to
// kSystemPath and without the variables above.
std::vector<std::string> unseen_command_environment(const char* const* env);

}  // namespace kestrow
