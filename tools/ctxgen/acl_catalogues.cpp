// Reading the catalogue files of config/acl/catalogues into PermissionCatalogue
// records. A file states a facility's commands (each gets the allow/deny pair),
// the permissions that depart from the pair rule or stand beside it, the file
// system's directory families, explicit sets and the default set.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>

#include "acl_model.h"

namespace ctxgen::acl {
namespace {

using Json = nlohmann::ordered_json;

struct Where {
  std::string file;
  std::string entry;
  [[nodiscard]] std::string operator()(const std::string& what) const {
    return file + (entry.empty() ? "" : " (" + entry + ")") + ": " + what;
  }
};

// Checks only that no unknown member appears; required members are checked by each caller.
void expect_keys(const Json& obj, std::initializer_list<const char*> allowed, const Where& at) {
  if (!obj.is_object()) throw AclError(at("expected an object"));
  for (const auto& [key, value] : obj.items()) {
    (void)value;
    const bool known = std::any_of(allowed.begin(), allowed.end(),
                                   [&key](const char* name) { return key == name; });
    if (!known) throw AclError(at("unknown field \"" + key + "\""));
  }
}

// All or nothing: one non-text item rejects the whole list. An empty array yields an empty vector.
std::vector<std::string> string_list(const Json& value, const Where& at) {
  if (!value.is_array()) throw AclError(at("expected a list of texts"));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) throw AclError(at("expected a list of texts"));
    out.push_back(item.get<std::string>());
  }
  return out;
}

// An empty text fails. Only lower-case ASCII letters, digits and the characters of extra pass, so
// "set_size" passes with "_" and "Set" never passes.
bool all_of_chars(const std::string& s, const char* extra) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [extra](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view(extra).find(c) != std::string_view::npos;
  });
}

void check_command_name(const std::string& name, const Where& at) {
  if (!all_of_chars(name, "_")) throw AclError(at("bad command name \"" + name + "\""));
}

// Identifiers take "-" where commands take "_", which is why generated identifiers go through
// dashed first.
void check_identifier(const std::string& id, const Where& at) {
  if (!all_of_chars(id, "-")) {
    throw AclError(
        at("bad identifier \"" + id +
           "\" (lower case, digits and \"-\" only; a command's \"_\" is written \"-\")"));
  }
}

// Only the array shape is checked; elements of any JSON type are accepted as scope values.
std::vector<ctx::JsonValue> json_list(const Json& value, const Where& at) {
  if (!value.is_array()) throw AclError(at("expected a list of scope values"));
  return {value.begin(), value.end()};
}

// Absent lists keep the defaults of ctx::Permission. Command names are checked after both lists
// are read, so a bad name in either list fails.
ctx::Permission read_permission(const std::string& id, const Json& fields, const Where& at) {
  expect_keys(fields, {"allow", "deny", "allow_scope", "deny_scope"}, at);
  ctx::Permission p;
  p.identifier = id;
  if (fields.contains("allow")) p.allow_commands = string_list(fields["allow"], at);
  if (fields.contains("deny")) p.deny_commands = string_list(fields["deny"], at);
  for (const auto& c : p.allow_commands) check_command_name(c, at);
  for (const auto& c : p.deny_commands) check_command_name(c, at);
  if (fields.contains("allow_scope")) p.allow_scope = json_list(fields["allow_scope"], at);
  if (fields.contains("deny_scope")) p.deny_scope = json_list(fields["deny_scope"], at);
  return p;
}

// The unsigned char cast keeps std::toupper defined for bytes above 127.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

ctx::JsonValue path_value(const std::string& pattern) {
  ctx::JsonValue v = ctx::JsonValue::object();
  v["path"] = pattern;
  return v;
}

// A directory of the families: a single token, or a group of tokens in its
// stored order.
struct Directory {
  std::string name;
  std::vector<std::string> tokens;
};

// Groups come first, in file order, then each token as a directory holding itself. A group named
// like a token yields the same scope identifiers twice, and add_permission rejects the second.
std::vector<Directory> read_directories(const Json& scopes, const Where& at) {
  expect_keys(scopes, {"tokens", "groups", "variants"}, at);
  if (!scopes.contains("tokens") || !scopes.contains("variants")) {
    throw AclError(at("\"tokens\" and \"variants\" are required"));
  }
  std::vector<Directory> dirs;
  const auto tokens = string_list(scopes["tokens"], at);
  const std::set<std::string> known(tokens.begin(), tokens.end());
  if (scopes.contains("groups")) {
    if (!scopes["groups"].is_object()) throw AclError(at("\"groups\" must be an object"));
    for (const auto& [name, members] : scopes["groups"].items()) {
      Directory d{name, string_list(members, at)};
      for (const auto& t : d.tokens) {
        if (!known.contains(t))
          throw AclError(at("group \"" + name + "\" names unknown token \"" + t + "\""));
      }
      dirs.push_back(std::move(d));
    }
  }
  for (const auto& t : tokens) dirs.push_back({t, {t}});
  // Names are checked after the list is built, so token names are checked as identifiers too.
  for (const auto& d : dirs) check_identifier(d.name, at);
  return dirs;
}

// Collects one file's catalogue. from_rule_ lets an entry of "permissions" replace a pair-rule
// permission once, which requires add_commands to run before add_permission calls that may
// replace.
class CatalogueBuilder {
 public:
  explicit CatalogueBuilder(std::string file) : file_(std::move(file)) {}

  // Example: commands ["set_size"] creates allow-set-size; a "permissions" entry of the same id
  // then replaces it and leaves from_rule_. A second replacement, or a directory scope with that
  // id, throws.
  void add_permission(ctx::Permission p, bool may_replace, const std::string& entry) {
    const Where at{file_, entry};
    check_identifier(p.identifier, at);
    const auto it = cat_.permissions.find(p.identifier);
    if (it != cat_.permissions.end()) {
      if (!may_replace || !from_rule_.contains(p.identifier)) {
        throw AclError(at("permission \"" + p.identifier + "\" is defined twice"));
      }
      from_rule_.erase(p.identifier);
      it->second = std::move(p);
      return;
    }
    // The key is copied first so it does not depend on p, which is moved in the same call.
    const std::string id = p.identifier;
    cat_.permissions.emplace(id, std::move(p));
  }

  void add_set(const std::string& id, std::vector<std::string> members, const std::string& entry) {
    const Where at{file_, entry};
    check_identifier(id, at);
    // Reserved because has_entry resolves "default" only to default_set.
    if (id == "default") throw AclError(at("the default set is written under \"default\""));
    if (!cat_.sets.emplace(id, ctx::PermissionSet{id, "", std::move(members)}).second) {
      throw AclError(at("set \"" + id + "\" is defined twice"));
    }
  }

  // Each command yields a pair: "set_size" gives "allow-set-size" allowing it and "deny-set-size"
  // denying it. A repeated command throws before any duplicate is added.
  void add_commands(const std::vector<std::string>& commands) {
    std::set<std::string> seen;
    for (const auto& c : commands) {
      const Where at{file_, "commands"};
      check_command_name(c, at);
      if (!seen.insert(c).second) throw AclError(at("command \"" + c + "\" listed twice"));
      ctx::Permission allow;
      allow.identifier = "allow-" + dashed(c);
      allow.allow_commands = {c};
      ctx::Permission deny;
      deny.identifier = "deny-" + dashed(c);
      deny.deny_commands = {c};
      from_rule_.insert(allow.identifier);
      from_rule_.insert(deny.identifier);
      add_permission(std::move(allow), false, "commands");
      add_permission(std::move(deny), false, "commands");
    }
  }

  void add_directory_scopes(const std::vector<Directory>& dirs, const Json& variants) {
    const Where at{file_, "directory_scopes"};
    if (!variants.is_object()) throw AclError(at("\"variants\" must be an object"));
    for (const auto& dir : dirs) {
      for (const auto& [suffix, patterns] : variants.items()) {
        ctx::Permission p;
        p.identifier = "scope-" + dir.name + suffix;
        // Set even when no pattern follows, so the scope is present but empty rather than absent.
        p.allow_scope.emplace();
        for (const auto& token : dir.tokens) {
          // Re-read for each token, so a malformed pattern list fails at the first directory.
          for (const auto& tail : string_list(patterns, at)) {
            p.allow_scope->push_back(path_value("$" + upper(token) + tail));
          }
        }
        add_permission(std::move(p), false, "directory_scopes");
      }
    }
  }

  // Each form maps to [bundle, suffix]. Example: form "read": ["read-all", "-all"] on directory
  // "media" gives set "allow-media-read" with members "read-all" and "scope-media-all". Whether
  // the members exist is checked later by check_members.
  void add_directory_sets(const std::vector<Directory>& dirs, const Json& forms) {
    const Where at{file_, "directory_sets"};
    if (!forms.is_object()) throw AclError(at("expected an object of set forms"));
    for (const auto& dir : dirs) {
      for (const auto& [form, pair] : forms.items()) {
        const auto parts = string_list(pair, at);
        if (parts.size() != 2)
          throw AclError(at("form \"" + form + "\" needs [bundle, scope suffix]"));
        add_set("allow-" + dir.name + "-" + form, {parts[0], "scope-" + dir.name + parts[1]},
                "directory_sets");
      }
    }
  }

  // Bypasses add_set, since "default" is refused there, and replaces any earlier default.
  void set_default(std::vector<std::string> members) {
    cat_.default_set = ctx::PermissionSet{"default", "", std::move(members)};
  }

  // A shared id would be ambiguous for has_entry, which looks in both maps. cat_ is moved out, so
  // the builder is done after this.
  ctx::PermissionCatalogue take() {
    for (const auto& [id, set] : cat_.sets) {
      (void)set;
      if (cat_.permissions.contains(id)) {
        throw AclError(Where{file_, "sets"}("\"" + id + "\" is both a permission and a set"));
      }
    }
    return std::move(cat_);
  }

 private:
  std::string file_;
  ctx::PermissionCatalogue cat_;
  std::set<std::string> from_rule_;  // pair-rule permissions not yet replaced
};

// The order matters: commands must come before permissions so the pair rule can be overridden,
// directory_scopes before directory_sets for dirs, and sets last, so a set named like a directory
// set throws.
ctx::PermissionCatalogue read_catalogue(const Json& doc, const std::string& file) {
  CatalogueBuilder b(file);
  if (doc.contains("commands")) b.add_commands(string_list(doc["commands"], {file, "commands"}));
  if (doc.contains("permissions")) {
    const auto& perms = doc["permissions"];
    if (!perms.is_object()) throw AclError(file + ": \"permissions\" must be an object");
    for (const auto& [id, fields] : perms.items()) {
      const std::string entry = "permissions/" + id;
      b.add_permission(read_permission(id, fields, {file, entry}), true, entry);
    }
  }
  std::vector<Directory> dirs;
  if (doc.contains("directory_scopes")) {
    dirs = read_directories(doc["directory_scopes"], {file, "directory_scopes"});
    // Safe to index: read_directories already required "variants".
    b.add_directory_scopes(dirs, doc["directory_scopes"]["variants"]);
  }
  if (doc.contains("directory_sets")) {
    // dirs is also empty when directory_scopes lists no tokens and no groups, which ends here as
    // well.
    if (dirs.empty()) throw AclError(file + ": \"directory_sets\" needs \"directory_scopes\"");
    b.add_directory_sets(dirs, doc["directory_sets"]);
  }
  if (doc.contains("sets")) {
    if (!doc["sets"].is_object()) throw AclError(file + ": \"sets\" must be an object");
    for (const auto& [id, members] : doc["sets"].items()) {
      b.add_set(id, string_list(members, {file, "sets/" + id}), "sets/" + id);
    }
  }
  // An absent "default" means the catalogue has no default set; an empty list
  // is a default set without members.
  if (doc.contains("default")) b.set_default(string_list(doc["default"], {file, "default"}));
  return b.take();
}

// add_set refuses "default", so that id can mean only the default set.
bool has_entry(const ctx::PermissionCatalogue& cat, const std::string& id) {
  if (id == "default") return cat.default_set.has_value();
  return cat.permissions.contains(id) || cat.sets.contains(id);
}

// Every member of every set must name something that exists.
void check_members(const ctx::CatalogueMap& cats) {
  // Runs after every file is read, so a member may name another file's entries whatever the file
  // order.
  for (const auto& [facility, cat] : cats) {
    std::vector<const ctx::PermissionSet*> sets;
    if (cat.default_set) sets.push_back(&*cat.default_set);
    for (const auto& [id, set] : cat.sets) sets.push_back(&set);
    for (const auto* set : sets) {
      for (const auto& member : set->members) {
        // The last colon splits, because facility names may contain colons: "core:window:allow-x"
        // names "allow-x" of "core:window". A member without a colon refers to its own facility.
        const auto colon = member.rfind(':');
        const std::string other = colon == std::string::npos ? facility : member.substr(0, colon);
        const std::string id = colon == std::string::npos ? member : member.substr(colon + 1);
        const auto it = cats.find(other);
        if (it == cats.end() || !has_entry(it->second, id)) {
          throw AclError("catalogue \"" + facility + "\": set \"" + set->identifier +
                         "\" names \"" + member + "\", which no catalogue holds");
        }
      }
    }
  }
}

}  // namespace

// ordered_json keeps member order, which the items() loops rely on for the order of groups, forms
// and sets.
nlohmann::ordered_json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw AclError("cannot read " + file.string());
  std::stringstream text;
  text << in.rdbuf();
  try {
    return nlohmann::ordered_json::parse(text.str());
  } catch (const nlohmann::ordered_json::parse_error& e) {
    throw AclError(file.string() + ": not valid JSON: " + e.what());
  }
}

std::string dashed(const std::string& command) {
  std::string out = command;
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Example: ("core:window", "set_size") gives "plugin:window|set_size", ("fs", "set_size") gives
// "plugin:fs|set_size", and the app manifest gives "set_size".
std::string command_key(const std::string& facility, const std::string& command) {
  if (facility == kAppManifest) return command;
  constexpr std::string_view kCore = "core:";
  const std::string area = facility.starts_with(kCore) ? facility.substr(kCore.size()) : facility;
  return "plugin:" + area + "|" + command;
}

ctx::CatalogueMap load_catalogues(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With ec the loop does not throw; a missing directory sets ec, leaves the loop empty and is
  // reported below.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
  }
  if (ec) throw AclError("cannot list " + dir.string() + ": " + ec.message());
  if (files.empty()) throw AclError("no catalogue files in " + dir.string());
  // Sorted because directory order is unspecified; this makes the catalogues read, and the first
  // error reported, the same on every run.
  std::sort(files.begin(), files.end());

  ctx::CatalogueMap cats;
  for (const auto& path : files) {
    const std::string file = path.string();
    const Json doc = read_json_file(path);
    expect_keys(doc,
                {"facility", "commands", "permissions", "directory_scopes", "directory_sets",
                 "sets", "default"},
                {file, ""});
    if (!doc.contains("facility") || !doc["facility"].is_string()) {
      throw AclError(file + ": \"facility\" (text) is required");
    }
    const std::string facility = doc["facility"].get<std::string>();
    // Letters, digits, "-", ":" and "_" only, with no leading or trailing colon, so the prefix
    // split in check_members never yields an empty part.
    if (!all_of_chars(facility, "-:_") || facility.front() == ':' || facility.back() == ':') {
      throw AclError(file + ": bad facility name \"" + facility + "\"");
    }
    // One catalogue per facility across all files; the later file in sorted order is the one
    // reported.
    if (cats.contains(facility))
      throw AclError(file + ": catalogue \"" + facility + "\" defined twice");
    cats.emplace(facility, read_catalogue(doc, file));
  }
  check_members(cats);
  return cats;
}

}  // namespace ctxgen::acl
