// The host on the headless platform: admission, routing, replies, events,
// second launches and start-up, with the permission tables of the build.
#include "framework/host/host.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/context/app_context.h"
#include "framework/facilities/app_facility.h"
#include "framework/facilities/deep_link.h"
#include "framework/facilities/event_facility.h"
#include "framework/facilities/window_facility.h"
#include "framework/platform/headless/headless_platform.h"
#include "app_context_assets.h"
#include "packaged_content_table.h"
#include "src/lib.h"

namespace vemo::app {
namespace {

using ipc::Json;
using platform::HeadlessPlatform;

constexpr const char* kLocalUrl = "vemo-app://localhost/index.html";

const context::CommandAuthority& authority() {
  static auto built = context::CommandAuthority::create(generated::authority_tables());
  return built.value();
}

std::vector<std::string> granted_keys() {
  std::ifstream in(std::string(VEMO_SOURCE_DIR) + "/config/acl/expected-granted.txt");
  std::vector<std::string> keys;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    keys.push_back(line.substr(0, line.find(' ')));
  }
  return keys;
}

std::string call(const std::string& key, const Json& args = Json::object()) {
  return Json{{"cmd", key}, {"args", args}}.dump();
}

Json reply_of(const std::vector<std::string>& replies) {
  EXPECT_EQ(replies.size(), 1u) << "every call gets exactly one reply";
  return replies.empty() ? Json() : Json::parse(replies.front());
}

// A host over the headless platform with the window `main` on the packaged
// page, a child view over it, and the framework's own facilities.
struct HostFixture : ::testing::Test {
  HeadlessPlatform platform;
  Host host{platform, authority()};
  std::vector<std::string> handled;
  facilities::DeepLinkFacility* deep_link = nullptr;

  void SetUp() override {
    host.add_facility(std::make_unique<facilities::EventFacility>(
        host.events(), [this](const std::string& t, const std::string& e, const Json& p) {
          host.emit_to(t, e, p);
        }));
    host.add_facility(std::make_unique<facilities::AppFacility>(
        facilities::AppIdentity{"Vemo", "0.5.417", "0.5.65", "app.vemo.desktop"}));
    host.add_facility(std::make_unique<facilities::WindowFacility>(platform));
    auto dl = std::make_unique<facilities::DeepLinkFacility>(std::vector<std::string>{"vemo"},
                                                             host.events());
    deep_link = dl.get();
    host.add_facility(std::move(dl));
    host.set_command_handler([this](ipc::CommandCall& c) {
      handled.push_back(c.name);
      if (c.name != "get_system_info") return false;
      c.reply.resolve(Json{{"os", "linux"}});
      return true;
    });
    host.install({std::string(generated::bridge_script())});
    platform::WindowSpec spec;
    spec.label = "main";
    spec.title = "Vemo";
    spec.url = kLocalUrl;
    spec.size = {540, 700};
    spec.bridge = true;
    ASSERT_TRUE(platform.create_window(spec));
    ASSERT_TRUE(platform.create_child_view({"agent-browser-0", "main", "https://example.com/", {}}));
  }

  Json send(const std::string& view, const std::string& key, const Json& args = Json::object()) {
    return reply_of(*platform.send_message(view, call(key, args)));
  }
};

TEST_F(HostFixture, RemotePagesAreRefusedForEveryGrantedKey) {
  const auto keys = granted_keys();
  ASSERT_GT(keys.size(), 29u) << "the granted table was not found";
  struct Source {
    std::string view;
    std::string url;
  };
  const Source sources[] = {
      {"main", "https://example.com/index.html"},
      {"main", "https://localhost/index.html"},
      {"main", "vemo-app://localhost.example/index.html"},
  };
  for (const auto& source : sources) {
    platform.navigate(source.view, source.url);
    for (const auto& key : keys) {
      const Json r = send(source.view, key);
      EXPECT_EQ(r, Json::array({false, "Command " + key + " not allowed by ACL"}))
          << key << " from " << source.view << " at " << source.url;
    }
  }
  EXPECT_TRUE(handled.empty()) << "a refused call reached the dispatcher";
  // Child (agent) views carry no message channel at all, whatever they load.
  for (const char* url : {"https://example.com/", kLocalUrl}) {
    platform.navigate("agent-browser-0", url);
    EXPECT_TRUE(platform.send_message("agent-browser-0", call("get_system_info"))->empty()) << url;
  }
  EXPECT_TRUE(handled.empty());
}

TEST_F(HostFixture, LocalMainCallsAreRoutedByKey) {
  struct Case {
    std::string key;
    Json args;
    Json reply;
  };
  const Case cases[] = {
      {"get_system_info", Json::object(), Json::array({true, {{"os", "linux"}}})},
      {"Cache_get", Json::object(), Json::array({false, "Command Cache_get not allowed by ACL"})},
      {"get_system_info ", Json::object(),
       Json::array({false, "Command get_system_info  not allowed by ACL"})},
      {"cache_get", Json::object(), Json::array({false, "Command cache_get not found"})},
      {"plugin:app|version", Json::object(), Json::array({true, "0.5.417"})},
      {"plugin:app|name", Json::object(), Json::array({true, "Vemo"})},
      {"plugin:app|framework_version", Json::object(), Json::array({true, "0.5.65"})},
      {"plugin:app|app_hide", Json::object(),
       Json::array({false, "Command plugin:app|app_hide not allowed by ACL"})},
      {"plugin:image|new", Json::object(), Json::array({false, "Command plugin:image|new not found"})},
      {"plugin:log|log", Json::object(), Json::array({false, "Command plugin:log|log not allowed by ACL"})},
      {"plugin:fs", Json::object(), Json::array({false, "Command plugin:fs not allowed by ACL"})},
      {"plugin:window|title", Json::object(), Json::array({true, "Vemo"})},
      {"plugin:window|set_size", {{"value", {{"width", 1440}, {"height", 900}}}},
       Json::array({true, nullptr})},
      {"plugin:window|set_size", {{"value", {{"width", "wide"}, {"height", 900}}}},
       Json::array({false, "a size needs the numbers width and height"})},
      {"plugin:window|set_min_size", {{"value", nullptr}}, Json::array({true, nullptr})},
      {"plugin:event|listen", {{"event", "deep-link://new-url"}}, Json::array({true, 1})},
      {"plugin:event|listen", {{"event", "bad name!"}},
       Json::array({false,
                    "invalid event name: event names may hold only letters, digits, '-', '/', "
                    "':' and '_'"})},
      {"plugin:deep-link|get_current", Json::object(), Json::array({true, nullptr})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(send("main", c.key, c.args), c.reply) << c.key;
  }
  EXPECT_EQ(handled, (std::vector<std::string>{"get_system_info", "cache_get"}));
  EXPECT_EQ(platform.window_state("main")->size, (platform::Size{1440, 900}));
}

TEST_F(HostFixture, WindowCommandsActOnTheCallingWindowOnly) {
  platform::WindowSpec other;
  other.label = "other";
  other.size = {300, 300};
  ASSERT_TRUE(platform.create_window(other));
  // A label in the arguments does not redirect the call.
  send("main", "plugin:window|set_size", {{"label", "other"}, {"value", {{"width", 1000}, {"height", 800}}}});
  EXPECT_EQ(platform.window_state("main")->size, (platform::Size{1000, 800}));
  EXPECT_EQ(platform.window_state("other")->size, (platform::Size{300, 300}));
}

TEST_F(HostFixture, EventsReachOnlyBridgePagesOfThePackagedContent) {
  host.events().emit("shell:stdout", "secret output");
  platform.drain();
  ASSERT_EQ(platform.deliveries().size(), 1u);
  EXPECT_EQ(platform.deliveries()[0].view, "main");
  EXPECT_EQ(platform.deliveries()[0].payload_json, "\"secret output\"");

  platform.navigate("main", "https://example.com/");
  host.events().emit("shell:stdout", "more");
  platform.drain();
  EXPECT_EQ(platform.deliveries().size(), 1u) << "a remote page received an event";

  // The page's own emit goes through the same gate.
  platform.navigate("main", kLocalUrl);
  send("main", "plugin:event|emit", {{"event", "vemo:ping"}, {"payload", {{"n", 1}}}});
  ASSERT_EQ(platform.deliveries().size(), 2u);
  EXPECT_EQ(platform.deliveries()[1].event, "vemo:ping");
  EXPECT_EQ(platform.deliveries()[1].payload_json, R"({"n":1})");
}

TEST_F(HostFixture, FileDragsBecomeWindowEventsOfTheirWindow) {
  using Kind = platform::DropEvent::Kind;
  struct Case {
    Kind kind;
    std::string event;
    std::string payload;
  };
  const Case cases[] = {
      {Kind::kEnter, "vemo://drag-enter", R"({"paths":["/tmp/a b.pdf"],"position":{"x":10.0,"y":20.0}})"},
      {Kind::kOver, "vemo://drag-over", R"({"position":{"x":10.0,"y":20.0}})"},
      {Kind::kLeave, "vemo://drag-leave", R"({"position":{"x":10.0,"y":20.0}})"},
      {Kind::kDrop, "vemo://drag-drop", R"({"paths":["/tmp/a b.pdf"],"position":{"x":10.0,"y":20.0}})"},
  };
  for (const auto& c : cases) {
    const size_t before = platform.deliveries().size();
    platform.simulate_drop("main", platform::DropEvent{c.kind, {"/tmp/a b.pdf"}, 10, 20});
    ASSERT_EQ(platform.deliveries().size(), before + 1) << c.event;
    EXPECT_EQ(platform.deliveries().back().event, c.event);
    EXPECT_EQ(platform.deliveries().back().payload_json, c.payload);
  }
}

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
    const size_t before = platform.deliveries().size();
    platform.set_minimized("main", true);
    platform.set_visible("main", false);
    const size_t calls_before = platform.calls().size();
    on_second_instance(host, deep_link, c.args, "/tmp");
    platform.drain();
    const auto& d = platform.deliveries();
    if (c.event) {
      ASSERT_EQ(d.size(), before + 1) << c.name;
      EXPECT_EQ(d.back().event, "deep-link://new-url");
      EXPECT_EQ(Json::parse(d.back().payload_json), Json::array({link}));
    } else {
      EXPECT_EQ(d.size(), before) << c.name << ": no event expected";
    }
    const std::vector<std::string> steps(platform.calls().begin() + static_cast<long>(calls_before),
                                         platform.calls().end());
    EXPECT_EQ(steps, (std::vector<std::string>{"show main", "unminimize main", "focus main"})) << c.name;
    const auto state = platform.window_state("main");
    EXPECT_TRUE(state->visible && !state->minimized && state->focused) << c.name;
  }
}

TEST_F(HostFixture, SecondLaunchGoesOnWhenAWindowStepFails) {
  platform.fail_operation("show");
  platform.set_minimized("main", true);
  on_second_instance(host, deep_link, {"/usr/bin/vemo-desktop"}, "/");
  EXPECT_FALSE(platform.window_state("main")->minimized);
  EXPECT_TRUE(platform.window_state("main")->focused);
}

// --- start-up -------------------------------------------------------------

struct RunFixture : ::testing::Test {
  std::filesystem::path root;
  void SetUp() override {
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
  void TearDown() override { std::filesystem::remove_all(root); }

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

TEST_F(RunFixture, OpensMainAsConfiguredAndRunsTheStartUpHook) {
  auto* platform = new HeadlessPlatform();
  StartOptions o = options();
  o.make_platform = [platform] { return std::unique_ptr<platform::Platform>(platform); };
  bool tray_built = false;
  o.build_tray = [&](Host&) {
    tray_built = true;
    return ok_status();
  };
  std::vector<std::string> facilities;
  platform::WindowState main_state;
  std::vector<std::string> calls;
  o.on_ready = [&](Host& host) {
    facilities = host.facility_names();
    main_state = *host.platform().window_state("main");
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
    return std::find(calls.begin(), calls.end(), s) - calls.begin();
  };
  EXPECT_LT(at("register_scheme vemo-app"), at("create_window main"));
  EXPECT_LT(at("create_window main"), at("center main"));
  EXPECT_LT(at("create_window main"), at("remove_menus"));
  // The page facilities in their registration order, then the framework's own.
  EXPECT_EQ(facilities, (std::vector<std::string>{"log", "shell", "fs", "dialog", "notification",
                                                  "os", "process", "updater", "store",
                                                  "clipboard-manager", "deep-link", "event",
                                                  "app", "window"}));
}

TEST_F(RunFixture, ALinkThatStartsTheProgramIsRecordedButNotDelivered) {
  auto* platform = new HeadlessPlatform();
  StartOptions o = options();
  const std::string link = "vemo://workspace/acme";
  o.args.push_back(link);
  o.make_platform = [platform] { return std::unique_ptr<platform::Platform>(platform); };
  std::optional<std::string> current;
  o.on_ready = [&](Host& host) {
    platform->drain();
    current = dynamic_cast<facilities::DeepLinkFacility*>(host.facility("deep-link"))->current();
    EXPECT_TRUE(platform->deliveries().empty()) << "the starting link reached a page";
    // Later events do reach the page.
    host.events().emit("menu:new-chat", "");
    platform->drain();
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
  o.on_ready = [&](Host& host) {
    const auto shown = platform->send_message("main", call("set_menu_visible", {{"visible", true}}));
    EXPECT_EQ(reply_of(*shown), Json::array({true, nullptr}));
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(platform->click_menu_item("zoom_in"));
      zooms.push_back(platform->page_zoom("main"));
    }
    // The command's menu and the clicks' share the factor.
    EXPECT_EQ(reply_of(*platform->send_message("main", call("set_menu_visible", {{"visible", true}}))),
              Json::array({true, nullptr}));
    EXPECT_TRUE(platform->click_menu_item("zoom_out"));
    zooms.push_back(platform->page_zoom("main"));
    // A click reaches the application menu's rules and the tray's.
    EXPECT_TRUE(platform->click_menu_item("new_chat"));
    platform->drain();
    for (const auto& d : platform->deliveries()) events.push_back(d.event);
    host.platform().quit(0);
  };
  EXPECT_EQ(run(std::move(o)), 0);
  EXPECT_EQ(zooms, (std::vector<std::optional<double>>{1.1, 1.2000000000000002, 1.1}));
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
         o.build_context = [](context::PackagedContent) -> context::AppContext {
           throw std::runtime_error("the window pattern main does not compile");
         };
       },
       "panicked"},
      {"no display", [](StartOptions& o) { o.make_platform = [] { return nullptr; }; },
       "error while running VEMO Desktop: cannot open the display"},
      {"tray cannot be built",
       [](StartOptions& o) {
         o.make_platform = [] { return std::make_unique<HeadlessPlatform>(); };
         o.build_tray = [](Host&) -> Status { return make_error("no tray icon"); };
       },
       "error while running VEMO Desktop: no tray icon"},
  };
  for (const auto& c : cases) {
    StartOptions o = options();
    c.breaks(o);
    ::testing::internal::CaptureStderr();
    const int status = run(std::move(o));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 101) << c.name;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
  }
}

}  // namespace
}  // namespace vemo::app
