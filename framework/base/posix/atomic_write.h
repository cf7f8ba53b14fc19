// Replacing a file's whole content so that a failed write never leaves a
// half-written file: the new content goes to a fresh temporary file beside the
// target, is flushed to disk and renamed over the target, and the folder is
// flushed after the rename. A reader sees the old content or the new one,
// never a mix. Safe from any thread; writes to the same file are not ordered.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"

namespace vemo::posix {

struct AtomicWriteOptions {
  // The mode the file ends with. Without one, an existing file keeps its mode
  // and a new one gets 0666 less the umask.
  std::optional<mode_t> mode;
  // A link at the path is written through: its final target is replaced (or
  // made, when the link dangles) and the link stays; a link loop is refused.
  // Without it the link itself is replaced by the file.
  bool follow_links = false;
  // Where the file cannot be replaced by another (the folder is not writable;
  // the target has other hard links or belongs to another user) it is
  // rewritten in place instead of failing: the other names and the owner are
  // kept, at the price of the atomicity.
  bool in_place_fallback = false;
};

// A target that exists and is neither a regular file nor (without
// follow_links) a link is refused without waiting: a folder is "Is a
// directory", a FIFO, socket or device "not a regular file". The error text
// is the system's, "<message> (os error N)".
Status write_file_atomically(const std::string& path, std::string_view content,
                             const AtomicWriteOptions& options = {});

// The last step on its own, for content written elsewhere: renames the
// finished file `temp_path` over `path` (in the same folder) and flushes the
// folder. On failure the temporary file is removed. The error text is the
// system's.
Status move_into_place(const std::string& temp_path, const std::string& path);

}  // namespace vemo::posix
