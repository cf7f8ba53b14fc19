// Turning a request path into a key of the packaged-content table.
#pragma once

#include <string>
#include <string_view>

namespace vemo::context {

// Splits at "/" and "\", drops empty and "." components and joins the rest
// under a leading "/" ("/" when nothing remains). ".." is kept as it stands:
// keys only ever look up the static table, never the file system. A leading
// drive ("C:") or network-share ("\\server\share") prefix stays in front.
std::string content_key(std::string_view path);

}  // namespace vemo::context
