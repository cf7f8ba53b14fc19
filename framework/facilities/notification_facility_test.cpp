#include "framework/facilities/notification_facility.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/facility_test_support.h"
#include "framework/platform/headless/headless_notifier.h"

namespace vemo::facilities {
namespace {

using testing::call;
using testing::Json;

TEST(NotificationFacilityTest, PermissionIsGrantedAndArgumentsAreChecked) {
  NotificationFacility f("Vemo", std::make_shared<platform::HeadlessNotifier>());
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

// What the page asks for reaches the notifier, named after the application;
// a notifier that takes none makes the call fail.
TEST(NotificationFacilityTest, NotificationsReachTheNotifierInOrder) {
  using platform::Notification;
  struct Row {
    std::string name;
    std::string command;
    Json args;
    std::vector<Notification> shown;
  };
  const std::vector<Row> rows = {
      {"title and body",
       "notify",
       {{"options", {{"title", "Reminder"}, {"body", "Standup in 5 minutes"}}}},
       {{"Vemo", "Reminder", "Standup in 5 minutes", "", false}}},
      {"the options as the arguments themselves",
       "show",
       {{"title", "Ping"}, {"icon", "mail-unread"}},
       {{"Vemo", "Ping", "", "mail-unread", false}}},
      {"a sound by name, none by an empty name",
       "notify",
       {{"options", {{"title", "Ping"}, {"body", nullptr}, {"sound", "default"}}}},
       {{"Vemo", "Ping", "", "", true}}},
      {"a batch, in order",
       "batch",
       {{"notifications",
         {{{"title", "One"}, {"sound", true}}, {{"title", "Two"}, {"sound", ""}}}}},
       {{"Vemo", "One", "", "", true}, {"Vemo", "Two", "", "", false}}},
  };
  auto same = [](const Notification& a, const Notification& b) {
    return a.app_name == b.app_name && a.title == b.title && a.body == b.body && a.icon == b.icon &&
           a.sound == b.sound;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto notifier = std::make_shared<platform::HeadlessNotifier>();
    NotificationFacility f("Vemo", notifier);
    auto out = call(f, row.command, row.args);
    ASSERT_TRUE(out.ok) << out.error();
    auto shown = notifier->shown();
    ASSERT_EQ(shown.size(), row.shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(same(shown[i], row.shown[i])) << i;
  }

  auto silent = std::make_shared<platform::HeadlessNotifier>();
  silent->set_available(false);
  NotificationFacility f("Vemo", silent);
  auto out = call(f, "notify", {{"options", {{"title", "Hello"}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error().find("notification service"), std::string::npos) << out.error();
  NotificationFacility none("Vemo", nullptr);
  EXPECT_FALSE(call(none, "notify", {{"options", {{"title", "Hello"}}}}).ok);
}
}  // namespace
}  // namespace vemo::facilities
