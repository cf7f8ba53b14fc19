// ctxgen: the build-time generator that turns config/ and the web build output
// into C++ sources in the build folder. Each subcommand lives in its own file.
#pragma once

#include <string>
#include <vector>

namespace ctxgen {

using Args = std::vector<std::string>;

// `ctxgen context`: AppConfig constants, package information, window icon.
int run_context(const Args& args);
// `ctxgen content`: the packaged web-content table from the web output folder.
int run_content(const Args& args);
// `ctxgen acl`: permission catalogues and the granted table resolved from the grants.
int run_acl(const Args& args);

}  // namespace ctxgen
