#pragma once
// The print queue from CUPS: the jobs not yet completed, with their printer's state.
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow::os {

struct PrintServer {
  std::string host;  // empty: the user's CUPS server (CUPS_SERVER, client.conf, default)
  int port = 0;      // with a host: its IPP port (0 = the default); unused for a socket path
  std::chrono::milliseconds timeout{5000};  // for connecting and for each answer
};

struct QueuedJob {
  int id = 0;
  std::string document;
  std::string printer;
  int state = 0;  // IPP job-state: 3 pending, 4 held, 5 processing, 6 stopped, ...
  std::optional<int> pages_printed;
  std::optional<int> total_pages;
  int printer_state = 0;  // IPP printer-state: 3 idle, 4 processing, 5 stopped; 0 unknown
  std::vector<std::string> printer_reasons;
};

// The jobs in queue order, or the failure's text.
std::variant<std::vector<QueuedJob>, std::string> read_print_queue(const PrintServer& server);

}  // namespace kestrow::os
