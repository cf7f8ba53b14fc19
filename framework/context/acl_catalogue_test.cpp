// The permission catalogues that the build generated from config/acl: their
// sizes, the pair rule and its exceptions, the file-system families, the
// ordering of every map, and what the sets resolve to.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/context/permissions.h"

namespace vemo::context {
namespace {

using Names = std::vector<std::string>;

// Builds the generated tables once, on first use, in a function-local static, so every test reads
// the same copy.
const AuthorityTables& tables() {
  static const AuthorityTables t = generated::authority_tables();
  return t;
}

// map::at throws std::out_of_range for a facility the tables lack, so a wrong name fails the
// calling test instead of reading garbage.
const PermissionCatalogue& cat(const std::string& facility) {
  return tables().catalogues.at(facility);
}

// Turns a command into the spelling used inside permission identifiers: set_icon becomes set-icon,
// as in allow-set-icon.
std::string dashed(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

// The app manifest (__app-acl__) keys its commands by bare name. Every other facility gives
// plugin:<area>|<command>, with a leading "core:" dropped, so core:tray with set_icon gives
// plugin:tray|set_icon, and store with get gives plugin:store|get.
std::string key_of(const std::string& facility, const std::string& command) {
  if (facility == "__app-acl__") return command;
  const std::string area = facility.starts_with("core:") ? facility.substr(5) : facility;
  return "plugin:" + area + "|" + command;
}

// What a permission, a set or a default set reaches, gathered the way grants
// are resolved: members in turn, "<facility>:<identifier>" across catalogues.
struct Reach {
  // Duplicates are kept, so a test can compare this size with the number of distinct keys.
  Names allowed;  // command keys, in the order reached
  Names denied;
  std::vector<JsonValue> scope;  // allowed scope values, in order
  // This is cleared when any reference on the way names a missing catalogue, set or permission,
  // even if other members resolve. An empty set leaves it true.
  bool found = true;
};

// Resolves one identifier in one catalogue. "default" means the catalogue's default set; otherwise
// a named set is tried before a permission. A permission appends its allow keys, deny keys and
// scope values, then stops; a set recurses into each member in order. Depth is capped at eight, so
// a set that contains itself fails the assertion instead of recursing without end. ASSERT in a
// void function returns only from this call.
void reach_into(const std::string& facility, const std::string& id, Reach& out, int depth = 0) {
  ASSERT_LT(depth, 8) << "sets nest too deep at " << facility << ":" << id;
  const auto c = tables().catalogues.find(facility);
  if (c == tables().catalogues.end()) {
    out.found = false;
    return;
  }
  const PermissionSet* set = nullptr;
  if (id == "default") {
    // A catalogue without a default set leaves set null, so "default" there counts as not found.
    if (c->second.default_set) set = &*c->second.default_set;
  } else if (const auto s = c->second.sets.find(id); s != c->second.sets.end()) {
    set = &s->second;
  } else if (const auto p = c->second.permissions.find(id); p != c->second.permissions.end()) {
    for (const auto& cmd : p->second.allow_commands) out.allowed.push_back(key_of(facility, cmd));
    for (const auto& cmd : p->second.deny_commands) out.denied.push_back(key_of(facility, cmd));
    if (p->second.allow_scope) {
      out.scope.insert(out.scope.end(), p->second.allow_scope->begin(),
                       p->second.allow_scope->end());
    }
    return;
  }
  if (set == nullptr) {
    out.found = false;
    return;
  }
  // A member without a colon names an identifier in the same catalogue. A member with a colon
  // splits at its last colon, so core:path:default goes to facility core:path and identifier
  // default.
  for (const auto& member : set->members) {
    const auto colon = member.rfind(':');
    if (colon == std::string::npos) {
      reach_into(facility, member, out, depth + 1);
    } else {
      reach_into(member.substr(0, colon), member.substr(colon + 1), out, depth + 1);
    }
  }
}

// Splits at the last colon so that a facility that itself contains a colon stays whole:
// core:tray:deny-set-icon gives core:tray and deny-set-icon.
Reach reach(const std::string& reference) {
  Reach out;
  const auto colon = reference.rfind(':');
  reach_into(reference.substr(0, colon), reference.substr(colon + 1), out);
  return out;
}

// Keeps the given command order, for comparison with Reach::allowed, which also keeps order.
Names keys(const std::string& facility, const Names& commands) {
  Names out;
  for (const auto& c : commands) out.push_back(key_of(facility, c));
  return out;
}

// Takes its argument by value and returns it sorted, for comparisons where the order reached does
// not matter.
Names sorted(Names v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Distinct commands named by a catalogue's permissions.
std::set<std::string> commands_of(const PermissionCatalogue& c) {
  // A std::set, so a command named by both its allow and deny permissions counts once.
  std::set<std::string> out;
  for (const auto& [id, p] : c.permissions) {
    out.insert(p.allow_commands.begin(), p.allow_commands.end());
    out.insert(p.deny_commands.begin(), p.deny_commands.end());
  }
  return out;
}

// The expected list is in byte order: '_' sorts below lowercase letters, so __app-acl__ comes
// first, and core precedes core:app because it is a prefix.
TEST(AclCatalogueTest, TheTwentyTwoCataloguesInAuthorityOrder) {
  Names names;
  for (const auto& [name, c] : tables().catalogues) names.push_back(name);
  EXPECT_EQ(names, (Names{"__app-acl__",
                          "clipboard-manager",
                          "core",
                          "core:app",
                          "core:event",
                          "core:image",
                          "core:menu",
                          "core:path",
                          "core:resources",
                          "core:tray",
                          "core:webview",
                          "core:window",
                          "deep-link",
                          "dialog",
                          "fs",
                          "log",
                          "notification",
                          "os",
                          "process",
                          "shell",
                          "store",
                          "updater"}));
  // With no catalogue for single-instance, references into it resolve as not found.
  EXPECT_FALSE(tables().catalogues.contains("single-instance"));
}

TEST(AclCatalogueTest, SizesOfEveryCatalogue) {
  struct Row {
    const char* facility;
    std::size_t commands;
    std::size_t permissions;
    int default_members;  // -1: no default set
    std::size_t sets;
  };
  // commands counts distinct names, so the pair rule alone gives twice that many permissions. fs
  // shows the extra: 25 commands make 50 paired permissions, the ten bundles checked below add 10
  // and the scopes add 76, for 136. __app-acl__ holds 29 commands under one permission. core has
  // no commands, only a nine-member default set.
  const Row rows[] = {
      {"__app-acl__", 29, 1, -1, 0},
      {"clipboard-manager", 6, 12, 0, 0},
      {"core", 0, 0, 9, 0},
      {"core:app", 14, 28, 7, 0},
      {"core:event", 4, 8, 4, 0},
      {"core:image", 5, 10, 5, 0},
      {"core:menu", 22, 44, 22, 0},
      {"core:path", 8, 16, 8, 0},
      {"core:resources", 1, 2, 1, 0},
      {"core:tray", 11, 22, 11, 0},
      {"core:webview", 18, 36, 4, 0},
      {"core:window", 76, 152, 26, 0},
      {"deep-link", 4, 8, 1, 0},
      {"dialog", 5, 10, 5, 0},
      {"fs", 25, 136, 3, 151},
      {"log", 1, 2, 1, 0},
      {"notification", 16, 32, 16, 0},
      {"os", 8, 16, 7, 0},
      {"process", 2, 4, 2, 0},
      {"shell", 5, 10, 1, 0},
      {"store", 14, 28, 14, 0},
      {"updater", 4, 8, 4, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.facility);
    const auto& c = cat(r.facility);
    EXPECT_EQ(commands_of(c).size(), r.commands);
    EXPECT_EQ(c.permissions.size(), r.permissions);
    if (r.default_members < 0) {
      EXPECT_FALSE(c.default_set.has_value());
    } else {
      ASSERT_TRUE(c.default_set.has_value());
      EXPECT_EQ(c.default_set->members.size(), static_cast<std::size_t>(r.default_members));
    }
    EXPECT_EQ(c.sets.size(), r.sets);
    EXPECT_FALSE(c.scope_schema.has_value());
  }
}

TEST(AclCatalogueTest, RecordsCarryNoDescriptionsVersionsOrPlatforms) {
  for (const auto& [facility, c] : tables().catalogues) {
    for (const auto& [id, p] : c.permissions) {
      SCOPED_TRACE(facility + ":" + id);
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.version || p.description || p.platforms || p.deny_scope);
      // Identifiers are dashed throughout, which the pair test relies on when it builds allow-
      // plus dashed(command).
      EXPECT_EQ(id.find('_'), std::string::npos);
      // Allowed scope values occur only in the file-system directory scopes.
      EXPECT_EQ(p.allow_scope.has_value(), facility == "fs" && id.starts_with("scope-"));
    }
    if (c.default_set) {
      EXPECT_EQ(c.default_set->identifier, "default");
      EXPECT_EQ(c.default_set->description, "");
    }
    for (const auto& [id, s] : c.sets) {
      EXPECT_EQ(s.identifier, id);
      EXPECT_EQ(s.description, "");
      // A set never shares an identifier with a permission, so reach_into's set-first lookup never
      // hides a permission.
      EXPECT_FALSE(c.permissions.contains(id)) << id;
    }
  }
}

// Every command of a facility has its allow/deny pair; only the listed
// permissions allow more than their own command.
TEST(AclCatalogueTest, EveryCommandHasItsPairAndOnlyTheListedExceptions) {
  // Only these two allow permissions name more than their own command; the count at the end
  // requires each to be met.
  const std::map<std::string, Names> wider_allow = {
      {"fs:allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}},
      {"fs:allow-write-file", {"write_file", "open", "write"}},
  };
  std::size_t exceptions_seen = 0;
  for (const auto& [facility, c] : tables().catalogues) {
    // The app manifest has one permission that lists many commands and no allow/deny pairs, so it
    // is left out of the pair rule.
    if (facility == "__app-acl__") continue;
    for (const auto& command : commands_of(c)) {
      SCOPED_TRACE(facility + " " + command);
      // read_text_file_lines, for example, must have both allow-read-text-file-lines and
      // deny-read-text-file-lines.
      const auto allow = c.permissions.find("allow-" + dashed(command));
      const auto deny = c.permissions.find("deny-" + dashed(command));
      ASSERT_NE(allow, c.permissions.end());
      ASSERT_NE(deny, c.permissions.end());
      // The lookup key is facility plus identifier, e.g. fs:allow-write-file, matching the form of
      // the wider_allow entries.
      const auto wider = wider_allow.find(facility + ":" + allow->first);
      if (wider != wider_allow.end()) {
        EXPECT_EQ(allow->second.allow_commands, wider->second);
        ++exceptions_seen;
      } else {
        EXPECT_EQ(allow->second.allow_commands, Names{command});
      }
      EXPECT_TRUE(allow->second.deny_commands.empty());
      EXPECT_TRUE(deny->second.allow_commands.empty());
      EXPECT_EQ(deny->second.deny_commands, Names{command});
      EXPECT_FALSE(allow->second.allow_scope.has_value());
      EXPECT_FALSE(deny->second.allow_scope.has_value());
    }
  }
  // Fails if an entry in wider_allow matched no command's allow permission.
  EXPECT_EQ(exceptions_seen, wider_allow.size());
}

// Commands with the same name stay apart by facility: set_icon under core:menu and under core:tray
// gives plugin:menu|set_icon and plugin:tray|set_icon.
TEST(AclCatalogueTest, SameCommandNameStaysInItsOwnFacility) {
  EXPECT_EQ(reach("core:image:allow-new").allowed, Names{"plugin:image|new"});
  EXPECT_EQ(reach("core:menu:allow-set-icon").allowed, Names{"plugin:menu|set_icon"});
  const Reach tray_deny = reach("core:tray:deny-set-icon");
  EXPECT_TRUE(tray_deny.allowed.empty());
  EXPECT_EQ(tray_deny.denied, Names{"plugin:tray|set_icon"});
  EXPECT_EQ(reach("core:resources:allow-close").allowed, Names{"plugin:resources|close"});
  EXPECT_EQ(reach("core:webview:allow-set-webview-size").allowed,
            Names{"plugin:webview|set_webview_size"});
  EXPECT_EQ(reach("core:webview:allow-webview-size").allowed, Names{"plugin:webview|webview_size"});
  EXPECT_EQ(reach("store:allow-get").allowed, Names{"plugin:store|get"});
  EXPECT_EQ(reach("store:allow-get-store").allowed, Names{"plugin:store|get_store"});
  EXPECT_EQ(reach("core:app:allow-framework-version").allowed,
            Names{"plugin:app|framework_version"});
  EXPECT_EQ(reach("core:app:deny-framework-version").denied, Names{"plugin:app|framework_version"});
  EXPECT_EQ(reach("core:window:allow-set-visible-on-all-workspaces").allowed,
            Names{"plugin:window|set_visible_on_all_workspaces"});
  EXPECT_EQ(reach("core:app:allow-fetch-data-store-identifiers").allowed,
            Names{"plugin:app|fetch_data_store_identifiers"});
}

// Each reference misses at some step: an unknown facility, an identifier in underscore form, a
// permission that is really a set, or a default set on a catalogue that has none (__app-acl__).
TEST(AclCatalogueTest, IdentifiersACatalogueDoesNotHoldNameNothing) {
  for (const char* ref :
       {"core:tray:allow-remove-at", "core:menu:allow-set-title", "core:window:allow-set-visible",
        "core:allow-version", "core:window:read-all", "fs:allow-read_file", "fs:allow-app-read-all",
        "os:allow-host-name", "single-instance:default", "__app-acl__:default",
        "core:app:allow-app-commands"}) {
    EXPECT_FALSE(reach(ref).found) << ref;
  }
  // In fs, allow-app-read is a set and allow-read is a permission, so the two lookups differ.
  EXPECT_FALSE(cat("fs").permissions.contains("allow-app-read"));
  EXPECT_TRUE(cat("fs").sets.contains("allow-app-read"));
  EXPECT_TRUE(cat("fs").permissions.contains("allow-read"));
}

// Vector equality checks order, so this fixes both which commands the app manifest allows and the
// order they are listed in.
TEST(AclCatalogueTest, AppManifestListsTheOwnCommandsInOrder) {
  const auto& c = cat("__app-acl__");
  ASSERT_EQ(c.permissions.size(), 1u);
  const auto& p = c.permissions.at("allow-app-commands");
  EXPECT_EQ(p.allow_commands, (Names{"read_local_file",
                                     "write_local_file",
                                     "list_directory",
                                     "file_exists",
                                     "get_home_dir",
                                     "watch_directory",
                                     "run_command",
                                     "run_command_stream",
                                     "get_system_info",
                                     "running_from_dmg",
                                     "set_menu_visible",
                                     "init_cache",
                                     "cache_put",
                                     "cache_get",
                                     "cache_list",
                                     "cache_clear",
                                     "cache_stats",
                                     "agent_browser_embed",
                                     "agent_browser_set_bounds",
                                     "agent_browser_set_visible",
                                     "agent_browser_set_active",
                                     "agent_browser_shield",
                                     "agent_browser_set_input_blocked",
                                     "agent_browser_eval",
                                     "agent_browser_read",
                                     "report_agent_browser_result",
                                     "open_agent_browser",
                                     "close_agent_browser",
                                     "close_all_agent_browser"}));
  EXPECT_TRUE(p.deny_commands.empty());
  EXPECT_FALSE(p.allow_scope || p.deny_scope);
  EXPECT_TRUE(c.sets.empty());
}

// Default set members keep their stored order, not byte order; dialog lists allow-save before
// allow-open.
TEST(AclCatalogueTest, DefaultSetsKeepStoredOrder) {
  struct Row {
    const char* facility;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {"core", "core:path:default", "core:tray:default"},
      {"core:app", "allow-version", "allow-remove-listener"},
      {"core:menu", "allow-new", "allow-set-icon"},
      {"core:window", "allow-get-all-windows", "allow-internal-toggle-maximize"},
      {"core:webview", "allow-get-all-webviews", "allow-internal-toggle-devtools"},
      {"notification", "allow-is-permission-granted", "allow-permission-state"},
      {"store", "allow-load", "allow-save"},
      {"updater", "allow-check", "allow-download-and-install"},
      {"fs", "create-app-specific-dirs", "deny-default"},
  };
  for (const auto& r : rows) {
    const auto& m = cat(r.facility).default_set->members;
    ASSERT_FALSE(m.empty()) << r.facility;
    EXPECT_EQ(m.front(), r.first) << r.facility;
    EXPECT_EQ(m.back(), r.last) << r.facility;
  }
  EXPECT_EQ(cat("core:app").default_set->members[2], "allow-framework-version");
  EXPECT_EQ(cat("dialog").default_set->members,
            (Names{"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}));
  // An empty default set is distinct from none: clipboard-manager:default resolves, with found
  // true and nothing allowed.
  ASSERT_TRUE(cat("clipboard-manager").default_set.has_value());
  EXPECT_TRUE(cat("clipboard-manager").default_set->members.empty());
}

TEST(AclCatalogueTest, PermissionMapsIterateInByteOrder) {
  struct Row {
    const char* facility;
    const char* first;
    const char* last;
  };
  const Row rows[] = {
      {"core:menu", "allow-append", "deny-text"},
      {"core:tray", "allow-get-by-id", "deny-set-visible"},
      {"core:window", "allow-available-monitors", "deny-unminimize"},
      {"core:webview", "allow-clear-all-browsing-data", "deny-webview-size"},
      {"fs", "allow-copy-file", "write-files"},
  };
  for (const auto& r : rows) {
    const auto& p = cat(r.facility).permissions;
    EXPECT_EQ(p.begin()->first, r.first) << r.facility;
    EXPECT_EQ(p.rbegin()->first, r.last) << r.facility;
  }
  // All allow- permissions come before any deny- permission, each group in alphabetical order, as
  // byte order gives.
  Names dialog;
  for (const auto& [id, p] : cat("dialog").permissions) dialog.push_back(id);
  EXPECT_EQ(dialog,
            (Names{"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save",
                   "deny-ask", "deny-confirm", "deny-message", "deny-open", "deny-save"}));
}

// Consecutive runs in the fs catalogue where "-" sorting before letters matters.
TEST(AclCatalogueTest, FileSystemOrderTraps) {
  Names perms;
  for (const auto& [id, p] : cat("fs").permissions) perms.push_back(id);
  Names sets;
  for (const auto& [id, s] : cat("fs").sets) sets.push_back(id);
  // True when run appears as a contiguous slice of all, so each check fixes adjacency, not only
  // relative order.
  const auto run_in = [](const Names& all, const Names& run) {
    const auto at = std::search(all.begin(), all.end(), run.begin(), run.end());
    return at != all.end();
  };
  EXPECT_TRUE(run_in(
      perms, {"deny-watch", "deny-webview-data-linux", "deny-webview-data-windows", "deny-write"}));
  EXPECT_TRUE(
      run_in(perms, {"allow-write-text-file", "create-app-specific-dirs", "deny-copy-file"}));
  // scope-app-recursive precedes scope-appcache because '-' (0x2D) sorts below 'c'; the same holds
  // for scope-temp-recursive before scope-template.
  EXPECT_TRUE(run_in(perms, {"scope-app-recursive", "scope-appcache"}));
  EXPECT_TRUE(run_in(perms, {"scope-temp-recursive", "scope-template"}));
  EXPECT_TRUE(run_in(perms, {"read-meta", "scope", "scope-app", "scope-app-index"}));
  EXPECT_TRUE(run_in(perms, {"scope-video-recursive", "write-all", "write-files"}));
  EXPECT_TRUE(run_in(sets, {"allow-app-write-recursive", "allow-appcache-meta"}));
  EXPECT_TRUE(run_in(sets, {"allow-temp-write-recursive", "allow-template-meta"}));
  EXPECT_TRUE(run_in(
      sets, {"allow-home-meta", "allow-home-meta-recursive", "allow-home-read",
             "allow-home-read-recursive", "allow-home-write", "allow-home-write-recursive"}));
  // deny-default is the only set not starting with "allow-", and "d" sorts after "a", so it comes
  // last.
  EXPECT_EQ(sets.back(), "deny-default");
  EXPECT_EQ(sets.front(), "allow-app-meta");
}

// Each bundle's command list is compared in order, and no bundle denies a command or carries scope
// values.
TEST(AclCatalogueTest, FileSystemBundlesAreExact) {
  const auto& p = cat("fs").permissions;
  const std::map<std::string, Names> bundles = {
      {"read-all",
       {"read_dir", "read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists", "watch",
        "unwatch"}},
      {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}},
      {"read-files",
       {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}},
      {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}},
      {"write-all",
       {"mkdir", "create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write",
        "write_file", "write_text_file"}},
      {"write-files",
       {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file",
        "write_text_file"}},
      {"create-app-specific-dirs", {"mkdir"}},
      {"read-app-specific-dirs-recursive",
       {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "exists"}},
      {"deny-webview-data-linux", {}},
      {"deny-webview-data-windows", {}},
  };
  for (const auto& [id, commands] : bundles) {
    SCOPED_TRACE(id);
    const auto& perm = p.at(id);
    EXPECT_EQ(perm.allow_commands, commands);
    EXPECT_TRUE(perm.deny_commands.empty());
    EXPECT_FALSE(perm.allow_scope.has_value());
  }
  // "size" comes with the metadata bundle and its own permission only.
  for (const auto& [id, perm] : p) {
    const bool has_size = std::find(perm.allow_commands.begin(), perm.allow_commands.end(),
                                    "size") != perm.allow_commands.end();
    EXPECT_EQ(has_size, id == "read-meta" || id == "allow-size") << id;
  }
}

// Returns the path string of each scope value, which must be an object with the single key "path".
// A value of any other shape is reported and skipped, so the result can be shorter than the input.
Names paths(const std::vector<JsonValue>& values) {
  Names out;
  for (const auto& v : values) {
    EXPECT_TRUE(v.is_object() && v.size() == 1 && v.contains("path") && v["path"].is_string())
        << v.dump();
    if (v.contains("path") && v["path"].is_string()) out.push_back(v["path"].get<std::string>());
  }
  return out;
}

// A scope permission is "scope" or "scope-*". It allows no commands and carries only path values:
// 76 of them hold 145 paths in all.
TEST(AclCatalogueTest, DirectoryScopes) {
  const auto& p = cat("fs").permissions;
  std::size_t scopes = 0;
  std::size_t values = 0;
  for (const auto& [id, perm] : p) {
    if (id != "scope" && !id.starts_with("scope-")) continue;
    ++scopes;
    EXPECT_TRUE(perm.allow_commands.empty() && perm.deny_commands.empty()) << id;
    if (perm.allow_scope) values += paths(*perm.allow_scope).size();
  }
  EXPECT_EQ(scopes, 76u);
  EXPECT_EQ(values, 145u);

  const std::pair<const char*, Names> cases[] = {
      {"scope-home", {"$HOME", "$HOME/*"}},
      {"scope-home-index", {"$HOME"}},
      {"scope-home-recursive", {"$HOME", "$HOME/**"}},
      {"scope-temp", {"$TEMP", "$TEMP/*"}},
      {"scope-template", {"$TEMPLATE", "$TEMPLATE/*"}},
      {"scope-log-recursive", {"$LOG", "$LOG/**"}},
      {"scope-exe-index", {"$EXE"}},
      {"scope-applocaldata-recursive", {"$APPLOCALDATA", "$APPLOCALDATA/**"}},
      {"scope-app-index", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
      {"scope-app",
       {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*",
        "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}},
      {"scope-app-recursive",
       {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
        "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}},
  };
  for (const auto& [id, expected] : cases) {
    ASSERT_TRUE(p.contains(id)) << id;
    ASSERT_TRUE(p.at(id).allow_scope.has_value()) << id;
    EXPECT_EQ(paths(*p.at(id).allow_scope), expected) << id;
  }
  // The bare scope permission has neither allowed nor denied values.
  const auto& bare = p.at("scope");
  EXPECT_FALSE(bare.allow_scope.has_value());
  EXPECT_FALSE(bare.deny_scope.has_value());
  for (const char* absent : {"scope-downloads", "scope-documents", "scope-pictures",
                             "scope-executable", "scope-app-meta"}) {
    EXPECT_FALSE(p.contains(absent)) << absent;
  }
}

// Every fs set pairs one bundle with one scope, or deny-default's two empty permissions. 150 of
// the 151 sets start with allow-, and deny-default is the other.
TEST(AclCatalogueTest, DirectorySets) {
  const auto& sets = cat("fs").sets;
  std::size_t directory_sets = 0;
  for (const auto& [id, s] : sets) {
    EXPECT_EQ(s.members.size(), 2u) << id;
    for (const auto& m : s.members)
      EXPECT_TRUE(cat("fs").permissions.contains(m)) << id << " " << m;
    if (id.starts_with("allow-")) ++directory_sets;
  }
  EXPECT_EQ(directory_sets, 150u);
  const std::pair<const char*, Names> cases[] = {
      {"allow-app-meta", {"read-meta", "scope-app-index"}},
      {"allow-app-write-recursive", {"write-all", "scope-app-recursive"}},
      {"allow-appdata-read", {"read-all", "scope-appdata"}},
      {"allow-home-meta-recursive", {"read-meta", "scope-home-recursive"}},
      {"allow-home-read", {"read-all", "scope-home"}},
      {"allow-temp-write", {"write-all", "scope-temp"}},
      {"allow-template-write", {"write-all", "scope-template"}},
      {"allow-log-read-recursive", {"read-all", "scope-log-recursive"}},
      {"deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}},
  };
  for (const auto& [id, members] : cases) {
    ASSERT_TRUE(sets.contains(id)) << id;
    EXPECT_EQ(sets.at(id).members, members) << id;
  }
}

// core:default's 88 is the sum of the nine core:* default counts below, 7+4+5+22+8+1+11+4+26. The
// distinct count shows no key is reached twice.
TEST(AclCatalogueTest, ResolvingDefaultSets) {
  struct Row {
    const char* reference;
    std::size_t allowed;
  };
  const Row rows[] = {
      {"core:default", 88},
      {"core:app:default", 7},
      {"core:event:default", 4},
      {"core:image:default", 5},
      {"core:menu:default", 22},
      {"core:path:default", 8},
      {"core:resources:default", 1},
      {"core:tray:default", 11},
      {"core:webview:default", 4},
      {"core:window:default", 26},
      {"fs:default", 7},
      {"os:default", 7},
      {"clipboard-manager:default", 0},
      {"shell:default", 1},
      {"log:default", 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reference);
    const Reach got = reach(r.reference);
    ASSERT_TRUE(got.found);
    EXPECT_EQ(got.allowed.size(), r.allowed);
    EXPECT_EQ(std::set<std::string>(got.allowed.begin(), got.allowed.end()).size(), r.allowed);
    EXPECT_TRUE(got.denied.empty());
    EXPECT_TRUE(got.scope.empty());
  }
  EXPECT_EQ(reach("core:app:default").allowed,
            keys("core:app", {"version", "name", "framework_version", "identifier", "bundle_type",
                              "register_listener", "remove_listener"}));
  EXPECT_EQ(reach("updater:default").allowed,
            (Names{"plugin:updater|check", "plugin:updater|download", "plugin:updater|install",
                   "plugin:updater|download_and_install"}));
  // fs:default reaches 1 command through create-app-specific-dirs, 6 through
  // read-app-specific-dirs-recursive and none through deny-default, which makes 7.
  EXPECT_EQ(reach("fs:default").allowed,
            keys("fs", {"mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
                        "read_text_file_lines_next", "exists"}));
  EXPECT_EQ(reach("shell:default").allowed, Names{"plugin:shell|open"});
  const Names window = reach("core:window:default").allowed;
  for (const char* absent : {"plugin:window|set_size", "plugin:window|set_min_size",
                             "plugin:window|set_focus", "plugin:window|center"}) {
    EXPECT_EQ(std::count(window.begin(), window.end(), absent), 0) << absent;
  }
  const Names os = reach("os:default").allowed;
  EXPECT_EQ(std::count(os.begin(), os.end(), "plugin:os|hostname"), 0);
  // Compared after sorting, so only which keys are reached is fixed, not the order of the default
  // set's members.
  EXPECT_EQ(sorted(reach("core:webview:default").allowed),
            sorted(keys("core:webview", {"get_all_webviews", "webview_position", "webview_size",
                                         "internal_toggle_devtools"})));
}

// A directory set resolves to its bundle's commands in bundle order, then its scope's paths.
// fs:allow-home-meta, for instance, reaches read-meta's six commands and $HOME alone.
TEST(AclCatalogueTest, ResolvingDirectorySets) {
  struct Row {
    const char* reference;
    const char* bundle;
    Names scope;
  };
  const Row rows[] = {
      {"fs:allow-home-read-recursive", "read-all", {"$HOME", "$HOME/**"}},
      {"fs:allow-home-meta", "read-meta", {"$HOME"}},
      {"fs:allow-home-read", "read-all", {"$HOME", "$HOME/*"}},
      {"fs:allow-download-write", "write-all", {"$DOWNLOAD", "$DOWNLOAD/*"}},
      {"fs:allow-desktop-read", "read-all", {"$DESKTOP", "$DESKTOP/*"}},
      {"fs:allow-app-meta",
       "read-meta",
       {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.reference);
    const Reach got = reach(r.reference);
    EXPECT_EQ(got.allowed, keys("fs", cat("fs").permissions.at(r.bundle).allow_commands));
    EXPECT_EQ(paths(got.scope), r.scope);
    EXPECT_TRUE(got.denied.empty());
  }
  // Granting a scope alone makes no command callable.
  const Reach scope_only = reach("fs:scope-desktop");
  EXPECT_TRUE(scope_only.allowed.empty());
  EXPECT_EQ(paths(scope_only.scope), (Names{"$DESKTOP", "$DESKTOP/*"}));
  // fs:scope exists but holds nothing, so found stays true while every list is empty.
  const Reach nothing = reach("fs:scope");
  EXPECT_TRUE(nothing.found && nothing.allowed.empty() && nothing.scope.empty());
  // Write sets give nothing of the read bundles.
  const Names write = reach("fs:allow-download-write").allowed;
  for (const char* read :
       {"plugin:fs|read_file", "plugin:fs|exists", "plugin:fs|stat", "plugin:fs|read_dir"}) {
    EXPECT_EQ(std::count(write.begin(), write.end(), read), 0) << read;
  }
  // The default set's "deny-default" passes through to two empty permissions.
  const Reach deny_default = reach("fs:deny-default");
  EXPECT_TRUE(deny_default.found);
  EXPECT_TRUE(deny_default.allowed.empty() && deny_default.denied.empty() &&
              deny_default.scope.empty());
}

}  // namespace
}  // namespace vemo::context
