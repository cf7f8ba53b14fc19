/*
 * Drives NotificationFacility through the shared call helper against a HeadlessNotifier, whose
 * shown() list tells what reached it and whose set_available switches it between taking and
 * refusing notifications. The tests cover the fixed permission answers, the refusal of malformed
 * arguments, the mapping from page options to platform::Notification with the application name
 * filled in, the byte bounds on title, body and icon, and the logging of a run of refusals. Each
 * row builds its own notifier and facility, so what one row shows or logs never counts in the
 * next.
 */
#include "framework/facilities/notification_facility.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/facility_test_support.h"
#include "framework/facilities/log_capture_test_support.h"
#include "framework/platform/headless/headless_notifier.h"

namespace vemo::facilities {
namespace {

using testing::call;
using testing::Json;

// The permission commands answer fixed values without the notifier; every bad case fails in
// parse_request or in the batch array check, before anything is shown.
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
  // The dumped arguments name the failing case, which the loop would not tell otherwise.
  for (const auto& c : bad) EXPECT_FALSE(call(f, c.command, c.args).ok) << c.args.dump();
  // A name absent from the command table is answered with this exact text, not by any of the
  // facility's bodies.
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
  // Each expected Notification lists app name, title, body, icon and sound. A null body counts as
  // absent. A sound given as a non-empty name or as true sets sound, and "" or an absent sound
  // leaves it false.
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
  // Compares the five fields the facility fills, one by one.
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
    // The batch keeps the page's order, so shown()[i] pairs with row.shown[i].
    auto shown = notifier->shown();
    ASSERT_EQ(shown.size(), row.shown.size());
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(same(shown[i], row.shown[i])) << i;
  }

  // A notifier made unavailable answers with an error whose text names the notification service; a
  // null notifier is refused by the facility before any request is handed on.
  auto silent = std::make_shared<platform::HeadlessNotifier>();
  silent->set_available(false);
  NotificationFacility f("Vemo", silent);
  auto out = call(f, "notify", {{"options", {{"title", "Hello"}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error().find("notification service"), std::string::npos) << out.error();
  NotificationFacility none("Vemo", nullptr);
  EXPECT_FALSE(call(none, "notify", {{"options", {{"title", "Hello"}}}}).ok);
}

// Title, body and icon are bounded; a text past its bound is refused with its
// size and the bound, and nothing of the call reaches the notifier.
TEST(NotificationFacilityTest, TextsPastTheirBoundsAreRefused) {
  using F = NotificationFacility;
  // One byte past each bound. The first row sends each text exactly at its bound, which passes
  // because the check is size > max.
  const std::string long_title(F::kMaxTitleBytes + 1, 't');
  const std::string long_body(F::kMaxBodyBytes + 1, 'b');
  const std::string long_icon(F::kMaxIconBytes + 1, 'i');
  // Rebuilds the facility's message byte for byte. For a 4097-byte title it reads "text of 4097
  // bytes is longer than the 4096 bytes allowed", so a change in wording, key, command name or
  // sizes fails the row.
  auto too_long = [](const char* key, const char* command, std::size_t n, std::size_t max) {
    return "invalid args `" + std::string(key) + "` for command `" + command + "`: text of " +
           std::to_string(n) + " bytes is longer than the " + std::to_string(max) +
           " bytes allowed";
  };
  struct Row {
    std::string name;
    std::string command;
    Json args;
    std::string error;  // "" when it is shown
  };
  // In the batch row the first item is valid, yet shown() stays empty, because batch parses every
  // item before handing any to the notifier.
  const std::vector<Row> rows = {
      {"texts at their bounds",
       "notify",
       {{"options",
         {{"title", std::string(F::kMaxTitleBytes, 't')},
          {"body", std::string(F::kMaxBodyBytes, 'b')},
          {"icon", std::string(F::kMaxIconBytes, 'i')}}}},
       ""},
      {"a long title",
       "notify",
       {{"options", {{"title", long_title}}}},
       too_long("title", "notify", long_title.size(), F::kMaxTitleBytes)},
      {"a long body",
       "show",
       {{"title", "t"}, {"body", long_body}},
       too_long("body", "show", long_body.size(), F::kMaxBodyBytes)},
      {"a long icon",
       "notify",
       {{"options", {{"title", "t"}, {"icon", long_icon}}}},
       too_long("icon", "notify", long_icon.size(), F::kMaxIconBytes)},
      {"a batch with one long body",
       "batch",
       {{"notifications", {{{"title", "one"}}, {{"title", "two"}, {"body", long_body}}}}},
       too_long("body", "batch", long_body.size(), F::kMaxBodyBytes)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto notifier = std::make_shared<platform::HeadlessNotifier>();
    NotificationFacility f("Vemo", notifier);
    auto out = call(f, row.command, row.args);
    if (row.error.empty()) {
      EXPECT_TRUE(out.ok) << out.error();
      EXPECT_EQ(notifier->shown().size(), 1u);
    } else {
      EXPECT_FALSE(out.ok);
      EXPECT_EQ(out.error(), row.error);
      EXPECT_TRUE(notifier->shown().empty());
    }
  }
}

// Hundreds of notifications the desktop does not take write one warning for
// the run, and one line when notifications are shown again, so the earlier
// records stay in the log.
TEST(NotificationFacilityTest, ARunOfRefusalsIsLoggedOnce) {
  // Captures only the facility's log target, so lines() holds just what Refusals writes.
  testing::TargetLogCapture log("app_lib::notification");
  auto notifier = std::make_shared<platform::HeadlessNotifier>();
  NotificationFacility f("Vemo", notifier);
  notifier->set_available(false);
  // The 400 refusals raise in_a_row to 400, but only the first, at n == 1, writes a warning.
  for (int i = 0; i < 400; ++i) {
    EXPECT_FALSE(call(f, "notify", {{"options", {{"title", "Hello"}}}}).ok);
  }
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << log.text.str();
  EXPECT_TRUE(lines[0].starts_with("warning notification not shown: ")) << lines[0];
  notifier->set_available(true);
  // The first success reads n = 400, resets it and logs the info line. The second reads 0 and logs
  // nothing. The refusal after it starts a new run at 1 and warns again, so there are three lines
  // in all.
  EXPECT_TRUE(call(f, "notify", {{"options", {{"title", "Hello"}}}}).ok);
  EXPECT_TRUE(call(f, "notify", {{"options", {{"title", "Hello"}}}}).ok);
  notifier->set_available(false);
  EXPECT_FALSE(call(f, "notify", {{"options", {{"title", "Hello"}}}}).ok);
  lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << log.text.str();
  EXPECT_EQ(lines[1], "info notifications are shown again; 400 in a row were not");
  EXPECT_TRUE(lines[2].starts_with("warning notification not shown: ")) << lines[2];
}
}  // namespace
}  // namespace vemo::facilities
