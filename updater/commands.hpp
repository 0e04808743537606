#pragma once
// The update commands with options of the caller's (tests trust a CA of their own and
// point the install at a file of their own).
#include "shell/dispatch.hpp"
#include "updater/updater.hpp"

namespace kestrow {

void add_updater_commands(CommandTable& table, const UpdaterOptions& options);

}  // namespace kestrow
