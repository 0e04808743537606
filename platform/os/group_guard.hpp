#pragma once
// A watcher in a small process of its own that ends the process groups it was told about
// once this process has ended, however it ended: the program's quit, a signal, a lost
// display (the toolkit then leaves through _exit, past every exit handler), a crash or
// SIGKILL. It learns of each group over a socket and takes the end of that socket for the
// end of this process: the socket closes with the last descriptor of this side, which no
// other program holds (close-on-exec, and no child of ours keeps a descriptor above 2).
//
// The watcher is not our child (it is started through a short-lived middle process), so
// it leaves no zombie behind, runs in a session of its own so that a terminal's signals
// never reach it, and holds nothing of ours: no standard streams, no other descriptor.
// When the watcher itself ends (a kill, say) while the program runs on, a new one is
// started and told of every group the old one knew; when none can be started, those groups
// are ended at once rather than left unguarded.
#include <sys/types.h>

#include <chrono>

namespace kestrow::os {

// Starts the watcher; false when it could not be started (groups are then ended only by
// the program's own ways out). `grace` is the time between SIGTERM and SIGKILL. Only the
// first call starts one.
bool start_group_guard(std::chrono::milliseconds grace = std::chrono::milliseconds{1000});

// A group to end with the program, or a group that has ended (say so before its leader is
// reaped, while its id cannot have gone to anyone else). The groups are kept here whether
// or not a watcher runs; the watcher, when one runs, is told of each.
void guard_group(pid_t group);
void release_group(pid_t group);

// Ends every group guarded now, for the program's own ways out: SIGTERM (and SIGCONT, so
// that a stopped member sees it), then SIGKILL to the groups still guarded after `grace`
// while anything of them runs. A group is released before its leader is reaped, so none of
// these ids can have gone to anyone else.
void end_guarded_groups(std::chrono::milliseconds grace);

// Lets go of the watcher as the end of this process would: it ends the groups it still
// knows and leaves, and no new one is started. For tests; the program never calls it.
void let_go_of_group_guard();

// The watcher's process id, or -1 when none runs.
pid_t group_guard_pid();

}  // namespace kestrow::os
