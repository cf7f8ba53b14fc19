#include "framework/facilities/process_facility.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
    ProcessFacility f(ProcessHooks{[&](int code) { quit_with = code; }, nullptr});
    auto out = call(f, "exit", c.args);
    EXPECT_EQ(out.ok, c.ok) << c.args.dump();
    EXPECT_EQ(quit_with, c.code) << c.args.dump();
  }
  ProcessFacility f(ProcessHooks{});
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

}  // namespace
}  // namespace vemo::facilities
