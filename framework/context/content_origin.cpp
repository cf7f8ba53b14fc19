#include "framework/context/content_origin.h"

#include "framework/context/parsed_url.h"

namespace vemo::context {

bool is_content_url(std::string_view url) {
  auto parsed = ParsedUrl::parse(url);
  return parsed && parsed->has_authority && parsed->scheme == kContentScheme &&
         parsed->host == kContentHost && parsed->userinfo.empty() && !parsed->port;
}

CallOrigin classify_origin(std::string_view page_url) {
  if (is_content_url(page_url)) return CallOrigin::local(std::string(page_url));
  return CallOrigin::remote(std::string(page_url));
}

std::string content_url(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  out.reserve(kContentScheme.size() + kContentHost.size() + path.size() + 4);
  out.append(kContentScheme).append("://").append(kContentHost).append("/").append(path);
  return out;
}

}  // namespace vemo::context
