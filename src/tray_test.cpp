// The tray icon on the headless platform: its menu, image and tooltip, the
// menu and icon handlers, and that one click reaches both menu handlers.
#include "src/tray.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/ipc/testing/recording_sink.h"
#include "framework/platform/headless/headless_platform.h"
#include "src/main_window.h"
#include "src/menu.h"
#include "src/tray_icon.h"

namespace vemo::app {
namespace {

using ipc::Json;
using platform::HeadlessPlatform;
using platform::MenuItem;
using platform::TrayIconEvent;

using ipc::testing::RecordedEvent;
using ipc::testing::RecordingSink;

// The headless platform records each call it gets as a string, and the sink records each broadcast
// event with its payload, so the tests compare both as plain lists.
struct TrayFixture : ::testing::Test {
  HeadlessPlatform platform;
  RecordingSink sink;

  // Creates the main window and a child view "agent-1" over it, so the handlers have a window to
  // act on and the tests can check that the view survives them.
  void make_main() {
    platform::WindowSpec spec;
    spec.label = kMainWindow;
    spec.bridge = true;
    ASSERT_TRUE(platform.create_window(spec).ok());
    ASSERT_TRUE(
        platform.create_child_view({"agent-1", kMainWindow, "https://example.test/", {}}).ok());
  }
  // The window operations since the last call, without the set-up ones.
  std::vector<std::string> window_ops() {
    std::vector<std::string> out;
    const auto& calls = platform.calls();
    // Scanning from seen_ means each call returns only what happened since the previous one; the
    // tests call it once and drop the result to set that baseline before acting.
    for (std::size_t i = seen_; i < calls.size(); ++i) {
      // rfind at position 0 is a prefix test; with the trailing space only these operation names
      // are kept, and creation and other recorded calls are left out.
      for (const char* op : {"show ", "hide ", "focus ", "unminimize "}) {
        if (calls[i].rfind(op, 0) == 0) out.push_back(calls[i]);
      }
    }
    seen_ = calls.size();
    return out;
  }
  // Index into platform.calls() of the first call not yet returned by window_ops.
  std::size_t seen_ = 0;
};

TEST_F(TrayFixture, BuildsMenuImageAndTooltip) {
  // Built from the embedded image; the tray spec the platform kept is then read back.
  ASSERT_TRUE(build_tray(platform, tray_icon_png()).ok());
  ASSERT_TRUE(platform.tray().has_value());
  const platform::TraySpec& tray = *platform.tray();
  std::vector<std::string> rows;
  // Custom items become "id | text | accelerator" (empty when there is none) and anything else,
  // the separators here, becomes "---".
  for (const MenuItem& item : tray.menu.items) {
    rows.push_back(item.kind == MenuItem::Kind::kCustom
                       ? item.id + " | " + item.text + " | " + item.accelerator.value_or("")
                       : "---");
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "show_hide | Show Vemo | CmdOrCtrl+Shift+S", "---",
                      "new_chat | New Chat | CmdOrCtrl+N", "notifications | Notifications | ",
                      "---", "settings | Settings... | ", "quit | Quit Vemo | CmdOrCtrl+Q"}));
  EXPECT_EQ(tray.tooltip, "Vemo");
  EXPECT_EQ(tray.title, "Vemo");
  EXPECT_TRUE(tray.icon_is_template);
  EXPECT_TRUE(tray.menu_on_left_click);
  ASSERT_TRUE(tray.icon.has_value());
  EXPECT_EQ(tray.icon->width, 36);
  EXPECT_EQ(tray.icon->height, 28);
  // Four bytes per pixel: 36 * 28 * 4 = 4032 bytes.
  ASSERT_EQ(tray.icon->pixels.size(), 36u * 28u * 4u);
}

TEST(TrayImage, CurlyBracesInNearWhiteOnTransparent) {
  const auto png = tray_icon_png();
  // 8-bit RGBA in the header (bit depth and colour type of IHDR).
  ASSERT_GT(png.size(), 26u);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
  auto image = decode_png(png);
  ASSERT_TRUE(image.ok()) << image.error();
  int opaque = 0;
  // Steps one RGBA pixel at a time; p[3] is alpha. Fully transparent pixels are skipped, and only
  // those with alpha above 128 must be grey (r = g = b) of at least 200, so the faint edge pixels
  // may have any colour.
  for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
    const auto* p = &image->pixels[i];
    if (p[3] == 0) continue;
    ++opaque;
    if (p[3] > 128) {
      EXPECT_GE(p[0], 200) << "pixel " << i / 4;
      EXPECT_EQ(p[0], p[1]);
      EXPECT_EQ(p[1], p[2]);
    }
  }
  // More than 40 visible pixels, so an empty or nearly empty image fails.
  EXPECT_GT(opaque, 40);
  // The corners stay transparent.
  const int w = image->width, h = image->height;
  // Pixel indices of the four corners, times 4 plus 3 for the alpha byte; with a 36 by 28 image
  // they are 0, 35, 972 and 1007.
  for (int corner : {0, w - 1, (h - 1) * w, h * w - 1}) EXPECT_EQ(image->pixels[corner * 4 + 3], 0);
}

TEST_F(TrayFixture, BuildFailures) {
  struct Case {
    std::string name;
    std::vector<unsigned char> image;  // empty: the embedded one
    std::string failing;
  };
  const std::vector<Case> cases = {
      {"not a png", {'n', 'o', 't', ' ', 'p', 'n', 'g'}, ""},
      {"truncated png",
       std::vector<unsigned char>(tray_icon_png().begin(), tray_icon_png().begin() + 40), ""},
      {"menu refused", {}, "check_menu"},
      {"tray refused", {}, "create_tray"},
  };
  // Each case gets its own platform, so an operation refused in one case is not refused in the
  // next.
  for (const Case& c : cases) {
    HeadlessPlatform p;
    // fail_operation makes the named platform call fail; an empty name refuses nothing.
    if (!c.failing.empty()) p.fail_operation(c.failing);
    const auto image = c.image.empty() ? tray_icon_png() : std::span<const unsigned char>(c.image);
    // Undecodable images and a refused menu or tray all fail the build and leave the platform
    // without a tray.
    EXPECT_FALSE(build_tray(p, image).ok()) << c.name;
    EXPECT_FALSE(p.tray().has_value()) << c.name;
  }
}

TEST_F(TrayFixture, MenuItems) {
  make_main();
  struct Case {
    std::string id;
    bool visible_before;
    std::vector<std::string> ops;
    std::vector<RecordedEvent> events;
  };
  // show_hide hides a visible window and otherwise shows and focuses it; the event items show and
  // focus even when the window is already visible, then broadcast "tray:..." with a null payload.
  const std::vector<Case> cases = {
      {"show_hide", true, {"hide main"}, {}},
      {"show_hide", false, {"show main", "focus main"}, {}},
      {"new_chat", false, {"show main", "focus main"}, {{"tray:new-chat", nullptr}}},
      {"settings", true, {"show main", "focus main"}, {{"tray:settings", nullptr}}},
      {"notifications", false, {"show main", "focus main"}, {{"tray:notifications", nullptr}}},
      // The application menu's ids do nothing here.
      {"settings_general", false, {}, {}},
      {"open_settings", false, {}, {}},
      {"reload", false, {}, {}},
      {"zoom_in", false, {}, {}},
      {"help_docs", false, {}, {}},
      {"", false, {}, {}},
  };
  for (const Case& c : cases) {
    // Sets the state the handler's visibility question sees.
    platform.set_visible(kMainWindow, c.visible_before);
    window_ops();
    sink.clear();
    on_tray_menu_event(platform, sink, c.id);
    EXPECT_EQ(window_ops(), c.ops) << c.id;
    EXPECT_EQ(sink.events(), c.events) << c.id;
  }
  // No case, the unknown ids included, ends the application.
  EXPECT_FALSE(platform.quit_called());
}

TEST_F(TrayFixture, ShowHideToggles) {
  make_main();
  // The window starts visible, so the first toggle hides it and the second shows and focuses it.
  on_tray_menu_event(platform, sink, "show_hide");
  EXPECT_FALSE(platform.window_state(kMainWindow)->visible);
  on_tray_menu_event(platform, sink, "show_hide");
  EXPECT_TRUE(platform.window_state(kMainWindow)->visible);
  EXPECT_TRUE(platform.window_state(kMainWindow)->focused);
  // The agent view over `main` is left alone.
  EXPECT_TRUE(platform.has_view("agent-1"));
}

TEST_F(TrayFixture, FailuresAreIgnored) {
  make_main();
  // The visibility question fails: show and focus.
  platform.fail_operation("is_visible");
  window_ops();
  on_tray_menu_event(platform, sink, "show_hide");
  EXPECT_EQ(window_ops(), (std::vector<std::string>{"show main", "focus main"}));
  // A refused show still focuses and broadcasts.
  platform.fail_operation("show");
  on_tray_menu_event(platform, sink, "new_chat");
  EXPECT_EQ(window_ops(), (std::vector<std::string>{"show main", "focus main"}));
  EXPECT_EQ(sink.events(), (std::vector<RecordedEvent>{{"tray:new-chat", nullptr}}));
}

TEST_F(TrayFixture, EventItemsBroadcastWithoutMain) {
  // No main window exists here: the three event items still broadcast, in click order, and
  // show_hide does nothing.
  for (const char* id : {"new_chat", "settings", "notifications", "show_hide"}) {
    on_tray_menu_event(platform, sink, id);
  }
  EXPECT_EQ(sink.events(), (std::vector<RecordedEvent>{{"tray:new-chat", nullptr},
                                                       {"tray:settings", nullptr},
                                                       {"tray:notifications", nullptr}}));
  EXPECT_TRUE(window_ops().empty());
}

TEST_F(TrayFixture, QuitEndsWithStatusZero) {
  make_main();
  on_tray_menu_event(platform, sink, "quit");
  EXPECT_TRUE(platform.quit_called());
  // run() returns the status the quit asked for.
  EXPECT_EQ(platform.run(), 0);
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(TrayFixture, IconEvents) {
  make_main();
  ASSERT_TRUE(build_tray(platform, tray_icon_png()).ok());
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;
  struct Case {
    TrayIconEvent event;
    bool shows;
  };
  // Only a left-button release shows the window; presses, other buttons, double clicks and pointer
  // movement do nothing.
  const std::vector<Case> cases = {
      {{K::kClick, B::kLeft, S::kUp}, true},        {{K::kClick, B::kLeft, S::kDown}, false},
      {{K::kClick, B::kRight, S::kUp}, false},      {{K::kClick, B::kMiddle, S::kUp}, false},
      {{K::kDoubleClick, B::kLeft, S::kUp}, false}, {{K::kEnter, B::kLeft, S::kUp}, false},
      {{K::kMove, B::kLeft, S::kUp}, false},        {{K::kLeave, B::kLeft, S::kUp}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Each case starts hidden, so a show would appear in window_ops.
    platform.set_visible(kMainWindow, false);
    window_ops();
    // The event reaches the icon handler that build_tray installed.
    ASSERT_TRUE(platform.tray_icon_event(cases[i].event));
    const auto expected = cases[i].shows ? std::vector<std::string>{"show main", "focus main"}
                                         : std::vector<std::string>{};
    EXPECT_EQ(window_ops(), expected) << "case " << i;
  }
  EXPECT_TRUE(sink.events().empty());
}

TEST_F(TrayFixture, OneNewChatClickReachesBothHandlers) {
  make_main();
  AppMenu menu(platform, sink);
  ASSERT_TRUE(build_tray(platform, tray_icon_png()).ok());
  // The application menu's handler is set as the platform's menu handler, alongside the tray's, so
  // one click is seen by both.
  platform.set_menu_handler([&](const std::string& id) { menu.on_click(id); });
  platform.set_visible(kMainWindow, false);
  ASSERT_TRUE(platform.click_menu_item("new_chat"));
  // The application menu's event comes first, with an empty-string payload; the tray's follows
  // with null.
  EXPECT_EQ(sink.events(),
            (std::vector<RecordedEvent>{{"menu:new-chat", ""}, {"tray:new-chat", nullptr}}));
  EXPECT_TRUE(platform.window_state(kMainWindow)->visible);
  // The tray's own ids reach the menu handler too and do nothing there.
  sink.clear();
  ASSERT_TRUE(platform.click_menu_item("notifications"));
  EXPECT_EQ(sink.events(), (std::vector<RecordedEvent>{{"tray:notifications", nullptr}}));
  // The application menu ignores the tray's "notifications" id, so its zoom stays at 0.
  EXPECT_EQ(menu.zoom(), 0);
}

}  // namespace
}  // namespace vemo::app

// Image folders that killed starts left in the temporary folder go at the next
// start; anything else there, and a folder written just now, stays.
TEST(TrayFolders, ClearsOnlyStaleImageFolders) {
  namespace fs = std::filesystem;
  // A folder named after the process id, so parallel runs do not share it; remove_all clears what
  // an earlier run may have left.
  const fs::path root = fs::temp_directory_path() / ("tray-folders-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  // An hour back, well past the ten-minute min_age passed below.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  struct Case {
    const char* name;
    std::vector<const char*> files;
    bool is_old;
    bool link;
    bool removed;
  };
  // Only a "vemo-tray-" folder with a six-character suffix, holding nothing or just the image and
  // old enough, goes: "toolong" has seven characters, "other1" holds an extra file, "fresh1" is
  // new, the prefix of "other-tray-abcde" differs, and "link01" is a symbolic link.
  const std::vector<Case> cases = {
      {"vemo-tray-aB3xYz", {"vemo-tray.png"}, true, false, true},
      {"vemo-tray-empty1", {}, true, false, true},
      {"vemo-tray-fresh1", {"vemo-tray.png"}, false, false, false},
      {"vemo-tray-other1", {"vemo-tray.png", "notes.txt"}, true, false, false},
      {"vemo-tray-toolong", {"vemo-tray.png"}, true, false, false},
      {"other-tray-abcde", {"vemo-tray.png"}, true, false, false},
      {"vemo-tray-link01", {}, true, true, false},
  };
  const fs::path target = root / "target";
  fs::create_directories(target);
  for (const Case& c : cases) {
    const fs::path dir = root / c.name;
    if (c.link) {
      // The link points at a real directory that must outlive the clearing.
      fs::create_directory_symlink(target, dir);
      continue;
    }
    fs::create_directories(dir);
    for (const char* f : c.files) {
      std::ofstream(dir / f) << "x";
      // The files are aged before the folder, because writing a file into a folder updates the
      // folder's own write time.
      if (c.is_old) fs::last_write_time(dir / f, old);
    }
    if (c.is_old) fs::last_write_time(dir, old);
  }
  int expected = 0;
  // Two cases are marked removed, so two is the expected count.
  for (const Case& c : cases) expected += c.removed ? 1 : 0;
  EXPECT_EQ(vemo::app::clear_stale_tray_folders(root, std::chrono::minutes(10)), expected);
  for (const Case& c : cases) {
    // symlink_status checks the link itself rather than what it points to.
    EXPECT_EQ(fs::exists(fs::symlink_status(root / c.name)), !c.removed) << c.name;
  }
  EXPECT_TRUE(fs::exists(target));
  fs::remove_all(root);
}
