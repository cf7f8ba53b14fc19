// Shared pieces of `ctxgen acl`: reading the compact catalogue data of
// config/acl, resolving the grants into the authority's tables, checking the
// result against the expected key list, and writing the generated source.
//
// The records are the run-time ones of framework/context/permissions.h, so
// what the generator checks is exactly what the host will carry. Every
// function here throws AclError with a message that names the file and the
// entry at fault; the ctxgen entry prints it and fails the build.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/context/permissions.h"

namespace ctxgen::acl {

namespace ctx = vemo::context;

// The application's own manifest: its commands are keyed by their bare names.
inline constexpr const char* kAppManifest = "__app-acl__";

class AclError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one JSON file, keeping the order of object members.
nlohmann::ordered_json read_json_file(const std::filesystem::path& file);

// "set_size" -> "set-size": the command part of a permission identifier.
std::string dashed(const std::string& command);

// The key under which page code calls `command` of `facility`.
std::string command_key(const std::string& facility, const std::string& command);

// Reads every catalogue file of `dir` (one JSON file per facility) and expands
// the pair rule, the directory-scope and directory-set families into records.
ctx::CatalogueMap load_catalogues(const std::filesystem::path& dir);

// One grant: the permissions and sets it names, for the callers its entry describes.
struct Grant {
  std::string name;
  ctx::GrantedCommand entry;
  std::vector<std::string> permissions;  // "<facility>:<identifier>"
};

struct GrantsFile {
  bool own_commands_need_grant = true;
  std::map<std::string, ctx::ScopeValues> global_scopes;
  std::vector<Grant> grants;
};

GrantsFile load_grants(const std::filesystem::path& file);

// Resolves every grant against the catalogues: each grant that reaches a
// command adds one entry to that command's key, duplicates included.
// The catalogues are moved into the result.
ctx::AuthorityTables resolve(ctx::CatalogueMap catalogues, const GrantsFile& grants);

// Expected entry count per command key.
using ExpectedKeys = std::map<std::string, std::size_t>;

ExpectedKeys load_expected(const std::filesystem::path& file);

// One line per difference between the resolved table and the expected keys;
// empty when they agree.
std::vector<std::string> compare_with_expected(const ctx::GrantedTable& granted,
                                               const ExpectedKeys& expected);

// The C++ source defining vemo::generated::authority_tables().
std::string emit_source(const ctx::AuthorityTables& tables);

}  // namespace ctxgen::acl
