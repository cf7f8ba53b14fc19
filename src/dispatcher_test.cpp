/*
 * Tests the dispatcher over the application's real command tables with bodies swapped out. echoing
 * makes every body reply with its arguments as decoded, and with_body and without replace or drop
 * single entries. A Recorder hands out replies that store each answer with its thread and arrival
 * order, and it lets a test wait for an answer by tag. The tests cover argument decoding and its
 * error texts, bytes payloads, names the table lacks, where each command runs, replies from a
 * worker, a throwing body and a stopped runtime.
 */
#include "src/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "framework/platform/headless/headless_platform.h"
#include "src/commands/agent_browser/agent_browser.h"
#include "src/commands/cache.h"
#include "src/commands/cache_db.h"
#include "src/commands/fs.h"
#include "src/commands/shell.h"
#include "src/main_window.h"
#include "src/menu.h"
#include "src/system_info.h"

namespace vemo::app {
namespace {

using namespace std::chrono_literals;
using ipc::Json;

class NullSink : public ipc::EventSink {
 public:
  void emit(const std::string&, const Json&) override {}
};

// The answer of one call and the thread it came from.
struct Answer {
  // Only a reply sets this. A default Answer returned by wait means the limit passed with no
  // answer.
  bool done = false;
  bool ok = false;
  Json value;
  std::thread::id thread;
};

class Recorder {
 public:
  ipc::Reply reply(const std::string& tag) {
    // The lambda captures this, so the recorder must outlive every reply it hands out, including
    // replies completed later on a worker.
    return ipc::Reply([this, tag](bool ok, Json value) {
      std::lock_guard lock(mu_);
      // A second answer under the same tag overwrites the first in answers_ but is appended to
      // order_ again.
      answers_[tag] = Answer{true, ok, std::move(value), std::this_thread::get_id()};
      order_.push_back(tag);
      cv_.notify_all();
    });
  }
  // The ten-second default bounds a test that would otherwise hang on a reply that never comes.
  Answer wait(const std::string& tag, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    // If the answer is already there, wait_for returns at once. A 0ms limit therefore checks only
    // what exists, which the tests use to show an answer arrived inside the call.
    cv_.wait_for(lock, limit, [&] { return answers_.count(tag) != 0; });
    auto it = answers_.find(tag);
    return it == answers_.end() ? Answer{} : it->second;
  }
  std::vector<std::string> order() {
    std::lock_guard lock(mu_);
    return order_;
  }

 private:
  // Guards both answers_ and order_, which replies may write from worker threads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Answer> answers_;
  std::vector<std::string> order_;
};

// The application's tables as the host joins them, over a cache that is
// never opened, a headless platform and a sink that drops every event.
struct AppTables {
  // Declaration order matters: menu is built from platform and sink, so both must come before it.
  NullSink sink;
  platform::HeadlessPlatform platform;
  local::CacheDb db{&local::CacheDb::system_now, [] { return std::optional<std::string>(); }};
  AppMenu menu{platform, sink};

  // Each call builds new tables, so a test can rewrite bodies without touching any other test's
  // copy.
  std::vector<ipc::CommandTable> modules() {
    return {system_info_commands(), cache_commands(db),  shell_commands(sink),
            fs_commands(),          menu_commands(menu), agent_browser_commands(platform, sink)};
  }
};

// Reads one argument through the accessor that matches its declared kind, so the echoed value
// shows what decoding produced. Absent optional values come back as JSON null.
Json decoded_value(ipc::Args& args, const ipc::ArgSpec& spec) {
  switch (spec.kind) {
    case ipc::ArgKind::kText: return args.text(spec.name);
    case ipc::ArgKind::kOptionalText: {
      const auto& text = args.optional_text(spec.name);
      return text ? Json(*text) : Json(nullptr);
    }
    case ipc::ArgKind::kBoolean: return args.boolean(spec.name);
    case ipc::ArgKind::kNumber: return args.number(spec.name);
    case ipc::ArgKind::kInteger: return args.integer(spec.name);
    case ipc::ArgKind::kOptionalUint: {
      const auto number = args.optional_uint(spec.name);
      return number ? Json(*number) : Json(nullptr);
    }
    case ipc::ArgKind::kTextList: return args.text_list(spec.name);
    // Both any kinds read through the same accessor.
    case ipc::ArgKind::kAny:
    case ipc::ArgKind::kOptionalAny: return args.any(spec.name);
  }
  // Reached only for a kind outside the listed enumerators.
  return nullptr;
}

// The same tables with every body answering the arguments it was given, by
// name in their decode order, so a reply shows the decoding.
std::vector<ipc::CommandTable> echoing(std::vector<ipc::CommandTable> modules) {
  for (ipc::CommandTable& table : modules) {
    for (ipc::CommandEntry& entry : table) {
      // The specs are captured by copy, so the body does not depend on the entry it came from,
      // whose content joined later moves. Specs are read in the entry's declared order, which
      // decides which key an error names when several fail.
      entry.body = [specs = entry.args](ipc::CommandCall& call, ipc::Args& args) {
        Json echo = Json::object();
        for (const ipc::ArgSpec& spec : specs)
          echo[std::string(spec.name)] = decoded_value(args, spec);
        call.reply.resolve(std::move(echo));
      };
    }
  }
  return modules;
}

std::vector<ipc::CommandTable> with_body(std::vector<ipc::CommandTable> modules,
                                         std::string_view name, ipc::CommandBody body) {
  for (ipc::CommandTable& table : modules) {
    for (ipc::CommandEntry& entry : table) {
      // Every entry with that name, in any table, gets its own copy of the body.
      if (entry.name == name) entry.body = body;
    }
  }
  return modules;
}

std::vector<ipc::CommandTable> without(std::vector<ipc::CommandTable> modules,
                                       std::initializer_list<std::string_view> names) {
  for (ipc::CommandTable& table : modules) {
    // Drops matching entries from every table. Names that no table holds are ignored.
    std::erase_if(table, [&](const ipc::CommandEntry& entry) {
      return std::find(names.begin(), names.end(), entry.name) != names.end();
    });
  }
  return modules;
}

// The agent-browser commands, all tasks.
const std::vector<std::string> kAgentBrowserCommands = {
    "agent_browser_embed",      "agent_browser_set_bounds", "agent_browser_set_visible",
    "agent_browser_set_active", "open_agent_browser",       "close_agent_browser",
    "close_all_agent_browser",  "agent_browser_shield",     "agent_browser_set_input_blocked",
    "agent_browser_eval",       "agent_browser_read",       "report_agent_browser_result"};

class DispatcherTest : public ::testing::Test {
 protected:
  // Both labels are the main window's. The reply is tagged with the command name, so two calls of
  // one name under recorder_ share a tag.
  ipc::CommandCall make_call(const std::string& name, Json args, bool bytes = false) {
    ipc::CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.bytes_payload = bytes;
    call.window_label = kMainWindow;
    call.webview_label = kMainWindow;
    call.reply = recorder_.reply(name);
    return call;
  }

  AppTables tables_;
  ipc::TaskRuntime runtime_{2};
  Recorder recorder_;
};

TEST_F(DispatcherTest, DecodesInOrderAndAnswersOnce) {
  // cache_clear's body fails, so one row checks that a body's own error text reaches the reply
  // unchanged.
  Dispatcher dispatcher(
      with_body(echoing(tables_.modules()), "cache_clear", ipc::answer_with([](ipc::Args&) {
                  return Result<Json>(make_error("database is locked"));
                })),
      runtime_);
  struct Row {
    const char* what;
    std::string name;
    Json args;
    bool ok;
    Json reply;  // the value, or the error text
  };
  // echoing replies with an empty object for any command that declares no arguments, whatever was
  // sent, as the init_cache row shows with its stray namespace.
  const Json no_args = Json::object();
  // The rows show three rules. When several keys fail, the first in decode order is named:
  // cache_put with key missing and value a number names key. Number arguments given as integers
  // echo as floats, so x of 10 becomes 10.0. Arguments that are not an object count as having no
  // keys.
  const std::vector<Row> rows = {
      {"every argument of cache_put in order",
       "cache_put",
       {{"ttlSeconds", 7}, {"value", "v"}, {"key", "k"}, {"namespace", "n"}},
       true,
       Json{{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttlSeconds", 7}}},
      {"cache_get namespace then key",
       "cache_get",
       {{"key", "k"}, {"namespace", "n"}},
       true,
       Json{{"namespace", "n"}, {"key", "k"}}},
      {"cache_list", "cache_list", {{"namespace", "n"}}, true, Json{{"namespace", "n"}}},
      {"init_cache reads nothing", "init_cache", {{"namespace", 3}}, true, no_args},
      {"cache_stats reads nothing", "cache_stats", no_args, true, no_args},
      {"get_home_dir reads nothing", "get_home_dir", no_args, true, no_args},
      {"running_from_dmg reads nothing", "running_from_dmg", no_args, true, no_args},
      {"write_local_file path then content",
       "write_local_file",
       {{"content", "c"}, {"path", "/p"}},
       true,
       Json{{"path", "/p"}, {"content", "c"}}},
      {"write_local_file requires content",
       "write_local_file",
       {{"path", "/p"}},
       false,
       "invalid args `content` for command `write_local_file`: command write_local_file missing "
       "required key content"},
      {"read_local_file path, then maxBytes when given",
       "read_local_file",
       {{"path", "/p"}},
       true,
       Json{{"path", "/p"}, {"maxBytes", nullptr}}},
      {"list_directory", "list_directory", {{"path", "/p"}}, true, Json{{"path", "/p"}}},
      {"file_exists", "file_exists", {{"path", "/p"}}, true, Json{{"path", "/p"}}},
      {"watch_directory", "watch_directory", {{"path", "/p"}}, true, Json{{"path", "/p"}}},
      {"a path of another type",
       "file_exists",
       {{"path", 5}},
       false,
       "invalid args `path` for command `file_exists`: invalid type: integer `5`, expected a "
       "string"},
      {"run_command_stream like run_command",
       "run_command_stream",
       {{"cwd", "/tmp"}, {"args", {"a"}}, {"command", "ls"}},
       true,
       Json{{"command", "ls"}, {"args", {"a"}}, {"cwd", "/tmp"}}},
      {"first failing key wins (key before value)",
       "cache_put",
       {{"namespace", "n"}, {"value", 5}},
       false,
       "invalid args `key` for command `cache_put`: command cache_put missing required key key"},
      {"ttl under a snake_case key is ignored",
       "cache_put",
       {{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttl_seconds", 60}},
       true,
       Json{{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttlSeconds", nullptr}}},
      {"ttlSeconds is read",
       "cache_put",
       {{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttlSeconds", 60}},
       true,
       Json{{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttlSeconds", 60}}},
      {"negative ttl is refused",
       "cache_put",
       {{"namespace", "n"}, {"key", "k"}, {"value", "v"}, {"ttlSeconds", -5}},
       false,
       "invalid args `ttlSeconds` for command `cache_put`: invalid value: integer `-5`, expected "
       "u64"},
      {"body error text passes unchanged",
       "cache_clear",
       {{"namespace", "n"}},
       false,
       "database is locked"},
      {"arguments that are not an object count as no keys", "cache_list", Json::array({"n"}), false,
       "invalid args `namespace` for command `cache_list`: command cache_list missing required key "
       "namespace"},
      {"list of text with a number",
       "run_command",
       {{"command", "ls"}, {"args", {"-l", 3}}},
       false,
       "invalid args `args` for command `run_command`: invalid type: integer `3`, expected a "
       "string"},
      {"optional cwd absent",
       "run_command",
       {{"command", "ls"}, {"args", {"-l"}}},
       true,
       Json{{"command", "ls"}, {"args", {"-l"}}, {"cwd", nullptr}}},
      {"optional cwd null",
       "run_command",
       {{"command", "ls"}, {"args", {"-l"}}, {"cwd", nullptr}},
       true,
       Json{{"command", "ls"}, {"args", {"-l"}}, {"cwd", nullptr}}},
      {"main-thread boolean",
       "set_menu_visible",
       {{"visible", true}},
       true,
       Json{{"visible", true}}},
      {"main-thread boolean refused",
       "set_menu_visible",
       {{"visible", "yes"}},
       false,
       "invalid args `visible` for command `set_menu_visible`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"no arguments", "get_system_info", no_args, true, no_args},
      {"embed names url first when url and x are missing",
       "agent_browser_embed",
       {{"y", 1}},
       false,
       "invalid args `url` for command `agent_browser_embed`: command agent_browser_embed missing "
       "required key url"},
      {"embed in order, integers as numbers, tab absent",
       "agent_browser_embed",
       {{"tab", nullptr}, {"height", 640}, {"width", 900}, {"y", 20}, {"x", 10}, {"url", "u"}},
       true,
       Json{{"url", "u"},
            {"x", 10.0},
            {"y", 20.0},
            {"width", 900.0},
            {"height", 640.0},
            {"tab", nullptr}}},
      {"a tab given as a number is refused",
       "agent_browser_embed",
       {{"url", "u"}, {"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}, {"tab", 2}},
       false,
       "invalid args `tab` for command `agent_browser_embed`: invalid type: integer `2`, expected "
       "a string"},
      {"set_bounds with x as digits names x",
       "agent_browser_set_bounds",
       {{"x", "10"}, {"y", 1}, {"width", 1}, {"height", 1}},
       false,
       "invalid args `x` for command `agent_browser_set_bounds`: invalid type: string \"10\", "
       "expected f64"},
      {"set_active requires tab",
       "agent_browser_set_active",
       {{"x", 1}, {"y", 1}, {"width", 1}, {"height", 1}},
       false,
       "invalid args `tab` for command `agent_browser_set_active`: command "
       "agent_browser_set_active missing required key tab"},
      {"close_agent_browser with tab null",
       "close_agent_browser",
       {{"tab", nullptr}},
       true,
       Json{{"tab", nullptr}}},
      {"shield decodes the rectangle also to hide",
       "agent_browser_shield",
       {{"show", false}},
       false,
       "invalid args `x` for command `agent_browser_shield`: command agent_browser_shield missing "
       "required key x"},
      {"read requires reqId",
       "agent_browser_read",
       {{"js", "1"}},
       false,
       "invalid args `reqId` for command `agent_browser_read`: command agent_browser_read missing "
       "required key reqId"},
      {"report keeps a null payload",
       "report_agent_browser_result",
       {{"payload", nullptr}},
       true,
       Json{{"payload", nullptr}}},
      {"report requires payload", "report_agent_browser_result", no_args, false,
       "invalid args `payload` for command `report_agent_browser_result`: command "
       "report_agent_browser_result missing required key payload"},
  };
  // Each row gets its own recorder and overrides the reply make_call set. A row repeating an
  // earlier command name, such as cache_put, therefore cannot see that row's answer.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Recorder recorder;
    ipc::CommandCall call = make_call(row.name, row.args);
    call.reply = recorder.reply(row.name);
    // Every row names a command in the table, so the call is taken even when decoding fails. The
    // failure then arrives as a rejected reply.
    ASSERT_TRUE(dispatcher.invoke_handler(call));
    // The test waits because task commands answer later from a worker.
    const Answer answer = recorder.wait(row.name);
    ASSERT_TRUE(answer.done);
    EXPECT_EQ(answer.ok, row.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, row.reply) << answer.value.dump();
  }
}

TEST_F(DispatcherTest, BytesPayloadNamesTheFirstKey) {
  Dispatcher dispatcher(echoing(tables_.modules()), runtime_);
  struct Row {
    std::string name;
    std::string key;
  };
  for (const Row& row : std::vector<Row>{{"cache_get", "namespace"},
                                         {"write_local_file", "path"},
                                         {"run_command", "command"},
                                         {"set_menu_visible", "visible"}}) {
    // An empty object with the bytes flag set. The error names the first key the command reads:
    // for write_local_file that is path, and for run_command it is command.
    ipc::CommandCall call = make_call(row.name, Json::object(), /*bytes=*/true);
    ASSERT_TRUE(dispatcher.invoke_handler(call));
    // These rows share recorder_ but each uses its own name, so their answers do not mix.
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

TEST_F(DispatcherTest, UnknownNamesAndAbsentEntriesAreNotHandledAndStayPending) {
  // watch_directory and cache_stats are real commands removed from the table, so they must be
  // treated like unknown names.
  Dispatcher dispatcher(without(echoing(tables_.modules()), {"watch_directory", "cache_stats"}),
                        runtime_);
  // Near misses: one character short or long, other case, a trailing space, one changed byte, the
  // empty name and a name with other punctuation. None may match.
  std::vector<std::string> names = {"cache_ge",        "run_command_stream_", "Cache_get",
                                    "cache_get ",      "cache_got",           "",
                                    "watch_directory", "cache_stats",         "plugin:log|log"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ipc::CommandCall call = make_call(name, Json::object());
    EXPECT_FALSE(dispatcher.invoke_handler(call));
    // A call that is not taken has its reply left untouched and still pending.
    EXPECT_TRUE(call.reply.pending());
    call.reply.reject("Command " + name + " not found");
  }
}

TEST(DispatcherMatch, EveryCommandIsFoundWithItsPlace) {
  AppTables tables;
  ipc::TaskRuntime runtime(1);
  // The real bodies stay in place, but only find_command is called, so no command runs.
  const Dispatcher dispatcher(tables.modules(), runtime);
  const std::vector<std::string> main_thread = {
      "init_cache",  "cache_put",    "cache_get",       "cache_list",       "cache_clear",
      "cache_stats", "get_home_dir", "get_system_info", "running_from_dmg", "set_menu_visible"};
  const std::vector<std::string> tasks = {
      "run_command",    "run_command_stream", "read_local_file", "write_local_file",
      "list_directory", "file_exists",        "watch_directory"};
  for (const auto& name : main_thread) {
    EXPECT_EQ(dispatcher.find_command(name), ipc::CommandPlace::kMainThread) << name;
  }
  for (const auto& name : tasks)
    EXPECT_EQ(dispatcher.find_command(name), ipc::CommandPlace::kTask) << name;
  for (const auto& name : kAgentBrowserCommands)
    EXPECT_EQ(dispatcher.find_command(name), ipc::CommandPlace::kTask) << name;
  // 8 letters is one fewer than the shortest name listed here (cache_get, 9), and 32 is one more
  // than the longest (agent_browser_set_input_blocked, 31). The two names probe both length
  // bounds.
  EXPECT_EQ(dispatcher.find_command(std::string(8, 'a')), std::nullopt);
  EXPECT_EQ(dispatcher.find_command(std::string(32, 'a')), std::nullopt);
}

TEST_F(DispatcherTest, TaskRepliesFromAWorkerWhileAMainThreadCommandAnswersFirst) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // run_command's body blocks until release is set or ten seconds pass, which holds its task on a
  // worker.
  Dispatcher dispatcher(
      with_body(echoing(tables_.modules()), "run_command", ipc::answer_with([&](ipc::Args&) {
                  std::unique_lock lock(mu);
                  cv.wait_for(lock, 10s, [&] { return release; });
                  return Result<Json>(Json("ran"));
                })),
      runtime_);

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
    // release is set under the mutex, so the waiting body cannot miss the change between its check
    // and its wait.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  const Answer task = recorder_.wait("run_command");
  ASSERT_TRUE(task.done);
  EXPECT_TRUE(task.ok);
  EXPECT_EQ(task.value, "ran");
  EXPECT_NE(task.thread, std::this_thread::get_id());
  // cache_get is recorded first even though run_command was dispatched first, because the task was
  // held until release.
  EXPECT_EQ(recorder_.order(), (std::vector<std::string>{"cache_get", "run_command"}));
}

TEST_F(DispatcherTest, ABodyThatThrowsStillAnswersAndAStoppedRuntimeRejects) {
  // cache_stats' body throws instead of returning a Result. The expected text shows the exception
  // message prefixed with the command name.
  Dispatcher dispatcher(with_body(echoing(tables_.modules()), "cache_stats",
                                  ipc::answer_with([](ipc::Args&) -> Result<Json> {
                                    throw std::runtime_error("disk gone");
                                  })),
                        runtime_);
  ipc::CommandCall call = make_call("cache_stats", Json::object());
  ASSERT_TRUE(dispatcher.invoke_handler(call));
  // With 0ms the error reply must already exist, so the exception was caught and answered inside
  // invoke_handler on this thread.
  const Answer thrown = recorder_.wait("cache_stats", 0ms);
  ASSERT_TRUE(thrown.done);
  EXPECT_FALSE(thrown.ok);
  EXPECT_EQ(thrown.value, "command cache_stats failed: disk gone");

  // After the runtime stops, a task command is still taken, but its reply is a rejection. Only its
  // failure is checked, not its text.
  runtime_.shutdown(1s);
  ipc::CommandCall late = make_call("file_exists", {{"path", "/"}});
  ASSERT_TRUE(dispatcher.invoke_handler(late));
  const Answer dropped = recorder_.wait("file_exists", 1s);
  ASSERT_TRUE(dropped.done);
  EXPECT_FALSE(dropped.ok);
}

}  // namespace
}  // namespace vemo::app
