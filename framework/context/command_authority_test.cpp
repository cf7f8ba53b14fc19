/*
 * Exercises CommandAuthority against small_tables. That table holds ordinary grants plus edge
 * cases: duplicate entries, a three-segment key, a scoped grant, web-view-only and wildcard
 * labels, remote and mixed origins, and two denied keys. Each test builds its own authority and
 * checks one concern: key routing, grant lookup, the admission policy, refusal text for huge keys,
 * construction failure on bad globs, URL pattern matching, or concurrent lookups after a move.
 */
#include "framework/context/command_authority.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace vemo::context {
namespace {

// The URL pattern is left empty because origin_matches never reads it for a local context. The
// optional scope is a key into command_scopes.
GrantedCommand local_entry(std::vector<std::string> windows, std::vector<std::string> webviews = {},
                           std::optional<std::uint64_t> scope = std::nullopt) {
  return GrantedCommand{OriginContext{OriginContext::Kind::kLocal, ""}, std::move(windows),
                        std::move(webviews), scope};
}

// No web-view patterns, so only the window pattern can admit.
GrantedCommand remote_entry(std::string url_pattern, std::vector<std::string> windows) {
  return GrantedCommand{OriginContext{OriginContext::Kind::kRemote, std::move(url_pattern)},
                        std::move(windows),
                        {},
                        std::nullopt};
}

// A small table in the shape of the real one, plus the odd cases.
AuthorityTables small_tables() {
  AuthorityTables t;
  t.granted["get_system_info"] = {local_entry({"main"})};
  // Two identical entries; find_grants returns both, so lookups expect a count of 2.
  t.granted["plugin:dialog|open"] = {local_entry({"main"}), local_entry({"main"})};
  t.granted["plugin:window|set_focus"] = {local_entry({"main"})};
  // Stored unsplit: lookup uses the whole key even though routing drops "c".
  t.granted["plugin:a|b|c"] = {local_entry({"main"})};
  t.granted["plugin:fs|read_file"] = {local_entry({"main"}, {}, 7)};
  // No test uses the window label "nobody", so only the web-view character class can admit this
  // entry.
  t.granted["plugin:agent|view"] = {local_entry({"nobody"}, {"agent-[0-5]"})};
  t.granted["plugin:wild|any"] = {local_entry({"tool-*"})};
  t.granted["plugin:remote|ping"] = {remote_entry("https://help.vemo.example/*", {"main"})};
  t.granted["plugin:mixed|go"] = {local_entry({"main"}),
                                  remote_entry("https://x.example/*", {"main"})};
  // Denied for remote pages only: local calls are decided by `granted`.
  t.granted["plugin:deny|remote-only"] = {local_entry({"main"})};
  // A remote deny with pattern "*" covers every remote URL but no local page, so local calls fall
  // through to the grant.
  t.denied["plugin:deny|remote-only"] = {remote_entry("*", {"*"})};
  // Denied for local content: refused even though granted.
  t.granted["plugin:deny|local"] = {local_entry({"main"})};
  // The local deny refuses every local call to this key even though a grant matches.
  t.denied["plugin:deny|local"] = {local_entry({"*"})};
  // Scope 7 is the one the "plugin:fs|read_file" entry refers to, holding one allowed value.
  t.command_scopes[7] = ScopeValues{{JsonValue("$HOME/**")}, {}};
  // An empty scope still exists, so global_scope("fs") is non-null.
  t.global_scopes["fs"] = ScopeValues{};
  t.own_commands_need_grant = true;
  return t;
}

// EXPECT_TRUE records a failed create together with its error text rather than stopping the test.
CommandAuthority make(AuthorityTables t) {
  auto a = CommandAuthority::create(std::move(t));
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
  return std::move(*a);
}

const CallOrigin kLocal = CallOrigin::local("vemo-app://localhost/index.html");

TEST(CommandAuthorityTest, RoutesKeys) {
  struct Case {
    const char* key;
    CommandRoute route;
  };
  // Covers prefix case, a missing or empty command, an empty facility, extra segments and the
  // empty key.
  const Case cases[] = {
      {"get_system_info", {CommandRoute::Kind::kOwn, "", "get_system_info"}},
      {"plugin:a|b|c", {CommandRoute::Kind::kFacility, "a", "b"}},
      {"plugin:window|set_focus", {CommandRoute::Kind::kFacility, "window", "set_focus"}},
      {"plugin:fs", {CommandRoute::Kind::kFacility, "fs", ""}},
      {"plugin:fs|", {CommandRoute::Kind::kFacility, "fs", ""}},
      {"plugin:|x", {CommandRoute::Kind::kFacility, "", "x"}},
      {"plugin:deep-link|get_current", {CommandRoute::Kind::kFacility, "deep-link", "get_current"}},
      {"Plugin:fs|read_file", {CommandRoute::Kind::kOwn, "", "Plugin:fs|read_file"}},
      {"", {CommandRoute::Kind::kOwn, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(route_command_key(c.key), c.route);
  }
}

TEST(CommandAuthorityTest, FindsGrantsByKeyLabelsAndOrigin) {
  const CommandAuthority authority = make(small_tables());
  const CallOrigin help = CallOrigin::remote("https://help.vemo.example/page");
  const CallOrigin outside = CallOrigin::remote("https://attacker.example/");
  struct Case {
    const char* key;
    const char* window;
    const char* webview;
    CallOrigin origin;
    std::size_t entries;  // 0: none
  };
  // Labels and keys match wholly and case-sensitively: "Main", "main2" and "GET_SYSTEM_INFO" all
  // miss. The mixed key yields 1 locally because its remote entry is skipped.
  const Case cases[] = {
      {"get_system_info", "main", "main", kLocal, 1},
      {"get_system_info", "main", "any-view-label", kLocal, 1},  // the window pattern decides
      {"get_system_info", "Main", "main", kLocal, 0},
      {"get_system_info", "main2", "main", kLocal, 0},
      {"get_system_info", "main", "main", outside, 0},
      {"GET_SYSTEM_INFO", "main", "main", kLocal, 0},
      {"plugin:dialog|open", "main", "main", kLocal, 2},  // duplicates returned
      {"plugin:Dialog|open", "main", "main", kLocal, 0},
      {"plugin:a|b|c", "main", "main", kLocal, 1},  // looked up unchanged
      {"plugin:a|b", "main", "main", kLocal, 0},
      {"plugin:fs", "main", "main", kLocal, 0},
      {"plugin:agent|view", "other", "agent-3", kLocal, 1},  // web-view pattern suffices
      {"plugin:agent|view", "other", "agent-7", kLocal, 0},
      {"plugin:wild|any", "tool-1", "x", kLocal, 1},
      {"plugin:wild|any", "tool", "x", kLocal, 0},
      {"plugin:remote|ping", "main", "main", help, 1},
      {"plugin:remote|ping", "main", "main", kLocal, 0},
      {"plugin:remote|ping", "main", "main", outside, 0},
      {"plugin:mixed|go", "main", "main", kLocal, 1},
      {"plugin:deny|remote-only", "main", "main", kLocal, 1},
      {"plugin:deny|local", "main", "main", kLocal, 0},
      {"unknown", "main", "main", kLocal, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " / " + c.window + " / " + c.webview + " / " + c.origin.url);
    const auto grants = authority.find_grants(c.key, c.window, c.webview, c.origin);
    if (c.entries == 0) {
      EXPECT_FALSE(grants.has_value());
    } else {
      ASSERT_TRUE(grants.has_value());
      EXPECT_EQ(grants->size(), c.entries);
    }
  }
  // The admitted entries are copies of the stored ones, scope reference included.
  const auto fs = authority.find_grants("plugin:fs|read_file", "main", "main", kLocal);
  ASSERT_TRUE(fs.has_value());
  EXPECT_EQ(fs->front(), local_entry({"main"}, {}, 7));
  ASSERT_NE(authority.command_scope(7), nullptr);
  EXPECT_EQ(authority.command_scope(7)->allowed.size(), 1u);
  // Unknown references and facilities give nullptr, not an empty scope.
  EXPECT_EQ(authority.command_scope(8), nullptr);
  ASSERT_NE(authority.global_scope("fs"), nullptr);
  EXPECT_EQ(authority.global_scope("shell"), nullptr);
}

TEST(CommandAuthorityTest, AdmitsOrRefusesCalls) {
  struct Case {
    bool own_need_grant;
    const char* key;
    const char* window;
    bool admitted;
    std::size_t grants;
  };
  // With own grants off, bare "foo" and a non-matching window "main2" still pass with zero grants;
  // plugin keys are refused either way.
  const Case cases[] = {
      {true, "get_system_info", "main", true, 1},
      {true, "foo", "main", false, 0},  // bare key without entries
      {false, "foo", "main", true, 0},  // reaches the dispatcher
      {false, "get_system_info", "main2", true, 0},
      {true, "plugin:fs", "main", false, 0},
      {false, "plugin:fs", "main", false, 0},  // plugin keys always need entries
      {false, "plugin:log|log", "main", false, 0},
      {true, "plugin:a|b|c", "main", true, 1},
      {true, "plugin:dialog|open", "main", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.own_need_grant ? " (grants needed)" : " (own free)"));
    AuthorityTables t = small_tables();
    t.own_commands_need_grant = c.own_need_grant;
    const CommandAuthority authority = make(std::move(t));
    auto call = authority.admit(c.key, c.window, "main", kLocal);
    ASSERT_EQ(call.ok(), c.admitted);
    if (c.admitted) {
      EXPECT_EQ(call->grants.size(), c.grants);
      // An admitted call's route is exactly what route_command_key gives for the same key.
      EXPECT_EQ(call->route, route_command_key(c.key));
    } else {
      // For short keys the refusal quotes the key unchanged.
      EXPECT_EQ(call.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    }
  }
}

// A key of a megabyte is refused with a text that shows its first 64 bytes
// and its length, plugin key or bare, whether or not own commands need grants.
TEST(CommandAuthorityTest, ARefusalShowsALongKeyByItsStart) {
  // 1 << 20 is 1048576 bytes. The expected texts keep 64 bytes of each key: "plugin:fs|" (10
  // bytes) plus 54 x's for a total of 1048586, "plugin:" (7) plus 57 x's for 1048583, and 64 x's
  // for the bare key.
  const std::string xs(1 << 20, 'x');
  struct Case {
    bool own_need_grant;
    std::string key;
    std::string refusal;
  };
  const Case cases[] = {
      {true, "plugin:fs|" + xs,
       "Command plugin:fs|" + std::string(54, 'x') + "\u2026 (1048586 bytes) not allowed by ACL"},
      {false, "plugin:" + xs,
       "Command plugin:" + std::string(57, 'x') + "\u2026 (1048583 bytes) not allowed by ACL"},
      {true, xs, "Command " + std::string(64, 'x') + "\u2026 (1048576 bytes) not allowed by ACL"},
  };
  for (const auto& c : cases) {
    AuthorityTables t = small_tables();
    t.own_commands_need_grant = c.own_need_grant;
    const CommandAuthority authority = make(std::move(t));
    auto call = authority.admit(c.key, "main", "main", kLocal);
    ASSERT_FALSE(call.ok()) << c.refusal;
    EXPECT_EQ(call.error(), c.refusal);
  }
}

// Each case adds one pattern that create is expected to reject, in the granted windows, granted
// web views or denied table. The error must mention "pattern".
TEST(CommandAuthorityTest, InvalidPatternFailsConstruction) {
  struct Case {
    const char* name;
    AuthorityTables tables;
  };
  std::vector<Case> cases;
  {
    AuthorityTables t = small_tables();
    t.granted["x"] = {local_entry({"[main"})};
    cases.push_back({"window pattern", std::move(t)});
  }
  {
    AuthorityTables t = small_tables();
    t.granted["x"] = {local_entry({"main"}, {"[z-a]"})};
    cases.push_back({"web-view pattern", std::move(t)});
  }
  {
    AuthorityTables t = small_tables();
    // The denied table goes through the same compile step, so a bad glob there fails too.
    t.denied["x"] = {local_entry({"["})};
    cases.push_back({"denied pattern", std::move(t)});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = CommandAuthority::create(std::move(c.tables));
    ASSERT_FALSE(a.ok());
    EXPECT_NE(a.error().find("pattern"), std::string::npos) << a.error();
  }
}

TEST(CommandAuthorityTest, UrlPatterns) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  };
  // The ".evil" URL fails because pattern '/' meets url '.' before any star is seen. In the third
  // case the first star absorbs "a". The final "?" has no pattern character to match.
  const Case cases[] = {
      {"https://help.vemo.example/*", "https://help.vemo.example/a/b", true},
      {"https://help.vemo.example/*", "https://help.vemo.example.evil/a", false},
      {"https://*.vemo.example/*", "https://a.vemo.example/", true},
      {"https://x.example/", "https://x.example/", true},
      {"https://x.example/", "https://x.example/?", false},
      {"*", "anything", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.url);
    EXPECT_EQ(url_pattern_matches(c.pattern, c.url), c.matches);
  }
}

TEST(CommandAuthorityTest, MovedAuthorityStillAnswersAndLookupsRunConcurrently) {
  CommandAuthority first = make(small_tables());
  // The move constructor builds a fresh mutex; `first` is not used again.
  CommandAuthority authority(std::move(first));
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // Four threads of 500 calls each make 2000 admissions of the duplicated dialog key. Bare "foo"
    // is refused every time because small_tables requires grants for own commands.
    threads.emplace_back([&] {
      for (int n = 0; n < 500; ++n) {
        if (authority.admit("plugin:dialog|open", "main", "main", kLocal).ok()) ++admitted;
        EXPECT_FALSE(authority.admit("foo", "main", "main", kLocal).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(admitted.load(), 2000);
}

}  // namespace
}  // namespace vemo::context
