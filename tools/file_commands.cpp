// File search and the file and folder commands.
#include "shell/dispatch.hpp"

namespace kestrow {

void add_file_tool_commands(CommandTable& table) { (void)table; }

}  // namespace kestrow
