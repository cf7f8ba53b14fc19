/*
 * Drives the store facility only through its command table, as the page would: each test builds a
 * facility over a private temporary data folder, sends "load" with a file name to get a numeric
 * handle (rid), passes that rid to every later command, and checks both the answers and the bytes
 * on disk. The tests cover persistence and file modes, the size bound and indenting of saves,
 * change listeners, defaults with automatic saves, damaged-file recovery, path checks, and the
 * sealing of tokens in the workspaces file. Many tests build a second facility over the same
 * folder to see what a fresh start reads back.
 */
#include "framework/facilities/store_facility.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/parent_folder.h"
#include "framework/facilities/facility_test_support.h"
#include "framework/facilities/log_capture_test_support.h"
#include "framework/facilities/token_key_store.h"

namespace vemo::facilities {
namespace {

using testing::call;
using testing::Json;

// A fixed key, standing in for the user's key.
class FixedKey : public TokenKeySource {
 public:
  // Answers the same key on every call, so facilities built over one instance can open each
  // other's sealed tokens.
  explicit FixedKey(std::string key) : key_(std::move(key)) {}
  Result<std::string> key() override { return key_; }

 private:
  std::string key_;
};

// Every key request fails, which lets the tests see how loading and saving the protected file
// behave without a key.
class NoKey : public TokenKeySource {
 public:
  Result<std::string> key() override { return make_error("no key today"); }
};

// A file that cannot be opened yields an empty string, so the automatic-save poll can start before
// the file exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// An ASSERT inside this void helper returns only from the helper. The parent folders are made 0700
// first, so a file can be placed before any facility has created the data folder.
void put(const std::string& path, const std::string& text) {
  ASSERT_TRUE(posix::make_directories(posix::parent_folder(path), 0700));
  std::ofstream(path) << text;
}

class StoreFacilityTest : public ::testing::Test {
 protected:
  // Without keys the fixture's shared key_ is used, so facilities built one after another in a
  // test can read each other's sealed tokens. max_file_bytes lets a case shrink the bound on
  // saves.
  std::unique_ptr<StoreFacility> make(std::shared_ptr<TokenKeySource> keys = nullptr,
                                      uint64_t max_file_bytes = StoreSettings{}.max_file_bytes) {
    if (!keys) keys = key_;
    // Only data_folder is set here; protected_file and protected_key keep their defaults
    // ("workspaces.json", "tokens"), which the token tests rely on.
    StoreSettings settings{folder_};
    settings.max_file_bytes = max_file_bytes;
    return std::make_unique<StoreFacility>(settings, std::make_shared<TokenSeal>(keys),
                                           testing::spawn_detached);
  }
  // On failure the test goes on with -1, so one bad load does not hide the checks after it.
  int64_t load(StoreFacility& f, const std::string& path) {
    auto out = call(f, "load", {{"path", path}});
    EXPECT_TRUE(out.ok) << out.error();
    return out.ok ? out.value.get<int64_t>() : -1;
  }

  // Declared before folder_ and key_: members are initialized in declaration order, and folder_
  // needs tmp_ to exist.
  testing::TempFolder tmp_;
  std::string folder_ = tmp_.sub("data/app.vemo.desktop");
  // Each fixture instance gets a fresh random key, so no test can read tokens sealed by another.
  std::shared_ptr<TokenKeySource> key_ = std::make_shared<FixedKey>(random_token_key());
};

TEST_F(StoreFacilityTest, SavedValuesSurviveANewInstanceAndTheFileIsPrivate) {
  {
    auto f = make();
    int64_t rid = load(*f, "settings.json");
    ASSERT_TRUE(call(*f, "set", {{"rid", rid}, {"key", "a"}, {"value", {{"n", 1}}}}).ok);
    ASSERT_TRUE(call(*f, "set", {{"rid", rid}, {"key", "b"}, {"value", "text"}}).ok);
    ASSERT_TRUE(call(*f, "save", {{"rid", rid}}).ok);
  }
  // Checked after the first facility is gone: the file must be 0600 and the data folder must have
  // no group or other bits.
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "/settings.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the data folder is private";

  auto f = make();
  int64_t rid = load(*f, "settings.json");
  // get answers a [value, found] pair, so a missing key ([null, false]) can be told apart from a
  // stored null.
  EXPECT_EQ(call(*f, "get", {{"rid", rid}, {"key", "a"}}).value, Json::array({{{"n", 1}}, true}));
  EXPECT_EQ(call(*f, "get", {{"rid", rid}, {"key", "zz"}}).value, Json::array({nullptr, false}));
  EXPECT_EQ(call(*f, "keys", {{"rid", rid}}).value, Json::array({"a", "b"}));
  EXPECT_EQ(call(*f, "length", {{"rid", rid}}).value, 2);
  EXPECT_EQ(call(*f, "entries", {{"rid", rid}}).value,
            Json::array({Json::array({"a", {{"n", 1}}}), Json::array({"b", "text"})}));
  // delete answers whether the key was there: true the first time, false once it is gone.
  EXPECT_EQ(call(*f, "delete", {{"rid", rid}, {"key", "a"}}).value, true);
  EXPECT_EQ(call(*f, "delete", {{"rid", rid}, {"key", "a"}}).value, false);
  EXPECT_EQ(call(*f, "has", {{"rid", rid}, {"key", "b"}}).value, true);
  EXPECT_EQ(call(*f, "values", {{"rid", rid}}).value, Json::array({"text"}));
  // Loading the same name again answers the same handle; get_store finds it.
  EXPECT_EQ(load(*f, "settings.json"), rid);
  EXPECT_EQ(call(*f, "get_store", {{"path", "settings.json"}}).value, rid);
  EXPECT_EQ(call(*f, "get_store", {{"path", "other.json"}}).value, nullptr);
  // reload drops unsaved changes, clear empties the store.
  ASSERT_TRUE(call(*f, "reload", {{"rid", rid}}).ok);
  EXPECT_EQ(call(*f, "has", {{"rid", rid}, {"key", "a"}}).value, true);
  ASSERT_TRUE(call(*f, "clear", {{"rid", rid}}).ok);
  EXPECT_EQ(call(*f, "length", {{"rid", rid}}).value, 0);
}

// What one save writes stays near what was stored: small files are indented,
// but not where indenting would multiply them, and a store past the size
// bound is refused and leaves the file as it was.
TEST_F(StoreFacilityTest, ASaveWritesAtMostAFewTimesWhatWasStored) {
  // Builds `elements` zeros wrapped in depth - 1 further arrays; nested(2, 3) is [[0,0,0]].
  auto nested = [](std::size_t depth, std::size_t elements) {
    Json v = Json::array();
    for (std::size_t i = 0; i < elements; ++i) v.push_back(0);
    for (std::size_t i = 1; i < depth; ++i) v = Json::array({std::move(v)});
    return v;
  };
  // Each case gives the bound to build with, whether the save must succeed, and whether the file
  // must be indented (contain a newline). In the deep case each of 20000 zeros would sit on its
  // own line behind about 120 levels of indenting, far past four times the compact size. The
  // refused case's compact form alone, roughly two bytes per zero, is twice its 100000-byte bound.
  struct Case {
    const char* name;
    Json value;
    uint64_t max_file_bytes;
    bool saved;
    bool indented;
  } cases[] = {
      {"a small flat value is indented", Json{{"theme", "dark"}, {"zoom", 1.1}},
       StoreSettings{}.max_file_bytes, true, true},
      {"deep and wide: compact", nested(120, 20000), StoreSettings{}.max_file_bytes, true, false},
      {"wide past the readable size: compact", nested(2, 100000), StoreSettings{}.max_file_bytes,
       true, false},
      {"past the size bound: refused", nested(2, 100000), 100000, false, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A separate file per case, each starting as {"before":true}, so no case reads the save of the
    // case before it.
    const std::string file = "bound" + std::to_string(n++) + ".json";
    put(folder_ + "/" + file, R"({"before":true})");
    auto f = make(nullptr, c.max_file_bytes);
    int64_t rid = load(*f, file);
    ASSERT_TRUE(call(*f, "set", {{"rid", rid}, {"key", "v"}, {"value", c.value}}).ok) << c.name;
    auto out = call(*f, "save", {{"rid", rid}});
    const std::string text = slurp(folder_ + "/" + file);
    // The compact dump of the expected document is the baseline: a saved file may be at most four
    // times as long.
    const std::size_t compact = Json{{"before", true}, {"v", c.value}}.dump().size();
    // A refused save must name the bound in its error and leave the earlier bytes untouched.
    if (!c.saved) {
      EXPECT_FALSE(out.ok) << c.name;
      EXPECT_NE(out.error().find("more than the 100000 bytes a store may hold"), std::string::npos)
          << out.error();
      EXPECT_EQ(text, R"({"before":true})") << c.name;
      continue;
    }
    ASSERT_TRUE(out.ok) << c.name << ": " << out.error();
    EXPECT_EQ(Json::parse(text), (Json{{"before", true}, {"v", c.value}})) << c.name;
    EXPECT_LE(text.size(), 4 * compact) << c.name;
    EXPECT_EQ(text.find('\n') != std::string::npos, c.indented) << c.name;
  }
}

// The change listener of one file hears every change the page makes to it,
// with the key and the whole data before and after; reads, other files and
// changes of nothing stay silent.
TEST_F(StoreFacilityTest, TheChangeListenerHearsEachChangeOfItsFile) {
  // The defaulted == lets a whole list of heard calls be compared with the expected list at once.
  struct Heard {
    std::string key;
    Json before;
    Json after;
    bool operator==(const Heard&) const = default;
  };
  auto f = make();
  std::vector<Heard> heard;
  // Registered before the file is loaded and only for the workspaces file; settings.json is loaded
  // as the "other" file with no listener.
  f->set_change_listener("workspaces.json",
                         [&heard](const std::string& key, const Json& before, const Json& after) {
                           heard.push_back({key, before, after});
                         });
  int64_t rid = load(*f, "workspaces.json");
  int64_t other = load(*f, "settings.json");
  struct Step {
    const char* command;
    Json args;
    std::vector<Heard> expected;
  };
  const Json one = {{"lastActiveWorkspace", "a.example"}};
  const Json two = {{"lastActiveWorkspace", "a.example"}, {"tokens", {{"a.example", "t1"}}}};
  // Each step names what the listener must hear. Setting an unchanged value still counts as a
  // change, while reads, deleting a missing key and clearing an already empty store stay silent.
  // The first set's "before" is the empty object of a fresh store.
  const std::vector<Step> steps = {
      {"set",
       {{"key", "lastActiveWorkspace"}, {"value", "a.example"}},
       {{"lastActiveWorkspace", Json::object(), one}}},
      // Written again unchanged: a change all the same (every connect writes it).
      {"set",
       {{"key", "lastActiveWorkspace"}, {"value", "a.example"}},
       {{"lastActiveWorkspace", one, one}}},
      {"set", {{"key", "tokens"}, {"value", {{"a.example", "t1"}}}}, {{"tokens", one, two}}},
      {"get", {{"key", "tokens"}}, {}},
      {"has", {{"key", "tokens"}}, {}},
      {"keys", Json::object(), {}},
      {"delete", {{"key", "missing"}}, {}},
      {"delete",
       {{"key", "lastActiveWorkspace"}},
       {{"lastActiveWorkspace", two, {{"tokens", {{"a.example", "t1"}}}}}}},
      {"clear", Json::object(), {{"", {{"tokens", {{"a.example", "t1"}}}}, Json::object()}}},
      {"clear", Json::object(), {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.command) + " " + step.args.dump());
    heard.clear();
    // The rid is added per step so the table above can stay free of handles.
    Json args = step.args;
    args["rid"] = rid;
    ASSERT_TRUE(call(*f, step.command, args).ok);
    EXPECT_EQ(heard, step.expected);
  }
  heard.clear();
  // Even the protected key name does not carry a change of another file to this listener.
  ASSERT_TRUE(call(*f, "set", {{"rid", other}, {"key", "tokens"}, {"value", 1}}).ok);
  EXPECT_TRUE(heard.empty()) << "another file's change reached the listener";
}

TEST_F(StoreFacilityTest, DefaultsResetAndAutoSave) {
  auto f = make();
  // The defaults answer get before anything is stored; autoSave makes each set save by itself.
  auto out = call(*f, "load",
                  {{"path", "prefs.json"},
                   {"options", {{"defaults", {{"theme", "dark"}}}, {"autoSave", true}}}});
  ASSERT_TRUE(out.ok) << out.error();
  int64_t rid = out.value.get<int64_t>();
  EXPECT_EQ(call(*f, "get", {{"rid", rid}, {"key", "theme"}}).value, Json::array({"dark", true}));
  ASSERT_TRUE(call(*f, "set", {{"rid", rid}, {"key", "theme"}, {"value", "light"}}).ok);
  // The automatic save runs on a worker; wait for it to reach the disk.
  for (int i = 0; i < 200 && slurp(folder_ + "/prefs.json").find("light") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(slurp(folder_ + "/prefs.json").find("light"), std::string::npos);
  // reset puts the defaults back, so "light" gives way to "dark".
  ASSERT_TRUE(call(*f, "reset", {{"rid", rid}}).ok);
  EXPECT_EQ(call(*f, "get", {{"rid", rid}, {"key", "theme"}}).value, Json::array({"dark", true}));
}

// The files beside `path` that a damaged one was moved to.
std::vector<std::string> moved_aside(const std::string& path) {
  std::vector<std::string> out;
  const std::filesystem::path p(path);
  // The prefix matches both name forms, with or without the "-N" suffix added on a clash.
  const std::string prefix = p.filename().string() + ".damaged-";
  for (const auto& entry : std::filesystem::directory_iterator(p.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) out.push_back(entry.path().string());
  }
  return out;
}

TEST_F(StoreFacilityTest, ADamagedFileIsMovedAsideWithItsBytesAndTheStoreStartsAfresh) {
  // Each content fails a different way: truncated JSON, an array instead of an object, an empty
  // file, NUL bytes, and 200 nested brackets, which must trip the depth limit.
  struct Case {
    const char* name;
    std::string content;
    const char* damage;
  } cases[] = {
      {"workspaces.json", "{\"workspaces\": [1, 2", "is not valid JSON"},
      {"array.json", "[1, 2, 3]", "does not hold a JSON object"},
      {"empty.json", "", "is not valid JSON"},
      {"zeros.json", std::string(16, '\0'), "is not valid JSON"},
      {"deep.json", std::string(200, '[') + std::string(200, ']'), "is nested deeper than"},
  };
  // Captures the store's log target, which must name the damage and where the file went.
  testing::TargetLogCapture log("app_lib::store");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder_ + "/" + c.name;
    put(path, c.content);
    auto f = make();
    auto out =
        call(*f, "load", {{"path", c.name}, {"options", {{"defaults", {{"theme", "light"}}}}}});
    ASSERT_TRUE(out.ok) << out.error();
    const int64_t rid = out.value.get<int64_t>();
    // Only the load's defaults are left, showing the damaged data was dropped.
    EXPECT_EQ(call(*f, "entries", {{"rid", rid}}).value, Json::parse(R"([["theme", "light"]])"));
    auto aside = moved_aside(path);
    ASSERT_EQ(aside.size(), 1u);
    // The moved copy keeps the exact damaged bytes, and nothing is left at the original path.
    EXPECT_EQ(slurp(aside[0]), c.content) << "the damaged bytes are kept";
    EXPECT_FALSE(std::filesystem::exists(path));
    const std::string logged = log.text.str();
    EXPECT_NE(logged.find(fmt::format("the store file {} {}", path, c.damage)), std::string::npos)
        << logged;
    EXPECT_NE(logged.find("moved to " + aside[0]), std::string::npos) << logged;
    // Saves work again, and a new start reads what they wrote.
    ASSERT_TRUE(
        call(*f, "set", {{"rid", rid}, {"key", "lastActiveWorkspace"}, {"value", "a.b"}}).ok);
    ASSERT_TRUE(call(*f, "save", {{"rid", rid}}).ok);
    // A fresh facility reads the saved data, and no second copy was moved aside, since the new
    // file is valid.
    auto again = make();
    const int64_t rid2 = load(*again, c.name);
    EXPECT_EQ(call(*again, "get", {{"rid", rid2}, {"key", "lastActiveWorkspace"}}).value,
              Json::array({"a.b", true}));
    EXPECT_EQ(moved_aside(path).size(), 1u);
  }
  // A second damaged file of the same name does not replace the first one kept.
  put(folder_ + "/workspaces.json", "not json either");
  auto f = make();
  ASSERT_TRUE(call(*f, "load", {{"path", "workspaces.json"}}).ok);
  auto kept = moved_aside(folder_ + "/workspaces.json");
  ASSERT_EQ(kept.size(), 2u);
  std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) {
    return a.size() < b.size() || (a.size() == b.size() && a < b);
  });
  EXPECT_EQ(slurp(kept[0]), "{\"workspaces\": [1, 2");
  EXPECT_EQ(slurp(kept[1]), "not json either");
}

// A folder in place of the file is a read failure, not damage: the error names the file, nothing
// is moved aside, and no handle is registered.
TEST_F(StoreFacilityTest, AFileThatCannotBeReadIsReportedAndLeftAlone) {
  // Not damage: a folder where the file should be stays, and the load fails.
  ASSERT_TRUE(posix::make_directories(folder_ + "/folder.json", 0700));
  auto f = make();
  auto out = call(*f, "load", {{"path", "folder.json"}});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error().find("folder.json"), std::string::npos) << out.error();
  EXPECT_TRUE(std::filesystem::is_directory(folder_ + "/folder.json"));
  EXPECT_TRUE(moved_aside(folder_ + "/folder.json").empty());
  EXPECT_EQ(call(*f, "get_store", {{"path", "folder.json"}}).value, nullptr);
}

TEST_F(StoreFacilityTest, BadArgumentsAndPathsAreRefused) {
  auto f = make();
  struct Case {
    const char* command;
    Json args;
    const char* fragment;
  } cases[] = {
      {"load", {{"path", "/etc/passwd"}}, "invalid store path"},
      {"load", {{"path", "../outside.json"}}, "invalid store path"},
      {"load", {{"path", "sub/../../x.json"}}, "invalid store path"},
      {"load", {{"path", ""}}, "invalid store path"},
      {"load", {{"path", "./x.json"}}, "invalid store path"},
      {"load", {{"path", 5}}, "invalid args `path`"},
      {"load", Json::object(), "missing required key path"},
      {"get", {{"rid", 99}, {"key", "a"}}, "not open"},
      {"get", {{"rid", "1"}, {"key", "a"}}, "invalid args `rid`"},
  };
  for (const auto& c : cases) {
    auto out = call(*f, c.command, c.args);
    EXPECT_FALSE(out.ok) << c.args.dump();
    EXPECT_NE(out.error().find(c.fragment), std::string::npos) << out.error();
  }
  int64_t rid = load(*f, "a.json");
  // A set without a value is refused.
  auto out = call(*f, "set", {{"rid", rid}, {"key", "x"}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(call(*f, "frobnicate", {{"rid", rid}}).error(), "Command frobnicate not found");
  EXPECT_FALSE(std::filesystem::exists(tmp_.sub("outside.json")));
}

// Captures what the facilities log while it lives.
class LogCapture {
 public:
  // Swaps in a default logger that writes to out_ and lowers the level to trace so every message
  // is kept; the destructor restores the previous logger.
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("capture", sink));
    spdlog::set_level(spdlog::level::trace);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() {
    // Flushed first so every message logged so far is in out_ before it is read.
    spdlog::default_logger()->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST_F(StoreFacilityTest, WorkspaceTokensNeverReachTheFileInClear) {
  const std::string token = "tok_9f8e7d6c5b4a";
  LogCapture log;
  {
    auto f = make();
    int64_t rid = load(*f, "workspaces.json");
    ASSERT_TRUE(
        call(*f, "set", {{"rid", rid}, {"key", "tokens"}, {"value", {{"acme.example", token}}}})
            .ok);
    ASSERT_TRUE(
        call(*f, "set", {{"rid", rid}, {"key", "lastActiveWorkspace"}, {"value", "acme.example"}})
            .ok);
    ASSERT_TRUE(call(*f, "save", {{"rid", rid}}).ok);
  }
  std::string file = slurp(folder_ + "/workspaces.json");
  EXPECT_EQ(file.find(token), std::string::npos) << file;
  // The file carries the seal's prefix in place of the token, while other keys stay readable.
  EXPECT_NE(file.find(TokenSeal::kPrefix), std::string::npos) << file;
  auto on_disk = Json::parse(file);
  EXPECT_EQ(on_disk["lastActiveWorkspace"], "acme.example") << "other keys stay plain";

  auto f = make();
  int64_t rid = load(*f, "workspaces.json");
  // A second facility with the same key_ sees the token plain again.
  EXPECT_EQ(call(*f, "get", {{"rid", rid}, {"key", "tokens"}}).value,
            Json::array({{{"acme.example", token}}, true}));
  // Neither a failed save nor an unreadable token puts the token in the log.
  auto keyless = make(std::make_shared<NoKey>());
  int64_t other_rid = load(*keyless, "workspaces.json");
  ASSERT_TRUE(call(*keyless, "set",
                   {{"rid", other_rid}, {"key", "tokens"}, {"value", {{"b.example", token}}}})
                  .ok);
  EXPECT_FALSE(call(*keyless, "save", {{"rid", other_rid}}).ok);
  EXPECT_NE(log.text().find("workspaces.json"), std::string::npos) << "the log is captured";
  EXPECT_EQ(log.text().find(token), std::string::npos) << log.text();
  // Another file of the store is not touched by the protection.
  int64_t other = load(*f, "notes.json");
  ASSERT_TRUE(call(*f, "set", {{"rid", other}, {"key", "tokens"}, {"value", {{"x", "plain"}}}}).ok);
  ASSERT_TRUE(call(*f, "save", {{"rid", other}}).ok);
  EXPECT_NE(slurp(folder_ + "/notes.json").find("plain"), std::string::npos);
}

// A token stored plain on disk is accepted on load, sealed at the next save, and read back plain
// by a facility with the same key.
TEST_F(StoreFacilityTest, PlainTokensAreAcceptedAndResealedAtTheNextSave) {
  put(folder_ + "/workspaces.json",
      R"({"workspaces":[{"id":"a.example"}],"tokens":{"a.example":"plain-token-1"}})");
  auto f = make();
  int64_t rid = load(*f, "workspaces.json");
  EXPECT_EQ(call(*f, "get", {{"rid", rid}, {"key", "tokens"}}).value,
            Json::array({{{"a.example", "plain-token-1"}}, true}));
  ASSERT_TRUE(call(*f, "save", {{"rid", rid}}).ok);
  std::string file = slurp(folder_ + "/workspaces.json");
  EXPECT_EQ(file.find("plain-token-1"), std::string::npos) << file;
  auto again = make();
  int64_t rid2 = load(*again, "workspaces.json");
  EXPECT_EQ(call(*again, "get", {{"rid", rid2}, {"key", "tokens"}}).value,
            Json::array({{{"a.example", "plain-token-1"}}, true}));
}

TEST_F(StoreFacilityTest, TokensSealedUnderAnotherKeyCountAsMissingButAreKept) {
  {
    // Sealed under a random key of its own, so the fixture's key used below cannot open it.
    auto f = make(std::make_shared<FixedKey>(random_token_key()));
    int64_t rid = load(*f, "workspaces.json");
    ASSERT_TRUE(
        call(*f, "set", {{"rid", rid}, {"key", "tokens"}, {"value", {{"old.example", "t-old"}}}})
            .ok);
    ASSERT_TRUE(call(*f, "save", {{"rid", rid}}).ok);
  }
  auto f = make();  // the test's own key differs
  int64_t rid = load(*f, "workspaces.json");
  // The unreadable token is left out, so the page sees an empty object, yet found stays true.
  EXPECT_EQ(call(*f, "get", {{"rid", rid}, {"key", "tokens"}}).value,
            Json::array({Json::object(), true}));
  ASSERT_TRUE(
      call(*f, "set", {{"rid", rid}, {"key", "tokens"}, {"value", {{"new.example", "t-new"}}}}).ok);
  ASSERT_TRUE(call(*f, "save", {{"rid", rid}}).ok);
  auto tokens = Json::parse(slurp(folder_ + "/workspaces.json"))["tokens"];
  EXPECT_TRUE(tokens.contains("old.example")) << "an unreadable token is written back unchanged";
  EXPECT_TRUE(TokenSeal::is_sealed(tokens["new.example"].get<std::string>()));
}

// Without a key the save must fail without the token in its error and without creating the file at
// all.
TEST_F(StoreFacilityTest, WithoutAKeyTheSaveFailsAndNothingIsWrittenInClear) {
  auto f = make(std::make_shared<NoKey>());
  int64_t rid = load(*f, "workspaces.json");
  ASSERT_TRUE(
      call(*f, "set", {{"rid", rid}, {"key", "tokens"}, {"value", {{"a", "secret-1"}}}}).ok);
  auto out = call(*f, "save", {{"rid", rid}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error().find("secret-1"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/workspaces.json"));
}

}  // namespace
}  // namespace vemo::facilities
