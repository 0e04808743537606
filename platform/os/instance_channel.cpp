#include "platform/os/instance_channel.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

namespace kestrow {
namespace {

constexpr std::string_view kShow = "show\n";
constexpr std::string_view kOk = "ok\n";

// The abstract address: a leading NUL, then the name (no terminator).
socklen_t abstract_address(const std::string& name, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
  std::memcpy(addr.sun_path + 1, name.data(), n);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool peer_is(int fd, uid_t uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == uid;
}

// Reads until `want` bytes arrived, the peer closed, or the time is up.
std::string read_some(int fd, std::size_t want, int timeout_ms) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (got.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[64];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string instance_channel_name() { return "kestrow-" + std::to_string(::geteuid()); }

int open_instance_channel(const std::string& name) {
  sockaddr_un addr;
  const socklen_t len = abstract_address(name, addr);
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
  const socklen_t len = abstract_address(name, addr);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 && peer_is(fd, ::geteuid())) {
    write_all(fd, kShow);
    ok = read_some(fd, kOk.size(), timeout_ms) == kOk;
  }
  ::close(fd);
  return ok;
}

}  // namespace kestrow
