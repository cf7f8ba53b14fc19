/*
 * Decides whether a page call may reach its command, then says where it goes. find_grants looks
 * the key up exactly as sent. Any denied entry whose origin context matches the caller refuses the
 * key outright; otherwise it keeps the granted entries whose origin matches and whose web-view or
 * window glob matches. admit adds the policy that "plugin:" keys always need entries and bare keys
 * only when own commands need a grant, then splits the key with route_command_key. create compiles
 * every glob once and fails on the first invalid one; afterwards the tables are only read.
 */
#include "framework/context/command_authority.h"

#include <fmt/format.h>

#include "framework/base/text_excerpt.h"

namespace vemo::context {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// A local context admits only local origins. A remote context needs a remote origin whose URL
// matches the entry's pattern, so a local page never satisfies a remote entry, not even one with
// pattern "*".
bool origin_matches(const OriginContext& context, const CallOrigin& origin) {
  if (context.kind == OriginContext::Kind::kLocal) return origin.is_local();
  return !origin.is_local() && url_pattern_matches(context.url_pattern, origin.url);
}

// Stops at the first pattern that matches the label; an empty pattern list matches nothing.
bool any_matches(const std::vector<GlobPattern>& patterns, std::string_view label) {
  for (const auto& p : patterns) {
    if (p.matches(label)) return true;
  }
  return false;
}

}  // namespace

// Only the exact lowercase "plugin:" prefix selects a facility, so "Plugin:fs|read_file" stays an
// own command holding the whole key. For "plugin:a|b|c", rest is "a|b|c", bar is 1, facility is
// "a", after is "b|c" and command is "b", so the third segment is dropped.
CommandRoute route_command_key(std::string_view key) {
  CommandRoute route;
  if (!key.starts_with(kPluginPrefix)) {
    route.kind = CommandRoute::Kind::kOwn;
    route.command = std::string(key);
    return route;
  }
  route.kind = CommandRoute::Kind::kFacility;
  const std::string_view rest = key.substr(kPluginPrefix.size());
  const std::size_t bar = rest.find('|');
  // With no bar, substr(0, npos) takes all of rest, so "plugin:fs" yields facility "fs" and leaves
  // command empty.
  route.facility = std::string(rest.substr(0, bar));
  if (bar != std::string_view::npos) {
    const std::string_view after = rest.substr(bar + 1);
    route.command = std::string(after.substr(0, after.find('|')));
  }
  return route;
}

std::string command_refusal(std::string_view key) {
  return fmt::format("Command {} not allowed by ACL", excerpt(key));
}

// Greedy match that remembers only the last '*' seen. On a mismatch it restarts just after that
// star with one more URL character absorbed. For "a*c" against "abc": 'a' matches, the star is
// recorded at s=1, 'c' fails against 'b', the retry moves to s=2, 'c' matches, and p reaches the
// end, giving true.
bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  std::size_t p = 0;
  std::size_t s = 0;
  std::size_t star_p = std::string_view::npos;
  std::size_t star_s = 0;
  while (s < url.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_s = s;
    } else if (p < pattern.size() && pattern[p] == url[s]) {
      ++p;
      ++s;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// Entries keep their stored order, duplicates included. The first glob that fails to compile
// aborts the whole table, with an error naming the key and whether it was a window or a web-view
// pattern.
Result<CommandAuthority::CompiledTable> CommandAuthority::compile(GrantedTable table) {
  CompiledTable out;
  for (auto& [key, entries] : table) {
    std::vector<CompiledEntry> compiled;
    compiled.reserve(entries.size());
    for (auto& entry : entries) {
      CompiledEntry c;
      for (const auto& text : entry.window_patterns) {
        auto glob = GlobPattern::compile(text);
        if (!glob) return make_error(fmt::format("window pattern of {}: {}", key, glob.error()));
        c.windows.push_back(std::move(*glob));
      }
      for (const auto& text : entry.webview_patterns) {
        auto glob = GlobPattern::compile(text);
        if (!glob) return make_error(fmt::format("web-view pattern of {}: {}", key, glob.error()));
        c.webviews.push_back(std::move(*glob));
      }
      // The entry is moved only after both loops, because they still read its pattern text.
      c.entry = std::move(entry);
      compiled.push_back(std::move(c));
    }
    out.emplace(key, std::move(compiled));
  }
  return out;
}

// Both tables are compiled before anything moves into the authority, and a granted-table error is
// reported before any denied-table error.
Result<CommandAuthority> CommandAuthority::create(AuthorityTables tables) {
  auto granted = compile(std::move(tables.granted));
  if (!granted) return make_error(granted.error());
  auto denied = compile(std::move(tables.denied));
  if (!denied) return make_error(denied.error());
  CommandAuthority authority;
  authority.catalogues_ = std::move(tables.catalogues);
  authority.granted_ = std::move(*granted);
  authority.denied_ = std::move(*denied);
  authority.command_scopes_ = std::move(tables.command_scopes);
  for (auto& [name, values] : tables.global_scopes) {
    authority.global_scopes_.emplace(name, std::move(values));
  }
  authority.own_commands_need_grant_ = tables.own_commands_need_grant;
  return authority;
}

// Moves happen only while the context is handed over, before any lookup; the
// new object gets a mutex of its own.
CommandAuthority::CommandAuthority(CommandAuthority&& other) noexcept
    : catalogues_(std::move(other.catalogues_)),
      granted_(std::move(other.granted_)),
      denied_(std::move(other.denied_)),
      command_scopes_(std::move(other.command_scopes_)),
      global_scopes_(std::move(other.global_scopes_)),
      own_commands_need_grant_(other.own_commands_need_grant_) {}

CommandAuthority::~CommandAuthority() = default;

std::optional<std::vector<GrantedCommand>> CommandAuthority::find_grants(
    std::string_view key, std::string_view window_label, std::string_view webview_label,
    const CallOrigin& origin) const {
  std::lock_guard lock(mutex_);
  // A denied entry's label patterns are never consulted: its origin alone refuses the key for
  // every window and web view.
  if (const auto d = denied_.find(key); d != denied_.end()) {
    for (const auto& c : d->second) {
      if (origin_matches(c.entry.origin_context, origin)) return std::nullopt;
    }
  }
  const auto g = granted_.find(key);
  if (g == granted_.end()) return std::nullopt;
  std::vector<GrantedCommand> admitted;
  for (const auto& c : g->second) {
    if (!origin_matches(c.entry.origin_context, origin)) continue;
    // Either label suffices, so an entry whose window pattern matches nothing can still admit
    // through its web-view pattern.
    if (any_matches(c.webviews, webview_label) || any_matches(c.windows, window_label)) {
      admitted.push_back(c.entry);
    }
  }
  // No admitting entry gives nullopt, never an empty vector, which is what admit tests for.
  if (admitted.empty()) return std::nullopt;
  return admitted;
}

Result<AdmittedCall> CommandAuthority::admit(std::string_view key, std::string_view window_label,
                                             std::string_view webview_label,
                                             const CallOrigin& origin) const {
  // Refused before the key is split: a refused key may be of any length.
  auto grants = find_grants(key, window_label, webview_label, origin);
  // When own commands need no grant, a bare key without entries still passes and reaches the
  // dispatcher with empty grants.
  const bool must_yield = key.starts_with(kPluginPrefix) || own_commands_need_grant_;
  if (must_yield && !grants) return make_error(command_refusal(key));
  AdmittedCall call;
  call.route = route_command_key(key);
  if (grants) call.grants = std::move(*grants);
  return call;
}

// Returns nullptr for an unknown reference.
const ScopeValues* CommandAuthority::command_scope(std::uint64_t scope_ref) const {
  const auto it = command_scopes_.find(scope_ref);
  return it == command_scopes_.end() ? nullptr : &it->second;
}

// Returns nullptr for a facility without a global scope.
const ScopeValues* CommandAuthority::global_scope(std::string_view facility) const {
  const auto it = global_scopes_.find(facility);
  return it == global_scopes_.end() ? nullptr : &it->second;
}

}  // namespace vemo::context
