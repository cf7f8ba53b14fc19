// Small file helpers shared by the facilities: whole-file reads and atomic
// replacement (temporary file beside the target, fsync, rename, fsync of the
// folder). Stateless; safe from any thread.
#pragma once

#include <string>
#include <sys/types.h>

#include "framework/base/result.h"

namespace vemo::facilities {

// The system's text for errno `code` followed by " (os error <code>)".
std::string os_error_text(int code);

// Reads a whole file. A missing file is an error whose text starts with
// "not found:" so that callers can tell it from an unreadable one.
Result<std::string> read_whole_file(const std::string& path);
bool file_exists(const std::string& path);

// Creates the folder and its missing parents with `mode` (existing ones are kept).
Status make_folders(const std::string& path, mode_t mode);

// Writes `data` to `path` atomically with the given mode: a reader sees the
// old or the new content, never a mix; a failure leaves the old file as it was.
Status write_file_atomically(const std::string& path, const std::string& data, mode_t mode);

// Moves the finished file `temp_path` over `path` (same folder), fsyncing the
// folder afterwards.
Status replace_file(const std::string& temp_path, const std::string& path);

std::string parent_folder(const std::string& path);

}  // namespace vemo::facilities
