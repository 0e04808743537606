// The local tool commands: files and folders, programs and processes.
#include "shell/dispatch.hpp"

namespace kestrow {

void add_file_tool_commands(CommandTable& table);
void add_process_tool_commands(CommandTable& table);

void add_tools_commands(CommandTable& table) {
  add_file_tool_commands(table);
  add_process_tool_commands(table);
}

}  // namespace kestrow
