#pragma once
// Shared by the native tests: a dispatcher over the recording host, and temporary folders.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "config/app_context.hpp"
#include "platform/fake/fake_host.hpp"
#include "shell/dispatch.hpp"

namespace kestrow::testing {

// The whole file as bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes as the whole file, creating its folder.
inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kestrow-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points XDG_CONFIG_HOME at a temporary folder for the life of the object.
class TempConfigHome {
 public:
  TempConfigHome() {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    if (old) old_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  ~TempConfigHome() {
    if (old_) {
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::filesystem::path data_dir() const { return dir_.path() / kAppIdentifier; }

 private:
  TempDir dir_;
  std::optional<std::string> old_;
};

// Sets or clears an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The whole command table over a recording host, with the pet window present.
struct Harness {
  platform::FakeHost host;
  AppState state;
  AppContext app = build_app_context(EmbeddedAssets{});
  Dispatcher dispatcher{build_command_table(), CommandContext{host, state, app}};

  Harness() {
    platform::WindowSpec pet;
    pet.label = "pet";
    pet.page = "pet.html";
    host.add_window(pet);
  }

  // Calls a command as a page would; waits (pumping the main queue) for an async answer.
  Reply call(const std::string& command, std::optional<json> payload = json::object(),
             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::optional<Reply> answer;
    dispatcher.dispatch_or_reject(Invocation{command, std::move(payload), [&](Reply r) { answer = std::move(r); }});
    host.pump_until([&] { return answer.has_value(); }, limit);
    if (!answer) return Reply::fail("<no answer>");
    return *answer;
  }
};

}  // namespace kestrow::testing
