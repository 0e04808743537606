// The handles a user has on the pet besides the pet itself: a second start (the show
// channel), Alt+Space taken, the first hide held back when nothing could bring the pet
// back, the keyboard given back, and the window's visible areas sent with the hot shapes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/instance_channel.hpp"
#include "shell/startup.hpp"
#include "shell/tray.hpp"
#include "support/harness.hpp"

namespace kestrow {
namespace {

using testing::Harness;

// There are four combinations of tray and shortcut. Only when neither exists does the first
// pet_hide reply {"held":"unreachable"} and leave the window visible. Either way the second hide
// hides at once.
TEST(PetHide, TheFirstHideIsHeldOnlyWhenNeitherTrayNorShortcutCanBringThePetBack) {
  struct Case {
    bool tray;
    bool shortcut;
    bool held;
  };
  const Case cases[] = {{true, true, false}, {true, false, false}, {false, true, false}, {false, false, true}};
  for (const Case& c : cases) {
    Harness h;
    h.host.tray_host = c.tray;
    h.state.pet_handles.with([&](PetHandles& p) { p.shortcut = c.shortcut; });
    const Reply first = h.call("pet_hide");
    const json want = c.held ? json{{"held", "unreachable"}} : json(nullptr);
    EXPECT_EQ(first.value, want) << c.tray << c.shortcut;
    EXPECT_EQ(h.host.window("pet")->visible, c.held) << c.tray << c.shortcut;
    // Said once: the next hide is at once.
    EXPECT_EQ(h.call("pet_hide").value, nullptr);
    EXPECT_FALSE(h.host.window("pet")->visible);
  }
}

TEST(PetBlur, GivesTheKeyboardBackThroughTheHost) {
  Harness h;
  EXPECT_EQ(h.call("pet_focus").value, nullptr);
  // pet_blur replies {"given":true}, and the host log gets exactly one "give_back_focus pet".
  EXPECT_EQ(h.call("pet_blur").value, (json{{"given", true}}));
  const auto calls = h.host.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "give_back_focus pet"), 1);
  EXPECT_FALSE(h.host.window("pet")->focused);
}

// "shape" is optional. Without it, visible_areas stays unset. With it, each area goes to the
// window, and the array form has round = false. An invalid shape rejects the whole call: neither
// visible_areas nor the rects change, even though the rects given were valid.
TEST(SetHot, TheVisibleShapeGoesToTheWindowAndABadOneRejectsTheCall) {
  Harness h;
  const json shape = json::parse(R"([{"x":10,"y":20,"w":100,"h":100,"round":true},[300,40,200,50]])");
  EXPECT_EQ(h.call("set_hot", json{{"rects", json::array()}}).value, nullptr);
  EXPECT_FALSE(h.host.window("pet")->visible_areas) << "no shape sent, none set";

  EXPECT_EQ(h.call("set_hot", json{{"rects", json::parse("[[1,2,3,4]]")}, {"shape", shape}}).value, nullptr);
  const std::vector<platform::Area> want{{10, 20, 100, 100, true}, {300, 40, 200, 50, false}};
  EXPECT_EQ(h.host.window("pet")->visible_areas, want);
  EXPECT_EQ(h.state.hot_state.copy().rects.size(), 1u);

  const Reply bad = h.call("set_hot", json{{"rects", json::array()}, {"shape", json::parse("[[1,2,3]]")}});
  ASSERT_EQ(bad.kind, Reply::Kind::Error);
  EXPECT_NE(bad.error.find("invalid args `shape` for command `set_hot`"), std::string::npos) << bad.error;
  EXPECT_EQ(h.host.window("pet")->visible_areas, want);
  EXPECT_EQ(h.state.hot_state.copy().rects.size(), 1u) << "a rejected call changes nothing";
}

// A call with no "areas" clears paint_areas, which the test name reads as painting the whole
// window. A rejected call keeps the previous areas.
TEST(SetPaint, WhereThePageChangesGoesToThePetWindowAndNoAreasMeanTheWholeWindow) {
  Harness h;
  const std::vector<platform::Area> want{{464, 464, 176, 176, false}};
  EXPECT_EQ(h.call("set_paint", json{{"areas", json::parse("[[464,464,176,176]]")}}).value, nullptr);
  EXPECT_EQ(h.host.window("pet")->paint_areas, want);
  const Reply bad = h.call("set_paint", json{{"areas", json::parse("[[1,2]]")}});
  ASSERT_EQ(bad.kind, Reply::Kind::Error);
  EXPECT_EQ(h.host.window("pet")->paint_areas, want) << "a rejected call changes nothing";
  EXPECT_EQ(h.call("set_paint", json::object()).value, nullptr);
  EXPECT_FALSE(h.host.window("pet")->paint_areas);
}

// set_view takes [x,y,w,h]. The edges are rounded outwards: 100.4 becomes 100, and 100.4+300 =
// 400.4 becomes 401, so w = 301. A box past the edge is moved inside: 700+300 > 800 puts x at 500,
// and y = -40 becomes 0. The box is cut down to 800x600 at most. The reply gives the box used and
// the window size. Each of these sets page_view_held until view_drawn.
TEST(SetView, ThePageIsDrawnInAPartOfThePetWindowKeptInsideItAndHeldUntilDrawn) {
  Harness h;  // the pet window is 800x600
  struct Case {
    const char* box;
    const char* answer;
  } cases[] = {
      {"[100.4,50.6,300,200]", R"({"box":[100,50,301,201],"window":[800,600]})"},  // rounded outwards
      {"[700,-40,300,200]", R"({"box":[500,0,300,200],"window":[800,600]})"},       // moved inside
      {"[-10,10,2000,900]", R"({"box":[0,0,800,600],"window":[800,600]})"},         // no larger than it
  };
  for (const Case& c : cases) {
    // The flag is reset before each case, so each case proves it set the flag itself.
    h.host.window("pet")->page_view_held = false;
    const Reply r = h.call("set_view", json{{"box", json::parse(c.box)}});
    EXPECT_EQ(r.value, json::parse(c.answer)) << c.box;
    EXPECT_TRUE(h.host.window("pet")->page_view_held) << c.box;
  }
  EXPECT_EQ(h.call("view_drawn", json::object()).value, nullptr);
  EXPECT_FALSE(h.host.window("pet")->page_view_held);

  h.call("set_view", json{{"box", json::parse("[0,0,800,600]")}});
  EXPECT_FALSE(h.host.window("pet")->page_view_held) << "a view left where it is holds nothing back";

  // With no box, page_view is cleared and the reply gives the whole window.
  EXPECT_EQ(h.call("set_view", json::object()).value, json::parse(R"({"box":[0,0,800,600],"window":[800,600]})"));
  EXPECT_FALSE(h.host.window("pet")->page_view);

  // Refused boxes: three numbers, zero width, and a string.
  for (const char* bad : {"[1,2,3]", "[0,0,0,10]", "\"x\""}) {
    const Reply r = h.call("set_view", json{{"box", json::parse(bad)}});
    EXPECT_EQ(r.kind, Reply::Kind::Error) << bad;
  }
}

TEST(SecondStart, ShowsThePetAtItsPlaceAboveTheOthersWithoutTakingTheKeyboard) {
  Harness h;
  h.host.window("pet")->visible = false;
  show_pet_on_request(h.host);
  EXPECT_TRUE(h.host.window("pet")->visible);
  EXPECT_TRUE(h.host.window("pet")->always_on_top);
  EXPECT_FALSE(h.host.window("pet")->focused);

  // A host with no pet window gets no calls at all.
  platform::FakeHost empty;
  show_pet_on_request(empty);
  EXPECT_TRUE(empty.calls().empty());
}

// app_setup starts threads that live as long as the process: the host and state here
// are never freed.
TEST(Setup, AShortcutTakenByAnotherProgramIsSaidOnceAndRemembered) {
  testing::ScopedEnv no_autotest("KESTROW_AUTOTEST", nullptr);
  testing::ScopedEnv no_update("KESTROW_NO_UPDATE", "");
  testing::TempConfigHome home;
  auto* h = new Harness;
  h->host.shortcut_taken = true;
  ::testing::internal::CaptureStderr();
  // app_setup returns false in both runs here. With the shortcut taken, kShortcutTakenLine is
  // written to stderr exactly once and shortcut is recorded as false. The second run, with its
  // shortcut free, writes nothing and records true.
  EXPECT_FALSE(app_setup(h->host, h->state, h->app));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, kShortcutTakenLine);
  EXPECT_FALSE(h->state.pet_handles.copy().shortcut);

  auto* ok = new Harness;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(app_setup(ok->host, ok->state, ok->app));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(ok->state.pet_handles.copy().shortcut);
}

// A name of this test process's own, so that no running kestrow is asked.
std::string test_channel(const char* what) {
  // The process id keeps names apart between test processes that run at the same time.
  return "kestrow-test-" + std::to_string(::getpid()) + "-" + what;
}

TEST(InstanceChannel, AShowRequestOfTheSameUserIsServedAndAnswered) {
  const std::string name = test_channel("same");
  // Returns a listening descriptor, or -1 when the name is already held.
  const int listener = open_instance_channel(name);
  ASSERT_GE(listener, 0);
  EXPECT_EQ(open_instance_channel(name), -1) << "the name is held once";
  std::atomic<int> shown{0};
  // The server thread handles one connection, and it calls the show callback only for the user id
  // passed in.
  std::thread server([&] { serve_one_instance_request(listener, ::geteuid(), [&] { shown += 1; }); });
  EXPECT_TRUE(request_show(name));
  server.join();
  EXPECT_EQ(shown, 1);
  ::close(listener);
}

TEST(InstanceChannel, AnotherUsersRequestIsNotServedAndNobodyListeningIsNoAnswer) {
  const std::string name = test_channel("other");
  const int listener = open_instance_channel(name);
  ASSERT_GE(listener, 0);
  std::atomic<int> shown{0};
  // The server expects a user the test process is not.
  std::thread server([&] { serve_one_instance_request(listener, ::geteuid() + 1, [&] { shown += 1; }); });
  EXPECT_FALSE(request_show(name, 500));
  server.join();
  EXPECT_EQ(shown, 0);
  ::close(listener);

  // With nobody listening, request_show must fail in under 500 ms.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(request_show(test_channel("nobody")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

// If the server waited for ever on a silent client, the join below would never return.
TEST(InstanceChannel, AClientThatSendsNothingDoesNotHoldTheServerForever) {
  const std::string name = test_channel("silent");
  const int listener = open_instance_channel(name);
  ASSERT_GE(listener, 0);
  std::atomic<bool> served{false};
  std::atomic<int> shown{0};
  std::thread server([&] {
    serve_one_instance_request(listener, ::geteuid(), [&] { shown += 1; });
    served = true;
  });
  // Connects and stays silent.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays zero, which is Linux's abstract namespace. The address length counts that
  // zero byte and the name, with no terminating NUL.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr),
                      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  server.join();
  EXPECT_TRUE(served);
  EXPECT_EQ(shown, 0);
  ::close(fd);
  ::close(listener);
}

// Sets XDG_RUNTIME_DIR for one test and puts the old value back.
struct RuntimeDir {
  std::string old;
  bool had;
  // had records whether the variable existed, so the destructor can either restore the old value
  // or unset the variable.
  explicit RuntimeDir(const std::string& dir) : had(std::getenv("XDG_RUNTIME_DIR") != nullptr) {
    if (had) old = std::getenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  ~RuntimeDir() {
    if (had) ::setenv("XDG_RUNTIME_DIR", old.c_str(), 1); else ::unsetenv("XDG_RUNTIME_DIR");
  }
};

std::string private_temp_dir() {
  std::string dir = (std::filesystem::temp_directory_path() / "kestrow-runtime-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place and creates the folder with mode 0700.
  return ::mkdtemp(dir.data());  // mode 0700
}

// instance_channel_name uses $XDG_RUNTIME_DIR/kestrow-show.sock only when that folder exists, is
// absolute and is private to the user. A folder open to others (0755), a missing folder and a
// relative path all fall back to the abstract name "kestrow-<euid>".
TEST(InstanceChannel, LivesInAPrivateRuntimeFolderAndElseUnderTheAbstractName) {
  const std::string dir = private_temp_dir();
  const std::string abstract = "kestrow-" + std::to_string(::geteuid());
  {
    RuntimeDir env(dir);
    EXPECT_EQ(instance_channel_name(), dir + "/kestrow-show.sock");
    ::chmod(dir.c_str(), 0755);  // open to others: not a place for the user's socket
    EXPECT_EQ(instance_channel_name(), abstract);
    ::chmod(dir.c_str(), 0700);
  }
  {
    RuntimeDir env(dir + "/missing");
    EXPECT_EQ(instance_channel_name(), abstract);
  }
  {
    RuntimeDir env("relative/run");
    EXPECT_EQ(instance_channel_name(), abstract);
  }
  std::filesystem::remove_all(dir);
}

TEST(InstanceChannel, ASocketFileLeftBehindIsReplacedOneThatAnswersIsNot) {
  const std::string dir = private_temp_dir();
  const std::string path = dir + "/kestrow-show.sock";
  // An instance that ended left its socket file.
  const int gone = open_instance_channel(path);
  ASSERT_GE(gone, 0);
  ::close(gone);
  const int listener = open_instance_channel(path);
  ASSERT_GE(listener, 0) << "the stale file is replaced";
  // This refused open connects to the live channel to test it, and that connection reaches the
  // server first. This is why the server loop below retries until serve_one_instance_request
  // returns true.
  EXPECT_EQ(open_instance_channel(path), -1) << "a live channel is left alone";
  std::atomic<int> shown{0};
  std::thread server([&] {
    // The probe of the refused open above is one connection; the show request the next.
    while (!serve_one_instance_request(listener, ::geteuid(), [&] { shown += 1; })) {
    }
  });
  EXPECT_TRUE(request_show(path));
  server.join();
  EXPECT_EQ(shown, 1);
  ::close(listener);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kestrow
