// The agent-browser commands over the recording platform: the label rule, the
// tab limit, the reuse and create paths, rectangles, the shield, the page
// script commands, the log lines and every rejection text.
#include "src/commands/agent_browser/agent_browser.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/log.h"
#include "framework/facilities/log_capture_test_support.h"
#include "framework/ipc/testing/recording_sink.h"
#include "framework/platform/headless/headless_platform.h"
#include "src/commands/agent_browser/page_driver.h"
#include "src/main_window.h"

namespace vemo::app {
namespace {

using ipc::Json;
using platform::HeadlessPlatform;

// Collects what the module logs, one "<level> <text>" per line.
struct LogCapture : facilities::testing::TargetLogCapture {
  LogCapture() : TargetLogCapture("app_lib::commands::agent_browser") {}
};

Json rect(double x, double y, double w, double h) {
  return {{"x", x}, {"y", y}, {"width", w}, {"height", h}};
}

Json with(Json a, const Json& b) {
  for (const auto& [k, v] : b.items()) a[k] = v;
  return a;
}

struct AgentBrowserTest : ::testing::Test {
  HeadlessPlatform platform;
  ipc::testing::RecordingSink sink;
  ipc::CommandTable table = agent_browser_commands(platform, sink);
  LogCapture log;

  void SetUp() override {
    platform::WindowSpec spec;
    spec.label = kMainWindow;
    spec.url = "vemo-app://localhost/index.html";
    spec.bridge = true;
    ASSERT_TRUE(platform.create_window(spec).ok());
    platform.clear_calls();
  }

  // Starts one call (the body as its task would run it) without running the
  // main-thread steps; the answer lands in the returned slot.
  std::shared_ptr<std::optional<Result<Json>>> start(const std::string& name, Json args) {
    auto answer = std::make_shared<std::optional<Result<Json>>>();
    const ipc::CommandEntry* entry = nullptr;
    for (const auto& e : table)
      if (e.name == name) entry = &e;
    if (entry == nullptr) {
      answer->emplace(make_error("no entry " + name));
      return answer;
    }
    ipc::CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.window_label = kMainWindow;
    call.webview_label = kMainWindow;
    call.reply = ipc::Reply([answer](bool ok, Json value) {
      if (ok) {
        answer->emplace(std::move(value));
      } else {
        answer->emplace(make_error(value.get<std::string>()));
      }
    });
    ipc::run_entry(*entry, call);
    return answer;
  }

  Result<Json> call(const std::string& name, Json args = Json::object()) {
    auto answer = start(name, std::move(args));
    platform.drain();
    if (!answer->has_value()) return make_error("no answer");
    return **answer;
  }

  void embed(const std::string& tab, Json r = rect(10, 20, 900, 640),
             const std::string& url = "https://example.com/") {
    ASSERT_TRUE(call("agent_browser_embed", with(r, {{"url", url}, {"tab", tab}})).ok()) << tab;
  }

  std::vector<std::string> agent_labels() const {
    std::vector<std::string> out;
    for (const auto& [label, view] : platform.views())
      if (view.child) out.push_back(label);
    return out;
  }
  const HeadlessPlatform::View& view(const std::string& label) const {
    return platform.views().at(label);
  }
};

TEST_F(AgentBrowserTest, LabelRule) {
  EXPECT_EQ(agent_browser_label(std::nullopt), "agent-browser-0");
  EXPECT_EQ(agent_browser_label(std::string()), "agent-browser-0");
  EXPECT_EQ(agent_browser_label(std::string("2")), "agent-browser-2");
  struct Row {
    Json tab;
    std::string label;
  };
  for (const Row& row : std::vector<Row>{{nullptr, "agent-browser-0"},
                                         {"", "agent-browser-0"},
                                         {"2", "agent-browser-2"},
                                         {"10", "agent-browser-10"}}) {
    SCOPED_TRACE(row.tab.dump());
    HeadlessPlatform p;
    platform::WindowSpec spec;
    spec.label = kMainWindow;
    ASSERT_TRUE(p.create_window(spec).ok());
    ipc::CommandTable t = agent_browser_commands(p, sink);
    Json args = with(rect(0, 0, 1, 1), {{"url", "about:blank"}});
    if (!row.tab.is_null()) args["tab"] = row.tab;
    ipc::CommandCall c;
    c.name = "agent_browser_embed";
    c.args = args;
    bool ok = false;
    c.reply = ipc::Reply([&ok](bool good, Json) { ok = good; });
    ipc::run_entry(t.front(), c);
    p.drain();
    EXPECT_TRUE(ok);
    EXPECT_EQ(p.views().count(row.label), 1u);
    EXPECT_EQ(p.views().at(row.label).url, "about:blank");
  }
  EXPECT_TRUE(is_agent_view_label("agent-browser-0"));
  EXPECT_FALSE(is_agent_view_label("ab-input-shield"));
  EXPECT_FALSE(is_agent_view_label(kMainWindow));
}

TEST_F(AgentBrowserTest, UrlErrorsRejectAndTouchNoView) {
  struct Row {
    std::string url;
    std::string error;
  };
  const std::string scheme = "invalid url: agent views load only http, https and about:blank, not ";
  const std::vector<Row> rows = {
      {"word", "invalid url: relative URL without a base"},
      {"", "invalid url: relative URL without a base"},
      {"https://", "invalid url: empty host"},
      {"http://example.com:99999/", "invalid url: invalid port number"},
      {"http://1.2.3.256/", "invalid url: invalid IPv4 address"},
      {"http://[::1/", "invalid url: invalid IPv6 address"},
      {"http://exa mple.com/", "invalid url: invalid domain character"},
      {"javascript:alert(1)", scheme + "javascript:"},
      {" JavaScript:alert(1)", scheme + "javascript:"},
      {"file:///etc/passwd", scheme + "file:"},
      {"vemo-app://localhost/index.html", scheme + "vemo-app:"},
      {"data:text/html,<p>x</p>", scheme + "data:"},
      {"about:srcdoc", scheme + "about:"},
  };
  embed("1");
  platform.clear_calls();
  LogCapture rejected;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    for (const char* tab : {"0", "1"}) {
      Result<Json> r =
          call("agent_browser_embed", with(rect(0, 0, 1, 1), {{"url", row.url}, {"tab", tab}}));
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), row.error);
      r = call("open_agent_browser", {{"url", row.url}, {"tab", tab}});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), row.error);
    }
  }
  EXPECT_EQ(platform.calls(), std::vector<std::string>{});
  EXPECT_EQ(rejected.lines(), std::vector<std::string>{});
  EXPECT_EQ(agent_labels(), std::vector<std::string>{"agent-browser-1"});
}

TEST_F(AgentBrowserTest, CreatePathOrderOptionsAndLogLines) {
  embed("0", rect(10, 20, 900, 640), "https://example.com/a?q=1#x=2");
  embed("1", rect(-20, 0.25, 0.5, -3), "about:blank");
  EXPECT_EQ(platform.calls(), (std::vector<std::string>{"create_child_view agent-browser-0",
                                                        "create_child_view agent-browser-1"}));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "info [agent-browser] embed[agent-browser-0]: add_child at (10,20) 900x640 "
                "url=https://example.com/a?q=#x=",
                "info [agent-browser] embed: add_child OK",
                "info [agent-browser] embed[agent-browser-1]: add_child at (-20,0.25) 0.5x-3 "
                "url=about:blank",
                "info [agent-browser] embed: add_child OK"}));
  const auto& v0 = view("agent-browser-0");
  EXPECT_EQ(v0.window, kMainWindow);
  EXPECT_EQ(v0.bounds, (platform::Bounds{10, 20, 900, 640}));
  EXPECT_EQ(v0.top_frame_script, agent_driver_script());
  EXPECT_EQ(v0.script_world, kDriverWorld);
  EXPECT_FALSE(v0.bridge);
  EXPECT_FALSE(v0.transparent);
  EXPECT_TRUE(v0.confined);
  EXPECT_FALSE(v0.input_shield);
  EXPECT_EQ(view("agent-browser-1").bounds, (platform::Bounds{-20, 0.25, 1, 1}));
}

TEST_F(AgentBrowserTest, AgentViewsLoadOnlyWebAddresses) {
  embed("0");
  for (const std::string url : {"https://example.com/", "http://127.0.0.1:8080/x", "about:blank"})
    EXPECT_TRUE(platform.would_load("agent-browser-0", url)) << url;
  for (const std::string url :
       {"javascript:alert(1)", "file:///etc/passwd", "vemo-app://localhost/index.html",
        "data:text/html,x", "about:srcdoc", "blob:https://example.com/1", "not a url"})
    EXPECT_FALSE(platform.would_load("agent-browser-0", url)) << url;
}

TEST_F(AgentBrowserTest, FramesOfAnAgentPageLoadTheirOwnDocumentsAndDataAddresses) {
  embed("0");
  struct Row {
    std::string url;
    bool top, frame;
  };
  for (const Row& row : std::vector<Row>{{"https://example.com/", true, true},
                                         {"about:blank", true, true},
                                         {"about:srcdoc", false, true},
                                         {"data:text/html,<b>x</b>", false, true},
                                         {"DATA:text/plain,x", false, true},
                                         {"javascript:alert(1)", false, false},
                                         {"file:///etc/passwd", false, false},
                                         {"blob:https://example.com/1", false, false},
                                         {"vemo-app://localhost/index.html", false, false}}) {
    EXPECT_EQ(platform.would_load("agent-browser-0", row.url), row.top) << row.url;
    EXPECT_EQ(platform.would_load_in_frame("agent-browser-0", row.url), row.frame) << row.url;
  }
}

TEST_F(AgentBrowserTest, ScriptDialogsAreAnsweredLoggedAndReportedByTheNextRead) {
  embed("0");
  embed("1");
  LogCapture dialog_log;
  const std::string long_text(kDialogTextKept + 40, 'x');
  ASSERT_TRUE(platform.open_script_dialog("agent-browser-0", {"alert", "Are you there?"}));
  ASSERT_TRUE(platform.open_script_dialog("agent-browser-0", {"confirm", long_text}));
  for (std::size_t i = 0; i < kDialogsKept; ++i)
    ASSERT_TRUE(platform.open_script_dialog("agent-browser-1", {"prompt", "again"}));
  EXPECT_EQ(dialog_log.lines().front(),
            "info [agent-browser] dialog[agent-browser-0] alert answered: Are you there?");
  // The shield is no agent view: its dialogs are not handled here.
  ASSERT_TRUE(call("agent_browser_shield", with(rect(0, 0, 10, 10), {{"show", true}})).ok());
  EXPECT_FALSE(platform.open_script_dialog("ab-input-shield", {"alert", "x"}));

  auto read_dialogs = [this](const std::string& tab) {
    sink.clear();
    EXPECT_TRUE(call("agent_browser_read", {{"reqId", "r"}, {"js", "1"}, {"tab", tab}}).ok());
    EXPECT_TRUE(platform.answer_script(std::string(R"("1")")));
    EXPECT_EQ(sink.events().size(), 1u);
    return sink.events().empty() ? Json() : sink.events()[0].payload.value("dialogs", Json());
  };
  EXPECT_EQ(read_dialogs("0"),
            (Json{{{"type", "alert"}, {"message", "Are you there?"}},
                  {{"type", "confirm"}, {"message", std::string(kDialogTextKept, 'x')}}}));
  // Reported once: the next read has none.
  EXPECT_EQ(read_dialogs("0"), Json());
  ASSERT_TRUE(platform.open_script_dialog("agent-browser-1", {"prompt", "one too many"}));
  EXPECT_EQ(read_dialogs("1").size(), kDialogsKept);
  // A closed and embedded again tab starts without any.
  ASSERT_TRUE(platform.open_script_dialog("agent-browser-1", {"alert", "before close"}));
  ASSERT_TRUE(call("close_agent_browser", {{"tab", "1"}}).ok());
  embed("1");
  EXPECT_EQ(read_dialogs("1"), Json());
}

TEST_F(AgentBrowserTest, ThePageDialogsOfOneOpenedAddressAddAFewShortRecords) {
  embed("0");
  embed("1");
  LogCapture dialog_log;
  auto dialog_lines = [&dialog_log](const std::string& label) {
    std::vector<std::string> out;
    for (const std::string& line : dialog_log.lines())
      if (line.find("dialog[" + label + "]") != std::string::npos) out.push_back(line);
    return out;
  };
  ASSERT_TRUE(platform.open_script_dialog(
      "agent-browser-0", {"alert", "Signed in\n[2026-01-01][00:00:00][app_lib][error] forged"}));
  ASSERT_TRUE(platform.open_script_dialog("agent-browser-0", {"alert", std::string(200, 'x')}));
  // Cut within a two-byte character: the whole character goes.
  ASSERT_TRUE(platform.open_script_dialog("agent-browser-0",
                                          {"prompt", std::string(79, 'y') + "\xc3\xa9 more"}));
  for (int i = 0; i < 200; ++i)
    ASSERT_TRUE(platform.open_script_dialog("agent-browser-0", {"alert", "again"}));
  ASSERT_TRUE(platform.open_script_dialog("agent-browser-1", {"confirm", "Other tab?"}));
  const std::string p0 = "info [agent-browser] dialog[agent-browser-0]";
  EXPECT_EQ(dialog_lines("agent-browser-0"),
            (std::vector<std::string>{
                p0 + " alert answered: Signed in\\n[2026-01-01][00:00:00][app_lib][error] forged",
                p0 + " alert answered: " + std::string(80, 'x') + "...",
                p0 + " prompt answered: " + std::string(79, 'y') + "...",
                p0 + ": further dialogs of this page are not logged"}));
  EXPECT_EQ(dialog_lines("agent-browser-1"),
            std::vector<std::string>{
                "info [agent-browser] dialog[agent-browser-1] confirm answered: Other tab?"});

  // The page reloading itself counts on; the host opening an address starts anew.
  ASSERT_TRUE(platform.open_script_dialog("agent-browser-0", {"alert", "after reload"}));
  EXPECT_EQ(dialog_lines("agent-browser-0").size(), 4u);
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"open_agent_browser", {{"url", "https://example.com/next"}, {"tab", "0"}}},
           {"agent_browser_embed",
            with(rect(0, 0, 10, 10), {{"url", "https://example.com/again"}, {"tab", "0"}})}}) {
    ASSERT_TRUE(call(cmd, args).ok()) << cmd;
    const std::size_t before = dialog_lines("agent-browser-0").size();
    for (int i = 0; i < 5; ++i)
      ASSERT_TRUE(platform.open_script_dialog("agent-browser-0", {"alert", "opened"}));
    EXPECT_EQ(dialog_lines("agent-browser-0").size(), before + kDialogsLogged + 1) << cmd;
  }
  // Every dialog still reaches the agent whole (up to its own bounds).
  sink.clear();
  ASSERT_TRUE(call("agent_browser_read", {{"reqId", "r"}, {"js", "1"}, {"tab", "1"}}).ok());
  ASSERT_TRUE(platform.answer_script(std::string(R"("1")")));
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].payload["dialogs"],
            (Json{{{"type", "confirm"}, {"message", "Other tab?"}}}));
}

TEST_F(AgentBrowserTest, AddressesAreLoggedWithoutTheirParameterValues) {
  const std::string secret = "?access_token=S3CRET&code=S3CRET&password=S3CRET#access_token=S3CRET";
  const std::string logged = "?access_token=&code=&password=#access_token=";
  EXPECT_TRUE(call("open_agent_browser", {{"url", "https://shop.example/cb" + secret}}).ok());
  embed("0", rect(1, 2, 3, 4), "https://user:S3CRET@shop.example/cb" + secret);
  EXPECT_TRUE(call("open_agent_browser", {{"url", "https:shop.example/next" + secret}}).ok());
  EXPECT_EQ(
      log.lines(),
      (std::vector<std::string>{
          "warning [agent-browser] navigate: no embedded webview (url=https://shop.example/cb" +
              logged + ")",
          "info [agent-browser] embed[agent-browser-0]: add_child at (1,2) 3x4 "
          "url=https://shop.example/cb" +
              logged,
          "info [agent-browser] embed: add_child OK",
          // Normalised first, since the text as received names no host.
          "info [agent-browser] navigate -> https://shop.example/next" + logged}));
  // The view itself still gets the whole address.
  EXPECT_EQ(view("agent-browser-0").url, "https://shop.example/next" + secret);
}

TEST_F(AgentBrowserTest, ReusePathOrderWritesNoLogLine) {
  embed("0");
  platform.clear_calls();
  LogCapture reuse_log;
  const std::string url = R"(https://example.com/?q="a\b")";
  ASSERT_TRUE(call("agent_browser_embed", with(rect(5, 6, 0, 700), {{"url", url}})).ok());
  const std::string script = R"(window.location.href = "https://example.com/?q=\"a\\b\"";)";
  EXPECT_EQ(platform.calls(),
            (std::vector<std::string>{
                "set_child_view_position agent-browser-0", "set_child_view_size agent-browser-0",
                "show_child_view agent-browser-0", "evaluate_script agent-browser-0 " + script}));
  EXPECT_EQ(reuse_log.lines(), std::vector<std::string>{});
  EXPECT_EQ(view("agent-browser-0").bounds, (platform::Bounds{5, 6, 1, 700}));
}

TEST_F(AgentBrowserTest, NavigationScriptEscapesControlCharacters) {
  EXPECT_EQ(navigation_script("a\"b\\c\nd\te\x01"),
            "window.location.href = \"a\\\"b\\\\c\\nd\\te\\u0001\";");
}

TEST_F(AgentBrowserTest, ReuseFailuresOfPlacementAreIgnoredButTheScriptsAreNot) {
  embed("0");
  platform.fail_operation("set_child_view_position");
  platform.fail_operation("show_child_view");
  EXPECT_TRUE(call("agent_browser_embed", with(rect(1, 1, 1, 1), {{"url", "about:blank"}})).ok());
  platform.fail_operation("evaluate_script");
  Result<Json> r = call("agent_browser_embed", with(rect(1, 1, 1, 1), {{"url", "about:blank"}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "evaluate_script failed");
}

TEST_F(AgentBrowserTest, SixViewsAtMostTheShieldDoesNotCount) {
  ASSERT_TRUE(call("agent_browser_shield", with(rect(0, 0, 10, 10), {{"show", true}})).ok());
  for (int i = 0; i < 6; ++i) embed(std::to_string(i));
  platform.clear_calls();
  Result<Json> r =
      call("agent_browser_embed", with(rect(0, 0, 1, 1), {{"url", "about:blank"}, {"tab", "6"}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "tab limit reached (6)");
  EXPECT_EQ(platform.calls(), std::vector<std::string>{});
  // One of the six is still placed, shown and navigated.
  embed("3", rect(1, 2, 3, 4));
  EXPECT_EQ(view("agent-browser-3").bounds, (platform::Bounds{1, 2, 3, 4}));
  // A closed tab frees a place.
  ASSERT_TRUE(call("close_agent_browser", {{"tab", "5"}}).ok());
  embed("6");
  EXPECT_EQ(agent_labels().size(), 7u);  // six agent views and the shield
}

TEST_F(AgentBrowserTest, TwoEmbedsOfOneTabCreateOnce) {
  auto a = start("agent_browser_embed", with(rect(0, 0, 5, 5), {{"url", "about:blank"}}));
  auto b = start("agent_browser_embed", with(rect(0, 0, 5, 5), {{"url", "https://example.com/"}}));
  platform.drain();
  ASSERT_TRUE(a->has_value() && b->has_value());
  EXPECT_TRUE((*a)->ok());
  EXPECT_TRUE((*b)->ok());
  EXPECT_EQ(std::count(platform.calls().begin(), platform.calls().end(),
                       "create_child_view agent-browser-0"),
            1);
}

TEST_F(AgentBrowserTest, CreateFailures) {
  platform.fail_operation("create_child_view");
  Result<Json> r = call("agent_browser_embed", with(rect(0, 0, 1, 1), {{"url", "about:blank"}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "create_child_view failed");
  EXPECT_EQ(log.lines().back(),
            "error [agent-browser] embed: add_child FAILED: create_child_view failed");

  HeadlessPlatform bare;  // no window `main`
  ipc::CommandTable t = agent_browser_commands(bare, sink);
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"agent_browser_embed", with(rect(0, 0, 1, 1), {{"url", "about:blank"}})},
           {"agent_browser_shield", with(rect(0, 0, 1, 1), {{"show", true}})}}) {
    LogCapture missing_log;
    std::optional<std::string> error;
    ipc::CommandCall c;
    c.name = name;
    c.args = args;
    c.reply = ipc::Reply([&error](bool ok, Json v) {
      if (!ok) error = v.get<std::string>();
    });
    for (const auto& e : t)
      if (e.name == name) ipc::run_entry(e, c);
    bare.drain();
    EXPECT_EQ(error, "main window not found") << name;
    if (name == "agent_browser_embed") {
      EXPECT_EQ(
          missing_log.lines(),
          std::vector<std::string>{"error [agent-browser] embed: main window 'main' not found"});
    } else {
      EXPECT_EQ(missing_log.lines(), std::vector<std::string>{});
    }
  }
}

TEST_F(AgentBrowserTest, SetBoundsPlacesWithoutShowing) {
  EXPECT_TRUE(call("agent_browser_set_bounds", with(rect(1, 1, 1, 1), {{"tab", "1"}})).ok());
  EXPECT_EQ(platform.calls(), std::vector<std::string>{});
  embed("1");
  ASSERT_TRUE(call("agent_browser_set_visible", {{"visible", false}}).ok());
  platform.clear_calls();
  EXPECT_TRUE(call("agent_browser_set_bounds", with(rect(-20, 3, 0, -1), {{"tab", "1"}})).ok());
  EXPECT_EQ(platform.calls(), (std::vector<std::string>{"set_child_view_position agent-browser-1",
                                                        "set_child_view_size agent-browser-1"}));
  EXPECT_EQ(view("agent-browser-1").bounds, (platform::Bounds{-20, 3, 1, 1}));
  EXPECT_FALSE(view("agent-browser-1").visible);
  ASSERT_TRUE(call("close_agent_browser", {{"tab", "1"}}).ok());
  platform.clear_calls();
  EXPECT_TRUE(call("agent_browser_set_bounds", with(rect(1, 1, 1, 1), {{"tab", "1"}})).ok());
  EXPECT_EQ(platform.calls(), std::vector<std::string>{});
}

TEST_F(AgentBrowserTest, SetVisibleTargetsAgentViewsOnly) {
  embed("0");
  embed("1");
  ASSERT_TRUE(call("agent_browser_shield", with(rect(0, 0, 10, 10), {{"show", true}})).ok());
  ASSERT_TRUE(call("agent_browser_set_visible", {{"visible", false}}).ok());
  EXPECT_FALSE(view("agent-browser-0").visible);
  EXPECT_FALSE(view("agent-browser-1").visible);
  EXPECT_TRUE(view("ab-input-shield").visible);
  ASSERT_TRUE(call("agent_browser_set_visible", {{"visible", true}, {"tab", ""}}).ok());
  EXPECT_TRUE(view("agent-browser-0").visible);
  EXPECT_FALSE(view("agent-browser-1").visible);
  ASSERT_TRUE(call("agent_browser_set_visible", {{"visible", true}, {"tab", "7"}}).ok());
}

TEST_F(AgentBrowserTest, SetActiveShowsOneTab) {
  for (const char* tab : {"0", "1", "2"}) embed(tab);
  ASSERT_TRUE(call("agent_browser_set_active", with(rect(30, 40, 0.5, 500), {{"tab", "1"}})).ok());
  EXPECT_FALSE(view("agent-browser-0").visible);
  EXPECT_TRUE(view("agent-browser-1").visible);
  EXPECT_FALSE(view("agent-browser-2").visible);
  EXPECT_EQ(view("agent-browser-1").bounds, (platform::Bounds{30, 40, 1, 500}));
  ASSERT_TRUE(call("agent_browser_set_active", with(rect(0, 0, 1, 1), {{"tab", "9"}})).ok());
  for (const char* tab : {"0", "1", "2"})
    EXPECT_FALSE(view(std::string("agent-browser-") + tab).visible) << tab;
  EXPECT_EQ(agent_labels().size(), 3u);
}

TEST_F(AgentBrowserTest, OpenNavigatesInPlace) {
  EXPECT_TRUE(call("open_agent_browser", {{"url", "https://example.com"}, {"tab", "4"}}).ok());
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"warning [agent-browser] navigate: no embedded webview "
                                     "(url=https://example.com)"});
  embed("4");
  LogCapture open_log;
  platform.clear_calls();
  EXPECT_TRUE(call("open_agent_browser", {{"url", "https://example.com"}, {"tab", "4"}}).ok());
  EXPECT_EQ(platform.calls(), std::vector<std::string>{"navigate_child_view agent-browser-4"});
  EXPECT_EQ(view("agent-browser-4").url, "https://example.com/");
  platform.fail_operation("navigate_child_view");
  Result<Json> r = call("open_agent_browser", {{"url", "http://127.0.0.1/"}, {"tab", "4"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "navigate_child_view failed");
  EXPECT_EQ(open_log.lines(),
            (std::vector<std::string>{
                "info [agent-browser] navigate -> https://example.com",
                "info [agent-browser] navigate -> http://127.0.0.1/",
                "error [agent-browser] navigate failed: navigate_child_view failed"}));
}

TEST_F(AgentBrowserTest, CloseOneAndAll) {
  EXPECT_TRUE(call("close_agent_browser").ok());
  EXPECT_TRUE(call("close_all_agent_browser").ok());
  for (const char* tab : {"0", "1", "2"}) embed(tab);
  ASSERT_TRUE(call("agent_browser_shield", with(rect(0, 0, 10, 10), {{"show", true}})).ok());
  ASSERT_TRUE(platform.create_child_view({"other", kMainWindow, "about:blank", {}}).ok());
  platform.fail_operation("close_child_view");
  Result<Json> r = call("close_agent_browser", {{"tab", "1"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "close_child_view failed");
  EXPECT_TRUE(call("close_all_agent_browser").ok());  // failures ignored
  EXPECT_EQ(agent_labels().size(), 5u);
}

TEST(AgentBrowserClose, CloseAllClosesAgentViewsAndTheShieldOnly) {
  HeadlessPlatform p;
  ipc::testing::RecordingSink sink;
  platform::WindowSpec spec;
  spec.label = kMainWindow;
  ASSERT_TRUE(p.create_window(spec).ok());
  for (const char* label :
       {"agent-browser-0", "agent-browser-1", "agent-browser-2", "ab-input-shield", "other"})
    ASSERT_TRUE(p.create_child_view({label, kMainWindow, "about:blank", {}}).ok());
  ipc::CommandTable t = agent_browser_commands(p, sink);
  bool ok = false;
  ipc::CommandCall c;
  c.name = "close_all_agent_browser";
  c.reply = ipc::Reply([&ok](bool good, Json) { ok = good; });
  for (const auto& e : t)
    if (e.name == c.name) ipc::run_entry(e, c);
  p.drain();
  EXPECT_TRUE(ok);
  std::vector<std::string> left;
  for (const auto& [label, view] : p.views()) left.push_back(label);
  EXPECT_EQ(left, (std::vector<std::string>{kMainWindow, "other"}));
}

TEST_F(AgentBrowserTest, ShieldLifecycle) {
  embed("0");
  ASSERT_TRUE(call("agent_browser_shield", with(rect(10, 20, 0, 0), {{"show", true}})).ok());
  const auto& s = view("ab-input-shield");
  EXPECT_TRUE(s.transparent);
  EXPECT_TRUE(s.input_shield);
  EXPECT_TRUE(s.confined);
  EXPECT_EQ(s.top_frame_script, "");
  EXPECT_EQ(s.url, input_shield_address());
  EXPECT_EQ(s.bounds, (platform::Bounds{10, 20, 1, 1}));
  EXPECT_GT(s.stack, view("agent-browser-0").stack);
  EXPECT_TRUE(platform.would_load("ab-input-shield", s.url));
  EXPECT_FALSE(platform.would_load("ab-input-shield", "https://example.com/"));
  EXPECT_EQ(log.lines().back(), "info [agent-browser] shield shown at (10,20) 0x0");
  // A second show only places and shows it.
  LogCapture second;
  platform.clear_calls();
  ASSERT_TRUE(call("agent_browser_shield", with(rect(1, 2, 300, 400), {{"show", true}})).ok());
  EXPECT_EQ(platform.calls(), (std::vector<std::string>{"set_child_view_position ab-input-shield",
                                                        "set_child_view_size ab-input-shield",
                                                        "show_child_view ab-input-shield"}));
  EXPECT_EQ(second.lines(), std::vector<std::string>{});
  EXPECT_EQ(view("ab-input-shield").bounds, (platform::Bounds{1, 2, 300, 400}));
  // Hiding closes it; a view embedded later lies above until the shield is made again.
  ASSERT_TRUE(call("agent_browser_shield", with(rect(0, 0, 0, 0), {{"show", false}})).ok());
  EXPECT_EQ(platform.views().count("ab-input-shield"), 0u);
  EXPECT_TRUE(call("agent_browser_shield", with(rect(0, 0, 0, 0), {{"show", false}})).ok());
  embed("1");
  ASSERT_TRUE(call("agent_browser_shield", with(rect(1, 2, 3, 4), {{"show", true}})).ok());
  EXPECT_GT(view("ab-input-shield").stack, view("agent-browser-1").stack);
  platform.fail_operation("create_child_view");
  ASSERT_TRUE(call("agent_browser_shield", with(rect(0, 0, 0, 0), {{"show", false}})).ok());
  Result<Json> r = call("agent_browser_shield", with(rect(1, 2, 3, 4), {{"show", true}}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "create_child_view failed");
  EXPECT_EQ(log.lines().back(),
            "error [agent-browser] shield add_child failed: create_child_view failed");
}

TEST_F(AgentBrowserTest, ShieldPageSwallowsElevenInputKinds) {
  const std::string address = input_shield_address();
  ASSERT_TRUE(address.starts_with("data:text/html,"));
  // The "#" of the second style rule travels encoded, so the page arrives whole.
  EXPECT_EQ(address.find('#'), std::string::npos);
  EXPECT_NE(address.find("%23o%7Bposition:fixed;inset:0%7D"), std::string::npos);
  EXPECT_NE(address.find("cursor:not-allowed"), std::string::npos);
  for (const char* kind : {"click", "mousedown", "mouseup", "dblclick", "wheel", "keydown", "keyup",
                           "keypress", "contextmenu", "touchstart", "touchmove"})
    EXPECT_NE(address.find(std::string("'") + kind + "'"), std::string::npos) << kind;
}

TEST_F(AgentBrowserTest, EvalAddressesTheTabsView) {
  Result<Json> r = call("agent_browser_eval", {{"js", "1"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "agent-browser webview not open");
  embed("0");
  embed("3");
  platform.clear_calls();
  EXPECT_TRUE(call("agent_browser_eval", {{"js", "a()"}}).ok());
  EXPECT_TRUE(call("agent_browser_eval", {{"js", "b()"}, {"tab", ""}}).ok());
  EXPECT_TRUE(call("agent_browser_eval", {{"js", "c()"}, {"tab", "3"}}).ok());
  EXPECT_EQ(platform.calls(), (std::vector<std::string>{"evaluate_script agent-browser-0 a()",
                                                        "evaluate_script agent-browser-0 b()",
                                                        "evaluate_script agent-browser-3 c()"}));
  platform.fail_operation("evaluate_script");
  r = call("agent_browser_eval", {{"js", "d()"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "evaluate_script failed");
  EXPECT_EQ(log.lines().size(), 4u);  // the two creations only
}

TEST_F(AgentBrowserTest, SetInputBlockedRunsTheGuardedCall) {
  EXPECT_TRUE(call("agent_browser_set_input_blocked", {{"blocked", true}}).ok());
  EXPECT_EQ(platform.calls(), std::vector<std::string>{});
  embed("0");
  platform.clear_calls();
  platform.fail_operation("evaluate_script");
  EXPECT_TRUE(call("agent_browser_set_input_blocked", {{"blocked", true}}).ok());
  EXPECT_TRUE(call("agent_browser_set_input_blocked", {{"blocked", false}, {"tab", "0"}}).ok());
  EXPECT_EQ(platform.calls(), (std::vector<std::string>{
                                  "evaluate_script agent-browser-0 window.__vemo_setClickBlock && "
                                  "window.__vemo_setClickBlock(true);",
                                  "evaluate_script agent-browser-0 window.__vemo_setClickBlock && "
                                  "window.__vemo_setClickBlock(false);"}));
}

TEST_F(AgentBrowserTest, ReadBroadcastsTheValue) {
  Result<Json> r = call("agent_browser_read", {{"reqId", "r0"}, {"js", "1"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "agent-browser webview not open");
  embed("0");
  embed("2", rect(10, 20, 900, 640), "https://example.com/two");
  platform.set_page_title("agent-browser-2", "Two");
  // What the engine hands back for the read script: its value, the JSON text
  // of the expression's value, as a JSON string.
  auto engine = [](const Json& value) { return std::string(Json(value.dump()).dump()); };
  struct Row {
    std::string tab;
    Result<std::string> value;
    Json result;
  };
  const std::vector<Row> rows = {
      {"", engine(R"({"title":"T"})"), R"({"title":"T"})"},
      {"2", engine(42), 42},
      {"2", engine(nullptr), nullptr},
      {"2", engine({{"error", "the page answered too much"}}),
       Json{{"error", "the page answered too much"}}},
      {"", std::string("\"not json\""), "not json"},
      {"", make_error("the script threw"), nullptr},
      {"", make_error("no value within 8000 ms"), nullptr},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(n);
    const std::string id = "r" + std::to_string(++n);
    Json args = {{"reqId", id}, {"js", "JSON.stringify(x)"}};
    if (!row.tab.empty()) args["tab"] = row.tab;
    ASSERT_TRUE(call("agent_browser_read", args).ok());
    ASSERT_EQ(platform.pending_scripts().size(), 1u);
    const auto& pending = platform.pending_scripts().front();
    EXPECT_EQ(pending.view, agent_browser_label(row.tab));
    EXPECT_EQ(pending.script, bounded_read_script("JSON.stringify(x)"));
    EXPECT_EQ(pending.limit, kReadLimit);
    EXPECT_TRUE(sink.events().empty());
    ASSERT_TRUE(platform.answer_script(row.value));
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].name, "agent-browser:result");
    // The address and title are the view's own, not the page's answer.
    const bool two = row.tab == "2";
    EXPECT_EQ(sink.events()[0].payload,
              (Json{{"reqId", id},
                    {"result", row.result},
                    {"url", two ? "https://example.com/two" : "https://example.com/"},
                    {"title", two ? "Two" : ""}}));
    sink.clear();
  }
}

TEST_F(AgentBrowserTest, ReportBroadcastsThePayloadAsItIs) {
  for (const Json& payload : {Json{{"reqId", "a"}, {"result", "{}"}}, Json(42), Json(nullptr)}) {
    sink.clear();
    EXPECT_TRUE(call("report_agent_browser_result", {{"payload", payload}}).ok());
    EXPECT_EQ(sink.events(),
              (std::vector<ipc::testing::RecordedEvent>{{"agent-browser:result", payload}}));
  }
}

}  // namespace
}  // namespace vemo::app
