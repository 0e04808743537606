/*
 * Reads the not-completed jobs of a CUPS server over IPP and adds each job's printer state.
 * read_print_queue connects with the server's time-out and runs Get-Jobs. Only when that gives at
 * least one job does it run CUPS-Get-Printers and join the two by printer name. Connection and
 * Response own the HTTP and IPP handles, so every early return frees them. A failure comes back as
 * error text in the variant, while an empty list means no pending jobs.
 */
#include "platform/os/print_queue.hpp"

#include <cups/cups.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace kestrow::os {
namespace {

// Never ask anybody for a password: there is nobody to answer.
const char* no_password(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// A time-out ends the operation instead of waiting on.
int give_up(http_t*, void*) { return 0; }

// Owns the connection and closes it when leaving scope, including on every early return of
// read_print_queue.
struct Connection {
  http_t* http = nullptr;
  ~Connection() {
    if (http) httpClose(http);
  }
};

struct Response {
  ipp_t* ipp = nullptr;
  ~Response() {
    if (ipp) ippDelete(ipp);
  }
};

// Gives an empty string when the attribute has no string value at index 0.
std::string text_of(ipp_attribute_t* attr) {
  const char* s = ippGetString(attr, 0, nullptr);
  return s ? s : "";
}

std::vector<std::string> keywords_of(ipp_attribute_t* attr) {
  std::vector<std::string> out;
  for (int i = 0; i < ippGetCount(attr); ++i) {
    if (const char* s = ippGetString(attr, i, nullptr)) out.emplace_back(s);
  }
  return out;
}

// "ipp://host/printers/NAME" (or /classes/NAME) gives NAME.
std::string printer_from_uri(const std::string& uri) {
  // Keeps what follows the last slash; a URI with no slash is returned whole.
  const auto slash = uri.rfind('/');
  return slash == std::string::npos ? uri : uri.substr(slash + 1);
}

// Answers nullopt on success, else the error text. cupsDoRequest consumes req, so callers never
// delete it.
std::optional<std::string> request(http_t* http, ipp_t* req, Response& resp) {
  resp.ipp = cupsDoRequest(http, req, "/");
  // Statuses up to OK_CONFLICTING are the successful range of IPP status codes.
  if (resp.ipp && ippGetStatusCode(resp.ipp) <= IPP_STATUS_OK_CONFLICTING) return std::nullopt;
  // A broken connection (a time-out above all) is told by the connection's own error.
  if (!resp.ipp && httpError(http) != 0) return std::string(std::strerror(httpError(http)));
  const char* text = cupsLastErrorString();
  // When CUPS has no text for the last error, the generic name of its status code is used instead.
  return std::string(text && *text ? text : ippErrorString(cupsLastError()));
}

ipp_t* new_request(ipp_op_t op, const char* const* attrs, int n) {
  ipp_t* req = ippNewRequest(op);
  // The server's root URI rather than one printer's, so Get-Jobs covers every queue.
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost/");
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", n, nullptr, attrs);
  return req;
}

std::variant<std::vector<QueuedJob>, std::string> get_jobs(http_t* http) {
  static const char* const kAttrs[] = {"job-id", "job-name", "job-printer-uri", "job-state",
                                       "job-impressions", "job-impressions-completed"};
  // The count 6 must stay equal to the number of names in kAttrs.
  ipp_t* req = new_request(IPP_OP_GET_JOBS, kAttrs, 6);
  ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
  Response resp;
  if (auto error = request(http, req, resp)) return *error;

  std::vector<QueuedJob> jobs;
  std::optional<QueuedJob> job;
  // A job is closed off at the first attribute outside the job group, and one without a positive
  // id is dropped.
  auto finish = [&] {
    if (job && job->id > 0) jobs.push_back(std::move(*job));
    job.reset();
  };
  // The response is one flat list of attributes; each job is a run of job-group attributes, and
  // runs are split by unnamed separators or other groups.
  for (ipp_attribute_t* a = ippFirstAttribute(resp.ipp); a; a = ippNextAttribute(resp.ipp)) {
    const char* name = ippGetName(a);
    if (!name || ippGetGroupTag(a) != IPP_TAG_JOB) {
      finish();
      continue;
    }
    if (!job) job.emplace();
    const std::string_view n(name);
    if (n == "job-id") job->id = ippGetInteger(a, 0);
    else if (n == "job-name") job->document = text_of(a);
    else if (n == "job-printer-uri") job->printer = printer_from_uri(text_of(a));
    else if (n == "job-state") job->state = ippGetInteger(a, 0);
    else if (n == "job-impressions") job->total_pages = ippGetInteger(a, 0);
    else if (n == "job-impressions-completed") job->pages_printed = ippGetInteger(a, 0);
  }
  finish();
  return jobs;
}

struct PrinterState {
  int state = 0;
  std::vector<std::string> reasons;
};

std::map<std::string, PrinterState> get_printers(http_t* http) {
  static const char* const kAttrs[] = {"printer-name", "printer-state", "printer-state-reasons"};
  Response resp;
  std::map<std::string, PrinterState> out;
  // A failed printer query gives an empty map, so the jobs keep their default printer state
  // instead of failing the whole read.
  if (request(http, new_request(IPP_OP_CUPS_GET_PRINTERS, kAttrs, 3), resp)) return out;
  std::string name;
  PrinterState ps;
  auto finish = [&] {
    // A name seen twice keeps the later entry.
    if (!name.empty()) out[name] = ps;
    name.clear();
    ps = PrinterState{};
  };
  for (ipp_attribute_t* a = ippFirstAttribute(resp.ipp); a; a = ippNextAttribute(resp.ipp)) {
    const char* n = ippGetName(a);
    if (!n || ippGetGroupTag(a) != IPP_TAG_PRINTER) {
      finish();
      continue;
    }
    const std::string_view key(n);
    if (key == "printer-name") name = text_of(a);
    else if (key == "printer-state") ps.state = ippGetInteger(a, 0);
    else if (key == "printer-state-reasons") ps.reasons = keywords_of(a);
  }
  finish();
  return out;
}

}  // namespace

std::variant<std::vector<QueuedJob>, std::string> read_print_queue(const PrintServer& server) {
  // Installed before any request, so an authentication challenge fails instead of prompting.
  cupsSetPasswordCB2(no_password, nullptr);
  std::string host = server.host;
  int port = server.port;
  if (host.empty()) {
    // Host empty means the configured default server, with the default IPP port.
    cupsSetServer(nullptr);  // read CUPS_SERVER and client.conf afresh on every query
    host = cupsServer();
    port = ippPort();
  } else if (port <= 0) {
    port = ippPort();
  }

  // Created unconnected, then connected here, so that a failure keeps its error.
  Connection conn;
  conn.http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 0, nullptr);
  // When the call left errno at 0, EHOSTUNREACH stands in so the text is never "Success".
  if (!conn.http) return std::string(std::strerror(errno ? errno : EHOSTUNREACH));
  // The connect itself waits at most server.timeout milliseconds.
  if (httpReconnect2(conn.http, static_cast<int>(server.timeout.count()), nullptr) != 0) {
    const int err = httpError(conn.http);
    return std::string(std::strerror(err ? err : ECONNREFUSED));
  }
  // The time-out is given in seconds, so 2500 ms becomes 2.5. give_up returning 0 makes a stalled
  // request fail rather than retry.
  httpSetTimeout(conn.http, static_cast<double>(server.timeout.count()) / 1000.0, give_up, nullptr);

  auto jobs = get_jobs(conn.http);
  auto* list = std::get_if<std::vector<QueuedJob>>(&jobs);
  // An error, or an empty job list, is returned as it is without asking for printers.
  if (!list || list->empty()) return jobs;
  const auto printers = get_printers(conn.http);
  for (QueuedJob& job : *list) {
    auto it = printers.find(job.printer);
    // A job whose printer is not among the answered printers keeps its default state and reasons.
    if (it == printers.end()) continue;
    job.printer_state = it->second.state;
    job.printer_reasons = it->second.reasons;
  }
  return jobs;
}

}  // namespace kestrow::os
