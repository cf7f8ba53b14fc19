#include "framework/facilities/process_facility.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/executable_path.h"
#include "framework/facilities/facility_test_support.h"

namespace vemo::facilities {
namespace {

using testing::call;
using testing::Json;

TEST(ProcessFacilityTest, ExitAnswersThenQuitsThroughTheHostWithTheCode) {
  struct Case {
    Json args;
    bool ok;
    int code;
  } cases[] = {
      {{{"code", 3}}, true, 3},
      {Json::object(), true, 0},
      {{{"code", "3"}}, false, -1},
  };
  for (const auto& c : cases) {
    int quit_with = -1;
    ProcessFacility f(ProcessHooks{[&](int code) { quit_with = code; }, nullptr}, "");
    auto out = call(f, "exit", c.args);
    EXPECT_EQ(out.ok, c.ok) << c.args.dump();
    EXPECT_EQ(quit_with, c.code) << c.args.dump();
  }
  ProcessFacility f(ProcessHooks{}, "");
  EXPECT_EQ(call(f, "kill").error(), "Command kill not found");
}

TEST(ProcessFacilityTest, OwnArgumentsAreThisProgramsCommandLine) {
  auto args = own_arguments();
  ASSERT_TRUE(args) << args.error();
  ASSERT_FALSE(args->empty());
  EXPECT_NE(args->front().find("facilities_tests"), std::string::npos) << args->front();
}

// Re-executing in place must not hand open descriptors (the single-instance
// guard among them) to the new image.
TEST(ProcessFacilityTest, ExecInPlaceClosesInheritedDescriptors) {
  int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 3);
  std::string check = "test -e /proc/self/fd/" + std::to_string(fd) + " && exit 9; exit 7";
  std::vector<std::string> args = {"sh", "-c", check};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto st = exec_in_place("/bin/sh", args);
    ::_exit(st ? 0 : 42);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7) << "9: the descriptor leaked; 42: exec failed";
}

// The whole restart: the page's command re-executes this very test binary in
// a child, with the same arguments, while the child holds a lock like the
// single-instance guard. The new image must be able to take the lock again.
TEST(ProcessFacilityTest, RestartReleasesTheGuardForTheNewImage) {
  if (const char* lock_path = std::getenv("VEMO_RESTART_LOCK")) {
    // Second stage: we are the re-executed program.
    int fd = ::open(lock_path, O_RDWR | O_CLOEXEC);
    ::_exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 7 : 9);
  }
  auto args = own_arguments();
  ASSERT_TRUE(args);
  bool alone = false;
  for (const auto& a : *args)
    alone |= a == "--gtest_filter=ProcessFacilityTest.RestartReleasesTheGuardForTheNewImage";
  if (!alone)
    GTEST_SKIP() << "re-executes the test binary; runs only when selected alone (as CTest does)";

  testing::TempFolder tmp;
  std::string lock_path = tmp.sub("instance.lock");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int guard = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);  // no close-on-exec, on purpose
    if (guard < 0 || ::flock(guard, LOCK_EX | LOCK_NB) != 0) ::_exit(40);
    ::setenv("VEMO_RESTART_LOCK", lock_path.c_str(), 1);
    bool restarted_hook = false;
    auto self = posix::running_executable_path();
    if (!self) ::_exit(43);
    ProcessFacility f(ProcessHooks{nullptr, [&] { restarted_hook = true; }}, *self);
    auto out = call(f, "restart");
    ::_exit(out.ok ? 41 : 42);  // only reached when the restart failed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7)
      << "9: the guard was handed to the new image; 4x: setup or exec failed";
}

// A restart runs the program it was given when the host started, never
// /proc/self/exe (after an update that is the old, deleted image); without a
// known program it is refused with a text.
TEST(ProcessFacilityTest, RestartRunsTheInstalledProgram) {
  testing::TempFolder tmp;
  std::string installed = tmp.sub("installed");
  { std::ofstream(installed) << "#!/bin/sh\nexit 5\n"; }
  ::chmod(installed.c_str(), 0700);
  struct Case {
    std::string program;
    int status;  // of the child: 5 when the installed program ran
  } cases[] = {{installed, 5}, {"", 42}};
  for (const auto& c : cases) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ProcessFacility f(ProcessHooks{}, c.program);
      auto out = call(f, "restart");
      bool explained = !out.ok && out.error() == "cannot restart the program: its path is unknown";
      ::_exit(explained ? 42 : 41);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status) << "program '" << c.program << "'";
  }
}

}  // namespace
}  // namespace vemo::facilities
