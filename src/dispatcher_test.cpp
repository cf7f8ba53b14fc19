#include "src/dispatcher.h"

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <nlohmann/json.hpp>

namespace vemo::app {
namespace {

using namespace std::chrono_literals;
using ipc::Json;

class NullSink : public ipc::EventSink {
 public:
  void emit(const std::string&, const Json&) override {}
};

class FakeHost : public HostApi {
 public:
  ipc::EventSink& events() override { return sink_; }

 private:
  NullSink sink_;
};

// The answer of one call and the thread it came from.
struct Answer {
  bool done = false;
  bool ok = false;
  Json value;
  std::thread::id thread;
};

class Recorder {
 public:
  ipc::Reply reply(const std::string& tag) {
    return ipc::Reply([this, tag](bool ok, Json value) {
      std::lock_guard lock(mu_);
      answers_[tag] = Answer{true, ok, std::move(value), std::this_thread::get_id()};
      order_.push_back(tag);
      cv_.notify_all();
    });
  }
  Answer wait(const std::string& tag, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return answers_.count(tag) != 0; });
    auto it = answers_.find(tag);
    return it == answers_.end() ? Answer{} : it->second;
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> order_;
};

Json opt(const OptText& t) { return t ? Json(*t) : Json(nullptr); }
Json rect_json(const Rect& r) { return Json{{"x", r.x}, {"y", r.y}, {"w", r.width}, {"h", r.height}}; }

// Bodies that answer what they were given, so a reply shows the decoding.
CommandBodies echo_bodies() {
  CommandBodies b;
  b.init_cache = [] { return Result<Json>(Json("init")); };
  b.cache_put = [](std::string ns, std::string key, std::string value, std::optional<std::uint64_t> ttl) {
    return Result<Json>(Json{{"ns", ns}, {"key", key}, {"value", value},
                             {"ttl", ttl ? Json(*ttl) : Json(nullptr)}});
  };
  b.cache_get = [](std::string ns, std::string key) { return Result<Json>(Json{{"ns", ns}, {"key", key}}); };
  b.cache_list = [](std::string ns) { return Result<Json>(Json{{"ns", ns}}); };
  b.cache_clear = [](std::string) { return Result<Json>(make_error("database is locked")); };
  b.cache_stats = [] { return Result<Json>(Json("stats")); };
  b.get_home_dir = [] { return Result<Json>(Json("/home/u")); };
  b.get_system_info = [] { return Result<Json>(Json("info")); };
  b.running_from_dmg = [] { return Result<Json>(Json(false)); };
  b.set_menu_visible = [](HostApi&, bool visible) { return Result<Json>(Json{{"visible", visible}}); };
  b.run_command = [](std::string command, TextList args, OptText cwd) {
    return Result<Json>(Json{{"command", command}, {"args", args}, {"cwd", opt(cwd)}});
  };
  b.run_command_stream = [](std::string command, TextList, OptText, HostApi&) {
    return Result<Json>(Json{{"command", command}});
  };
  b.read_local_file = [](std::string path) { return Result<Json>(Json{{"path", path}}); };
  b.write_local_file = [](std::string path, std::string content) {
    return Result<Json>(Json{{"path", path}, {"content", content}});
  };
  b.list_directory = [](std::string path) { return Result<Json>(Json{{"path", path}}); };
  b.file_exists = [](std::string path) { return Result<Json>(Json{{"path", path}}); };
  b.watch_directory = [](std::string path) { return Result<Json>(Json{{"path", path}}); };
  b.agent_browser_embed = [](HostApi&, std::string url, Rect r, OptText tab) {
    return Result<Json>(Json{{"url", url}, {"rect", rect_json(r)}, {"tab", opt(tab)}});
  };
  b.agent_browser_set_bounds = [](HostApi&, Rect r, OptText tab) {
    return Result<Json>(Json{{"rect", rect_json(r)}, {"tab", opt(tab)}});
  };
  b.agent_browser_set_visible = [](HostApi&, bool v, OptText tab) {
    return Result<Json>(Json{{"visible", v}, {"tab", opt(tab)}});
  };
  b.agent_browser_set_active = [](HostApi&, std::string tab, Rect r) {
    return Result<Json>(Json{{"tab", tab}, {"rect", rect_json(r)}});
  };
  b.open_agent_browser = [](HostApi&, std::string url, OptText tab) {
    return Result<Json>(Json{{"url", url}, {"tab", opt(tab)}});
  };
  b.close_agent_browser = [](HostApi&, OptText tab) { return Result<Json>(Json{{"tab", opt(tab)}}); };
  b.close_all_agent_browser = [](HostApi&) { return Result<Json>(Json(nullptr)); };
  b.agent_browser_shield = [](HostApi&, bool show, Rect r) {
    return Result<Json>(Json{{"show", show}, {"rect", rect_json(r)}});
  };
  b.agent_browser_set_input_blocked = [](HostApi&, bool blocked, OptText tab) {
    return Result<Json>(Json{{"blocked", blocked}, {"tab", opt(tab)}});
  };
  b.agent_browser_eval = [](HostApi&, std::string js, OptText tab) {
    return Result<Json>(Json{{"js", js}, {"tab", opt(tab)}});
  };
  b.agent_browser_read = [](HostApi&, std::string req_id, std::string js, OptText tab) {
    return Result<Json>(Json{{"reqId", req_id}, {"js", js}, {"tab", opt(tab)}});
  };
  b.report_agent_browser_result = [](HostApi&, Json payload) {
    return Result<Json>(Json{{"payload", payload}});
  };
  return b;
}

class DispatcherTest : public ::testing::Test {
 protected:
  ipc::CommandCall make_call(const std::string& name, Json args, bool bytes = false) {
    ipc::CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.bytes_payload = bytes;
    call.window_label = "main";
    call.webview_label = "main";
    call.reply = recorder_.reply(name);
    return call;
  }

  FakeHost host_;
  ipc::TaskRuntime runtime_{2};
  Recorder recorder_;
};

TEST_F(DispatcherTest, DecodesInOrderAndAnswersOnce) {
  Dispatcher dispatcher(echo_bodies(), runtime_, host_);
  const Json r800 = Json{{"x", 1.0}, {"y", 2.0}, {"w", 800.0}, {"h", 600.0}};
  struct Row {
    const char* what;
    std::string name;
    Json args;
    bool ok;
    Json reply;  // the value, or the error text
  };
  const std::vector<Row> rows = {
      {"embed without url or x names url", "agent_browser_embed", Json::object(), false,
       "invalid args `url` for command `agent_browser_embed`: command agent_browser_embed missing "
       "required key url"},
      {"x as a string of digits names x", "agent_browser_set_bounds",
       {{"x", "12"}, {"y", 2}, {"width", 800}, {"height", 600}}, false,
       "invalid args `x` for command `agent_browser_set_bounds`: invalid type: string \"12\", "
       "expected f64"},
      {"set_active requires tab", "agent_browser_set_active",
       {{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}}, false,
       "invalid args `tab` for command `agent_browser_set_active`: command agent_browser_set_active "
       "missing required key tab"},
      {"close with tab null runs", "close_agent_browser", {{"tab", nullptr}}, true,
       Json{{"tab", nullptr}}},
      {"close with tab absent runs", "close_all_agent_browser", Json::object(), true, nullptr},
      {"integer width decodes as a float", "agent_browser_set_bounds",
       {{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}, {"tab", "3"}}, true,
       Json{{"rect", r800}, {"tab", "3"}}},
      {"first failing key wins (y before height)", "agent_browser_shield",
       {{"show", true}, {"x", 1}, {"height", "h"}}, false,
       "invalid args `y` for command `agent_browser_shield`: command agent_browser_shield missing "
       "required key y"},
      {"ttl under a snake_case key is ignored", "cache_put",
       {{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttl_seconds", 60}}, true,
       Json{{"ns", "n"}, {"key", "k"}, {"value", "v"}, {"ttl", nullptr}}},
      {"ttlSeconds is read", "cache_put",
       {{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttlSeconds", 60}}, true,
       Json{{"ns", "n"}, {"key", "k"}, {"value", "v"}, {"ttl", 60}}},
      {"negative ttl is refused", "cache_put",
       {{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttlSeconds", -5}}, false,
       "invalid args `ttlSeconds` for command `cache_put`: invalid value: integer `-5`, expected u64"},
      {"body error text passes unchanged", "cache_clear", {{"namespace", "n"}}, false,
       "database is locked"},
      {"arguments that are not an object count as no keys", "cache_list", Json::array({"n"}), false,
       "invalid args `namespace` for command `cache_list`: command cache_list missing required key "
       "namespace"},
      {"list of text with a number", "run_command", {{"command", "ls"}, {"args", {"-l", 3}}}, false,
       "invalid args `args` for command `run_command`: invalid type: integer `3`, expected a string"},
      {"optional cwd absent", "run_command", {{"command", "ls"}, {"args", {"-l"}}}, true,
       Json{{"command", "ls"}, {"args", {"-l"}}, {"cwd", nullptr}}},
      {"reqId is lowerCamelCase", "agent_browser_read", {{"req_id", "1"}, {"js", "1"}}, false,
       "invalid args `reqId` for command `agent_browser_read`: command agent_browser_read missing "
       "required key reqId"},
      {"payload null is kept", "report_agent_browser_result", {{"payload", nullptr}}, true,
       Json{{"payload", nullptr}}},
      {"payload absent is an error", "report_agent_browser_result", Json::object(), false,
       "invalid args `payload` for command `report_agent_browser_result`: command "
       "report_agent_browser_result missing required key payload"},
      {"main-thread boolean", "set_menu_visible", {{"visible", true}}, true, Json{{"visible", true}}},
      {"main-thread boolean refused", "set_menu_visible", {{"visible", "yes"}}, false,
       "invalid args `visible` for command `set_menu_visible`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"no arguments", "get_system_info", Json::object(), true, "info"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Recorder recorder;
    ipc::CommandCall call = make_call(row.name, row.args);
    call.reply = recorder.reply(row.name);
    ASSERT_TRUE(dispatcher.invoke_handler(call));
    const Answer answer = recorder.wait(row.name);
    ASSERT_TRUE(answer.done);
    EXPECT_EQ(answer.ok, row.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, row.reply);
  }
}

TEST_F(DispatcherTest, BytesPayloadNamesTheFirstKey) {
  Dispatcher dispatcher(echo_bodies(), runtime_, host_);
  struct Row {
    std::string name;
    std::string key;
  };
  for (const Row& row : std::vector<Row>{{"cache_get", "namespace"}, {"agent_browser_embed", "url"},
                                         {"close_agent_browser", "tab"}}) {
    ipc::CommandCall call = make_call(row.name, Json::object(), /*bytes=*/true);
    ASSERT_TRUE(dispatcher.invoke_handler(call));
    const Answer answer = recorder_.wait(row.name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, fmt::format("invalid args `{}` for command `{}`: command {} expected a "
                                        "value for key {} but the IPC call used a bytes payload",
                                        row.key, row.name, row.name, row.key));
  }
  // A command without arguments reads no key, so a bytes payload does not matter.
  ipc::CommandCall call = make_call("cache_stats", Json::object(), /*bytes=*/true);
  ASSERT_TRUE(dispatcher.invoke_handler(call));
  EXPECT_TRUE(recorder_.wait("cache_stats").ok);
}

TEST_F(DispatcherTest, UnknownNamesAndEmptySlotsAreNotHandledAndStayPending) {
  CommandBodies bodies = echo_bodies();
  bodies.watch_directory = nullptr;
  bodies.cache_stats = nullptr;
  Dispatcher dispatcher(std::move(bodies), runtime_, host_);
  for (const std::string name :
       {"cache_ge", "agent_browser_set_input_blocked_", "Cache_get", "cache_get ", "cache_got",
        "", "watch_directory", "cache_stats", "plugin:log|log"}) {
    SCOPED_TRACE(name);
    ipc::CommandCall call = make_call(name, Json::object());
    EXPECT_FALSE(dispatcher.invoke_handler(call));
    EXPECT_TRUE(call.reply.pending());
    call.reply.reject("Command " + name + " not found");
  }
}

TEST(DispatcherMatch, EveryCommandIsFoundWithItsPlace) {
  const std::vector<std::string> main_thread = {"init_cache", "cache_put", "cache_get", "cache_list",
                                                "cache_clear", "cache_stats", "get_home_dir",
                                                "get_system_info", "running_from_dmg", "set_menu_visible"};
  const std::vector<std::string> tasks = {
      "run_command", "run_command_stream", "read_local_file", "write_local_file", "list_directory",
      "file_exists", "watch_directory", "agent_browser_embed", "agent_browser_set_bounds",
      "agent_browser_set_visible", "agent_browser_set_active", "open_agent_browser",
      "close_agent_browser", "close_all_agent_browser", "agent_browser_shield",
      "agent_browser_set_input_blocked", "agent_browser_eval", "agent_browser_read",
      "report_agent_browser_result"};
  for (const auto& name : main_thread) EXPECT_EQ(find_command(name), CommandPlace::kMainThread) << name;
  for (const auto& name : tasks) EXPECT_EQ(find_command(name), CommandPlace::kTask) << name;
  EXPECT_EQ(find_command(std::string(8, 'a')), std::nullopt);
  EXPECT_EQ(find_command(std::string(32, 'a')), std::nullopt);
}

TEST_F(DispatcherTest, TaskRepliesFromAWorkerWhileAMainThreadCommandAnswersFirst) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  CommandBodies bodies = echo_bodies();
  bodies.run_command = [&](std::string, TextList, OptText) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 10s, [&] { return release; });
    return Result<Json>(Json("ran"));
  };
  Dispatcher dispatcher(std::move(bodies), runtime_, host_);

  ipc::CommandCall slow = make_call("run_command", {{"command", "sleep"}, {"args", {"1"}}});
  ASSERT_TRUE(dispatcher.invoke_handler(slow));
  EXPECT_FALSE(slow.reply.pending());  // the task owns the call now

  ipc::CommandCall quick = make_call("cache_get", {{"namespace", "n"}, {"key", "k"}});
  ASSERT_TRUE(dispatcher.invoke_handler(quick));
  // The main-thread command answered inside the call, on this thread.
  const Answer cache = recorder_.wait("cache_get", 0ms);
  ASSERT_TRUE(cache.done);
  EXPECT_EQ(cache.thread, std::this_thread::get_id());

  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  const Answer task = recorder_.wait("run_command");
  ASSERT_TRUE(task.done);
  EXPECT_TRUE(task.ok);
  EXPECT_EQ(task.value, "ran");
  EXPECT_NE(task.thread, std::this_thread::get_id());
  EXPECT_EQ(recorder_.order(), (std::vector<std::string>{"cache_get", "run_command"}));
}

TEST_F(DispatcherTest, ABodyThatThrowsStillAnswersAndAStoppedRuntimeRejects) {
  CommandBodies bodies = echo_bodies();
  bodies.cache_stats = []() -> Result<Json> { throw std::runtime_error("disk gone"); };
  Dispatcher dispatcher(std::move(bodies), runtime_, host_);
  ipc::CommandCall call = make_call("cache_stats", Json::object());
  ASSERT_TRUE(dispatcher.invoke_handler(call));
  const Answer thrown = recorder_.wait("cache_stats", 0ms);
  ASSERT_TRUE(thrown.done);
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, "command cache_stats failed: disk gone");

  runtime_.shutdown(1s);
  ipc::CommandCall late = make_call("file_exists", {{"path", "/"}});
  ASSERT_TRUE(dispatcher.invoke_handler(late));
  const Answer dropped = recorder_.wait("file_exists", 1s);
  ASSERT_TRUE(dropped.done);
  EXPECT_FALSE(dropped.ok);
}

}  // namespace
}  // namespace vemo::app
