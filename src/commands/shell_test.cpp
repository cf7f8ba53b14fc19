/*
 * Tests the two shell commands through their table entries: run_command is awaited for a whole
 * reply of stdout, stderr and exit_code, while run_command_stream replies at once with a process
 * id and its events land later in a RecordingSink that the test waits on. The ShellTest fixture
 * owns a temporary home, that sink, and a ShellCalls built on the sink. The cases cover start
 * failures, exit codes and signals, the output and argument bounds, concurrent streams with their
 * "shell:source" marks, back-pressure from a sink that blocks, worker use, and shutdown. Cases
 * that change process-wide state, such as signal handling or the broadcast stop, run inside
 * EXPECT_EXIT child processes.
 */
#include "src/commands/shell.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/ipc/command_table_test_support.h"
#include "framework/ipc/task_runtime.h"
#include "src/commands/cache.h"
#include "src/commands/fs.h"
#include "src/commands/local_test_support.h"
#include "src/commands/process_runner.h"

namespace vemo::app {
namespace {

using ipc::Json;
using ipc::table_testing::await_entry;
using ipc::table_testing::call_entry;
using testing::RecordedEvent;
using testing::RecordingSink;
using OptText = std::optional<std::string>;
using TextList = std::vector<std::string>;

// The two shell commands, each called through its entry of a table that
// broadcasts to `events`.
class ShellCalls {
 public:
  // The table is built once per ShellCalls. Streams started through it broadcast only while this
  // table or a copy of it lives, which StreamsFallSilentWhenTheirBodiesGo relies on.
  explicit ShellCalls(ipc::EventSink& events) : table_(shell_commands(events)) {}

  Result<Json> run_command(const std::string& command, const TextList& args,
                           const OptText& cwd) const {
    // Waits up to 30 seconds for the whole reply; the longest program here, sleep 3, stays well
    // inside that.
    return await_entry(table_, "run_command", process_args(command, args, cwd),
                       std::chrono::seconds(30));
  }
  Result<Json> run_command_stream(const std::string& command, const TextList& args,
                                  const OptText& cwd) const {
    // Returns the immediate reply, the process id; the stream's output and exit arrive afterward
    // as events on the sink.
    return call_entry(table_, "run_command_stream", process_args(command, args, cwd));
  }

 private:
  static Json process_args(const std::string& command, const TextList& args, const OptText& cwd) {
    // cwd is always sent, as null when absent, so both commands receive the same three keys in
    // every call.
    return {{"command", command}, {"args", args}, {"cwd", cwd ? Json(*cwd) : Json(nullptr)}};
  }
  ipc::CommandTable table_;
};

class ShellTest : public ::testing::Test {
 protected:
  // On failure this still returns an empty object, so a case's field checks fail without ending
  // the loop.
  Json run(const std::string& command, const TextList& args, const OptText& cwd = std::nullopt) {
    auto reply = shell_.run_command(command, args, cwd);
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? *reply : Json::object();
  }
  // Starts a stream and waits for its "shell:exit"; returns all events but the
  // "shell:source" marks.
  std::vector<RecordedEvent> stream(const std::string& command, const TextList& args,
                                    const OptText& cwd = std::nullopt) {
    auto pid = shell_.run_command_stream(command, args, cwd);
    EXPECT_TRUE(pid.ok()) << pid.error();
    if (!pid.ok()) return {};
    // A zero process id would mean no real child was started.
    EXPECT_GT(pid->get<std::uint32_t>(), 0u);
    // Every stream ends with exactly one "shell:exit", so once one is recorded the fixture's sink
    // holds this whole stream.
    EXPECT_TRUE(
        host_.wait_for([](const auto& e) { return RecordingSink::count(e, "shell:exit") == 1; }));
    return without_sources(host_.events());
  }
  static std::vector<RecordedEvent> without_sources(std::vector<RecordedEvent> events) {
    // Source marks interleave with the output of concurrent streams. Single-stream tests drop them
    // so that positional checks such as events[0] or events.back() see only output and exit.
    std::erase_if(events, [](const RecordedEvent& e) { return e.name == "shell:source"; });
    return events;
  }
  static std::string joined(const std::vector<RecordedEvent>& events, const std::string& name) {
    // Concatenates the payloads in recorded order, so the checks do not depend on where the chunk
    // boundaries fell.
    std::string text;
    for (const auto& e : events) {
      if (e.name == name) text += e.payload.get<std::string>();
    }
    return text;
  }

  testing::TempHome home_;
  RecordingSink host_;
  // Initialized from host_, so it must stay declared after it.
  ShellCalls shell_{host_};
};

TEST_F(ShellTest, ProgramsThatCannotStartAreRejected) {
  struct Case {
    std::string command;
    OptText cwd;
    std::string cause;
  };
  // Both commands report the same cause but with different prefixes. "true --version" shows that
  // the command is taken as one program name and is not split at spaces. /etc/passwd exists but
  // cannot be executed, giving error 13 instead of error 2.
  const std::vector<Case> cases = {
      {"nope", std::nullopt, "No such file or directory (os error 2)"},
      {"true --version", std::nullopt,
       "No such file or directory (os error 2)"},  // one name, no splitting
      {"true", (home_.path() / "missing").string(), "No such file or directory (os error 2)"},
      {"/etc/passwd", std::nullopt, "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto direct = shell_.run_command(c.command, {}, c.cwd);
    ASSERT_FALSE(direct.ok()) << c.command;
    EXPECT_EQ(direct.error(), "Failed to execute " + c.command + ": " + c.cause);
    auto streamed = shell_.run_command_stream(c.command, {}, c.cwd);
    ASSERT_FALSE(streamed.ok()) << c.command;
    EXPECT_EQ(streamed.error(), "Failed to spawn " + c.command + ": " + c.cause);
  }
  // None of the eight failed calls reached the sink.
  EXPECT_TRUE(host_.events().empty());  // a failed start broadcasts nothing
}

TEST_F(ShellTest, RunCommandCollectsBothOutputsAndTheExitCode) {
  struct Case {
    const char* name;
    TextList args;
    std::string out, err;
    int code;
  };
  // The invalid UTF-8 bytes \377 and the trailing lone \303 each become U+FFFD (EF BF BD). A
  // signal maps to 128 plus its number, so kill -9 gives 137. With stdin on /dev/null, cat ends at
  // once. The "$@" case shows arguments pass without expansion, with "sh" filling $0.
  const std::vector<Case> cases = {
      {"both pipes", {"-c", "printf out; printf err >&2; exit 5"}, "out", "err", 5},
      {"silent exit 3", {"-c", "exit 3"}, "", "", 3},
      {"invalid UTF-8",
       {"-c", "printf 'A\\377B\\303'"},
       "A\xEF\xBF\xBD"
       "B\xEF\xBF\xBD",
       "",
       0},
      {"ended by a signal", {"-c", "kill -9 $$"}, "", "", 128 + 9},
      {"standard input is /dev/null",
       {"-c", "readlink /proc/self/fd/0; cat"},
       "/dev/null\n",
       "",
       0},
      {"arguments are passed as given",
       {"-c", "printf '%s|' \"$@\"", "sh", "a b", "*", "$HOME"},
       "a b|*|$HOME|",
       "",
       0},
  };
  for (const auto& c : cases) {
    const Json reply = run("sh", c.args);
    std::vector<std::string> keys;
    for (const auto& item : reply.items()) keys.push_back(item.key());
    // The reply must hold exactly these three keys, in this order.
    EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "exit_code"})) << c.name;
    EXPECT_EQ(reply["stdout"], c.out) << c.name;
    EXPECT_EQ(reply["stderr"], c.err) << c.name;
    EXPECT_EQ(reply["exit_code"], c.code) << c.name;
  }
}

TEST_F(ShellTest, RunCommandReadsBothPipesAtOnce) {
  // A megabyte to standard error before anything to standard output: reading
  // one pipe to its end first would leave the program blocked for good.
  const Json reply = run(
      "sh",
      {"-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 1000000 /dev/zero | tr '\\0' o"});
  // Both megabytes arrive whole, which is only possible if neither pipe waited for the other to
  // end.
  EXPECT_EQ(reply["stderr"].get<std::string>(), std::string(1'000'000, 'e'));
  EXPECT_EQ(reply["stdout"].get<std::string>(), std::string(1'000'000, 'o'));
}

// run_command keeps at most its bound of each pipe: output up to it is
// replied whole; past it the rest is read and dropped until the program ends
// (it never blocks on a full pipe), and the call fails naming the pipe and
// the exit code. The arguments are bounded too.
TEST_F(ShellTest, RunCommandKeepsAtMostItsBoundOfEachPipe) {
  const std::size_t limit = kRunCommandOutputLimit;
  // Builds a script that writes `bytes` bytes of 'x' to standard output, or to standard error when
  // `to` is ">&2".
  const auto writes = [](std::size_t bytes, const char* to) {
    return fmt::format("head -c {} /dev/zero | tr '\\0' x {}", bytes, to);
  };
  // Exactly the bound on each pipe is still replied whole; the cases below go one byte past it.
  const Json whole = run("sh", {"-c", writes(limit, "") + "; " + writes(limit, ">&2")});
  EXPECT_EQ(whole["stdout"].get<std::string>().size(), limit);
  EXPECT_EQ(whole["stderr"].get<std::string>().size(), limit);

  struct Case {
    const char* what;
    std::string script;
    std::string pipes;
  };
  // 64U << 20 is 67,108,864 bytes, eight times the bound. Reaching "exit 4" then shows that the
  // excess was drained instead of leaving the program blocked on a full pipe.
  const std::vector<Case> cases = {
      {"one byte more", writes(limit + 1, "") + "; exit 4", "standard output"},
      {"64 MiB to standard error", writes(64U << 20, ">&2") + "; exit 4", "standard error"},
      {"both", writes(limit + 1, "") + "; " + writes(limit + 1, ">&2") + "; exit 4",
       "standard output and standard error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = shell_.run_command("sh", {"-c", c.script}, std::nullopt);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(),
              fmt::format("Failed to execute sh: its {} passed the {} bytes run_command keeps of"
                          " each (the program ended with exit code 4); run_command_stream hands on"
                          " output of any length",
                          c.pipes, limit));
  }

  // 4,097 bytes: one past the path bound. The argument check rejects it with its own message,
  // before any spawn.
  const std::string long_name(kProgramPathLimit + 1, 'p');
  auto named = shell_.run_command(long_name, {}, std::nullopt);
  ASSERT_FALSE(named.ok());
  EXPECT_EQ(named.error(), fmt::format("invalid args `command` for command `run_command`: text of"
                                       " {} bytes is longer than the {} bytes allowed",
                                       kProgramPathLimit + 1, kProgramPathLimit));
  // 2,097,152 bytes plus the one byte of "b" gives 2,097,153 in all, one past the argument bound.
  auto listed =
      shell_.run_command_stream("true", {std::string(kProgramArgsLimit, 'a'), "b"}, std::nullopt);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(),
            fmt::format("invalid args `args` for command `run_command_stream`: texts of {} bytes"
                        " in all are longer than the {} bytes allowed",
                        kProgramArgsLimit + 1, kProgramArgsLimit));
}

// The collecting itself holds no more than its bound of either pipe.
TEST(CollectOutput, HoldsAtMostTheBoundOfEachPipe) {
  // Writes 33,554,432 bytes (32 MiB) to stdout against a bound of 4,096, then 100 bytes to stderr,
  // which stays under it.
  auto child = local::spawn_child(
      "sh", {"-c", "head -c 33554432 /dev/zero; head -c 100 /dev/zero >&2; exit 7"}, std::nullopt);
  ASSERT_TRUE(child.ok()) << child.error();
  auto output = local::collect_output(std::move(*child), 4096);
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_EQ(output->out.size(), 4096U);
  // Capacity stays at most 69,632 bytes, so the buffer does not grow with the output that is
  // dropped.
  EXPECT_LE(output->out.capacity(), 65536U + 4096U);
  EXPECT_TRUE(output->out_over);
  EXPECT_EQ(output->err.size(), 100U);
  EXPECT_FALSE(output->err_over);
  // The exit code is still collected after the overflow, because reading went on until the program
  // ended.
  EXPECT_EQ(output->exit_code, 7);
}

TEST_F(ShellTest, RunCommandUsesTheGivenFolder) {
  EXPECT_EQ(run("pwd", {}, home_.path().string())["stdout"], home_.path().string() + "\n");
}

TEST_F(ShellTest, ChildrenInheritNoPipesOfTheHost) {
  // While a stream holds its pipes open, another child sees only its own.
  auto pid = shell_.run_command_stream("sleep", {"1"}, std::nullopt);
  ASSERT_TRUE(pid.ok()) << pid.error();
  // Counts occurrences of "pipe:" among the fds that ls itself holds open while the sleep stream
  // keeps its own pipes.
  const std::string listing = run("ls", {"-l", "/proc/self/fd"})["stdout"].get<std::string>();
  std::size_t pipes = 0;
  for (auto at = listing.find("pipe:"); at != std::string::npos; at = listing.find("pipe:", at + 1))
    ++pipes;
  // Its own standard output and error only: not the stream's pipes, nor any
  // pipe this test process inherited without close-on-exec.
  EXPECT_EQ(pipes, 2u) << listing;
  // The stream's task must not outlive the recording host it broadcasts to.
  EXPECT_TRUE(
      host_.wait_for([](const auto& e) { return RecordingSink::count(e, "shell:exit") == 1; }));
}

TEST_F(ShellTest, StreamDeliversChunksInOrderThenExit) {
  // 10,000 bytes of cycling digits. With chunks of at most 4,096 bytes this needs at least 3
  // events (4,096 + 4,096 + 1,808).
  std::string content;
  for (int i = 0; content.size() < 10'000; ++i) content += std::to_string(i % 10);
  content.resize(10'000);
  testing::write_bytes(home_.path() / "big.txt", content);

  const auto events = stream("cat", {(home_.path() / "big.txt").string()});
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "shell:exit");
  EXPECT_EQ(events.back().payload, 0);
  EXPECT_GE(RecordingSink::count(events, "shell:stdout"), 3u);
  for (const auto& e : events) {
    if (e.name == "shell:stdout") {
      EXPECT_LE(e.payload.get<std::string>().size(), 4096u);
    }
  }
  EXPECT_EQ(joined(events, "shell:stdout"), content);
  EXPECT_EQ(RecordingSink::count(events, "shell:stderr"), 0u);
}

TEST_F(ShellTest, SilentExitGivesOnlyTheExitEvent) {
  const auto events = stream("sh", {"-c", "exit 3"});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "shell:exit");
  EXPECT_EQ(events[0].payload, 3);
}

TEST_F(ShellTest, CharacterSplitByAReadShowsReplacementOnBothSides) {
  // 4,095 bytes and then a two-byte character: the first read of 4,096 bytes
  // ends in the middle of it.
  testing::write_bytes(home_.path() / "split.txt", std::string(4095, 'a') + "\xC3\xA9" + "z");
  const auto events = stream("cat", {(home_.path() / "split.txt").string()});
  ASSERT_EQ(RecordingSink::count(events, "shell:stdout"), 2u);
  // Each chunk is decoded on its own: the lone C3 ends the first chunk as U+FFFD, and the lone A9
  // starts the second as another.
  EXPECT_EQ(events[0].payload.get<std::string>(), std::string(4095, 'a') + "\xEF\xBF\xBD");
  EXPECT_EQ(events[1].payload.get<std::string>(), "\xEF\xBF\xBDz");
}

TEST_F(ShellTest, EachEventCarriesOnePipe) {
  // The 0.1-second pause splits the output into separate reads, yet each pipe's text still joins
  // in order under its own event.
  const auto events =
      stream("sh", {"-c", "printf o1; printf e1 >&2; sleep 0.1; printf o2; printf e2 >&2"});
  EXPECT_EQ(joined(events, "shell:stdout"), "o1o2");
  EXPECT_EQ(joined(events, "shell:stderr"), "e1e2");
}

TEST_F(ShellTest, StandardErrorGoesOnAfterStandardOutputCloses) {
  // exec 1>&- closes standard output early; standard error must still be read until the exit code
  // 4 arrives.
  const auto events =
      stream("sh", {"-c", "printf early; exec 1>&-; sleep 0.2; printf late >&2; exit 4"});
  EXPECT_EQ(joined(events, "shell:stdout"), "early");
  EXPECT_EQ(joined(events, "shell:stderr"), "late");
  EXPECT_EQ(events.back().payload, 4);
}

TEST_F(ShellTest, ConcurrentStreamsBothEnd) {
  // The slow stream sleeps 0.3 seconds, so the fast one ends first and its line is joined first.
  auto slow = shell_.run_command_stream("sh", {"-c", "sleep 0.3; echo slow"}, std::nullopt);
  auto fast = shell_.run_command_stream("sh", {"-c", "echo fast"}, std::nullopt);
  ASSERT_TRUE(slow.ok() && fast.ok());
  EXPECT_NE(*slow, *fast);
  ASSERT_TRUE(
      host_.wait_for([](const auto& e) { return RecordingSink::count(e, "shell:exit") == 2; }));
  const auto events = host_.events();
  EXPECT_EQ(joined(events, "shell:stdout"), "fast\nslow\n");  // in the order they ended
  EXPECT_EQ(events.back().name, "shell:exit");
}

// A sink whose first broadcast waits until the test opens it: the page's queue is full.
class BlockedHost : public ipc::EventSink {
 public:
  // Counts the call and notifies before blocking, so the test can see that a broadcast has begun
  // and is being held.
  void emit(const std::string& event, const Json& payload) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    recorded_.push_back({event, payload});
    changed_.notify_all();
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  template <typename Pred>
  bool wait(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false if the predicate is still unmet after 20 seconds.
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return pred(); });
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int calls_ = 0;
  std::vector<RecordedEvent> recorded_;
};

// Each event of two streams that run at once is covered by a mark naming its
// process: the last "shell:source" before it.
TEST_F(ShellTest, SourceMarksNameTheProcessOfEachEvent) {
  // Each shell echoes its own $$ five times, 50 ms apart, so the output of the two streams
  // interleaves.
  const std::string script = "for i in 1 2 3 4 5; do echo $$; sleep 0.05; done; exit 7";
  auto first = shell_.run_command_stream("sh", {"-c", script}, std::nullopt);
  auto second = shell_.run_command_stream("sh", {"-c", script}, std::nullopt);
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(
      host_.wait_for([](const auto& e) { return RecordingSink::count(e, "shell:exit") == 2; }));
  // Holds the process named by the latest mark; every later event is credited to it.
  std::optional<std::uint32_t> source;
  std::map<std::uint32_t, std::string> out;
  std::map<std::uint32_t, int> exits;
  for (const auto& e : host_.events()) {
    if (e.name == "shell:source") {
      source = e.payload.get<std::uint32_t>();
      continue;
    }
    // Every output or exit event must be preceded by some mark.
    ASSERT_TRUE(source.has_value()) << e.name << " before any mark";
    if (e.name == "shell:stdout") out[*source] += e.payload.get<std::string>();
    if (e.name == "shell:exit") exits[*source] = e.payload.get<int>();
  }
  // Each process must show its own id five times and exit 7, so no event was credited to the wrong
  // mark.
  for (const auto& pid : {first->get<std::uint32_t>(), second->get<std::uint32_t>()}) {
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += std::to_string(pid) + "\n";
    EXPECT_EQ(out[pid], expected);
    EXPECT_EQ(exits[pid], 7);
  }
  EXPECT_EQ(out.size(), 2u);
}

TEST_F(ShellTest, ReadingWaitsWhileThePageQueueIsFull) {
  BlockedHost host;
  const std::string expected(2'000'000, 'x');
  testing::write_bytes(home_.path() / "flood.txt", expected);
  ShellCalls shell(host);
  auto pid = shell.run_command_stream("cat", {(home_.path() / "flood.txt").string()}, std::nullopt);
  ASSERT_TRUE(pid.ok()) << pid.error();
  // The first broadcast has begun and is now held open by the sink.
  ASSERT_TRUE(host.wait([&] { return host.calls_ == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  {
    std::lock_guard<std::mutex> lock(host.mutex_);
    // Still one call after 200 ms: the reading thread does not read ahead or broadcast again while
    // its broadcast is held.
    EXPECT_EQ(host.calls_, 1);  // nothing read on while the broadcast waits
  }
  host.open();
  ASSERT_TRUE(host.wait(
      [&] { return !host.recorded_.empty() && host.recorded_.back().name == "shell:exit"; }));
  std::string got;
  for (const auto& e : host.recorded_) {
    if (e.name == "shell:stdout") got += e.payload.get<std::string>();
  }
  // After opening, all 2,000,000 bytes arrive in order, so back-pressure delayed output without
  // dropping any.
  EXPECT_EQ(got, expected);  // nothing dropped, order kept
}

TEST_F(ShellTest, RunCommandDoesNotHoldTheCacheOrTheCaller) {
  local::CacheDb db(&local::CacheDb::system_now,
                    [this] { return std::optional<std::string>(home_.path()); });
  const ipc::CommandTable cache = cache_commands(db);
  ASSERT_TRUE(await_entry(cache, "init_cache").ok());
  ASSERT_TRUE(
      await_entry(cache, "cache_put", {{"namespace", "n"}, {"key", "k"}, {"value", "v"}}).ok());

  // run_command runs sleep 3 on another thread while the cache is queried from this one.
  auto running = std::async(std::launch::async,
                            [&] { return shell_.run_command("sleep", {"3"}, std::nullopt); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it start
  auto value = await_entry(cache, "cache_get", {{"namespace", "n"}, {"key", "k"}});
  ASSERT_TRUE(value.ok()) << value.error();
  EXPECT_EQ(*value, "v");
  // The cache answered while the program still runs.
  EXPECT_EQ(running.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  auto done = running.get();
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(done->at("exit_code"), 0);
}

// Programs that run for a while hold no worker of the runtime: with more of
// them running than it has workers, a quick command still answers at once.
TEST_F(ShellTest, WaitingProgramsLeaveTheWorkersFree) {
  // Only two workers, against four three-second programs below.
  ipc::TaskRuntime runtime(2);
  ipc::CommandTable table = shell_commands(host_);
  for (auto& entry : fs_commands()) table.push_back(std::move(entry));
  ipc::CommandRunner runner(std::move(table), &runtime);
  struct Answers {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> order;  // guarded by mutex
  };
  // Shared with each reply callback, so the recorded answers stay alive for however long a reply
  // takes to arrive.
  auto answers = std::make_shared<Answers>();
  const auto invoke = [&](const std::string& name, Json args) {
    ipc::CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.window_label = call.webview_label = "main";
    // Records the command name, or the name with " failed", in the order the replies arrive.
    call.reply = ipc::Reply([answers, name](bool ok, Json) {
      std::lock_guard<std::mutex> lock(answers->mutex);
      answers->order.push_back(ok ? name : name + " failed");
      answers->changed.notify_all();
    });
    ASSERT_TRUE(runner.invoke(call));
  };
  constexpr int kWaiting = 4;
  for (int i = 0; i < kWaiting; ++i)
    invoke("run_command", {{"command", "sleep"}, {"args", {"3"}}, {"cwd", nullptr}});
  invoke("file_exists", {{"path", home_.path().string()}});
  std::unique_lock<std::mutex> lock(answers->mutex);
  ASSERT_TRUE(answers->changed.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return answers->order.size() == kWaiting + 1; }));
  // file_exists answered first even though all four programs were started before it.
  EXPECT_EQ(answers->order.front(), "file_exists") << "answered only after a program ended";
  EXPECT_EQ(std::count(answers->order.begin(), answers->order.end(), "run_command"), kWaiting);
}

TEST_F(ShellTest, ReplyIsTheProcessId) {
  auto pid = shell_.run_command_stream("sh", {"-c", "echo $$"}, std::nullopt);
  ASSERT_TRUE(pid.ok()) << pid.error();
  ASSERT_TRUE(
      host_.wait_for([](const auto& e) { return RecordingSink::count(e, "shell:exit") == 1; }));
  // $$ in sh -c is the spawned shell itself, so its printed id must equal the id in the reply.
  EXPECT_EQ(joined(host_.events(), "shell:stdout"),
            std::to_string(pid->get<std::uint32_t>()) + "\n");
}

// In a child process where children are reaped by nobody (SIGCHLD ignored),
// so waiting for one fails.
[[noreturn]] void stream_without_wait(const ShellCalls& shell, RecordingSink& host) {
  ::signal(SIGCHLD, SIG_IGN);
  // run_command turns that failed wait into an error.
  auto collected = shell.run_command("sh", {"-c", "printf x"}, std::nullopt);
  const bool rejected =
      !collected.ok() &&
      collected.error() == "Failed to execute sh: No child processes (os error 10)";
  auto pid = shell.run_command_stream("sh", {"-c", "printf x"}, std::nullopt);
  if (!pid.ok()) std::exit(2);
  if (!host.wait_for([](const auto& e) { return RecordingSink::count(e, "shell:exit") == 1; }))
    std::exit(3);
  auto events = host.events();
  std::erase_if(events, [](const RecordedEvent& e) { return e.name == "shell:source"; });
  // The stream still hands on "x" and then reports -1 as its exit. Exit codes 1, 2 and 3 tell
  // which step failed.
  std::exit(rejected && events.back().payload == -1 && events.front().payload == "x" ? 0 : 1);
}

TEST_F(ShellTest, FailedWaitGivesExitMinusOne) {
  // Runs in a child process so that the ignored SIGCHLD does not affect the other tests.
  EXPECT_EXIT(stream_without_wait(shell_, host_), ::testing::ExitedWithCode(0), "");
}

// A line that signals its own process group ends itself (and what it
// started), never the host. Run in a child process, so a fault ends only it.
TEST_F(ShellTest, SignalsToTheChildsGroupSpareTheHost) {
  // kill -TERM 0 signals the shell's whole process group. The run must end with 143 (128 + 15) and
  // print nothing, and this child must still reach exit 0 itself. Codes 2 to 5 mark which step
  // failed.
  EXPECT_EXIT(
      {
        auto collected =
            shell_.run_command("sh", {"-c", "kill -TERM 0; echo missed"}, std::nullopt);
        if (!collected.ok() || collected->at("exit_code") != 128 + SIGTERM ||
            collected->at("stdout") != "")
          std::exit(2);
        auto pid = shell_.run_command_stream("sh", {"-c", "kill -TERM 0"}, std::nullopt);
        if (!pid.ok()) std::exit(3);
        if (!host_.wait_for(
                [](const auto& e) { return RecordingSink::count(e, "shell:exit") == 1; }))
          std::exit(4);
        std::exit(host_.events().back().payload == 128 + SIGTERM ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ShellTest, StreamsFallSilentWhenTheirBodiesGo) {
  {
    // This table dies at the end of the block while its stream is still sleeping, so its "late"
    // line never reaches host_.
    ShellCalls short_lived(host_);
    auto pid = short_lived.run_command_stream("sh", {"-c", "sleep 0.3; echo late"}, std::nullopt);
    ASSERT_TRUE(pid.ok()) << pid.error();
  }
  // Streams of other bodies still broadcast.
  const auto events = stream("sh", {"-c", "sleep 0.6; echo kept"});
  EXPECT_EQ(joined(events, "shell:stdout"), "kept\n");
  EXPECT_EQ(RecordingSink::count(events, "shell:exit"), 1u);
}

TEST_F(ShellTest, StoppedBroadcastsLeaveTheHostAlone) {
  // stop_shell_broadcasts acts on the whole process, so the test runs in a child. After it, a
  // stream still starts and replies with a pid, but nothing reaches the sink within 300 ms.
  EXPECT_EXIT(
      {
        ASSERT_TRUE(stop_shell_broadcasts());
        auto pid = shell_.run_command_stream("sh", {"-c", "echo hi"}, std::nullopt);
        if (!pid.ok()) std::exit(2);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(host_.events().empty() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vemo::app
