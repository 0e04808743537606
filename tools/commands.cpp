// The commands this subsystem answers, added to the dispatcher's table.
#include "shell/dispatch.hpp"

namespace kestrow {

void add_tools_commands(CommandTable& table) { (void)table; }

}  // namespace kestrow
