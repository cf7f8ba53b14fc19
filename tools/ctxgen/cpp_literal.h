// Writing bytes into generated C++ source as string literals.
#pragma once

#include <string>
#include <string_view>

namespace ctxgen {

// A C++ string literal holding exactly `bytes` (NULs included, no trigraph
// ever formed); long texts are split into adjacent literals of one source
// line each.
std::string cpp_literal(std::string_view bytes);

}  // namespace ctxgen
