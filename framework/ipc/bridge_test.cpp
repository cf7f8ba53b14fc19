#include "framework/ipc/bridge.h"

#include "framework/ipc/command_table.h"
#include "framework/ipc/json_parse.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

// Frees counted per thread while a test asks for it: where the last hold of a
// large value is dropped cannot be seen otherwise.
namespace {
std::atomic<bool> count_frees{false};
thread_local long frees_here = 0;
void counted_free(void* p) {
  if (p != nullptr && count_frees.load(std::memory_order_relaxed)) ++frees_here;
  std::free(p);
}
}  // namespace

// New and delete both on malloc, so that a sanitizer build sees them match.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }

namespace vemo::ipc {
namespace {

TEST(ParseCommandKey, SplitsPluginKeysAndKeepsBareNames) {
  struct Case {
    std::string key;
    bool plugin;
    std::string facility;
    std::string command;
  };
  const Case cases[] = {
      {"get_system_info", false, "", "get_system_info"},
      {"plugin:fs|read_file", true, "fs", "read_file"},
      {"plugin:fs", true, "fs", ""},
      {"plugin:event|listen|extra", true, "event", "listen"},
      {"plugin:|x", true, "", "x"},
      {"Plugin:fs|read_file", false, "", "Plugin:fs|read_file"},
  };
  for (const auto& c : cases) {
    const CommandKey k = parse_command_key(c.key);
    EXPECT_EQ(k.plugin, c.plugin) << c.key;
    EXPECT_EQ(k.facility, c.facility) << c.key;
    EXPECT_EQ(k.command, c.command) << c.key;
  }
}

// A main thread of the test's own: posted tasks queue up until run_posted().
struct Loop {
  std::deque<std::function<void()>> tasks;
  std::thread::id main = std::this_thread::get_id();
  std::mutex mutex;
  Bridge::Post post() {
    return [this](std::function<void()> t) {
      std::lock_guard lock(mutex);
      tasks.push_back(std::move(t));
    };
  }
  Bridge::OnMain on_main() {
    return [this] { return std::this_thread::get_id() == main; };
  }
  void run_posted() {
    for (;;) {
      std::function<void()> t;
      {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      t();
    }
  }
};

struct Sent {
  std::vector<std::string> replies;
  std::vector<std::thread::id> threads;
};

// A reader that keeps the tasks it is given to run them later, or takes
// nothing while `refuse` is set.
struct HeldReader {
  std::vector<std::function<void()>> taken;
  bool refuse = false;
  Bridge::Reader reader() {
    return [this](std::function<void()> task) {
      if (refuse) return false;
      taken.push_back(std::move(task));
      return true;
    };
  }
};

BridgeMessage message(const std::string& body, Sent& sent) {
  BridgeMessage m;
  m.window_label = "main";
  m.webview_label = "main";
  m.page_url = "vemo-app://localhost/index.html";
  m.body = body;
  m.reply = [&sent](std::string r) {
    sent.replies.push_back(std::move(r));
    sent.threads.push_back(std::this_thread::get_id());
  };
  return m;
}

TEST(Bridge, AnswersEveryMessageExactlyOnce) {
  struct Case {
    std::string name;
    std::string body;
    bool admit;
    int route;  // 0: not handled, 1: resolves, 2: keeps the call without answering
    std::string reply;
  };
  const Case cases[] = {
      {"malformed", "{not json", true, 1, R"([false,"the page sent a malformed command message"])"},
      {"no cmd", R"({"args":{}})", true, 1,
       R"([false,"the page sent a malformed command message"])"},
      {"refused", R"({"cmd":"Cache_get"})", false, 1,
       R"([false,"Command Cache_get not allowed by ACL"])"},
      {"unknown", R"({"cmd":"plugin:nope|x"})", true, 0,
       R"([false,"Command plugin:nope|x not found"])"},
      {"handled", R"({"cmd":"get_home_dir"})", true, 1, R"([true,"/home/u"])"},
      {"dropped", R"({"cmd":"get_home_dir"})", true, 2,
       R"([false,"the command ended without a reply"])"},
  };
  for (const auto& c : cases) {
    Loop loop;
    Bridge bridge(loop.post(), loop.on_main());
    int routed = 0;
    bridge.set_admission([&](const CallSource& o) -> Status {
      if (c.admit) return ok_status();
      return make_error("Command " + o.key + " not allowed by ACL");
    });
    bridge.set_route([&](const CommandKey&, CommandCall& call) {
      ++routed;
      if (c.route == 1) call.reply.resolve("/home/u");
      return c.route != 0;
    });
    Sent sent;
    bridge.receive(message(c.body, sent));
    loop.run_posted();
    ASSERT_EQ(sent.replies.size(), 1u) << c.name;
    EXPECT_EQ(sent.replies[0], c.reply) << c.name;
    if (!c.admit) {
      EXPECT_EQ(routed, 0) << c.name << ": a refused call reached a handler";
    }
  }
}

// Every error that names the command shows a name of megabytes by its first
// 64 bytes and its length (the whole name once made an error of 67 MB).
TEST(Bridge, ErrorsShowALongCommandNameByItsStart) {
  const std::string name(1 << 20, 'n');
  const std::string shown = std::string(64, 'n') + "\u2026 (1048576 bytes)";
  const std::string deep =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  struct Case {
    std::string what;
    bool admission;  // unset: nothing is admitted
    int route;       // 0: not handled, 1: throws
    std::string args;
    std::string error;
  };
  const Case cases[] = {
      {"no admission", false, 0, "{}", "Command " + shown + " not allowed by ACL"},
      {"not handled", true, 0, "{}", "Command " + shown + " not found"},
      {"handler fails", true, 1, "{}", "command " + shown + " failed: boom"},
      {"too deep", true, 0, deep,
       "invalid args `args` for command `" + shown + "`: nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    Loop loop;
    Bridge bridge(loop.post(), loop.on_main());
    if (c.admission) bridge.set_admission([](const CallSource&) { return ok_status(); });
    bridge.set_route([&](const CommandKey&, CommandCall&) -> bool {
      if (c.route == 1) throw std::runtime_error("boom");
      return false;
    });
    Sent sent;
    bridge.receive(message(R"({"cmd":")" + name + R"(","args":)" + c.args + "}", sent));
    loop.run_posted();
    EXPECT_EQ(sent.replies, std::vector<std::string>{Json::array({false, c.error}).dump()})
        << c.what;
  }
}

// A main-thread command reads a wide argument where the message left it:
// nothing of it is copied on the main thread, so nothing of it is freed
// there either (a copy of a million members took tens of milliseconds, and
// freeing it as long again).
TEST(Bridge, AMainThreadCommandsWideArgumentIsNeitherCopiedNorFreedOnTheMainThread) {
  std::string wide = R"({"cmd":"wide","args":{"value":{)";
  for (int i = 0; i < 20000; ++i)
    wide += "\"a_member_key_of_its_own_" + std::to_string(i) + "\":1,";
  wide.back() = '}';
  wide += "}}";
  Loop loop;
  Bridge bridge(loop.post(), loop.on_main());
  bridge.set_reader([](std::function<void()> task) {
    std::thread(std::move(task)).join();
    return true;
  });
  bridge.set_admission([](const CallSource&) { return ok_status(); });
  CommandRunner runner({{.name = "wide",
                         .args = {{"value", ArgKind::kOptionalAny}},
                         .body = [](CommandCall& call,
                                    Args& args) { call.reply.resolve(args.any("value").size()); }}},
                       nullptr);
  bridge.set_route([&](const CommandKey&, CommandCall& call) { return runner.invoke(call); });
  Sent sent;
  bridge.receive(message(wide, sent));
  frees_here = 0;
  count_frees = true;
  loop.run_posted();  // the call, run on the main thread
  count_frees = false;
  EXPECT_EQ(sent.replies, std::vector<std::string>{"[true,20000]"});
  EXPECT_LT(frees_here, 1000) << "the argument's 20,000 members were copied on the main thread";
}

// Arguments nested past the bound are refused before any handler sees them,
// with the command's decoding error; the bridge answers the next call as
// before. A reply that came back would otherwise be copied and written by
// recursion, 100,000 levels deep.
TEST(Bridge, RefusesArgumentsNestedPastTheBound) {
  const std::string deep_array = std::string(100000, '[') + std::string(100000, ']');
  std::string deep_object;
  for (int i = 0; i < 100000; ++i) deep_object += R"({"a":)";
  deep_object += "1" + std::string(100000, '}');
  const std::string at_bound = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  const std::string past_bound =
      std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
  const std::string cause = "nested deeper than 128 levels";
  struct Case {
    std::string cmd;
    std::string args;   // the JSON text of `args`
    std::string reply;  // empty: the call reaches the handler
  };
  const Case cases[] = {
      {"cache_put", deep_array, "invalid args `args` for command `cache_put`: " + cause},
      {"run_command", deep_object, "invalid args `a` for command `run_command`: " + cause},
      {"get_system_info", past_bound,
       "invalid args `args` for command `get_system_info`: " + cause},
      {"plugin:store|set", R"({"rid":1,"key":"k","value":)" + deep_array + "}",
       "invalid args `value` for command `set`: " + cause},
      {"plugin:store|set", R"({"value":)" + deep_object + R"(,"rid":1,"key":"k"})",
       "invalid args `value` for command `set`: " + cause},
      {"write_local_file", R"({"path":"/tmp/x","content":)" + deep_array + "}",
       "invalid args `content` for command `write_local_file`: " + cause},
      {"plugin:fs", deep_array, "invalid args `args` for command `plugin:fs`: " + cause},
      {"cache_put", at_bound, ""},
      {"plugin:store|set",
       R"({"value":)" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']') +
           "}",
       ""},
  };
  for (const auto& c : cases) {
    Loop loop;
    Bridge bridge(loop.post(), loop.on_main());
    bridge.set_admission([](const CallSource&) { return ok_status(); });
    int routed = 0;
    bridge.set_route([&](const CommandKey&, CommandCall& call) {
      ++routed;
      call.reply.resolve(true);
      return true;
    });
    Sent sent;
    // The command name may come before or after its arguments.
    bridge.receive(message(R"({"args":)" + c.args + R"(,"cmd":")" + c.cmd + R"("})", sent));
    bridge.receive(message(R"({"cmd":")" + c.cmd + R"(","args":)" + c.args + "}", sent));
    bridge.receive(message(R"({"cmd":"get_home_dir"})", sent));
    loop.run_posted();
    ASSERT_EQ(sent.replies.size(), 3u) << c.cmd;
    const std::string expected =
        c.reply.empty() ? "[true,true]" : Json::array({false, c.reply}).dump();
    EXPECT_EQ(sent.replies[0], expected) << c.cmd;
    EXPECT_EQ(sent.replies[1], expected) << c.cmd;
    EXPECT_EQ(sent.replies[2], "[true,true]") << c.cmd << ": the next call";
    EXPECT_EQ(routed, c.reply.empty() ? 3 : 1) << c.cmd;
  }

  // Deep values outside the arguments make the message malformed; a refused
  // command is refused by admission first.
  Loop loop;
  Bridge bridge(loop.post(), loop.on_main());
  bridge.set_admission([](const CallSource& o) -> Status {
    if (o.key == "nope") return make_error("Command nope not allowed by ACL");
    return ok_status();
  });
  bridge.set_route([](const CommandKey&, CommandCall& call) {
    call.reply.resolve(true);
    return true;
  });
  Sent sent;
  bridge.receive(message(R"({"cmd":)" + deep_array + "}", sent));
  bridge.receive(message(R"({"cmd":"x","extra":)" + deep_object + "}", sent));
  bridge.receive(message(deep_array, sent));
  bridge.receive(message(R"({"cmd":"nope","args":)" + deep_array + "}", sent));
  loop.run_posted();
  const std::string malformed = R"([false,"the page sent a malformed command message"])";
  EXPECT_EQ(sent.replies,
            (std::vector<std::string>{malformed, malformed, malformed,
                                      R"([false,"Command nope not allowed by ACL"])"}));
}

// The message of a call "wide" whose arguments have `members` members,
// named `key_prefix` and their number.
std::string wide_message(int members, const std::string& key_prefix) {
  std::string wide = R"({"cmd":"wide","args":{)";
  for (int i = 0; i < members; ++i) {
    wide += "\"" + key_prefix + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  wide.back() = '}';
  wide += "}";
  return wide;
}

// A long message is read by the reader, away from the main thread; the calls
// that came after it wait for it, so the page's order holds (a large put
// followed by a small one on the same key must leave the small value); every
// call is handled on the main thread.
TEST(Bridge, ReadsLongMessagesElsewhere) {
  const std::string wide = wide_message(100000, "k");
  ASSERT_GT(wide.size(), Bridge::kReadOnMainUpTo);
  Loop loop;
  Bridge bridge(loop.post(), loop.on_main());
  HeldReader held;
  auto& taken = held.taken;
  auto& refuse = held.refuse;
  bridge.set_reader(held.reader());
  bridge.set_admission([](const CallSource&) { return ok_status(); });
  std::vector<std::string> routed;
  std::vector<std::size_t> sizes;
  bridge.set_route([&](const CommandKey& key, CommandCall& call) {
    EXPECT_TRUE(loop.on_main()());
    routed.push_back(key.command);
    sizes.push_back(call.args.get().size());
    call.reply.resolve(key.command);
    return true;
  });
  Sent sent;
  bridge.receive(message(wide, sent));
  bridge.receive(message(R"({"cmd":"short"})", sent));
  bridge.receive(message(wide, sent));
  bridge.receive(message(R"({"cmd":"later"})", sent));
  ASSERT_EQ(taken.size(), 2u) << "only the long messages go to the reader";
  EXPECT_TRUE(routed.empty()) << "a call overtook the long message ahead of it";
  // The second long message is read first: it still waits for the first.
  std::thread(taken[1]).join();
  loop.run_posted();
  EXPECT_TRUE(routed.empty()) << "a call overtook the long message ahead of it";
  std::thread(taken[0]).join();
  loop.run_posted();
  EXPECT_EQ(routed, (std::vector<std::string>{"wide", "short", "wide", "later"}));
  // With nothing waiting, a short call is handled at once again.
  bridge.receive(message(R"({"cmd":"short"})", sent));
  EXPECT_EQ(routed.size(), 5u);
  // A reader that takes nothing: the message is read here.
  refuse = true;
  bridge.receive(message(wide, sent));
  EXPECT_EQ(routed, (std::vector<std::string>{"wide", "short", "wide", "later", "short", "wide"}));
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100000, 0, 100000, 0, 0, 100000}));
  EXPECT_EQ(sent.replies, (std::vector<std::string>{R"([true,"wide"])", R"([true,"short"])",
                                                    R"([true,"wide"])", R"([true,"later"])",
                                                    R"([true,"short"])", R"([true,"wide"])"}));
  for (const auto& id : sent.threads) EXPECT_EQ(id, loop.main);

  // An answer that comes after the bridge has gone is dropped.
  refuse = false;
  taken.clear();
  {
    Bridge gone(loop.post(), loop.on_main());
    gone.set_reader([&](std::function<void()> task) {
      taken.push_back(std::move(task));
      return true;
    });
    gone.receive(message(wide, sent));
  }
  ASSERT_EQ(taken.size(), 1u);
  taken[0]();
  loop.run_posted();
  EXPECT_EQ(sent.replies.size(), 6u);
}

// Whether an answer may be long errs long, and stops walking once it is.
TEST(Bridge, WritesLongTellsALongAnswerWithoutWalkingItAll) {
  Json members = Json::object();
  for (int i = 0; i < 20000; ++i) members["k" + std::to_string(i)] = i;
  struct Row {
    const char* what;
    Json value;
    bool long_;
  };
  const std::vector<Row> rows = {
      {"null", nullptr, false},
      {"a short text", "abc", false},
      {"a text past the limit", std::string(1000, 'x'), true},
      {"a text just within it", std::string(900, 'x'), false},
      {"many short members", members, true},
      {"texts nested in arrays and objects that add up past it",
       Json::array({Json::object({{"a", std::string(400, 'x')}}),
                    Json::array({std::string(400, 'y'), std::string(400, 'z')})}),
       true},
      {"a few numbers", Json::array({1, 2, 3}), false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(writes_long(row.value, 1000), row.long_) << row.what;
    if (!row.long_) {
      EXPECT_LE(encode_reply(true, row.value).size(), 1000u) << row.what;
    }
  }
}

// A main-thread command's long answer is written out by the reader and
// comes back to the main thread; the short answers after it wait for it, in
// the order of their calls, unless they are another view's; with a reader
// that takes nothing, the long one is written on the main thread.
TEST(Bridge, ALongAnswerIsWrittenOutByTheReader) {
  Loop loop;
  Bridge bridge(loop.post(), loop.on_main());
  HeldReader held;
  auto& taken = held.taken;
  auto& refuse = held.refuse;
  bridge.set_reader(held.reader());
  bridge.set_admission([](const CallSource&) { return ok_status(); });
  const std::string long_text(Bridge::kReadOnMainUpTo + 1, 'v');
  bridge.set_route([&](const CommandKey& key, CommandCall& call) {
    if (key.command == "short") {
      call.reply.resolve("s");
    } else {
      call.reply.resolve(long_text);
    }
    return true;
  });
  Sent sent;
  Sent other;
  bridge.receive(message(R"({"cmd":"long"})", sent));
  bridge.receive(message(R"({"cmd":"short"})", sent));
  BridgeMessage elsewhere = message(R"({"cmd":"short"})", other);
  elsewhere.webview_label = "agent-browser-0";
  bridge.receive(std::move(elsewhere));
  bridge.receive(message(R"({"cmd":"short"})", sent));
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(sent.replies, std::vector<std::string>{});
  EXPECT_EQ(other.replies, (std::vector<std::string>{R"([true,"s"])"}));
  std::thread(taken[0]).join();
  loop.run_posted();
  const std::string long_reply = "[true,\"" + long_text + "\"]";
  EXPECT_EQ(sent.replies, (std::vector<std::string>{long_reply, R"([true,"s"])", R"([true,"s"])"}));
  ASSERT_EQ(sent.threads.size(), 3u);
  EXPECT_EQ(sent.threads[0], loop.main);
  bridge.receive(message(R"({"cmd":"short"})", sent));
  EXPECT_EQ(sent.replies.size(), 4u) << "nothing is ahead of it any more";
  refuse = true;
  bridge.receive(message(R"({"cmd":"long"})", sent));
  ASSERT_EQ(sent.replies.size(), 5u);
  EXPECT_EQ(sent.replies[4], long_reply);
}

// Calls whose runner keeps the page's order answer in the order they came,
// whichever thread gives the answer and whenever; calls outside that order
// (tasks, other views) are not held behind them.
TEST(Bridge, OrderedCallsAnswerInTheOrderTheyCame) {
  Loop loop;
  Bridge bridge(loop.post(), loop.on_main());
  bridge.set_admission([](const CallSource&) { return ok_status(); });
  std::vector<SharedReply> later;
  bridge.set_route([&](const CommandKey& key, CommandCall& call) {
    if (key.command != "task" && call.keep_order) call.keep_order();
    if (key.command == "later" || key.command == "task") {
      later.push_back(share_reply(call));
    } else {
      call.reply.resolve(key.command);
    }
    return true;
  });
  Sent sent;
  Sent other;
  bridge.receive(message(R"({"cmd":"later"})", sent));
  bridge.receive(message(R"({"cmd":"now"})", sent));
  bridge.receive(message(R"({"cmd":"task"})", sent));
  BridgeMessage elsewhere = message(R"({"cmd":"now"})", other);
  elsewhere.webview_label = "agent-browser-0";
  bridge.receive(std::move(elsewhere));
  bridge.receive(message(R"({"cmd":"bad"})", sent));
  EXPECT_EQ(sent.replies, std::vector<std::string>{}) << "nothing passes the call ahead";
  EXPECT_EQ(other.replies, (std::vector<std::string>{R"([true,"now"])"}));
  ASSERT_EQ(later.size(), 2u);
  // The task answers first, from a worker: it is not in the line.
  std::thread([&] { later[1]->resolve("task"); }).join();
  loop.run_posted();
  EXPECT_EQ(sent.replies, (std::vector<std::string>{R"([true,"task"])"}));
  std::thread([&] { later[0]->resolve("later"); }).join();
  EXPECT_EQ(sent.replies.size(), 1u) << "answered on the main thread only";
  loop.run_posted();
  EXPECT_EQ(sent.replies, (std::vector<std::string>{R"([true,"task"])", R"([true,"later"])",
                                                    R"([true,"now"])", R"([true,"bad"])"}));
  for (const auto& thread : sent.threads) EXPECT_EQ(thread, loop.main);
  bridge.receive(message(R"({"cmd":"now"})", sent));
  EXPECT_EQ(sent.replies.size(), 5u) << "nothing is ahead of it any more";
}

// A worker that frees a long message's arguments before the main thread is
// back from handing them over must still be the one that frees them: a
// million members take tens of milliseconds to free.
TEST(Bridge, ALongMessagesArgumentsAreFreedOnTheReaderEvenWhenItIsQuick) {
  // Keys too long for a string's inner buffer: each member is a free.
  const std::string wide = wide_message(20000, "a_member_key_of_its_own_");
  Loop loop;
  Bridge bridge(loop.post(), loop.on_main());
  // The reader runs each task on a thread of its own and waits for it, so
  // the task is done before the bridge is back from handing it over.
  bridge.set_reader([](std::function<void()> task) {
    std::thread(std::move(task)).join();
    return true;
  });
  bridge.set_admission([](const CallSource&) { return ok_status(); });
  bridge.set_route([&](const CommandKey& key, CommandCall& call) {
    call.reply.resolve(key.command);
    return true;
  });
  Sent sent;
  bridge.receive(message(wide, sent));
  frees_here = 0;
  count_frees = true;
  loop.run_posted();  // the call, run on the main thread
  count_frees = false;
  EXPECT_EQ(sent.replies, std::vector<std::string>{R"([true,"wide"])"});
  EXPECT_LT(frees_here, 1000) << "the arguments' 20,000 members were freed on the main thread";
}

TEST(Bridge, AdmissionSeesLabelsAndUrlOfTheSendingView) {
  Loop loop;
  Bridge bridge(loop.post(), loop.on_main());
  CallSource seen;
  bridge.set_admission([&](const CallSource& o) -> Status {
    seen = o;
    return make_error("no");
  });
  Sent sent;
  // The message claims another window; the bridge only trusts the view's facts.
  auto m =
      message(R"({"cmd":"get_system_info","window":"other","url":"vemo-app://localhost/"})", sent);
  m.page_url = "https://example.com/";
  bridge.receive(std::move(m));
  EXPECT_EQ(seen.key, "get_system_info");
  EXPECT_EQ(seen.window_label, "main");
  EXPECT_EQ(seen.page_url, "https://example.com/");
}

// The platform's reply object must die on the main thread, even when a
// worker completes the call.
TEST(Bridge, TheAnswerIsReleasedOnTheMainThread) {
  // post() holds the worker until the main thread has run the task, the
  // order in which a worker could otherwise drop the last hold itself.
  std::mutex mutex;
  std::condition_variable cv;
  std::function<void()> pending;
  bool ran = false;
  const auto main_id = std::this_thread::get_id();
  Bridge bridge(
      [&](std::function<void()> task) {
        std::unique_lock lock(mutex);
        pending = std::move(task);
        cv.notify_all();
        cv.wait(lock, [&] { return ran; });
      },
      [&] { return std::this_thread::get_id() == main_id; });
  bridge.set_admission([](const CallSource&) { return ok_status(); });
  std::thread worker;
  bridge.set_route([&](const CommandKey&, CommandCall& call) {
    worker = std::thread([c = std::move(call)]() mutable { c.reply.resolve(1); });
    return true;
  });
  struct Tracker {
    std::thread::id* released_on;
    ~Tracker() { *released_on = std::this_thread::get_id(); }
  };
  std::thread::id released_on;
  auto tracker = std::make_shared<Tracker>(Tracker{&released_on});
  BridgeMessage m;
  m.window_label = m.webview_label = "main";
  m.body = R"({"cmd":"run_command"})";
  m.reply = [tracker](std::string) {};
  tracker.reset();
  bridge.receive(std::move(m));
  {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return static_cast<bool>(pending); });
    auto task = std::move(pending);
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    ran = true;
    cv.notify_all();
  }
  worker.join();
  EXPECT_EQ(released_on, main_id);
}

TEST(Bridge, ReplyFromAWorkerIsSentOnTheMainThread) {
  Loop loop;
  Bridge bridge(loop.post(), loop.on_main());
  bridge.set_admission([](const CallSource&) { return ok_status(); });
  std::thread worker;
  bridge.set_route([&](const CommandKey&, CommandCall& call) {
    worker = std::thread([c = std::move(call)]() mutable { c.reply.resolve(42); });
    return true;
  });
  Sent sent;
  bridge.receive(message(R"({"cmd":"run_command","args":{}})", sent));
  worker.join();
  EXPECT_TRUE(sent.replies.empty()) << "a reply ran on the worker thread";
  loop.run_posted();
  ASSERT_EQ(sent.replies.size(), 1u);
  EXPECT_EQ(sent.replies[0], "[true,42]");
  EXPECT_EQ(sent.threads[0], loop.main);
}

}  // namespace
}  // namespace vemo::ipc
