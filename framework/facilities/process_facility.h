// Process exit and restart for the page. Exit goes through the host's
// clean-quit hook; restart executes the installed program in place with the
// same arguments after marking every descriptor above stderr close-on-exec, so
// the single-instance guard is released by the old image and taken again by
// the new one. The installed program is the path resolved at start, not
// /proc/self/exe: after an update that names the old, deleted image, and the
// restart must run the new one. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/base/result.h"
#include "framework/facilities/facility.h"

namespace vemo::facilities {

struct ProcessHooks {
  std::function<void(int code)> quit;    // ends the application cleanly with this status
  std::function<void()> before_restart;  // optional: last work before the program is replaced
};

// This process's own argument list, from /proc/self/cmdline.
Result<std::vector<std::string>> own_arguments();

// Marks every descriptor from 3 up close-on-exec.
Status close_descriptors_on_exec();

// Replaces the process image with `program` and `args` (args[0] included).
// Returns only on failure.
Status exec_in_place(const std::string& program, const std::vector<std::string>& args);

class ProcessFacility : public Facility {
 public:
  // `program`: the installed executable (empty: restart is refused).
  ProcessFacility(ProcessHooks hooks, std::string program)
      : hooks_(std::move(hooks)), program_(std::move(program)) {}

  std::string_view name() const override { return "process"; }
  ipc::CommandTable commands() override;

 private:
  ProcessHooks hooks_;
  std::string program_;
};

}  // namespace vemo::facilities
