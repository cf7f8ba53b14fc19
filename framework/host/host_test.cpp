// The host on the headless platform: admission, routing, replies, events and
// its facilities, with the application context of the build.
#include "framework/host/host.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/host/host_test_support.h"
#include "framework/platform/headless/headless_platform.h"

namespace vemo::host {
namespace {

using ipc::Json;
using platform::HeadlessPlatform;
using testing::app_context;
using testing::call;
using testing::reply_of;

constexpr const char* kLocalUrl = "vemo-app://localhost/index.html";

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

// A host over the headless platform with the windows of the configuration
// (`main` on the packaged page) and a child view over `main`.
struct HostFixture : ::testing::Test {
  HeadlessPlatform platform;
  ipc::TaskRuntime runtime{1};
  Host host{app_context(), platform, runtime};
  std::vector<std::string> handled;

  void SetUp() override {
    host.set_command_handler([this](ipc::CommandCall& c) {
      handled.push_back(c.name);
      if (c.name != "get_system_info") return false;
      c.reply.resolve(Json{{"os", "linux"}});
      return true;
    });
    ASSERT_TRUE(host.open_windows());
    ASSERT_TRUE(
        platform.create_child_view({"agent-browser-0", "main", "https://example.com/", {}}));
  }

  Json send(const std::string& view, const std::string& key, const Json& args = Json::object()) {
    return reply_of(*platform.send_message(view, call(key, args)));
  }
  // For commands that run on a worker: the reply, once it has come back to
  // the main thread (at most a few seconds).
  Json send_awaited(const std::string& view, const std::string& key,
                    const Json& args = Json::object()) {
    auto replies = platform.send_message(view, call(key, args));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (replies->empty() && std::chrono::steady_clock::now() < until) {
      if (platform.drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    platform.drain();
    return reply_of(*replies);
  }
};

TEST_F(HostFixture, FacilitiesInTheirRegistrationOrder) {
  // The page facilities of the configuration, then the framework's own.
  EXPECT_EQ(host.facility_names(),
            (std::vector<std::string>{"log", "shell", "fs", "dialog", "notification", "os",
                                      "process", "updater", "store", "clipboard-manager",
                                      "deep-link", "event", "app", "window"}));
}

TEST_F(HostFixture, OpensTheConfiguredWindowsOnThePackagedContent) {
  const auto main = platform.window_state("main");
  ASSERT_TRUE(main.ok());
  EXPECT_EQ(main->title, "Vemo");
  EXPECT_EQ(main->size, (platform::Size{540, 700}));
  EXPECT_EQ(main->min_size, (platform::Size{400, 500}));
  EXPECT_EQ(main->url, kLocalUrl);
  // The window carries the program's icon, the context's pixels unchanged.
  const auto icon = platform.window_icon("main");
  ASSERT_TRUE(icon.has_value());
  const auto& expected = *app_context().window_icon;
  EXPECT_EQ(icon->width, 32);
  EXPECT_EQ(icon->height, 32);
  EXPECT_TRUE(std::equal(icon->pixels.begin(), icon->pixels.end(), expected.rgba.begin(),
                         expected.rgba.end()));
  // The scheme is registered before the window, so its first load is served.
  const auto& calls = platform.calls();
  const auto at = [&](const std::string& s) {
    return std::find(calls.begin(), calls.end(), s) - calls.begin();
  };
  EXPECT_LT(at("register_scheme vemo-app"), at("create_window main"));
  const auto index = platform.fetch(kLocalUrl);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->content_type, "text/html");
  // The configured policy goes with the page, and only the content origin may
  // read it from another page.
  const auto& policy = app_context().configuration.app.security.content_security_policy;
  ASSERT_TRUE(policy.has_value());
  using Header = std::pair<std::string, std::string>;
  EXPECT_THAT(index->headers, ::testing::Contains(Header{"Content-Security-Policy", *policy}));
  EXPECT_THAT(index->headers,
              ::testing::Contains(Header{"Access-Control-Allow-Origin", "vemo-app://localhost"}));
  for (const char* part :
       {"script-src 'self'", "object-src 'none'", "frame-src 'none'", "base-uri 'none'"}) {
    EXPECT_NE(policy->find(part), std::string::npos) << part;
  }
}

// Large files are decoded off the main thread: the handler hands the platform
// work instead of a response, and the response the work makes carries the
// same bytes and headers as one served at once. Work for a file of up to
// 1 MiB may run at once when nothing else is being served; larger files always
// go to a worker. Small files and paths that fall back to the entry page are
// answered at once.
TEST_F(HostFixture, LargeFilesAreServedByWorkOffTheMainThread) {
  const context::PackagedContent& content = *app_context().content;
  std::string large;
  std::string huge;
  std::string small;
  for (const context::PackagedFile& f : content.list_files()) {
    const std::size_t size = content.decoded_size(f.path).value_or(0);
    if (size > 64 * 1024 && size <= 1024 * 1024 && large.empty()) large = f.path;
    if (size > 1024 * 1024 && huge.empty()) huge = f.path;
    if (size > 0 && size <= 16 * 1024 && small.empty()) small = f.path;
  }
  if (large.empty()) GTEST_SKIP() << "the packaged content has no file above 64 KiB";
  ASSERT_FALSE(small.empty());

  enum class Served { kAtOnce, kWorkAtOnceWhenIdle, kWorkOffMainThread };
  struct Case {
    std::string path;
    Served served;
  };
  std::vector<Case> cases = {
      {large, Served::kWorkAtOnceWhenIdle},
      {large + "?v=1", Served::kWorkAtOnceWhenIdle},
      {small, Served::kAtOnce},
      {"/index.html", Served::kAtOnce},
      {"/workspace/abc", Served::kAtOnce},  // a route: falls back to the entry page
  };
  if (!huge.empty()) cases.push_back({huge, Served::kWorkOffMainThread});
  for (const Case& c : cases) {
    const std::string url = "vemo-app://localhost" + c.path;
    const auto answer = platform.answer(url);
    ASSERT_TRUE(answer.has_value()) << c.path;
    const auto* work = std::get_if<platform::SchemeWork>(&*answer);
    const Served got = work == nullptr           ? Served::kAtOnce
                       : work->at_once_when_idle ? Served::kWorkAtOnceWhenIdle
                                                 : Served::kWorkOffMainThread;
    EXPECT_EQ(got, c.served) << c.path;
    const auto served = platform.fetch(url);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->status, 200) << c.path;
    const std::string key = c.path.substr(0, c.path.find('?'));
    const auto direct = content.get_file(key == "/workspace/abc" ? "/index.html" : key);
    ASSERT_TRUE(direct.has_value()) << c.path;
    EXPECT_TRUE(served->body == *direct) << c.path;
    using Header = std::pair<std::string, std::string>;
    EXPECT_THAT(served->headers,
                ::testing::Contains(Header{"Access-Control-Allow-Origin", "vemo-app://localhost"}))
        << c.path;
  }
}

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
      {"plugin:image|new", Json::object(),
       Json::array({false, "Command plugin:image|new not found"})},
      {"plugin:log|log", Json::object(),
       Json::array({false, "Command plugin:log|log not allowed by ACL"})},
      {"plugin:fs", Json::object(), Json::array({false, "Command plugin:fs not allowed by ACL"})},
      {"plugin:window|title", Json::object(), Json::array({true, "Vemo"})},
      {"plugin:window|is_fullscreen", Json::object(),
       Json::array({false, "Command plugin:window|is_fullscreen not found"})},
      {"plugin:window|set_size",
       {{"value", {{"width", 1440}, {"height", 900}}}},
       Json::array({true, nullptr})},
      {"plugin:window|set_size",
       {{"value", {{"width", "wide"}, {"height", 900}}}},
       Json::array({false, "a size needs the numbers width and height"})},
      {"plugin:window|set_size",
       {{"value", {{"width", 1000}, {"height", 800}, {"data", Json(std::vector<int>(2000, 1))}}}},
       Json::array({false,
                    "invalid args `value` for command `set_size`: value takes more than the 1024 "
                    "bytes allowed"})},
      {"plugin:window|set_min_size", {{"value", nullptr}}, Json::array({true, nullptr})},
      {"plugin:event|listen", {{"event", "deep-link://new-url"}}, Json::array({true, 1})},
      {"plugin:event|listen",
       {{"event", "bad name!"}},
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

// The host's clipboard facility works on the platform's clipboard.
TEST_F(HostFixture, FacilityArgumentsAreDecodedUnderTheFacilitysCommandName) {
  EXPECT_EQ(send("main", "plugin:clipboard-manager|write_text"),
            Json::array({false,
                         "invalid args `text` for command `write_text`: command write_text missing "
                         "required key text"}));
  EXPECT_EQ(send("main", "plugin:clipboard-manager|write_text", {{"text", "copied"}}),
            Json::array({true, nullptr}));
  EXPECT_EQ(send("main", "plugin:clipboard-manager|read_text"), Json::array({true, "copied"}));
}

TEST_F(HostFixture, WindowCommandsActOnTheCallingWindowOnly) {
  platform::WindowSpec other;
  other.label = "other";
  other.size = {300, 300};
  ASSERT_TRUE(platform.create_window(other));
  // A label in the arguments does not redirect the call.
  send("main", "plugin:window|set_size",
       {{"label", "other"}, {"value", {{"width", 1000}, {"height", 800}}}});
  EXPECT_EQ(platform.window_state("main")->size, (platform::Size{1000, 800}));
  EXPECT_EQ(platform.window_state("other")->size, (platform::Size{300, 300}));
}

// Streamed output comes in reads of 4 KiB: a batch full of them, headers and
// names counted, is one call into the page, not a call and a short second.
TEST_F(HostFixture, AFullBatchOfStreamedOutputIsOneCall) {
  const std::string chunk(4096, 'o');
  constexpr int kChunks = 200;
  for (int i = 0; i < kChunks; ++i) host.events().emit_text("shell:stdout", chunk);
  platform.drain();
  ASSERT_EQ(platform.deliveries().size(), static_cast<std::size_t>(kChunks));
  ASSERT_FALSE(platform.channel_calls().empty());
  for (const auto& call : platform.channel_calls()) {
    EXPECT_FALSE(call.more) << "batch " << call.id << " went in parts (" << call.bytes
                            << " bytes in its first)";
  }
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
  // Emits are written out on a worker, in order.
  send_awaited("main", "plugin:event|emit", {{"event", "vemo:ping"}, {"payload", {{"n", 1}}}});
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
      {Kind::kEnter, "vemo://drag-enter",
       R"({"paths":["/tmp/a b.pdf"],"position":{"x":10.0,"y":20.0}})"},
      {Kind::kOver, "vemo://drag-over", R"({"position":{"x":10.0,"y":20.0}})"},
      {Kind::kLeave, "vemo://drag-leave", R"({"position":{"x":10.0,"y":20.0}})"},
      {Kind::kDrop, "vemo://drag-drop",
       R"({"paths":["/tmp/a b.pdf"],"position":{"x":10.0,"y":20.0}})"},
  };
  for (const auto& c : cases) {
    const size_t before = platform.deliveries().size();
    platform.simulate_drop("main", platform::DropEvent{c.kind, {"/tmp/a b.pdf"}, 10, 20});
    platform.drain();
    ASSERT_EQ(platform.deliveries().size(), before + 1) << c.event;
    EXPECT_EQ(platform.deliveries().back().event, c.event);
    EXPECT_EQ(platform.deliveries().back().payload_json, c.payload);
  }
}

// Broadcasts, events for one window and file-drag events travel one path, so a
// page receives them in the order they were raised, whatever their kind, and
// an event for another window reaches none of this window's page.
TEST_F(HostFixture, EventsReachThePageInTheOrderTheyWereRaised) {
  platform::WindowSpec other;
  other.label = "other";
  other.size = {300, 300};
  other.bridge = true;
  other.url = kLocalUrl;
  ASSERT_TRUE(platform.create_window(other));
  host.events().emit("first", 1);
  host.emit_to("main", "second", 2);
  platform.simulate_drop("main", platform::DropEvent{platform::DropEvent::Kind::kOver, {}, 1, 2});
  host.emit_to("other", "elsewhere", 0);
  host.events().emit("fourth", 4);
  send_awaited("main", "plugin:event|emit_to",
               {{"target", "main"}, {"event", "fifth"}, {"payload", 5}});
  platform.drain();
  std::vector<std::string> main_events, other_events;
  for (const auto& d : platform.deliveries()) {
    (d.view == "main" ? main_events : other_events).push_back(d.event);
  }
  EXPECT_EQ(main_events,
            (std::vector<std::string>{"first", "second", "vemo://drag-over", "fourth", "fifth"}));
  EXPECT_EQ(other_events, (std::vector<std::string>{"first", "elsewhere", "fourth"}));
}

// A page that takes no events fills the queue towards it; the page's own emit
// then waits for room, in order behind the events before it, and holds no
// other message: a long one sent after it is still read and answered.
TEST_F(HostFixture, AnEmitIntoAFullQueueHoldsNoOtherMessage) {
  platform.hold_events(true);
  for (std::size_t i = 0; i < ipc::EventQueue::kDefaultInFlight; ++i) {
    host.events().emit("before", static_cast<int>(i));
    platform.drain();
  }
  for (std::size_t i = 0; i < ipc::EventQueue::kDefaultCapacity; ++i) {
    host.events().emit("before", static_cast<int>(i));
  }
  platform.drain();
  auto emitted =
      platform.send_message("main", call("plugin:event|emit", {{"event", "late"}, {"payload", 1}}));
  const std::string pad(ipc::Bridge::kReadOnMainUpTo + 1, 'x');
  auto answered = platform.send_message("main", call("get_system_info", {{"pad", pad}}));
  auto await = [this](const std::shared_ptr<std::vector<std::string>>& replies) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (replies->empty() && std::chrono::steady_clock::now() < until) {
      if (platform.drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  await(answered);
  EXPECT_EQ(reply_of(*answered), Json::parse(R"([true,{"os":"linux"}])"))
      << "a long message waited for the emit";
  EXPECT_TRUE(emitted->empty()) << "the emit did not wait for room";

  platform.hold_events(false);
  await(emitted);
  EXPECT_EQ(reply_of(*emitted), Json::parse("[true,null]"));
  platform.drain();
  ASSERT_FALSE(platform.deliveries().empty());
  EXPECT_EQ(platform.deliveries().size(),
            ipc::EventQueue::kDefaultInFlight + ipc::EventQueue::kDefaultCapacity + 1);
  EXPECT_EQ(platform.deliveries().back().event, "late");
}

}  // namespace
}  // namespace vemo::host
