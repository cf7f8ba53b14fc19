#include "framework/facilities/notification_facility.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/facility_test_support.h"
#include "framework/facilities/fake_notification_service.h"

namespace vemo::facilities {
namespace {

using testing::call;
using testing::Json;

// Hides the session bus from the facility for the life of the object.
class NoSessionBus {
 public:
  NoSessionBus() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~NoSessionBus() {
    for (auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(NotificationFacilityTest, PermissionIsGrantedAndArgumentsAreChecked) {
  NotificationFacility f("Vemo", testing::spawn_detached);
  EXPECT_EQ(call(f, "is_permission_granted").value, true);
  EXPECT_EQ(call(f, "request_permission").value, "granted");
  EXPECT_EQ(call(f, "permission_state").value, "granted");
  struct Case {
    const char* command;
    Json args;
  } bad[] = {
      {"notify", {{"options", {{"body", "no title"}}}}},
      {"notify", {{"options", {{"title", 5}}}}},
      {"notify", {{"options", "text"}}},
      {"batch", {{"notifications", "x"}}},
  };
  for (const auto& c : bad) EXPECT_FALSE(call(f, c.command, c.args).ok) << c.args.dump();
  auto unknown = call(f, "create_channel", {{"id", "x"}});
  EXPECT_EQ(unknown.error(), "Command create_channel not found");
}

TEST(NotificationFacilityTest, WithoutASessionBusNotifyIsAnError) {
  NoSessionBus hidden;
  NotificationFacility f("Vemo", testing::spawn_detached);
  auto out = call(f, "notify", {{"options", {{"title", "Hello"}, {"body", "World"}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error().find("notification service"), std::string::npos) << out.error();
}

TEST(SessionBusNotificationTest, NotifyReachesTheServiceAndItsAbsenceIsAnError) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
  NotificationFacility f("Vemo", testing::spawn_detached);
  auto missing = call(f, "notify", {{"options", {{"title", "Nobody"}, {"body", "listens"}}}});
  EXPECT_FALSE(missing.ok) << "no service owns the name yet";

  testing::FakeNotificationService service;
  ASSERT_TRUE(service.start());
  auto out =
      call(f, "notify", {{"options", {{"title", "Reminder"}, {"body", "Standup in 5 minutes"}}}});
  ASSERT_TRUE(out.ok) << out.error();
  auto sound =
      call(f, "notify", {{"options", {{"title", "Ping"}, {"body", ""}, {"sound", "default"}}}});
  ASSERT_TRUE(sound.ok) << sound.error();
  auto got = service.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].summary, "Reminder");
  EXPECT_EQ(got[0].body, "Standup in 5 minutes");
  EXPECT_EQ(got[0].app_name, "Vemo");
  EXPECT_FALSE(got[0].has_sound);
  EXPECT_EQ(got[1].summary, "Ping");
  EXPECT_TRUE(got[1].has_sound);
}

}  // namespace
}  // namespace vemo::facilities
