#include "tools/command_env.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {
namespace {

bool name_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == '+' || u >= 0x80;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool ends_word(char c) { return blank(c) || c == ';' || c == '&' || c == '|' || c == '<' || c == '>'; }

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
  for (const char* const* e = env; e && *e; ++e) {
    const std::string_view name = name_of(*e);
    if (name == "PATH" || loads_code_variable(name)) continue;
    out.emplace_back(*e);
  }
  out.push_back("PATH=" + std::string(kSystemPath));
  return out;
}

std::optional<std::string> plain_first_word(std::string_view command) {
  std::size_t start = 0;
  while (start < command.size() && blank(command[start])) ++start;
  std::size_t end = start;
  while (end < command.size() && name_char(command[end])) ++end;
  if (end == start) return std::nullopt;
  if (end < command.size() && !ends_word(command[end])) return std::nullopt;
  return std::string(command.substr(start, end - start));
}

bool system_program_exists(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  std::string_view dirs = kSystemPath;
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    const std::string path = std::string(dir) + "/" + std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace kestrow
