/*
 * Turns the print queue into JSON records for print watches. A job's status is built from its own
 * state and its printer's state reasons into space-separated words, each word once, in the order
 * found. Page counts and the id are sent as text, with an unknown page count as "0".
 */
#include "tools/print_jobs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace kestrow {
namespace {

constexpr int kJobHeld = 4;
constexpr int kJobStopped = 6;
constexpr int kJobAborted = 8;
constexpr int kPrinterStopped = 5;

// A state reason without its severity suffix.
std::string_view bare_reason(std::string_view reason) {
  // "media-jam-error" becomes "media-jam"; only the first matching suffix is cut.
  for (std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (reason.ends_with(suffix)) return reason.substr(0, reason.size() - suffix.size());
  }
  return reason;
}

const char* word_for_reason(std::string_view reason) {
  static constexpr std::string_view kBlocked[] = {"door-open", "cover-open", "interlock-open", "output-area-full",
                                                  "marker-supply-empty", "toner-empty", "marker-waste-full"};
  if (reason == "paused") return "Paused";
  // Any reason containing "jam" counts, such as "media-jam".
  if (reason.find("jam") != std::string_view::npos) return "Jam";
  if (reason == "media-empty" || reason == "media-needed") return "Paperout";
  if (reason == "offline" || reason == "shutdown" || reason == "timed-out") return "Offline";
  if (std::find(std::begin(kBlocked), std::end(kBlocked), reason) != std::end(kBlocked)) return "Blocked";
  // Reasons not listed give null, which add ignores.
  return nullptr;
}

std::string page_text(const std::optional<int>& pages) { return std::to_string(pages.value_or(0)); }

}  // namespace

std::string print_status_text(const os::QueuedJob& job) {
  std::vector<std::string> words;
  auto add = [&](const char* word) {
    // Repeats are dropped, so a held job whose printer reports "paused" reads "Paused", not
    // "Paused Paused".
    if (word && std::find(words.begin(), words.end(), word) == words.end()) words.emplace_back(word);
  };
  if (job.state == kJobHeld) add("Paused");
  if (job.state == kJobStopped || job.state == kJobAborted) add("Error");
  for (const std::string& reason : job.printer_reasons) add(word_for_reason(bare_reason(reason)));
  // A stopped printer adds "Paused" only when nothing more specific was found, so a jammed stopped
  // printer reads just "Jam".
  if (job.printer_state == kPrinterStopped && words.empty()) add("Paused");
  if (words.empty()) return "Printing OK";
  // Words join with single spaces, e.g. "Error Paperout".
  return fmt::format("{}", fmt::join(words, " "));
}

Reply print_jobs(const os::PrintServer& server) {
  auto queue = os::read_print_queue(server);
  if (auto* error = std::get_if<std::string>(&queue)) return Reply::fail(fmt::format("查询打印队列失败: {}", *error));
  json jobs = json::array();
  for (const os::QueuedJob& job : std::get<std::vector<os::QueuedJob>>(queue)) {
    jobs.push_back(json{{"document", job.document},
                        {"id", std::to_string(job.id)},
                        {"pagesPrinted", page_text(job.pages_printed)},
                        {"printer", job.printer},
                        {"status", print_status_text(job)},
                        {"totalPages", page_text(job.total_pages)}});
  }
  const std::size_t count = jobs.size();
  return Reply::ok(json{{"count", count}, {"jobs", std::move(jobs)}});
}

}  // namespace kestrow
