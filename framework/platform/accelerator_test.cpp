// Accelerator texts as the menus write them, read into modifiers and a key.
#include "framework/platform/accelerator.h"

#include <gtest/gtest.h>

#include "framework/platform/menu_model.h"
#include "framework/platform/platform.h"

namespace vemo::platform {
namespace {

TEST(Accelerator, Parses) {
  struct Case {
    const char* text;
    Accelerator expected;
  };
  // Each expected value lists control, shift, alt and super in that order, then the keysym name.
  // "Shift+CmdOrCtrl+O" shows that modifiers may come in any order. "Ctrl++" covers the final '+'
  // that becomes the key token itself.
  const Case cases[] = {
      {"CmdOrCtrl+,", {true, false, false, false, "comma"}},
      {"Shift+CmdOrCtrl+O", {true, true, false, false, "o"}},
      {"CmdOrCtrl+Shift+S", {true, true, false, false, "s"}},
      {"CmdOrCtrl+\\", {true, false, false, false, "backslash"}},
      {"CmdOrCtrl+R", {true, false, false, false, "r"}},
      {"CmdOrCtrl+Plus", {true, false, false, false, "plus"}},
      {"CmdOrCtrl+-", {true, false, false, false, "minus"}},
      {"CmdOrCtrl+0", {true, false, false, false, "0"}},
      {"Ctrl++", {true, false, false, false, "plus"}},
      {"Alt+F4", {false, false, true, false, "F4"}},
      {"Super+Escape", {false, false, false, true, "Escape"}},
      {"N", {false, false, false, false, "n"}},
      {"CmdOrCtrl+=", {true, false, false, false, "equal"}},
      {"CmdOrCtrl+NumAdd", {true, false, false, false, "KP_Add"}},
      {"CmdOrCtrl+numsub", {true, false, false, false, "KP_Subtract"}},
      {"CmdOrCtrl+Num0", {true, false, false, false, "KP_0"}},
  };
  for (const Case& c : cases) {
    auto got = parse_accelerator(c.text);
    // ASSERT ends the test at the first text that fails, so *got on the next line is only read
    // from a success.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(Accelerator, Refuses) {
  // Each text is refused on its own ground: "", "CmdOrCtrl+" and "Shift+" leave an empty key,
  // "CmdOrCtrl+Ctrl+K" sets control twice, "CmdOrCtrl+Shift" puts a modifier where the key goes,
  // F25 is past F24, and Hyper, ab, Num10 and NumPlus match no table.
  for (const char* text :
       {"", "CmdOrCtrl+", "Hyper+K", "CmdOrCtrl+Ctrl+K", "CmdOrCtrl+Shift", "CmdOrCtrl+F25",
        "CmdOrCtrl+ab", "Shift+", "CmdOrCtrl+Num10", "CmdOrCtrl+NumPlus"}) {
    auto got = parse_accelerator(text);
    // got->key is only read when the parse succeeded.
    EXPECT_FALSE(got.ok()) << "\"" << text << "\" was read as " << (got.ok() ? got->key : "");
  }
}

// The keys a menu item answers besides its shown one are checked as strictly.
TEST(Accelerator, MenuChecksEveryKeyOfAnItem) {
  // Builds a View menu with one item whose shown key is CmdOrCtrl+Plus and whose extra keys are
  // the ones given.
  const auto view_with = [](std::vector<std::string> more) {
    MenuItem item = MenuItem::custom("zoom_in", "Zoom In", "CmdOrCtrl+Plus");
    item.more_accelerators = std::move(more);
    return std::vector<MenuItem>{MenuItem::submenu("View", {item})};
  };
  EXPECT_TRUE(
      platform_detail::check_menu_items(view_with({"CmdOrCtrl+=", "CmdOrCtrl+NumAdd"})).ok());
  // One bad extra key among good ones fails the whole check, and the error must name the offending
  // text.
  auto refused = platform_detail::check_menu_items(view_with({"CmdOrCtrl+=", "CmdOrCtrl+NumPlus"}));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("CmdOrCtrl+NumPlus"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace vemo::platform
