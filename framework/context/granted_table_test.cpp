// The granted table that the build resolved from config/acl, checked against
// the command surface the application must have: which keys, how many entries
// each, and what every entry admits.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/context/permissions.h"

namespace vemo::context {
namespace {

// One row per facility: the commands whose keys the granted table must hold.
struct FacilityRow {
  std::string part;  // "" for the application's own commands
  std::vector<std::string> commands;
};

// The whole command surface, per facility part of the key.
const std::vector<FacilityRow>& expected_rows() {
  // Built on the first call and kept for later calls.
  static const std::vector<FacilityRow> rows = {
      {"",
       {"agent_browser_embed",
        "agent_browser_eval",
        "agent_browser_read",
        "agent_browser_set_active",
        "agent_browser_set_bounds",
        "agent_browser_set_input_blocked",
        "agent_browser_set_visible",
        "agent_browser_shield",
        "cache_clear",
        "cache_get",
        "cache_list",
        "cache_put",
        "cache_stats",
        "close_agent_browser",
        "close_all_agent_browser",
        "file_exists",
        "get_home_dir",
        "get_system_info",
        "init_cache",
        "list_directory",
        "open_agent_browser",
        "read_local_file",
        "report_agent_browser_result",
        "run_command",
        "run_command_stream",
        "running_from_dmg",
        "set_menu_visible",
        "watch_directory",
        "write_local_file"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "framework_version", "version"}},
      {"clipboard-manager", {"read_text", "write_text"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "request_permission",
        "show"}},
      {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"store",
       {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
        "reset", "save", "set", "values"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "center",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "set_focus",
        "set_min_size",
        "set_size",
        "theme",
        "title"}},
  };
  return rows;
}

// Keys reached by two grants: through a default set and through their own permission.
const std::set<std::string> kDoubled = {"plugin:dialog|ask",
                                        "plugin:dialog|confirm",
                                        "plugin:dialog|message",
                                        "plugin:dialog|open",
                                        "plugin:dialog|save",
                                        "plugin:fs|exists",
                                        "plugin:fs|mkdir",
                                        "plugin:fs|read_dir",
                                        "plugin:fs|read_text_file",
                                        "plugin:notification|notify",
                                        "plugin:notification|request_permission"};

// Maps each expected key to its entry count: 2 for keys in kDoubled and 1 for the rest.
std::map<std::string, std::size_t> expected_counts() {
  std::map<std::string, std::size_t> out;
  for (const auto& row : expected_rows()) {
    for (const auto& c : row.commands) {
      // An empty part gives the bare command name; any other part gives "plugin:<part>|<command>".
      // Example: "dialog" and "ask" give "plugin:dialog|ask".
      const std::string key = row.part.empty() ? c : "plugin:" + row.part + "|" + c;
      out[key] = kDoubled.contains(key) ? 2 : 1;
    }
  }
  return out;
}

// Builds the tables once for the whole suite and deletes them afterwards. tables() dereferences
// the pointer, so it is valid only between SetUpTestSuite and TearDownTestSuite.
class GrantedTableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tables_ = new AuthorityTables(generated::authority_tables()); }
  static void TearDownTestSuite() {
    delete tables_;
    tables_ = nullptr;
  }
  static const AuthorityTables& tables() { return *tables_; }

 private:
  static inline AuthorityTables* tables_ = nullptr;
};

TEST_F(GrantedTableTest, KeysAndEntryCountsAreTheCommandSurface) {
  std::map<std::string, std::size_t> actual;
  std::size_t entries = 0;
  for (const auto& [key, list] : tables().granted) {
    actual[key] = list.size();
    entries += list.size();
  }
  EXPECT_EQ(actual, expected_counts());
  // The rows list 181 commands, and the 11 keys in kDoubled add one extra entry each, so 181 + 11
  // = 192.
  EXPECT_EQ(actual.size(), 181u);
  EXPECT_EQ(entries, 192u);

  // Collects every key that has exactly two entries, so a key doubled by accident is caught as
  // well as one that is missing.
  std::set<std::string> doubled;
  for (const auto& [key, n] : actual) {
    if (n == 2) doubled.insert(key);
  }
  EXPECT_EQ(doubled, kDoubled);
}

TEST_F(GrantedTableTest, EveryEntryIsLocalContentOfTheMainWindow) {
  // Every entry must compare equal to this value: a local origin with an empty string, the single
  // label "main", and the last two members empty.
  const GrantedCommand main_local{{OriginContext::Kind::kLocal, ""}, {"main"}, {}, std::nullopt};
  for (const auto& [key, list] : tables().granted) {
    // An empty list would be a key that admits nothing, so it is rejected before the per-entry
    // comparison.
    ASSERT_FALSE(list.empty()) << key;
    for (const auto& e : list) EXPECT_EQ(e, main_local) << key;
  }
}

// The test expects keys in byte order. Every "plugin:" key falls between the bare names that begin
// with 'o' and those from 'r' onward, because 'o' < 'p' < 'r'.
TEST_F(GrantedTableTest, KeysSortBareOwnCommandsAroundPluginKeys) {
  std::vector<std::string> keys;
  for (const auto& [key, list] : tables().granted) keys.push_back(key);
  ASSERT_EQ(keys.size(), 181u);
  EXPECT_EQ(keys.front(), "agent_browser_embed");
  EXPECT_EQ(keys.back(), "write_local_file");
  const auto first_plugin = std::find_if(
      keys.begin(), keys.end(), [](const std::string& k) { return k.starts_with("plugin:"); });
  ASSERT_NE(first_plugin, keys.end());
  // "open_agent_browser" is the last bare name before 'p'. The first plugin key is
  // "plugin:app|bundle_type", since "app" is the lowest facility and "bundle_type" its lowest
  // command.
  EXPECT_EQ(*(first_plugin - 1), "open_agent_browser");
  EXPECT_EQ(*first_plugin, "plugin:app|bundle_type");
  const auto after_plugins = std::find_if(
      first_plugin, keys.end(), [](const std::string& k) { return !k.starts_with("plugin:"); });
  ASSERT_NE(after_plugins, keys.end());
  // "read_local_file" is the first bare name after the plugin block, and "plugin:window|title"
  // ends that block, since "window" is the highest facility and "title" sorts after "theme".
  EXPECT_EQ(*after_plugins, "read_local_file");
  EXPECT_EQ(*(after_plugins - 1), "plugin:window|title");
}

TEST_F(GrantedTableTest, CommandsTheCataloguesHoldButNoGrantReaches) {
  // Lookup is exact, so near misses must also be absent: "plugin:fs" without a command, the bare
  // "log", and a trailing space on an otherwise granted key.
  for (const char* key :
       {"plugin:window|start_dragging", "plugin:window|close", "plugin:fs|write_file",
        "plugin:log|log", "plugin:os|hostname", "plugin:clipboard-manager|clear",
        "plugin:shell|execute", "plugin:app|app_hide", "plugin:fs", "log",
        "plugin:window|set_visible", "plugin:fs|read_text_file_lines_next "}) {
    EXPECT_FALSE(tables().granted.contains(key)) << key;
  }
  // No command of the "log" facility may be granted under any name, not only "plugin:log|log".
  for (const auto& [key, list] : tables().granted) {
    EXPECT_FALSE(key.starts_with("plugin:log|")) << key;
  }
}

TEST_F(GrantedTableTest, GrantedFacilityCommandsExistInTheirCatalogues) {
  // Every "plugin:<area>|<command>" key must be a command that its catalogue
  // allows somewhere, so the table cannot name commands that no facility has.
  for (const auto& [key, list] : tables().granted) {
    // Bare keys are the application's own commands. They must appear in the allow list of the
    // "allow-app-commands" permission in the "__app-acl__" catalogue.
    if (!key.starts_with("plugin:")) {
      const auto& own = tables().catalogues.at("__app-acl__").permissions.at("allow-app-commands");
      EXPECT_NE(std::find(own.allow_commands.begin(), own.allow_commands.end(), key),
                own.allow_commands.end())
          << key;
      continue;
    }
    const auto bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    // "plugin:" is 7 characters long. Example: for "plugin:fs|exists" the bar is at 9, so part is
    // substr(7, 2) = "fs" and command is "exists".
    const std::string part = key.substr(7, bar - 7);
    const std::string command = key.substr(bar + 1);
    auto cat = tables().catalogues.find(part);
    // A facility missing under its bare name is looked up again as "core:<part>"; the test fails
    // only if both lookups miss.
    if (cat == tables().catalogues.end()) cat = tables().catalogues.find("core:" + part);
    ASSERT_NE(cat, tables().catalogues.end()) << key;
    bool allowed = false;
    // Any single permission in the catalogue that allows the command is enough.
    for (const auto& [id, p] : cat->second.permissions) {
      allowed = allowed || std::find(p.allow_commands.begin(), p.allow_commands.end(), command) !=
                               p.allow_commands.end();
    }
    EXPECT_TRUE(allowed) << key;
  }
}

// Expects nothing denied, no per-command scopes, and exactly one global scope, "fs", whose allowed
// and denied lists are both empty. It also expects the flag that makes own commands need a grant
// to be set.
TEST_F(GrantedTableTest, DeniedScopesAndFlag) {
  EXPECT_TRUE(tables().denied.empty());
  EXPECT_TRUE(tables().command_scopes.empty());
  ASSERT_EQ(tables().global_scopes.size(), 1u);
  const auto fs = tables().global_scopes.find("fs");
  ASSERT_NE(fs, tables().global_scopes.end());
  EXPECT_TRUE(fs->second.allowed.empty());
  EXPECT_TRUE(fs->second.denied.empty());
  EXPECT_TRUE(tables().own_commands_need_grant);
}

// Each call must return its own value: erasing a key from one result must leave another result
// untouched, and an untouched result must equal the copy built for the suite.
TEST_F(GrantedTableTest, EachCallBuildsAnEqualIndependentCopy) {
  AuthorityTables a = generated::authority_tables();
  const AuthorityTables b = generated::authority_tables();
  a.granted.erase("get_system_info");
  EXPECT_TRUE(b.granted.contains("get_system_info"));
  EXPECT_EQ(b.granted, tables().granted);
}

}  // namespace
}  // namespace vemo::context
