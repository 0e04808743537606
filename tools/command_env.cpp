/*
 * Builds the environment for commands that run unseen. It copies "NAME=value" entries, leaves out
 * PATH and every variable loads_code_variable names, and then adds PATH set to kSystemPath.
 */
#include "tools/command_env.hpp"

namespace kestrow {
namespace {

// An entry with no '=' is its name as a whole.
std::string_view name_of(std::string_view entry) {
  const auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

bool loads_code_variable(std::string_view name) {
  return name.starts_with("LD_") || name == "GCONV_PATH" || name == "GLIBC_TUNABLES" || name == "BASH_ENV" ||
         name == "ENV" || name.starts_with("BASH_FUNC_");
}

std::vector<std::string> unseen_command_environment(const char* const* env) {
  std::vector<std::string> out;
  // A null env, or one that is empty, yields just the PATH entry.
  for (const char* const* e = env; e && *e; ++e) {
    const std::string_view name = name_of(*e);
    if (name == "PATH" || loads_code_variable(name)) continue;
    out.emplace_back(*e);
  }
  // Added after the loop, which dropped every PATH entry, so the result holds exactly one PATH,
  // whatever env had.
  out.push_back("PATH=" + std::string(kSystemPath));
  return out;
}

}  // namespace kestrow
