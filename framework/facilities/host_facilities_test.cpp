#include "framework/facilities/host_facilities.h"

#include <gtest/gtest.h>

#include "framework/facilities/facility_test_support.h"

namespace vemo::facilities {
namespace {

TEST(HostFacilitiesTest, RegisteredInTheirOrderWithTheConfiguredSettings) {
  testing::TempFolder tmp;
  testing::PrivateHome home(tmp.path());
  context::AppConfig config;
  config.identifier = "app.vemo.desktop";
  config.version = "0.5.417";
  config.facilities["shell"] = {{"open", true}};
  config.facilities["updater"] = {
      {"endpoints", {"http://downloads.example/apps/downloads/latest.json"}}, {"pubkey", "x"}};
  testing::RecordingSink sink;
  auto list = make_host_facilities(
      config, HostFacilityDeps{sink, testing::spawn_detached, {}, nullptr, ""});
  std::vector<std::string> names;
  for (const auto& f : list) names.emplace_back(f->name());
  EXPECT_EQ(names, (std::vector<std::string>{"shell", "fs", "dialog", "notification", "os",
                                             "process", "updater", "store", "clipboard-manager"}));
  // The shell setting reached the facility: a refused target says why.
  auto refused = testing::call(*list[0], "open", {{"path", "file:///etc/passwd"}});
  EXPECT_NE(refused.error().find("open pattern"), std::string::npos) << refused.error();
  // The updater refuses the configured plain-HTTP endpoint without any transfer.
  if (!std::getenv("VEMO_TEST_UPDATER_ENDPOINT")) {
    auto check = testing::call(*list[6], "check");
    EXPECT_NE(check.error().find("HTTPS"), std::string::npos) << check.error();
  }
  // The store keeps its files in the data folder of the (private) home.
  auto rid = testing::call(*list[7], "load", {{"path", "x.json"}}).value;
  ASSERT_TRUE(testing::call(*list[7], "save", {{"rid", rid}}).ok);
  EXPECT_TRUE(std::filesystem::exists(tmp.sub("data/app.vemo.desktop/x.json")));
}

}  // namespace
}  // namespace vemo::facilities
