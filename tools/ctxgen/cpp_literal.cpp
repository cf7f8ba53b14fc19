#include "cpp_literal.h"

#include <cstdio>

namespace ctxgen {

std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (line >= 96) {
      out += "\"\n    \"";
      line = 0;
    }
    if (c == '"' || c == '\\' || (c == '?' && i > 0 && bytes[i - 1] == '?')) {  // no trigraphs
      out += '\\';
      out += static_cast<char>(c);
      line += 2;
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++line;
    } else {
      // Always three octal digits, so that a digit after it is not taken in.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      line += 4;
    }
  }
  out += '"';
  return out;
}

}  // namespace ctxgen
