/*
 * Lets a second start of the program find the running one and ask it to show itself, over a local
 * stream socket. instance_channel_name picks the address, and open_instance_channel binds it after
 * clearing a dead socket file. serve_one_instance_request handles one connection per call, and
 * request_show is the asking side. The two sides exchange fixed lines, "show\n" then "ok\n", and
 * each checks the other's uid via SO_PEERCRED before acting. Both ends build their address through
 * channel_address, so they agree on it.
 */
#include "platform/os/instance_channel.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace kestrow {
namespace {

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kOk = "ok\n";

// The address of a name: a path as it is, an abstract name behind a leading NUL (no
// terminator). A path too long for the address gives 0.
socklen_t channel_address(const std::string& name, sockaddr_un& addr) {
  // Zeroing first gives a copied path its terminator and makes the abstract form's first byte the
  // NUL it needs.
  addr = {};
  addr.sun_family = AF_UNIX;
  if (!name.empty() && name.front() == '/') {
    // A path needs room for its terminator: with Linux's 108-byte sun_path, a 107-byte path fits
    // and a 108-byte one gives 0.
    if (name.size() >= sizeof addr.sun_path) return 0;
    std::memcpy(addr.sun_path, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + 1);
  }
  const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  // An abstract name is cut to fit after the leading NUL, and its length counts only the copied
  // bytes, since abstract names are matched by exact length.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

// The runtime folder when it is the user's own and closed to group and others.
std::optional<std::string> private_runtime_dir() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (!dir || dir[0] != '/') return std::nullopt;
  struct stat st {};
  // The folder is refused when it is not a folder, belongs to another user, or has any group or
  // other permission bit set.
  if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    return std::nullopt;
  }
  return std::string(dir);
}

// Whether something listens at the address.
bool answers(const sockaddr_un& addr, socklen_t len) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return ok;
}

// A socket file at `path` that nobody listens on any more is removed; anything else stays.
void remove_stale_socket(const std::string& path, const sockaddr_un& addr, socklen_t len) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return;
  // Only a socket file that refuses connections is removed; a live one stays, so the bind below
  // fails rather than taking the running instance's address.
  if (!answers(addr, len)) ::unlink(path.c_str());
}

bool peer_is(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // False also when the credentials cannot be read, so an unknown peer is treated as a stranger.
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == uid;
}

// Reads until `want` bytes arrived, the peer closed, or the time is up.
std::string read_some(int fd, std::size_t want, int timeout_ms) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // The time left is recomputed on each pass, so retries after EINTR and partial reads all share
    // one deadline.
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[64];
    // Never asks for more than is still wanted, so nothing past the expected reply is consumed.
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // MSG_NOSIGNAL makes a closed peer give an error return instead of SIGPIPE.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string instance_channel_name() {
  if (auto dir = private_runtime_dir()) {
    std::string path = *dir;
    if (path.back() != '/') path += '/';
    path += "kestrow-show.sock";
    sockaddr_un probe;
    // A runtime path too long for the address falls back to the abstract name below.
    if (channel_address(path, probe) != 0) return path;
  }
  // For example, effective uid 1000 gives the abstract name "kestrow-1000".
  return "kestrow-" + std::to_string(::geteuid());
}

int open_instance_channel(const std::string& name) {
  sockaddr_un addr;
  const socklen_t len = channel_address(name, addr);
  if (len == 0) return -1;
  // Only a path name has a file on disk that could be left over.
  if (name.front() == '/') remove_stale_socket(name, addr, len);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool serve_one_instance_request(int listener, uid_t uid, const std::function<void()>& on_show) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    // A listener that keeps failing must not spin.
    if (errno != EINTR && errno != ECONNABORTED) ::usleep(100000);
    return false;
  }
  bool shown = false;
  // The request must be exactly "show\n", sent within one second by a peer of the given uid;
  // anything else is closed without a reply.
  if (peer_is(fd, uid) && read_some(fd, kShow.size(), 1000) == kShow) {
    on_show();
    write_all(fd, kOk);
    shown = true;
  }
  ::close(fd);
  return shown;
}

bool request_show(const std::string& name, int timeout_ms) {
  sockaddr_un addr;
  const socklen_t len = channel_address(name, addr);
  if (len == 0) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  // The listener's uid is checked before anything is sent, so a socket bound by another user never
  // receives the request.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && peer_is(fd, ::geteuid())) {
    write_all(fd, kShow);
    ok = read_some(fd, kOk.size(), timeout_ms) == kOk;
  }
  ::close(fd);
  return ok;
}

}  // namespace kestrow
