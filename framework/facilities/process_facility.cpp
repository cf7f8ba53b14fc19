/*
 * Implements process exit and restart. own_arguments splits /proc/self/cmdline,
 * close_descriptors_on_exec flags every descriptor from 3 up, and exec_in_place calls that before
 * execv. Restart chains them in this order and runs before_restart only after the arguments were
 * read, so a failed read leaves the hook unrun. Exit resolves the reply before it calls the quit
 * hook or std::exit.
 */
#include "framework/facilities/process_facility.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/os_error.h"
#include "framework/base/posix/read_file.h"

namespace vemo::facilities {

Result<std::vector<std::string>> own_arguments() {
  constexpr const char* kCommandLine = "/proc/self/cmdline";
  auto raw = posix::read_file(kCommandLine);
  if (!raw) return make_error(fmt::format("cannot read {}: {}", kCommandLine, raw.error()));
  std::vector<std::string> args;
  size_t start = 0;
  // Each argument ends in a NUL, so "a\0b\0" gives "a" and "b". After the last NUL, start equals
  // the size and the loop stops without an empty extra argument; "a\0\0b\0" keeps the empty middle
  // one.
  while (start < raw->size()) {
    size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    args.push_back(raw->substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return make_error("cannot read the program's arguments");
  return args;
}

Status close_descriptors_on_exec() {
#ifdef SYS_close_range
  // CLOSE_RANGE_CLOEXEC only marks the descriptors, so they stay open until execv succeeds. If the
  // call fails, the descriptors are marked one by one from /proc/self/fd instead.
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return ok_status();
#endif
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return make_error("cannot list the open descriptors: " + posix::last_os_error_text());
  int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips ".", "..", and any other name strtol does not read whole, as well as stdin, stdout,
    // stderr and the listing's own descriptor.
    if (*end != '\0' || fd < 3 || fd == own) continue;
    int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    // A descriptor closed since the listing fails F_GETFD and is left alone.
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(dir);
  return ok_status();
}

Status exec_in_place(const std::string& program, const std::vector<std::string>& args) {
  if (auto st = close_descriptors_on_exec(); !st) return st;
  std::vector<char*> argv;
  // execv takes char* const*; the strings in args live until execv either replaces the image or
  // returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return make_error("cannot restart the program: " + posix::last_os_error_text());
}

ipc::CommandTable ProcessFacility::commands() {
  return {
      {.name = "exit",
       .args = {{"code", ipc::ArgKind::kOptionalAny}},
       .body =
           [this](ipc::CommandCall& call, ipc::Args& args) {
             const ipc::Json& code = args.any("code");
             if (!code.is_null() && !code.is_number_integer()) {
               call.reply.reject("invalid args `code` for command `exit`: expected an integer");
               return;
             }
             // A null or absent code exits with status 0.
             int status = code.is_null() ? 0 : static_cast<int>(code.get<int64_t>());
             call.reply.resolve(nullptr);
             if (hooks_.quit)
               hooks_.quit(status);
             else
               std::exit(status);
           }},
      {.name = "restart",
       .args = {},
       .body =
           [this](ipc::CommandCall& call, ipc::Args&) {
             // Checked before anything else, so an unknown path neither reads the arguments nor
             // runs before_restart.
             if (program_.empty()) {
               return call.reply.reject("cannot restart the program: its path is unknown");
             }
             auto args = own_arguments();
             if (!args) return call.reply.reject(args.error());
             if (hooks_.before_restart) hooks_.before_restart();
             spdlog::info("restarting the program");
             auto st = exec_in_place(program_, *args);
             call.reply.reject(st.error());  // only reached when the program could not be replaced
           }},
  };
}

}  // namespace vemo::facilities
