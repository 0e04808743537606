#pragma once
// "local_print_jobs": the print queue for print watches.
#include <string>

#include "platform/os/print_queue.hpp"
#include "shell/dispatch.hpp"

namespace kestrow {

// The status words of a queued job, as the watch engine reads them: "Paused" for a held
// job or a paused printer, "Error" for a stopped or aborted job, "Blocked", "Jam",
// "Paperout" and "Offline" from the printer's state reasons; "Printing OK" otherwise.
std::string print_status_text(const os::QueuedJob& job);

// Answers {"count", "jobs"} or "查询打印队列失败: {}".
Reply print_jobs(const os::PrintServer& server = {});

}  // namespace kestrow
