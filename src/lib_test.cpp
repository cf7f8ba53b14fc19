// The program's start-up on the headless platform: what a second launch does
// in the running instance, and run() from the context to the event loop.
#include "src/lib.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/log_capture_test_support.h"
#include "framework/host/host_test_support.h"
#include "framework/platform/headless/headless_platform.h"
#include "packaged_content_table.h"
#include "src/main_window.h"

namespace vemo::app {
namespace {

using host::testing::call;
using host::testing::reply_of;
using ipc::Json;
using platform::HeadlessPlatform;

// The running instance: the host with the window `main` of the configuration
// and an agent view over it.
struct HostFixture : ::testing::Test {
  // Records calls, deliveries and window state, which the tests read back.
  HeadlessPlatform platform;
  ipc::TaskRuntime runtime{1};
  // Declared after the platform and the runtime so it is built after them and destroyed before
  // them.
  host::Host host{host::testing::app_context(), platform, runtime};

  void SetUp() override {
    ASSERT_TRUE(host.open_windows());
    // A child view over `main`, so the hand-over is also checked with a view laid over the window.
    ASSERT_TRUE(
        platform.create_child_view({"agent-browser-0", kMainWindow, "https://example.com/", {}}));
  }
};

TEST_F(HostFixture, SecondLaunchHandsOverLinksAndRaisesMain) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool event;
  };
  const std::string link = "vemo://connect?domain=acme.example&name=Acme&token=t0k";
  const Case cases[] = {
      {"one vemo link", {"/usr/bin/vemo-desktop", link}, true},
      {"no argument", {"/usr/bin/vemo-desktop"}, false},
      {"two arguments", {"/usr/bin/vemo-desktop", link, link}, false},
      {"another scheme", {"/usr/bin/vemo-desktop", "https://acme.example/"}, false},
  };
  for (const auto& c : cases) {
    // Deliveries and calls pile up on the shared platform across cases, so each case counts from
    // what was there before it.
    const size_t before = platform.deliveries().size();
    // Minimised and hidden again each round, so every step of the hand-over has something to
    // change.
    platform.set_minimized(kMainWindow, true);
    platform.set_visible(kMainWindow, false);
    const size_t calls_before = platform.calls().size();
    on_second_instance(host, c.args, "/tmp");
    // Events queued by the hand-over are counted only after the drain.
    platform.drain();
    const auto& d = platform.deliveries();
    if (c.event) {
      ASSERT_EQ(d.size(), before + 1) << c.name;
      EXPECT_EQ(d.back().event, "deep-link://new-url");
      // The payload is a JSON array holding the one link.
      EXPECT_EQ(Json::parse(d.back().payload_json), Json::array({link}));
    } else {
      EXPECT_EQ(d.size(), before) << c.name << ": no event expected";
    }
    // Only the calls made by this hand-over are compared.
    const std::vector<std::string> steps(platform.calls().begin() + static_cast<long>(calls_before),
                                         platform.calls().end());
    EXPECT_EQ(steps, (std::vector<std::string>{"show main", "unminimize main", "focus main"}))
        << c.name;
    const auto state = platform.window_state(kMainWindow);
    EXPECT_TRUE(state->visible && !state->minimized && state->focused) << c.name;
  }
}

// With "show" failing, the later steps still run: the window ends un-minimised and focused.
TEST_F(HostFixture, SecondLaunchGoesOnWhenAWindowStepFails) {
  platform.fail_operation("show");
  platform.set_minimized(kMainWindow, true);
  on_second_instance(host, {"/usr/bin/vemo-desktop"}, "/");
  EXPECT_FALSE(platform.window_state(kMainWindow)->minimized);
  EXPECT_TRUE(platform.window_state(kMainWindow)->focused);
}

// --- start-up -------------------------------------------------------------

struct RunFixture : ::testing::Test {
  std::filesystem::path root;
  void SetUp() override {
    // The process id and the test name give each test its own folder; it is removed first in case
    // an earlier run left it.
    root = std::filesystem::temp_directory_path() /
           ("vemo-run-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
  }
  // Removes the folder, with the instance folder and the XDG directories under it.
  void TearDown() override { std::filesystem::remove_all(root); }

  // The generated context and content, the instance folder under root, no log file and no scheme
  // registration; make_platform stays unset, which run() reports as a display it cannot open.
  StartOptions options() {
    StartOptions o;
    o.args = {"/usr/bin/vemo-desktop"};
    o.cwd = root.string();
    o.make_content = [] { return context::PackagedContent(generated::content_table()); };
    o.build_context = &context::app_context_entry;
    o.instance_folder = root / "run";
    o.init_logging = false;
    o.register_schemes = false;
    return o;
  }
};

TEST_F(RunFixture, TheLogNamesTheVersionsTheSystemAndTheEngineAndTheQuit) {
  // Owned by run() once make_platform returns it; the tests read it only inside on_ready, while
  // run still holds it.
  auto* platform = new HeadlessPlatform();
  StartOptions o = options();
  o.make_platform = [platform] { return std::unique_ptr<platform::Platform>(platform); };
  // Quitting from the ready hook makes the event loop return 3, which run() passes on.
  o.on_ready = [](host::Host& host) { host.platform().quit(3); };
  facilities::testing::TargetLogCapture log("app_lib");
  EXPECT_EQ(run(std::move(o)), 3);
  log.logger->flush();
  const std::vector<std::string> lines = log.lines();
  // The OS description changes from system to system, so only the start and the end of the line
  // are fixed.
  const std::string about = "info start-up: Vemo 0.5.65 (application 0.5.417) on ";
  const auto first = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& l) { return l.starts_with(about); });
  ASSERT_NE(first, lines.end()) << log.text.str();
  // The headless platform reports its web engine as "none".
  EXPECT_TRUE(first->ends_with(", web engine none")) << *first;
  // Longer than prefix and suffix together, so the OS description is not empty.
  EXPECT_GT(first->size(), about.size() + std::string(", web engine none").size()) << *first;
  // The quit line is logged after the event loop returns, so it comes last.
  EXPECT_EQ(lines.back(), "info quit with status 3");
}

TEST_F(RunFixture, OpensMainAsConfiguredAndRunsTheStartUpHook) {
  auto* platform = new HeadlessPlatform();
  StartOptions o = options();
  o.make_platform = [platform] { return std::unique_ptr<platform::Platform>(platform); };
  bool tray_built = false;
  o.build_tray = [&](host::Host&) {
    tray_built = true;
    return ok_status();
  };
  std::vector<std::string> facilities;
  platform::WindowState main_state;
  std::vector<std::string> calls;
  o.on_ready = [&](host::Host& host) {
    // Read inside the hook, while the host and its platform still exist.
    facilities = host.facility_names();
    main_state = *host.platform().window_state(kMainWindow);
    calls = platform->calls();
    host.platform().quit(0);
  };
  EXPECT_EQ(run(std::move(o)), 0);
  EXPECT_TRUE(tray_built);
  EXPECT_EQ(main_state.title, "Vemo");
  EXPECT_EQ(main_state.size, (platform::Size{540, 700}));
  EXPECT_EQ(main_state.min_size, (platform::Size{400, 500}));
  EXPECT_EQ(main_state.url, "vemo-app://localhost/index.html");
  // The window first, centred, then the hook that removes any menu.
  const auto at = [&](const std::string& s) {
    // Index of the first matching call; a missing call gives calls.size(), which comes after every
    // call present.
    return std::find(calls.begin(), calls.end(), s) - calls.begin();
  };
  // The content scheme is registered before the window that loads from it.
  EXPECT_LT(at("register_scheme vemo-app"), at("create_window main"));
  EXPECT_LT(at("create_window main"), at("center main"));
  // remove_menus comes from setup_app, which run() calls after open_windows.
  EXPECT_LT(at("create_window main"), at("remove_menus"));
  // The page facilities in their registration order, then the framework's own.
  EXPECT_EQ(facilities,
            (std::vector<std::string>{"log", "shell", "fs", "dialog", "notification", "os",
                                      "process", "updater", "store", "clipboard-manager",
                                      "deep-link", "event", "app", "window"}));
}

TEST_F(RunFixture, ALinkThatStartsTheProgramIsRecordedButNotDelivered) {
  auto* platform = new HeadlessPlatform();
  StartOptions o = options();
  const std::string link = "vemo://workspace/acme";
  o.args.push_back(link);
  o.make_platform = [platform] { return std::unique_ptr<platform::Platform>(platform); };
  std::optional<std::string> current;
  o.on_ready = [&](host::Host& host) {
    // Drained first, so a delivery of the starting link could not stay hidden in the queue.
    platform->drain();
    current = host.deep_link().current();
    EXPECT_TRUE(platform->deliveries().empty()) << "the starting link reached a page";
    // Later events do reach the page.
    host.events().emit("menu:new-chat", "");
    platform->drain();
    // One later event arrives, so the empty check above is not caused by a delivery path that is
    // down.
    EXPECT_EQ(platform->deliveries().size(), 1u);
    host.platform().quit(0);
  };
  EXPECT_EQ(run(std::move(o)), 0);
  EXPECT_EQ(current, link);
}

TEST_F(RunFixture, MenuClicksReachOneMenuThatKeepsItsZoom) {
  auto* platform = new HeadlessPlatform();
  StartOptions o = options();
  o.make_platform = [platform] { return std::unique_ptr<platform::Platform>(platform); };
  std::vector<std::optional<double>> zooms;
  std::vector<std::string> events;
  o.on_ready = [&](host::Host& host) {
    const auto shown =
        platform->send_message(kMainWindow, call("set_menu_visible", {{"visible", true}}));
    EXPECT_EQ(reply_of(*shown), Json::array({true, nullptr}));
    // Two zoom_in clicks from the unused state.
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(platform->click_menu_item("zoom_in"));
      zooms.push_back(platform->page_zoom(kMainWindow));
    }
    // The command's menu and the clicks' share the factor.
    EXPECT_EQ(reply_of(*platform->send_message(kMainWindow,
                                               call("set_menu_visible", {{"visible", true}}))),
              Json::array({true, nullptr}));
    // The menu was built again before this click, yet the factor continues from
    // 1.2000000000000002, because AppMenu holds it.
    EXPECT_TRUE(platform->click_menu_item("zoom_out"));
    zooms.push_back(platform->page_zoom(kMainWindow));
    // A click reaches the application menu's rules and the tray's.
    EXPECT_TRUE(platform->click_menu_item("new_chat"));
    platform->drain();
    for (const auto& d : platform->deliveries()) events.push_back(d.event);
    host.platform().quit(0);
  };
  EXPECT_EQ(run(std::move(o)), 0);
  // Exact doubles: 1.1 + 0.1 is not exactly 1.2.
  EXPECT_EQ(zooms, (std::vector<std::optional<double>>{1.1, 1.2000000000000002, 1.1}));
  // One click, two events: the application menu's first, then the tray's.
  EXPECT_EQ(events, (std::vector<std::string>{"menu:new-chat", "tray:new-chat"}));
}

TEST_F(RunFixture, FatalStartFailuresExitWith101AndOneLine) {
  struct Case {
    std::string name;
    std::function<void(StartOptions&)> breaks;
    std::string message;
  };
  const Case cases[] = {
      {"context construction fails",
       [](StartOptions& o) {
         // A builder that throws leaves no context; the line to find is the context failure text.
         o.build_context = [](context::PackagedContent) -> context::AppContext {
           throw std::runtime_error("the window pattern main does not compile");
         };
       },
       "panicked"},
      {"no display", [](StartOptions& o) { o.make_platform = [] { return nullptr; }; },
       "error while running VEMO Desktop: cannot open the display"},
      {"tray cannot be built",
       [](StartOptions& o) {
         // A platform is given, so start-up gets as far as setup_app, where the tray error becomes
         // fatal.
         o.make_platform = [] { return std::make_unique<HeadlessPlatform>(); };
         o.build_tray = [](host::Host&) -> Status { return make_error("no tray icon"); };
       },
       "error while running VEMO Desktop: no tray icon"},
  };
  for (const auto& c : cases) {
    StartOptions o = options();
    c.breaks(o);
    ::testing::internal::CaptureStderr();
    const int status = run(std::move(o));
    const std::string err = ::testing::internal::GetCapturedStderr();
    // kFatalExitStatus.
    EXPECT_EQ(status, 101) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    // Exactly one newline: each fatal failure prints one line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
  }
}

}  // namespace
}  // namespace vemo::app
