#pragma once
// Child processes with captured output: started through posix_spawn with standard input
// from /dev/null, standard output and standard error on fresh pipes, in a process group
// of their own, with default signal handling and no other descriptor of ours.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace kestrow::os {

struct SpawnedChild {
  pid_t pid = -1;
  int out_fd = -1;  // read ends, owned by the caller
  int err_fd = -1;
};

// Starts argv[0] (an absolute path) with argv and `env` ("NAME=value" each), or this
// process's own environment when none is given. On failure the error is the system's text.
std::variant<SpawnedChild, std::string> spawn_with_pipes(const std::vector<std::string>& argv,
                                                         const std::vector<std::string>* env = nullptr);

// One look at the child without blocking.
struct ChildPoll {
  enum class State { Running, Ended, Failed };
  State state = State::Running;
  int status = 0;     // the wait status when Ended
  std::string error;  // the system's text when Failed
};
// An ended child is left unreaped (its status is not read): while it stands as a zombie
// its id, and the id of its process group, stay taken.
ChildPoll peek_child(pid_t pid);

// Blocks until the child has ended and reaps it.
ChildPoll wait_child(pid_t pid);

// Ends the child (only that process, not what it started).
void kill_child(pid_t pid);

// The exit code of a wait status: the code it exited with, or 128 + the signal that
// ended it, as a shell reports it.
std::int32_t exit_code_of(int status);
bool ended_by_signal(int status, int signal);

// What a pipe's reader does with what comes once it has kept all it keeps, and with what
// comes after the bytes were taken while the pipe is still open.
enum class PastKeep {
  // Closes the pipe at once: nothing more is read, and the writer meets a closed pipe.
  Close,
  // Empties the pipe into /dev/null as fast as it fills, without copying a byte into this
  // process: the writer runs on at full speed.
  Discard,
  // Reads every byte and drops it, as the command runner once did; kept only so that the
  // output flood benchmark can set the two side by side.
  ReadAndDrop,
};

// Reads one pipe on a thread of its own (`pipe_reader_thread`), keeping at most
// `keep_bytes`, until the pipe's end or until the time its owner sets with `stop_at`: then
// it takes what the pipe already holds and closes it. Until then nothing of its own ends
// the reading, so a writer never meets a closed pipe before its owner has settled how the
// command ended. The caller waits for the end with a deadline of its own; a pipe that some
// other program still holds open is handed off: its reader goes on as `past_keep` says
// until the pipe's end or the stop time, whichever comes first (at once when none was set).
class PipeCollector {
 public:
  PipeCollector(int fd, std::size_t keep_bytes, PastKeep past_keep = PastKeep::Discard);
  ~PipeCollector();
  PipeCollector(const PipeCollector&) = delete;
  PipeCollector& operator=(const PipeCollector&) = delete;

  // The reading stops at `when` (at once when it has passed).
  void stop_at(std::chrono::steady_clock::time_point when);

  // True when the reading ended (the pipe's end, a failure or the stop time) before the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline);

  // Whether more came than `keep_bytes`; with PastKeep::Close the pipe is closed by then.
  bool full() const;

  // The bytes read so far; nothing more is kept afterwards. `cut` tells whether bytes
  // beyond `keep_bytes` were dropped.
  struct Taken {
    std::string bytes;
    bool cut = false;
  };
  Taken take();

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace kestrow::os
