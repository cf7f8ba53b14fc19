/*
 * Tests the command table and runner through the answers their calls receive. Row tables drive
 * each argument kind, the declared decode order and the failure texts through call_entry from the
 * support header, checking either the resolved value or the error text. The runner tests build
 * CommandCall objects whose Reply sink records the answer in a local Answered. With those calls
 * they check name matching, first-entry-wins for a doubled name, inline running without a runtime,
 * tasks finishing on a runtime thread after the runner is gone, and rejection by a stopped
 * runtime.
 */
#include "framework/ipc/command_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/ipc/command_table_test_support.h"
#include "framework/ipc/task_runtime.h"

namespace vemo::ipc {
namespace {

using namespace std::chrono_literals;
using table_testing::call_entry;

// The argument `k` read back as the kind it was declared with.
Json read_back(Args& args, ArgKind kind) {
  // Each case calls the accessor of the declared kind, so any mismatch between a slot and its
  // accessor comes back as a rejected call rather than a wrong value.
  switch (kind) {
    case ArgKind::kText: return args.text("k");
    case ArgKind::kOptionalText: {
      const auto& text = args.optional_text("k");
      // An absent optional maps to JSON null, so rows can expect nullptr.
      return text ? Json(*text) : Json(nullptr);
    }
    case ArgKind::kBoolean: return args.boolean("k");
    case ArgKind::kNumber: return args.number("k");
    case ArgKind::kInteger: return args.integer("k");
    case ArgKind::kOptionalUint: {
      const auto number = args.optional_uint("k");
      return number ? Json(*number) : Json(nullptr);
    }
    case ArgKind::kTextList: return args.text_list("k");
    case ArgKind::kAny:
    // Both any kinds read through any(), which slot() accepts for either declared any kind.
    case ArgKind::kOptionalAny: return args.any("k");
  }
  return "unknown kind";
}

CommandTable one_argument(ArgKind kind) {
  // A single main-thread entry "cmd" declaring one argument "k" of the given kind; its body echoes
  // that argument back as the resolved value.
  return {{"cmd", CommandPlace::kMainThread, {{"k", kind}}, [kind](CommandCall& call, Args& args) {
             call.reply.resolve(read_back(args, kind));
           }}};
}

// The text for an absent required key, shared by the text and any rows.
constexpr const char* kMissing =
    "invalid args `k` for command `cmd`: command cmd missing required key k";

std::string mismatch(const std::string& cause) {
  return "invalid args `k` for command `cmd`: " + cause;
}

// Each kind goes to its own reader and comes back through its own accessor;
// the readers' texts in detail are the argument reader's tests.
TEST(CommandTable, EachKindDecodesAndRefusesAsDeclared) {
  struct Row {
    const char* what;
    ArgKind kind;
    Json args;
    bool ok;
    Json answer;  // the value, or the error text
  };
  // The integer row at 2^63 is one past the largest i64, and the number row for 800 shows an
  // integer coming back as 800.0.
  const std::vector<Row> rows = {
      {"text", ArgKind::kText, {{"k", "a"}}, true, "a"},
      {"text absent", ArgKind::kText, Json::object(), false, kMissing},
      {"optional text", ArgKind::kOptionalText, {{"k", "a"}}, true, "a"},
      {"optional text absent", ArgKind::kOptionalText, Json::object(), true, nullptr},
      {"optional text null", ArgKind::kOptionalText, {{"k", nullptr}}, true, nullptr},
      {"optional text of a number",
       ArgKind::kOptionalText,
       {{"k", 1}},
       false,
       mismatch("invalid type: integer `1`, expected a string")},
      {"boolean", ArgKind::kBoolean, {{"k", false}}, true, false},
      {"boolean of a string",
       ArgKind::kBoolean,
       {{"k", "yes"}},
       false,
       mismatch("invalid type: string \"yes\", expected a boolean")},
      {"number of an integer", ArgKind::kNumber, {{"k", 800}}, true, 800.0},
      {"number of a fraction", ArgKind::kNumber, {{"k", 0.5}}, true, 0.5},
      {"number of digits in a string",
       ArgKind::kNumber,
       {{"k", "12"}},
       false,
       mismatch("invalid type: string \"12\", expected f64")},
      {"integer", ArgKind::kInteger, {{"k", -3}}, true, -3},
      {"integer of a fraction",
       ArgKind::kInteger,
       {{"k", 1.5}},
       false,
       mismatch("invalid type: floating point `1.5`, expected i64")},
      {"integer past i64",
       ArgKind::kInteger,
       {{"k", 9223372036854775808ull}},
       false,
       mismatch("invalid value: integer `9223372036854775808`, expected i64")},
      {"optional uint", ArgKind::kOptionalUint, {{"k", 60}}, true, 60},
      {"optional uint absent", ArgKind::kOptionalUint, Json::object(), true, nullptr},
      {"optional uint negative",
       ArgKind::kOptionalUint,
       {{"k", -5}},
       false,
       mismatch("invalid value: integer `-5`, expected u64")},
      {"text list", ArgKind::kTextList, {{"k", {"a", "b"}}}, true, Json({"a", "b"})},
      {"text list with a number",
       ArgKind::kTextList,
       {{"k", {"a", 3}}},
       false,
       mismatch("invalid type: integer `3`, expected a string")},
      {"any keeps null", ArgKind::kAny, {{"k", nullptr}}, true, nullptr},
      {"any keeps a structure", ArgKind::kAny, {{"k", {{"a", {1, 2}}}}}, true, Json{{"a", {1, 2}}}},
      {"any absent", ArgKind::kAny, Json::object(), false, kMissing},
      {"optional any absent reads as null", ArgKind::kOptionalAny, Json::object(), true, nullptr},
      {"optional any keeps a value", ArgKind::kOptionalAny, {{"k", 7}}, true, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row builds its own one-entry table, so only the declared kind and the arguments differ
    // between rows.
    const auto answer = call_entry(one_argument(row.kind), "cmd", row.args);
    ASSERT_EQ(answer.ok(), row.ok) << (answer.ok() ? answer->dump() : answer.error());
    // A failure is compared as a JSON string, so one column holds both values and error texts.
    EXPECT_EQ(answer.ok() ? *answer : Json(answer.error()), row.answer);
  }
}

TEST(CommandTable, ArgumentsDecodeInDeclaredOrderAndTheFirstFailureAnswers) {
  // Five arguments are declared in the order x, y, width, height, tab; the rows give keys in other
  // orders to show that decoding follows the declaration, not the object.
  const CommandTable table = {{"place",
                               CommandPlace::kMainThread,
                               {{"x", ArgKind::kNumber},
                                {"y", ArgKind::kNumber},
                                {"width", ArgKind::kNumber},
                                {"height", ArgKind::kNumber},
                                {"tab", ArgKind::kOptionalText}},
                               answer_with([](Args& a) -> Result<Json> {
                                 // number() returns a double, so integer inputs such as 800 equal
                                 // 800.0 in the expected JSON; an absent tab becomes "-".
                                 return Json{{"x", a.number("x")},
                                             {"y", a.number("y")},
                                             {"w", a.number("width")},
                                             {"h", a.number("height")},
                                             {"tab", a.optional_text("tab").value_or("-")}};
                               })}};
  struct Row {
    const char* what;
    Json args;
    bool ok;
    Json answer;
  };
  const std::vector<Row> rows = {
      {"all present, integers as floats",
       {{"height", 600}, {"width", 800}, {"y", 2}, {"x", 1}},
       true,
       Json{{"x", 1.0}, {"y", 2.0}, {"w", 800.0}, {"h", 600.0}, {"tab", "-"}}},
      {"y missing is named before height of the wrong type",
       {{"x", 1}, {"height", "h"}},
       false,
       "invalid args `y` for command `place`: command place missing required key y"},
      {"x refused before anything else",
       {{"x", "12"}},
       false,
       "invalid args `x` for command `place`: invalid type: string \"12\", expected f64"},
      {"keys the entry does not declare are ignored",
       {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}, {"tab", "t"}, {"extra", true}},
       true,
       Json{{"x", 1.0}, {"y", 2.0}, {"w", 3.0}, {"h", 4.0}, {"tab", "t"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto answer = call_entry(table, "place", row.args);
    ASSERT_EQ(answer.ok(), row.ok) << (answer.ok() ? answer->dump() : answer.error());
    EXPECT_EQ(answer.ok() ? *answer : Json(answer.error()), row.answer);
  }
  // A bytes payload names the first declared key.
  const auto bytes = call_entry(table, "place", Json::object(), /*bytes_payload=*/true);
  // A bytes payload has no named keys, so decoding fails at the first declared spec, x.
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(),
            "invalid args `x` for command `place`: command place expected a value for key x but "
            "the IPC call used a bytes payload");
}

TEST(CommandTable, AFaultOfTheTableOrABodyAnswersAsAFailedCommand) {
  // Each entry breaks differently: reading an undeclared name, reading with another kind, throwing
  // a std::exception, throwing a non-exception value, and returning a failed Result.
  const CommandTable table = {
      {"undeclared",
       CommandPlace::kMainThread,
       {{"k", ArgKind::kText}},
       answer_with([](Args& a) -> Result<Json> { return Json(a.text("other")); })},
      {"other_kind",
       CommandPlace::kMainThread,
       {{"k", ArgKind::kText}},
       answer_with([](Args& a) -> Result<Json> { return Json(a.boolean("k")); })},
      {"throws", CommandPlace::kMainThread, {}, answer_with([](Args&) -> Result<Json> {
         // answer_with never reaches resolve or reject here; run_entry's catch turns the what()
         // text into the answer.
         throw std::runtime_error("disk gone");
       })},
      {"throws_other", CommandPlace::kMainThread, {}, [](CommandCall&, Args&) { throw 42; }},
      {"fails", CommandPlace::kMainThread, {}, answer_with([](Args&) -> Result<Json> {
         // answer_with rejects a failed Result itself, so its text arrives without the "command
         // ... failed" prefix.
         return make_error("plain text");
       })},
  };
  struct Row {
    const char* name;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"undeclared", "command undeclared failed: argument other is not declared"},
      {"other_kind",
       "command other_kind failed: argument k is read with another kind than declared"},
      {"throws", "command throws failed: disk gone"},
      {"throws_other", "command throws_other failed"},
      {"fails", "plain text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every call carries k as a string, so decoding succeeds and the faults come only from the
    // bodies.
    const auto answer = call_entry(table, row.name, {{"k", "v"}});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), row.error);
  }
}

// An entry answering its own name and a tag, so a reply shows which entry ran.
CommandEntry tagged(std::string name, std::string tag,
                    CommandPlace place = CommandPlace::kMainThread) {
  return {std::move(name), place, {}, [tag = std::move(tag)](CommandCall& call, Args&) {
            call.reply.resolve(Json(tag));
          }};
}

// What a call answered, for calls answered on the test's thread.
struct Answered {
  bool done = false;
  bool ok = false;
  Json value;
};

// The sink captures `out` by reference, so the Answered must outlive the call; a reply destroyed
// unanswered still writes a rejection into it.
CommandCall call_named(const std::string& name, Answered& out) {
  CommandCall call;
  call.name = name;
  call.reply = Reply([&out](bool ok, Json value) { out = Answered{true, ok, std::move(value)}; });
  return call;
}

TEST(CommandRunner, MatchesWholeNamesAndKeepsTheFirstOfADoubledName) {
  // "get" appears twice; the runner keeps the entry tagged "first", and names() lists each name
  // once in table order.
  CommandRunner runner({tagged("get", "first"), tagged("set", "set"), tagged("get", "second"),
                        tagged("get_all", "all")},
                       nullptr);
  EXPECT_EQ(runner.names(), (std::vector<std::string>{"get", "set", "get_all"}));
  Answered answered;
  CommandCall call = call_named("get", answered);
  ASSERT_TRUE(runner.invoke(call));
  EXPECT_EQ(answered.value, "first");

  // Lengths 0, 2, 3, 4, 6 and 8 bytes: missing buckets, wrong case and same-length near misses of
  // get and get_all.
  for (const std::string name : {"", "ge", "Get", "got", "get ", "get_al", "get_alll"}) {
    SCOPED_TRACE(name);
    Answered none;
    CommandCall unknown = call_named(name, none);
    EXPECT_EQ(runner.find(name), nullptr);
    EXPECT_FALSE(runner.invoke(unknown));
    EXPECT_TRUE(unknown.reply.pending());  // the caller answers it
    // Answered here as the caller of invoke would; otherwise the reply's destructor would reject
    // it.
    unknown.reply.reject("not found");
  }
  ASSERT_NE(runner.find("get_all"), nullptr);
  EXPECT_EQ(runner.find("get_all")->name, "get_all");

  CommandRunner moved = std::move(runner);
  EXPECT_NE(moved.find("set"), nullptr);
}

TEST(CommandRunner, TasksRunOnTheRuntimeAndOutliveTheRunner) {
  // One worker thread, so the task runs away from the test's thread.
  TaskRuntime runtime(1);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::promise<std::pair<std::thread::id, Json>> answered;
  {
    // The body blocks until release is set or ten seconds pass, keeping the task alive while the
    // runner's scope closes.
    CommandRunner runner({{"wait",
                           CommandPlace::kTask,
                           {{"k", ArgKind::kText}},
                           [&](CommandCall& call, Args& args) {
                             std::unique_lock lock(mu);
                             cv.wait_for(lock, 10s, [&] { return release; });
                             call.reply.resolve(Json(args.text("k")));
                           }}},
                         &runtime);
    CommandCall call;
    call.name = "wait";
    call.args = Json{{"k", "v"}};
    // The sink records the thread it ran on, which the test expects to be the worker, not its own.
    call.reply = Reply([&answered](bool, Json value) {
      answered.set_value({std::this_thread::get_id(), std::move(value)});
    });
    ASSERT_TRUE(runner.invoke(call));
    EXPECT_FALSE(call.reply.pending());  // the task owns the call now
  }                                      // the runner goes while its task still waits
  {
    // release changes under the mutex, so the waiting body cannot miss it between its check and
    // its wait.
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  const auto [thread, value] = future.get();
  EXPECT_NE(thread, std::this_thread::get_id());
  // The body read k and resolved after the runner was gone, relying on the task's own copies of
  // the lookup and the call.
  EXPECT_EQ(value, "v");
}

TEST(CommandRunner, WithoutARuntimeATaskRunsInsideTheCall) {
  CommandRunner runner({tagged("task", "ran", CommandPlace::kTask)}, nullptr);
  Answered answered;
  CommandCall call = call_named("task", answered);
  // With a null runtime, invoke runs the task entry at once, so the answer is already recorded
  // when it returns.
  ASSERT_TRUE(runner.invoke(call));
  EXPECT_TRUE(answered.done);
  EXPECT_EQ(answered.value, "ran");
}

TEST(CommandRunner, AStoppedRuntimeRejectsTheTask) {
  TaskRuntime runtime(1);
  // The runtime is stopped before the runner exists, so spawn cannot run the task.
  ASSERT_TRUE(runtime.shutdown(1s));
  CommandRunner runner({tagged("task", "ran", CommandPlace::kTask)}, &runtime);
  Answered answered;
  CommandCall call = call_named("task", answered);
  // invoke still reports the call as taken; releasing the unrun task rejects the reply, and the
  // sink records that before the checks.
  ASSERT_TRUE(runner.invoke(call));
  EXPECT_TRUE(answered.done);
  EXPECT_FALSE(answered.ok);
}

}  // namespace
}  // namespace vemo::ipc
