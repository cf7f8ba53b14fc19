// Choosing the MIME type of a served file: by its leading bytes where they
// are recognised, otherwise by the requested path's extension.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vemo::context {

// ".svg" paths go straight to the extension rule; everything else is tested
// against the signature list first.
std::string choose_mime_type(std::span<const std::uint8_t> bytes, std::string_view requested_path);

// The signature list alone: the MIME type of the first signature that matches,
// or the empty text.
std::string_view sniff_mime_type(std::span<const std::uint8_t> bytes);

// The extension rule alone (case-sensitive, "text/html" for anything unknown).
std::string_view mime_type_for_extension(std::string_view requested_path);

}  // namespace vemo::context
