#include "framework/context/content_key.h"

namespace vemo::context {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of a leading drive or network-share prefix, 0 when there is none.
std::size_t prefix_length(std::string_view path) {
  if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') return 2;
  if (path.size() > 2 && path[0] == '\\' && path[1] == '\\' && !is_separator(path[2])) {
    // \\server\share: the prefix runs to the end of the share name. Only a
    // doubled backslash starts one, so "//a/b" stays an ordinary path.
    std::size_t i = 2;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i == path.size()) return 0;
    ++i;
    const std::size_t share = i;
    while (i < path.size() && !is_separator(path[i])) ++i;
    if (i == share) return 0;
    return i;
  }
  return 0;
}

}  // namespace

std::string content_key(std::string_view path) {
  const std::size_t prefix = prefix_length(path);
  std::string key(path.substr(0, prefix));
  std::string_view rest = path.substr(prefix);

  bool any = false;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    if (component.empty() || component == ".") continue;
    key.push_back('/');
    key.append(component);
    any = true;
  }
  if (!any) key.push_back('/');
  return key;
}

}  // namespace vemo::context
