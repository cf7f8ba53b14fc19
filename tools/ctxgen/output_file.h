// Reading the generator's inputs and writing its outputs. An output that
// already holds exactly the new text is left untouched, so its time stamp
// stays and nothing downstream rebuilds.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ctxgen {

// The whole file; throws std::runtime_error("cannot read <path>").
std::string read_file(const std::filesystem::path& path);

// Writes `text` to `path` through a temporary file renamed into place, unless
// the file holds exactly `text` already; throws std::runtime_error on failure.
void write_if_changed(const std::filesystem::path& path, std::string_view text);

}  // namespace ctxgen
