#pragma once
// The channel through which a second start asks the running instance to show its pet: a
// Unix socket in the user's runtime folder ($XDG_RUNTIME_DIR, a folder only the user can
// enter), so no other user can take its name first. Where there is no such folder, an
// abstract socket named for the user ("kestrow-<uid>"). The peer's uid is checked on both
// ends (SO_PEERCRED), so another user's process can neither send the request nor pose as
// the running instance.
#include <functional>
#include <string>
#include <sys/types.h>

namespace kestrow {

// The socket's path in the runtime folder ("<runtime>/kestrow-show.sock") when
// $XDG_RUNTIME_DIR names a folder of the effective user closed to everyone else; else
// "kestrow-<uid>", an abstract name. A name beginning with "/" is a path.
std::string instance_channel_name();

// Binds and listens on the name (close-on-exec); the descriptor, or -1. A socket file
// left at the path by an instance that ended is replaced; one that still answers is not.
int open_instance_channel(const std::string& name);

// Accepts one connection: a process of `uid` that sends "show" gets on_show() called
// (on this thread) and "ok" back; any other peer is closed unread. Blocks in accept;
// returns whether a show request was taken.
bool serve_one_instance_request(int listener, uid_t uid, const std::function<void()>& on_show);

// Asks the instance listening on `name` to show its pet; true when it answered "ok"
// within `timeout_ms`. A listener of another user is not asked.
bool request_show(const std::string& name, int timeout_ms = 2000);

}  // namespace kestrow
