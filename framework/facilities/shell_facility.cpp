#include "framework/facilities/shell_facility.h"

#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/spawn.h"
#include "framework/context/app_config.h"

namespace vemo::facilities {
namespace {

// The opener writes to this process's standard output and error.
Result<pid_t> start_program(const std::vector<std::string>& argv) {
  return posix::spawn_program(argv);
}

// The opener's exit code, -1 when it cannot be waited for.
int wait_program(pid_t pid) {
  auto code = posix::wait_for_exit(pid);
  return code ? *code : -1;
}

}  // namespace

ShellSettings ShellSettings::from_config(const ipc::Json* value) {
  ShellSettings s;
  if (value && value->is_object() && value->contains("open") && (*value)["open"].is_boolean()) {
    s.open_enabled = (*value)["open"].get<bool>();
  }
#ifdef VEMO_TEST_HOOKS
  if (const char* opener = std::getenv("VEMO_TEST_OPENER"); opener && *opener) s.opener = opener;
#endif
  return s;
}

// The most one program argument may hold on Linux (MAX_ARG_STRLEN, its NUL
// included): a longer target cannot reach the opener, and copying it and
// starting a program with it held the main loop a tenth of a second.
constexpr std::size_t kOpenTargetBytes = 128 * 1024 - 1;

ipc::CommandTable ShellFacility::commands() {
  return {{.name = "open",
           .args = {{"path", ipc::ArgKind::kText, kOpenTargetBytes},
                    {"with", ipc::ArgKind::kOptionalAny}},
           .body = [this](ipc::CommandCall& call, ipc::Args& args) {
             open(call, args.text("path"), args.any("with"));
           }}};
}

void ShellFacility::open(ipc::CommandCall& call, const std::string& target, const ipc::Json& with) {
  if (!with.is_null()) {
    call.reply.reject("opening a target with a chosen program is not allowed");
    return;
  }
  if (Status st = open_target(target); !st) {
    call.reply.reject(st.error());
    return;
  }
  call.reply.resolve(nullptr);
}

Status ShellFacility::open_target(const std::string& target) {
  if (!settings_.open_enabled) {
    return make_error("opening targets is not enabled for the shell facility");
  }
  if (!context::shell_open_allowed(target)) {
    return make_error(
        fmt::format("the target may not be opened: it does not match the open pattern {}",
                    context::kShellOpenPattern));
  }
  auto pid = start_program({settings_.opener, target});
  if (!pid) {
    return make_error(
        fmt::format("cannot open the target with {}: {}", settings_.opener, pid.error()));
  }
  // The opener may stay until the handler is up; reap it without holding the page.
  pid_t child = *pid;
  std::string opener = settings_.opener;
  spawn_([child, opener] {
    int code = wait_program(child);
    if (code != 0) spdlog::warn("{} ended with code {} while opening a target", opener, code);
  });
  return ok_status();
}

}  // namespace vemo::facilities
