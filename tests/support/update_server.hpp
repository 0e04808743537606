#pragma once
// A local HTTPS update server for the updater's tests: a self-signed certificate for
// 127.0.0.1 and minisign key pairs made at test time, and update_server.mjs serving the
// routes a test writes.
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/json_files.hpp"
#include "support/harness.hpp"
#include "updater/commands.hpp"
#include "updater/manifest.hpp"

extern char** environ;

namespace kestrow::testing {

inline std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Runs a program (searched in PATH) with its output discarded; its exit status.
inline int run_quietly(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A minisign key pair in a folder.
struct MinisignKey {
  std::filesystem::path pub;
  std::filesystem::path sec;

  MinisignKey(const std::filesystem::path& dir, const std::string& name)
      : pub(dir / (name + ".pub")), sec(dir / (name + ".key")) {
    if (run_quietly({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", sec.string()}) != 0) {
      throw std::runtime_error("minisign -G failed");
    }
  }
  // What the configuration carries: base64 of the public-key file.
  std::string pubkey_b64() const { return to_base64(read_file(pub)); }
  // What a manifest carries: base64 of the signature file of `file`, with minisign's own
  // trusted comment unless one is given.
  std::string sign(const std::filesystem::path& file, bool legacy = false, const std::string& trusted = {}) const {
    const auto sig = file.string() + ".minisig";
    std::vector<std::string> argv = {"minisign", "-S", "-W", "-s", sec.string(), "-m", file.string(), "-x", sig};
    if (legacy) argv.push_back("-l");
    if (!trusted.empty()) argv.insert(argv.end(), {"-t", trusted});
    if (run_quietly(argv) != 0) throw std::runtime_error("minisign -S failed");
    return to_base64(read_file(sig));
  }
};

class UpdateServer {
 public:
  UpdateServer() {
    const auto d = dir_.path();
    if (run_quietly({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", (d / "key.pem").string(), "-out", (d / "cert.pem").string(), "-days", "2", "-subj",
                     "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}) != 0) {
      throw std::runtime_error("openssl req failed");
    }
    start();
  }
  ~UpdateServer() {
    if (to_server_ >= 0) ::close(to_server_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string ca_file() const { return (dir_.path() / "cert.pem").string(); }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  // The same routes over plain HTTP.
  std::string plain_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
  }

  void routes(const json& table) { write_file(dir_.path() / "routes.json", table.dump()); }
  // Adds one route to those served now.
  void route(const std::string& path, const json& r) {
    json table = json::parse(read_file(dir_.path() / "routes.json"));
    table[path] = r;
    routes(table);
  }
  void file(const std::string& name, std::string_view bytes) { write_file(dir_.path() / name, bytes); }
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(dir_.path() / "requests.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  void start() {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    const std::string script = std::string(KESTROW_TEST_DATA_DIR) + "/../support/update_server.mjs";
    const std::string folder = dir_.path().string();
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), const_cast<char*>(folder.c_str()),
                    nullptr};
    const int rc = posix_spawnp(&pid_, "node", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_server_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start node");
    }
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.starts_with("PORT ")) throw std::runtime_error("update server did not start: " + line);
    std::istringstream ports(line.substr(5));
    ports >> port_ >> plain_port_;
  }

  TempDir dir_;
  pid_t pid_ = -1;
  int to_server_ = -1;
  int port_ = 0;
  int plain_port_ = 0;
};

// The recording host, with restarts counted safely from any thread and a hook that runs
// in place of replacing the process.
class RestartHost : public platform::FakeHost {
 public:
  void restart() override {
    if (on_restart) on_restart();
    FakeHost::restart();
    restart_count.fetch_add(1);
  }
  std::function<void()> on_restart;
  std::atomic<int> restart_count{0};
};

// The update commands over the recording host, talking to a local server: the configured
// endpoint is the server's "/latest.json", its certificate trusted through the client's
// CA option, the public key a fresh one's. Installs replace `exe`, a stub executable.
struct UpdaterHarness {
  UpdateServer server;
  TempDir exe_dir;
  std::filesystem::path exe = exe_dir.path() / "kestrow";
  MinisignKey key{server.dir(), "release"};
  RestartHost host;
  AppState state;
  AppContext app = build_app_context(EmbeddedAssets{});
  UpdaterOptions options;
  std::optional<Dispatcher> dispatcher;

  UpdaterHarness() {
    platform::WindowSpec pet;
    pet.label = "pet";
    pet.page = "pet.html";
    host.add_window(pet);
    app.updater.endpoints = {server.url("/latest.json")};
    app.updater.pubkey = key.pubkey_b64();
    options.http.ca_file = server.ca_file();
    options.executable = exe.string();
    write_file(exe, "#!/bin/sh\necho old\n");
    std::filesystem::permissions(exe, std::filesystem::perms(0755));
    rebuild();
  }

  // Builds the dispatcher again after a test changed `options` or `app`.
  void rebuild() {
    CommandTable table;
    add_updater_commands(table, options);
    dispatcher.emplace(std::move(table), CommandContext{host, state, app});
  }

  Reply call(const std::string& command, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::optional<Reply> answer;
    dispatcher->dispatch_or_reject(Invocation{command, json::object(), [&](Reply r) { answer = std::move(r); }});
    host.pump_until([&] { return answer.has_value(); }, limit);
    if (!answer) return Reply::fail("<no answer>");
    return *answer;
  }

  // Serves `package` at "/pkg" signed by `signer` (with `trusted` as the signature's
  // trusted comment, when given), and a manifest offering it as `version`.
  void offer(const std::string& version, std::string_view package, const MinisignKey* signer = nullptr,
             json package_route = json::object(), const std::string& trusted = {}) {
    server.file("pkg.bin", package);
    const std::string sig = (signer ? *signer : key).sign(server.dir() / "pkg.bin", false, trusted);
    package_route["file"] = "pkg.bin";
    server.routes({{"/latest.json",
                    {{"body", json{{"version", version},
                                   {"platforms", {{platform_keys().back(), {{"url", server.url("/pkg")}, {"signature", sig}}}}}}
                                  .dump()}}},
                   {"/pkg", package_route}});
  }

  std::vector<platform::EmittedEvent> events_named(std::string_view name) const {
    std::vector<platform::EmittedEvent> out;
    for (auto& e : host.events()) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
};

}  // namespace kestrow::testing
