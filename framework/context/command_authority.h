// The command authority: decides, for every page call, whether the calling
// window and web view may call the command key from the page's origin.
//
// Built once from the tables of the build (its window and web-view patterns
// are compiled then; an invalid pattern fails construction) and never changed
// afterwards. Thread-safe: every lookup takes one internal mutex only for the
// search and copies the admitted entries out, so no caller holds it while a
// handler runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "framework/context/content_origin.h"
#include "framework/context/glob_pattern.h"
#include "framework/context/permissions.h"

namespace vemo::context {

// Where an admitted call goes: a bare key to the host's own dispatcher, a
// "plugin:<facility>|<command>" key to that facility.
struct CommandRoute {
  enum class Kind { kOwn, kFacility };
  Kind kind = Kind::kOwn;
  std::string facility;  // kFacility only: the text between "plugin:" and the first "|"
  std::string command;   // kOwn: the key; kFacility: after the first "|" up to a further "|"

  bool operator==(const CommandRoute&) const = default;
};

// Splits a command key into its route. Never fails: "plugin:fs" routes to
// facility "fs" with an empty command.
CommandRoute route_command_key(std::string_view key);

// One admitted call: where it goes and the entries that admitted it.
struct AdmittedCall {
  CommandRoute route;
  std::vector<GrantedCommand> grants;  // empty only for a bare key while own commands need no grant
};

class CommandAuthority {
 public:
  static Result<CommandAuthority> create(AuthorityTables tables);

  CommandAuthority(CommandAuthority&& other) noexcept;
  CommandAuthority& operator=(CommandAuthority&&) = delete;
  CommandAuthority(const CommandAuthority&) = delete;
  CommandAuthority& operator=(const CommandAuthority&) = delete;
  ~CommandAuthority();

  // The entries of `key` admitted for this caller, in stored order and with
  // duplicates, or none. The key is taken exactly as the page sent it.
  std::optional<std::vector<GrantedCommand>> find_grants(std::string_view key,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const CallOrigin& origin) const;

  // Admits or refuses one page call. "plugin:" keys must yield entries; bare
  // keys only while own_commands_need_grant() is set. The refusal is
  // "Command <key> not allowed by ACL".
  Result<AdmittedCall> admit(std::string_view key, std::string_view window_label,
                             std::string_view webview_label, const CallOrigin& origin) const;

  bool own_commands_need_grant() const { return own_commands_need_grant_; }

  // Data for facilities handling an admitted call. Read-only; no lock needed.
  const CatalogueMap& catalogues() const { return catalogues_; }
  const ScopeValues* command_scope(std::uint64_t scope_ref) const;
  const ScopeValues* global_scope(std::string_view facility) const;
  std::size_t granted_key_count() const { return granted_.size(); }

 private:
  struct CompiledEntry {
    GrantedCommand entry;
    std::vector<GlobPattern> windows;
    std::vector<GlobPattern> webviews;
  };
  using CompiledTable = std::map<std::string, std::vector<CompiledEntry>, std::less<>>;

  CommandAuthority() = default;
  static Result<CompiledTable> compile(GrantedTable table);

  CatalogueMap catalogues_;
  CompiledTable granted_;
  CompiledTable denied_;
  std::map<std::uint64_t, ScopeValues> command_scopes_;
  std::map<std::string, ScopeValues, std::less<>> global_scopes_;
  bool own_commands_need_grant_ = true;
  // Guards the lookups (the tables themselves never change after create()).
  mutable std::mutex mutex_;
};

// "Command <key> not allowed by ACL", a long key shown by its excerpt.
std::string command_refusal(std::string_view key);

// True when the page's URL matches a remote URL pattern of a grant: "*" stands
// for any run of characters, everything else matches itself.
bool url_pattern_matches(std::string_view pattern, std::string_view url);

}  // namespace vemo::context
