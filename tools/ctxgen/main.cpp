/*
 * Dispatches the first argument to a subcommand with the remaining arguments; a missing or unknown
 * subcommand exits with 2, and an exception from a subcommand exits with 1.
 */
#include <cstdio>
#include <exception>
#include <string>

#include "ctxgen.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ctxgen <context|content|acl> [options]\n");
    return 2;
  }
  const std::string cmd = argv[1];
  const ctxgen::Args args(argv + 2, argv + argc);
  try {
    if (cmd == "context") return ctxgen::run_context(args);
    if (cmd == "content") return ctxgen::run_content(args);
    if (cmd == "acl") return ctxgen::run_acl(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ctxgen %s: %s\n", cmd.c_str(), e.what());
    return 1;
  }
  // Reached only when no name above matched, since each match returns.
  std::fprintf(stderr, "ctxgen: unknown subcommand '%s'\n", cmd.c_str());
  return 2;
}
