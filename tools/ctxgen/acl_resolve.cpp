// Resolving the grants of config/acl/grants.json against the catalogues, and
// checking the granted table that results against the expected key list.
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "acl_model.h"

namespace ctxgen::acl {
namespace {

using Json = nlohmann::ordered_json;

// Reads `key` as a list of strings and returns them in order. It throws with the `where` prefix
// when the key is missing, is not an array, or holds any non-string item. An empty list is
// accepted.
std::vector<std::string> string_list(const Json& obj, const char* key, const std::string& where) {
  if (!obj.contains(key) || !obj[key].is_array()) {
    throw AclError(where + ": \"" + key + "\" must be a list of texts");
  }
  std::vector<std::string> out;
  for (const auto& item : obj[key]) {
    if (!item.is_string()) throw AclError(where + ": \"" + key + "\" must be a list of texts");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Shell-style glob: "*", "?" and "[...]" classes; a class must be closed.
bool valid_glob(const std::string& pattern) {
  // An empty pattern is rejected. A backslash escapes the next character, so a trailing backslash
  // (e.g. "a\\") is invalid.
  if (pattern.empty()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (++i == pattern.size()) return false;
    } else if (pattern[i] == '[') {
      // Scanning a class: skip an optional '!' or '^', take one leading ']' as a member, then find
      // the closing ']'. "[]a]" is valid, but "[!]" is not: j reaches size 3 after the literal
      // ']'.
      std::size_t j = i + 1;
      if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
      if (j < pattern.size() && pattern[j] == ']') ++j;  // a leading "]" is literal
      while (j < pattern.size() && pattern[j] != ']') ++j;
      if (j == pattern.size()) return false;
      // Jumping to the closing ']' means backslashes inside a class are not treated as escapes;
      // the loop's ++i then moves past the bracket.
      i = j;
    }
  }
  return true;
}

// Every item must first be a string (via string_list), then a valid glob; the error names the
// first bad pattern.
std::vector<std::string> glob_list(const Json& obj, const char* key, const std::string& where) {
  auto list = string_list(obj, key, where);
  for (const auto& p : list) {
    if (!valid_glob(p))
      throw AclError(where + ": \"" + p + "\" in \"" + key + "\" is not a valid glob");
  }
  return list;
}

// Both lists must be present as arrays; their items are not type-checked here and are handed on as
// iterator ranges, allowed first, then denied.
ctx::ScopeValues read_scope_values(const Json& fields, const std::string& where) {
  if (!fields.is_object() || !fields.contains("allowed") || !fields.contains("denied") ||
      !fields["allowed"].is_array() || !fields["denied"].is_array()) {
    throw AclError(where + ": a scope needs the lists \"allowed\" and \"denied\"");
  }
  return {{fields["allowed"].begin(), fields["allowed"].end()},
          {fields["denied"].begin(), fields["denied"].end()}};
}

// A permission reached by a grant, with the facility whose catalogue holds it.
struct Reached {
  std::string facility;
  // Points into the catalogue map the Resolver was built on, so it is only usable while that map
  // is alive and unmoved.
  const ctx::Permission* permission;
};

class Resolver {
 public:
  // Keeps a reference only; the map must outlive the resolver and every Reached it returns.
  explicit Resolver(const ctx::CatalogueMap& cats) : cats_(cats) {}

  // Expands "<facility>:<identifier>" into the permissions it reaches, in
  // order; a set contributes its members in turn.
  std::vector<Reached> expand(const std::string& reference, const std::string& where) {
    std::vector<Reached> out;
    std::vector<std::string> trail;
    // The empty context facility forces a top-level reference to carry its own facility; only set
    // members may omit it.
    expand_into(reference, "", where, trail, out);
    return out;
  }

 private:
  void expand_into(const std::string& reference, const std::string& context_facility,
                   const std::string& where, std::vector<std::string>& trail,
                   std::vector<Reached>& out) {
    // The last colon splits, so "a:b:c" gives facility "a:b" and identifier "c". A member without
    // a colon takes the enclosing set's facility, e.g. "allow-read" inside "fs:default" becomes
    // "fs:allow-read".
    const auto colon = reference.rfind(':');
    if (colon == std::string::npos && context_facility.empty()) {
      throw AclError(where + ": \"" + reference +
                     "\" must name its facility as \"<facility>:<identifier>\"");
    }
    const std::string facility =
        colon == std::string::npos ? context_facility : reference.substr(0, colon);
    const std::string id = colon == std::string::npos ? reference : reference.substr(colon + 1);
    const std::string full = facility + ":" + id;

    const auto cat_it = cats_.find(facility);
    if (cat_it == cats_.end()) {
      throw AclError(where + ": unknown permission '" + full + "' (no catalogue \"" + facility +
                     "\")");
    }
    const ctx::PermissionCatalogue& cat = cat_it->second;

    const ctx::PermissionSet* set = nullptr;
    // Lookup order is "default", then sets, then permissions. A set or permission literally named
    // "default" is never reached, and a set shadows a permission of the same name.
    if (id == "default") {
      if (!cat.default_set)
        throw AclError(where + ": catalogue \"" + facility + "\" has no default set");
      set = &*cat.default_set;
    } else if (const auto s = cat.sets.find(id); s != cat.sets.end()) {
      set = &s->second;
    } else if (const auto p = cat.permissions.find(id); p != cat.permissions.end()) {
      // A plain permission ends the recursion, so it needs no cycle check.
      out.push_back({facility, &p->second});
      return;
    } else {
      throw AclError(where + ": unknown permission '" + full + "'");
    }

    // `trail` holds only the chain of sets being expanded right now, so a set seen again on it is
    // a cycle. A set reached twice through separate branches is expanded twice, and its
    // permissions appear twice in `out`.
    for (const auto& t : trail) {
      if (t == full) throw AclError(where + ": set '" + full + "' contains itself");
    }
    trail.push_back(full);
    for (const auto& member : set->members) expand_into(member, facility, where, trail, out);
    // Popping lets sibling branches include the same set again without a false cycle error.
    trail.pop_back();
  }

  const ctx::CatalogueMap& cats_;
};

}  // namespace

// Only the three known top-level keys are allowed. Absent ones keep the GrantsFile defaults,
// except that an absent or empty "grants" list fails at the end.
GrantsFile load_grants(const std::filesystem::path& file) {
  const std::string name = file.string();
  const Json doc = read_json_file(file);
  if (!doc.is_object()) throw AclError(name + ": expected an object");
  GrantsFile out;
  for (const auto& [key, value] : doc.items()) {
    if (key == "own_commands_need_grant") {
      if (!value.is_boolean())
        throw AclError(name + ": \"own_commands_need_grant\" must be true or false");
      out.own_commands_need_grant = value.get<bool>();
    } else if (key == "global_scopes") {
      if (!value.is_object()) throw AclError(name + ": \"global_scopes\" must be an object");
      for (const auto& [facility, fields] : value.items()) {
        out.global_scopes.emplace(
            facility, read_scope_values(fields, name + " (global_scopes/" + facility + ")"));
      }
    } else if (key == "grants") {
      if (!value.is_array()) throw AclError(name + ": \"grants\" must be a list");
      for (const auto& g : value) {
        // Grants are numbered from 1 by how many were already accepted; the third entry is
        // reported as "(grant 3)".
        const std::string where = name + " (grant " + std::to_string(out.grants.size() + 1) + ")";
        if (!g.is_object()) throw AclError(where + ": expected an object");
        for (const auto& [field, unused] : g.items()) {
          (void)unused;
          if (field != "name" && field != "windows" && field != "webviews" && field != "origin" &&
              field != "permissions") {
            throw AclError(where + ": unknown field \"" + field + "\"");
          }
        }
        Grant grant;
        // "name" is optional, and a non-string name is left unset rather than refused.
        if (g.contains("name") && g["name"].is_string()) grant.name = g["name"].get<std::string>();
        grant.entry.window_patterns = glob_list(g, "windows", where);
        grant.entry.webview_patterns = glob_list(g, "webviews", where);
        // Both "windows" and "webviews" must be present as lists (glob_list throws otherwise), and
        // at least one must be non-empty.
        if (grant.entry.window_patterns.empty() && grant.entry.webview_patterns.empty()) {
          throw AclError(where + ": a grant must name at least one window or web view");
        }
        // An absent origin means "local". A remote origin must be an object with exactly the one
        // key "remote" holding non-empty text.
        const Json origin = g.value("origin", Json("local"));
        if (origin == "local") {
          grant.entry.origin_context = {ctx::OriginContext::Kind::kLocal, ""};
        } else if (origin.is_object() && origin.size() == 1 && origin.contains("remote") &&
                   origin["remote"].is_string() && !origin["remote"].get<std::string>().empty()) {
          grant.entry.origin_context = {ctx::OriginContext::Kind::kRemote,
                                        origin["remote"].get<std::string>()};
        } else {
          throw AclError(where +
                         ": \"origin\" must be \"local\" or {\"remote\": \"<url pattern>\"}");
        }
        // References are kept unresolved here; resolve() checks them against the catalogues.
        grant.permissions = string_list(g, "permissions", where);
        out.grants.push_back(std::move(grant));
      }
    } else {
      throw AclError(name + ": unknown field \"" + key + "\"");
    }
  }
  if (out.grants.empty()) throw AclError(name + ": no grants");
  return out;
}

// The catalogues are taken by value so the Resolver's pointers stay valid during the loops and the
// map can then be moved into the tables at the end.
ctx::AuthorityTables resolve(ctx::CatalogueMap catalogues, const GrantsFile& grants) {
  ctx::AuthorityTables t;
  Resolver resolver(catalogues);
  for (const auto& grant : grants.grants) {
    for (const auto& reference : grant.permissions) {
      const std::string where = "grant \"" + grant.name + "\", \"" + reference + "\"";
      for (const Reached& r : resolver.expand(reference, where)) {
        const ctx::Permission& p = *r.permission;
        // Scope values would have to become command scopes with a reference
        // from each entry; no grant of this application needs that, so a
        // grant that carries any is refused rather than silently widened.
        if ((p.allow_scope && !p.allow_scope->empty()) ||
            (p.deny_scope && !p.deny_scope->empty())) {
          throw AclError(where + ": reaches '" + r.facility + ":" + p.identifier +
                         "', which carries scope values; scoped grants are not supported");
        }
        // Each command keyed by facility gets this grant's entry appended. A permission reached
        // twice appends the same entry twice, which compare_with_expected counts.
        for (const auto& c : p.allow_commands)
          t.granted[command_key(r.facility, c)].push_back(grant.entry);
        for (const auto& c : p.deny_commands)
          t.denied[command_key(r.facility, c)].push_back(grant.entry);
      }
    }
  }
  // Global scopes are checked only after all grants resolve; each must name a facility that has a
  // catalogue.
  for (const auto& [facility, scope] : grants.global_scopes) {
    if (!catalogues.contains(facility)) {
      throw AclError("global scope for \"" + facility + "\", which has no catalogue");
    }
    t.global_scopes.emplace(facility, scope);
  }
  t.own_commands_need_grant = grants.own_commands_need_grant;
  t.catalogues = std::move(catalogues);
  return t;
}

// Each line is "<key> [count]", with blank and '#' lines skipped and count defaulting to 1.
ExpectedKeys load_expected(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw AclError("cannot read " + file.string());
  ExpectedKeys out;
  std::string line;
  std::string previous;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string where = file.string() + ":" + std::to_string(number);
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key;
    std::size_t count = 1;
    fields >> key;
    // An absent or non-numeric count sets failbit and falls back to 1. The clear() below resets
    // the stream so leftover text is still caught: "k x" leaves "x" and is refused, and "k 2 3"
    // leaves "3".
    if (!(fields >> count)) {
      count = 1;
    } else if (count == 0) {
      throw AclError(where + ": an entry count must be at least 1");
    }
    fields.clear();
    std::string rest;
    if (fields >> rest) throw AclError(where + ": expected \"<key> [count]\"");
    // Keys must strictly increase in string order, which rejects both duplicates and unsorted
    // lines.
    if (!previous.empty() && key <= previous) {
      throw AclError(where + ": \"" + key + "\" is out of key order or repeated");
    }
    out.emplace(key, count);
    previous = key;
  }
  if (out.empty()) throw AclError(file.string() + ": no keys");
  return out;
}

// Returns one readable line per difference, empty when the tables match. Expected keys are checked
// first, in file order, then extra granted keys. An expected "k 2" against one granted entry gives
// "k: 1 entry, expected 2 entries".
std::vector<std::string> compare_with_expected(const ctx::GrantedTable& granted,
                                               const ExpectedKeys& expected) {
  auto entries = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); };
  std::vector<std::string> diffs;
  for (const auto& [key, count] : expected) {
    const auto it = granted.find(key);
    if (it == granted.end()) {
      diffs.push_back("missing key " + key);
    } else if (it->second.size() != count) {
      diffs.push_back(key + ": " + entries(it->second.size()) + ", expected " + entries(count));
    }
  }
  for (const auto& [key, list] : granted) {
    if (!expected.contains(key))
      diffs.push_back("unexpected key " + key + " (" + entries(list.size()) + ")");
  }
  return diffs;
}

}  // namespace ctxgen::acl
