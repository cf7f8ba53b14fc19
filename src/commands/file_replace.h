// Replacing a file's whole content so that a failed write never leaves a
// half-written file: the new content goes to a temporary file beside the
// target (a link's final target when the path is a link), takes the old
// file's mode, is flushed to disk and renamed over the target. Where that
// cannot work (the folder is not writable, the target is not a regular file,
// has other hard links or belongs to another user) the file is rewritten in
// place. Safe from any thread; calls on the same file are not ordered.
#pragma once

#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vemo::app::local {

// The error text is the system's, "<message> (os error N)".
Status replace_file_content(const std::string& path, std::string_view content);

}  // namespace vemo::app::local
