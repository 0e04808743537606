#pragma once
// Process groups of the children we start (each child leads a group of its own): whether
// anything of a group still runs, and ending a whole group.
#include <sys/types.h>

#include <chrono>

namespace kestrow::os {

// True while a process of the group exists that has not ended (zombies do not count).
bool group_has_live_members(pid_t group);

// Sends `signal` to every process of the group; a group that is gone is no error.
void signal_group(pid_t group, int signal);

// Ends a group: SIGTERM (and SIGCONT, so that a stopped member sees it), then SIGKILL to
// whatever still runs after `grace`, then waits up to `grace` again for the killed to be
// gone. Returns at once when nothing of the group runs. The group's leader must not have
// been reaped yet: while it stands as a zombie, no other process can come by its id.
void end_process_group(pid_t group, std::chrono::milliseconds grace, std::chrono::milliseconds poll_every);

}  // namespace kestrow::os
