// The application menu on the headless platform: its item table, the click
// rules, zoom arithmetic, Reload, and showing and removing the menu.
#include "src/menu.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/log.h"
#include "framework/facilities/log_capture_test_support.h"
#include "framework/ipc/command_table_test_support.h"
#include "framework/ipc/testing/recording_sink.h"
#include "framework/platform/headless/headless_platform.h"
#include "src/main_window.h"

namespace vemo::app {
namespace {

using platform::HeadlessPlatform;
using platform::MenuItem;
using platform::StandardItem;

using ipc::testing::RecordedEvent;
using ipc::testing::RecordingSink;

// The command's answer as one value: its reply, or {"error": text}.
Json answer(const Result<Json>& r) { return r ? *r : Json{{"error", r.error()}}; }

// `main` with an agent view laid over it.
struct MenuFixture : ::testing::Test {
  // The platform is shared by every AppMenu a test builds, so its recorded calls and windows
  // accumulate across them.
  HeadlessPlatform platform;
  RecordingSink sink;
  // Declared after platform and sink, so both are constructed before the menu that is given them.
  AppMenu menu{platform, sink};

  // Creates the window labelled kMainWindow with the bridge on, then the "agent-1" child view
  // inside it, so the zoom and reload tests can check that only `main` is touched.
  void SetUp() override {
    platform::WindowSpec spec;
    spec.label = kMainWindow;
    spec.url = "vemo-app://localhost/index.html";
    spec.bridge = true;
    ASSERT_TRUE(platform.create_window(spec).ok());
    ASSERT_TRUE(
        platform.create_child_view({"agent-1", kMainWindow, "https://example.test/", {}}).ok());
  }

  // Returns the recorded platform calls that start with prefix, in recorded order; rfind at
  // position 0 matches only at the start of each call.
  std::vector<std::string> calls_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : platform.calls()) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    }
    return out;
  }
};

// Custom items and submenus return from the first switch; standard items are named by their role,
// and a role missing from the second switch gives "other".
std::string kind_name(const MenuItem& item) {
  switch (item.kind) {
    case MenuItem::Kind::kCustom: return "custom";
    case MenuItem::Kind::kSubmenu: return "submenu";
    case MenuItem::Kind::kStandard: break;
  }
  switch (item.standard) {
    case StandardItem::kSeparator: return "---";
    case StandardItem::kAbout: return "About";
    case StandardItem::kQuit: return "Quit";
    case StandardItem::kCloseWindow: return "CloseWindow";
    case StandardItem::kUndo: return "Undo";
    case StandardItem::kRedo: return "Redo";
    case StandardItem::kCut: return "Cut";
    case StandardItem::kCopy: return "Copy";
    case StandardItem::kPaste: return "Paste";
    case StandardItem::kSelectAll: return "SelectAll";
    case StandardItem::kFullScreen: return "FullScreen";
    case StandardItem::kMinimize: return "Minimize";
    case StandardItem::kMaximize: return "Maximize";
    default: return "other";
  }
}

// One line per item: "<path> | <kind> | <id> | <text> | <accelerator>[, <more>...]".
void flatten(const std::vector<MenuItem>& items, const std::string& path,
             std::vector<std::string>& out) {
  // Extra accelerators follow the first, joined by ", ", as in "CmdOrCtrl+-, CmdOrCtrl+NumSub" for
  // Zoom Out; an item with none ends its row with "| ".
  for (const MenuItem& item : items) {
    std::string keys = item.accelerator.value_or("");
    for (const std::string& more : item.more_accelerators) keys += ", " + more;
    out.push_back(path + " | " + kind_name(item) + " | " + item.id + " | " + item.text + " | " +
                  keys);
    // Submenus recurse with their text added to the path, so top-level rows have an empty path and
    // Settings rows have "/Vemo/Settings".
    if (item.kind == MenuItem::Kind::kSubmenu) flatten(item.items, path + "/" + item.text, out);
  }
}

TEST_F(MenuFixture, ItemTableInOrder) {
  auto built = build_menu(platform);
  ASSERT_TRUE(built.ok()) << built.error();
  std::vector<std::string> rows;
  flatten(built->items, "", rows);
  // Services, Hide, Hide Others and Show All (with the separators that set
  // them apart) belong to another desktop's menu and are left out.
  const std::vector<std::string> expected = {
      " | submenu |  | Vemo | ",
      "/Vemo | About |  | About Vemo | ",
      "/Vemo | custom | check_updates | Check for Updates\u2026 | ",
      "/Vemo | --- |  |  | ",
      "/Vemo | submenu |  | Settings | ",
      "/Vemo/Settings | custom | open_settings | Open Settings | CmdOrCtrl+,",
      "/Vemo/Settings | --- |  |  | ",
      "/Vemo/Settings | custom | settings_general | General | ",
      "/Vemo/Settings | custom | settings_security | Security | ",
      "/Vemo/Settings | custom | settings_agent | Agent | ",
      "/Vemo/Settings | custom | settings_agentGovernance | Agent Governance | ",
      "/Vemo/Settings | custom | settings_calendars | Calendars | ",
      "/Vemo/Settings | custom | settings_inbox | Inbox | ",
      "/Vemo/Settings | custom | settings_team | Team | ",
      "/Vemo/Settings | custom | settings_apiAccess | API Access | ",
      "/Vemo/Settings | custom | settings_downloadApps | Download Apps | ",
      "/Vemo | --- |  |  | ",
      "/Vemo | Quit |  |  | ",
      " | submenu |  | File | ",
      "/File | custom | switch_workspace | Switch Workspace\u2026 | Shift+CmdOrCtrl+O",
      "/File | custom | sign_out | Sign Out | ",
      "/File | --- |  |  | ",
      "/File | CloseWindow |  |  | ",
      " | submenu |  | Edit | ",
      "/Edit | Undo |  |  | ",
      "/Edit | Redo |  |  | ",
      "/Edit | --- |  |  | ",
      "/Edit | Cut |  |  | ",
      "/Edit | Copy |  |  | ",
      "/Edit | Paste |  |  | ",
      "/Edit | SelectAll |  |  | ",
      " | submenu |  | View | ",
      "/View | custom | toggle_sidebar | Toggle Sidebar | CmdOrCtrl+\\",
      "/View | custom | reload | Reload | CmdOrCtrl+R",
      "/View | --- |  |  | ",
      "/View | custom | zoom_in | Zoom In | CmdOrCtrl+Plus, CmdOrCtrl+=, CmdOrCtrl+NumAdd",
      "/View | custom | zoom_out | Zoom Out | CmdOrCtrl+-, CmdOrCtrl+NumSub",
      "/View | custom | zoom_reset | Actual Size | CmdOrCtrl+0, CmdOrCtrl+Num0",
      "/View | --- |  |  | ",
      "/View | FullScreen |  |  | ",
      " | submenu |  | Agent | ",
      "/Agent | custom | new_chat | New Chat | CmdOrCtrl+N",
      "/Agent | --- |  |  | ",
      "/Agent | custom | start_voice | Start Voice Session | Shift+CmdOrCtrl+V",
      " | submenu |  | Window | ",
      "/Window | Minimize |  |  | ",
      "/Window | Maximize |  |  | ",
      "/Window | --- |  |  | ",
      "/Window | CloseWindow |  |  | ",
      " | submenu |  | Help | ",
      "/Help | custom | help_docs | Documentation | ",
      "/Help | custom | help_shortcuts | Keyboard Shortcuts | ",
      "/Help | custom | help_support | Contact Support | ",
  };
  // The whole table is compared at once, so any added, moved or renamed item or changed
  // accelerator fails here.
  EXPECT_EQ(rows, expected);
  // The About item is the first entry of the first submenu, Vemo, and carries the product name and
  // version.
  const MenuItem& about = built->items.front().items.front();
  ASSERT_TRUE(about.about.has_value());
  EXPECT_EQ(*about.about, (platform::AboutData{"Vemo", "0.5.65"}));
}

TEST_F(MenuFixture, ClickRules) {
  struct Case {
    std::string id;
    std::vector<RecordedEvent> events;
  };
  // Settings ids lose their "settings_" prefix in the payload: "settings_settings_team" is
  // expected to give "team", and "settings_" gives the same empty payload as open_settings. Ids
  // are matched case-sensitively, and tray ids give no event.
  const std::vector<Case> cases = {
      {"open_settings", {{"menu:open-settings", ""}}},
      {"settings_general", {{"menu:open-settings", "general"}}},
      {"settings_downloadApps", {{"menu:open-settings", "downloadApps"}}},
      {"settings_settings_team", {{"menu:open-settings", "team"}}},
      {"settings_", {{"menu:open-settings", ""}}},
      {"check_updates", {{"menu:check-updates", ""}}},
      {"switch_workspace", {{"menu:switch-workspace", ""}}},
      {"sign_out", {{"menu:sign-out", ""}}},
      {"toggle_sidebar", {{"menu:toggle-sidebar", ""}}},
      {"new_chat", {{"menu:new-chat", ""}}},
      {"start_voice", {{"menu:start-voice", ""}}},
      {"help_docs", {{"menu:help", "docs"}}},
      {"help_shortcuts", {{"menu:help", "shortcuts"}}},
      {"help_support", {{"menu:help", "support"}}},
      // Acted on in the host or by others: no event.
      {"reload", {}},
      {"zoom_in", {}},
      {"zoom_out", {}},
      {"zoom_reset", {}},
      {"show_hide", {}},
      {"notifications", {}},
      {"settings", {}},
      {"quit", {}},
      {"OPEN_SETTINGS", {}},
      {"", {}},
  };
  // The sink is cleared before each case, so each case sees only its own events.
  for (const Case& c : cases) {
    sink.clear();
    menu.on_menu_event(c.id);
    EXPECT_EQ(sink.events(), c.events) << c.id;
    // Payloads are always strings, the empty string rather than null when no section is named.
    for (const auto& e : sink.events()) EXPECT_TRUE(e.payload.is_string()) << c.id;
  }
  // The "quit" id, which belongs to the tray, never makes the app menu quit the platform.
  EXPECT_FALSE(platform.quit_called());
}

TEST_F(MenuFixture, ZoomSequences) {
  struct Case {
    std::string id;
    int clicks;
    double start;
    std::vector<double> expected;  // the first values, then the last one
    double last;
  };
  // Each step adds or subtracts 0.1 without rounding, so binary error builds up: 1.1 + 0.1 is
  // 1.2000000000000002. From unset (0), the first Zoom In gives 1.1, as it would from 1.0. Zoom
  // Out's fifth click gives 0.5000000000000001, still above the floor, and the sixth clamps to
  // 0.5. Zoom In clamps at 3.0.
  const std::vector<Case> cases = {
      {"zoom_in", 20, 0, {1.1, 1.2000000000000002, 1.3000000000000003}, 3.0},
      {"zoom_out",
       6,
       0,
       {0.9, 0.8, 0.7000000000000001, 0.6000000000000001, 0.5000000000000001},
       0.5},
      {"zoom_in", 2, 3.0, {3.0}, 3.0},
      {"zoom_out", 2, 0.5, {0.5}, 0.5},
      {"zoom_reset", 1, 0, {}, 1.0},
      {"zoom_reset", 1, 2.5, {}, 1.0},
  };
  for (const Case& c : cases) {
    // A fresh AppMenu per case starts with the zoom unset but shares the fixture's platform, so
    // set_page_zoom calls are counted from `before`.
    AppMenu fresh(platform, sink);
    // A start of 0 means the zoom is left unset, so only other starts are applied.
    if (c.start != 0) fresh.apply_zoom(c.start);
    std::vector<double> seen;
    const std::size_t before = calls_with("set_page_zoom").size();
    for (int i = 0; i < c.clicks; ++i) {
      fresh.on_menu_event(c.id);
      seen.push_back(fresh.zoom());
      // After every click, main's page zoom equals the stored factor.
      ASSERT_EQ(platform.page_zoom(kMainWindow), fresh.zoom()) << c.id << " click " << i + 1;
    }
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(seen[i], c.expected[i]) << c.id << " click " << i + 1;
    }
    EXPECT_EQ(seen.back(), c.last) << c.id;
    // Every click sets the page zoom again, also at a limit.
    EXPECT_EQ(calls_with("set_page_zoom").size() - before, static_cast<std::size_t>(c.clicks));
  }
  // The nineteenth Zoom In from unset.
  ASSERT_EQ(menu.zoom(), 0);
  // Nineteen steps of 0.1 from 1.0 drift to 2.9000000000000017; a twentieth would pass 3.0 and is
  // clamped, as in the zoom_in case above.
  for (int i = 0; i < 19; ++i) menu.on_menu_event("zoom_in");
  EXPECT_EQ(menu.zoom(), 2.9000000000000017);
  // Actual Size is 1.0, not unset: the next Zoom In gives 1.1.
  menu.on_menu_event("zoom_reset");
  menu.on_menu_event("zoom_in");
  EXPECT_EQ(menu.zoom(), 1.1);
  // Only the page of `main` is zoomed, never the agent view.
  for (const auto& c : calls_with("set_page_zoom")) EXPECT_EQ(c, "set_page_zoom main");
  EXPECT_FALSE(platform.page_zoom("agent-1").has_value());
}

TEST_F(MenuFixture, ZoomFailureStillStoresTheFactor) {
  // With set_page_zoom failing, the factor still advances on each click.
  platform.fail_operation("set_page_zoom");
  menu.on_menu_event("zoom_in");
  EXPECT_EQ(menu.zoom(), 1.1);
  menu.on_menu_event("zoom_in");
  EXPECT_EQ(menu.zoom(), 1.2000000000000002);
}

TEST_F(MenuFixture, ReloadTouchesOnlyThePageOfMain) {
  // The 1.5 zoom set beforehand must survive the reload, and no event may reach the sink.
  menu.apply_zoom(1.5);
  menu.on_menu_event("reload");
  // Reload runs window.location.reload() in the main page only, not in the agent view.
  EXPECT_EQ(calls_with("evaluate_script"),
            std::vector<std::string>{"evaluate_script main window.location.reload()"});
  EXPECT_EQ(menu.zoom(), 1.5);
  EXPECT_TRUE(sink.events().empty());
}

// No window exists here, so Reload and the zoom items find no `main`; the factor is still stored,
// and Actual Size leaves it at 1.0.
TEST(MenuWithoutMain, ClicksAreHarmless) {
  HeadlessPlatform platform;
  RecordingSink sink;
  AppMenu menu(platform, sink);
  for (const char* id : {"reload", "zoom_in", "zoom_reset"}) menu.on_menu_event(id);
  EXPECT_EQ(menu.zoom(), 1.0);
  // Without a window to hold it no menu is installed, and the page is told.
  EXPECT_EQ(
      answer(menu.set_menu_visible(true)),
      (Json{{"error", "the application menu could not be installed: no window labelled main"}}));
  EXPECT_TRUE(platform.app_menus().empty());
}

// Collects what the module logs, one "<level> <text>" per line.
struct LogCapture : facilities::testing::TargetLogCapture {
  // Captures only what is logged under the "app_lib::menu" target.
  LogCapture() : TargetLogCapture("app_lib::menu") {}
};

TEST_F(MenuFixture, ShowAndRemoveTheMenu) {
  // false while none is shown: null and no change.
  EXPECT_EQ(answer(menu.set_menu_visible(false)), Json(nullptr));
  EXPECT_TRUE(platform.app_menus().empty());
  // Two calls with true leave one menu, the second one.
  EXPECT_EQ(answer(menu.set_menu_visible(true)), Json(nullptr));
  ASSERT_EQ(platform.app_menus().count(kMainWindow), 1u);
  // A second show installs the menu again, with two set_app_menu calls, yet the platform holds one
  // menu for `main`.
  EXPECT_EQ(answer(menu.set_menu_visible(true)), Json(nullptr));
  EXPECT_EQ(platform.app_menus().size(), 1u);
  EXPECT_EQ(calls_with("set_app_menu"),
            (std::vector<std::string>{"set_app_menu main", "set_app_menu main"}));
  // Seven top-level submenus: Vemo, File, Edit, View, Agent, Window and Help.
  EXPECT_EQ(platform.app_menus().at(kMainWindow).items.size(), 7u);
  // false removes it.
  EXPECT_EQ(answer(menu.set_menu_visible(false)), Json(nullptr));
  EXPECT_TRUE(platform.app_menus().empty());
}

TEST_F(MenuFixture, TheCommandShowsAndRemovesTheMenuOfItsPlatform) {
  // The table entry takes "visible" as a JSON boolean and answers null on success.
  const ipc::CommandTable table = menu_commands(menu);
  const auto shown = ipc::table_testing::call_entry(table, "set_menu_visible", {{"visible", true}});
  ASSERT_TRUE(shown.ok()) << shown.error();
  EXPECT_EQ(*shown, Json(nullptr));
  EXPECT_EQ(platform.app_menus().count(kMainWindow), 1u);
  ASSERT_TRUE(ipc::table_testing::call_entry(table, "set_menu_visible", {{"visible", false}}).ok());
  EXPECT_TRUE(platform.app_menus().empty());
}

TEST_F(MenuFixture, FailedBuildKeepsTheMenuShownLogsAndAnswersTheError) {
  ASSERT_EQ(answer(menu.set_menu_visible(true)), Json(nullptr));
  LogCapture log;
  // Makes check_menu fail, so build_menu fails before anything is installed.
  platform.fail_operation("check_menu");
  EXPECT_EQ(answer(menu.set_menu_visible(true)),
            (Json{{"error", "the application menu could not be built: check_menu failed"}}));
  log.logger->flush();
  // One warning line that names the command, the failing step and its cause.
  EXPECT_EQ(log.text.str(), "warning set_menu_visible build_menu failed: check_menu failed\n");
  // The menu shown earlier stays installed, and set_app_menu was called only by the first show.
  EXPECT_EQ(platform.app_menus().count(kMainWindow), 1u);
  EXPECT_EQ(calls_with("set_app_menu").size(), 1u);
}

TEST_F(MenuFixture, ClicksOnTheShownMenuReachTheHandler) {
  ASSERT_EQ(answer(menu.set_menu_visible(true)), Json(nullptr));
  // Clicks on the installed menu are routed through on_click.
  platform.set_menu_handler([&](const std::string& id) { menu.on_click(id); });
  EXPECT_TRUE(platform.click_menu_item("settings_downloadApps"));
  EXPECT_TRUE(platform.click_menu_item("zoom_out"));
  EXPECT_EQ(sink.events(), (std::vector<RecordedEvent>{{"menu:open-settings", "downloadApps"}}));
  // Zoom Out from unset gives 0.9 on main's page.
  EXPECT_EQ(platform.page_zoom(kMainWindow), 0.9);
}

}  // namespace
}  // namespace vemo::app
