#include "framework/base/text_excerpt.h"

#include "framework/base/json_string.h"
#include "framework/base/utf8_text.h"

namespace vemo {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The first bytes of a long `text` that end on a character boundary.
std::string_view head(std::string_view text) {
  return text.substr(0, utf8_cut(text, kExcerptBytes));
}

std::string length_note(std::size_t bytes) { return " (" + std::to_string(bytes) + " bytes)"; }

}  // namespace

std::string excerpt(std::string_view text) {
  if (text.size() <= kExcerptBytes) return std::string(text);
  std::string out(head(text));
  out += kEllipsis;
  out += length_note(text.size());
  return out;
}

std::string quoted_excerpt(std::string_view text) {
  std::string out;
  if (text.size() <= kExcerptBytes) {
    append_json_string(out, utf8_lossy(text));
    return out;
  }
  append_json_string(out, utf8_lossy(head(text)));
  out.pop_back();  // the closing quote goes after the ellipsis
  out += kEllipsis;
  out += '"';
  out += length_note(text.size());
  return out;
}

}  // namespace vemo
