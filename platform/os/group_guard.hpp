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
#include <sys/types.h>

#include <chrono>

namespace kestrow::os {

// Starts the watcher; false when it could not be started (groups are then ended only by
// the program's own ways out). `grace` is the time between SIGTERM and SIGKILL. Only the
// first call starts one.
bool start_group_guard(std::chrono::milliseconds grace = std::chrono::milliseconds{1000});

// Tells the watcher about a group to end with the program, or that a group has ended (say
// so before its leader is reaped, while its id cannot have gone to anyone else). Nothing
// happens without a watcher.
void guard_group(pid_t group);
void release_group(pid_t group);

// Lets go of the watcher as the end of this process would: it ends the groups it still
// knows and leaves. For tests; the program never calls it.
void let_go_of_group_guard();

// The watcher's process id, or -1 when none runs.
pid_t group_guard_pid();

}  // namespace kestrow::os
