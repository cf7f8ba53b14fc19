// `ctxgen acl`: reads the catalogues and the grants of config/acl, resolves the
// grants into the granted table, refuses to write anything when the table
// differs from the expected key list, and writes authority_tables.cpp.
//
//   ctxgen acl --config <config/acl> --out <file.cpp>
//              [--grants <grants.json>] [--expected <expected-granted.txt>]
#include <cstdio>
#include <optional>

#include "acl_model.h"
#include "ctxgen.h"
#include "output_file.h"

namespace ctxgen {
namespace {

// grants and expected are optional; run_acl falls back to files inside config.
struct AclArgs {
  std::filesystem::path config;
  std::filesystem::path out;
  std::optional<std::filesystem::path> grants;
  std::optional<std::filesystem::path> expected;
};

// Flags come in pairs in any order, and a repeated flag keeps its last value. An odd count, an
// unknown flag or a missing --config or --out yields nullopt.
std::optional<AclArgs> parse(const Args& args) {
  AclArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i + 1 == args.size()) return std::nullopt;
    const std::string& flag = args[i];
    const std::string& value = args[++i];
    if (flag == "--config") {
      out.config = value;
    } else if (flag == "--out") {
      out.out = value;
    } else if (flag == "--grants") {
      out.grants = value;
    } else if (flag == "--expected") {
      out.expected = value;
    } else {
      return std::nullopt;
    }
  }
  if (out.config.empty() || out.out.empty()) return std::nullopt;
  return out;
}

}  // namespace

int run_acl(const Args& args) {
  const auto parsed = parse(args);
  if (!parsed) {
    std::fprintf(stderr,
                 "usage: ctxgen acl --config <dir> --out <file.cpp> [--grants <file>] "
                 "[--expected <file>]\n");
    return 2;
  }
  const AclArgs& a = *parsed;
  // Example: --config config/acl without --grants reads config/acl/grants.json.
  const auto grants_file = a.grants.value_or(a.config / "grants.json");
  const auto expected_file = a.expected.value_or(a.config / "expected-granted.txt");
  try {
    // Any loading step throws AclError, derived from std::runtime_error, which is caught below
    // with its file and entry in the message.
    auto catalogues = acl::load_catalogues(a.config / "catalogues");
    const auto grants = acl::load_grants(grants_file);
    const auto expected = acl::load_expected(expected_file);
    // The catalogues are moved, since they are not used after resolve.
    const auto tables = acl::resolve(std::move(catalogues), grants);

    // Checked before writing, so a mismatch leaves the output file untouched and exits with 1.
    const auto diffs = acl::compare_with_expected(tables.granted, expected);
    if (!diffs.empty()) {
      std::fprintf(stderr,
                   "ctxgen acl: the granted table resolved from %s does not match %s "
                   "(%zu difference%s):\n",
                   grants_file.string().c_str(), expected_file.string().c_str(), diffs.size(),
                   diffs.size() == 1 ? "" : "s");
      for (const auto& d : diffs) std::fprintf(stderr, "  %s\n", d.c_str());
      return 1;
    }
    // Reached only when every key matches the expected counts.
    write_if_changed(a.out, acl::emit_source(tables));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ctxgen acl: %s\n", e.what());
    // Exit codes: 2 for usage, 1 for any failure, 0 for success.
    return 1;
  }
  return 0;
}

}  // namespace ctxgen
