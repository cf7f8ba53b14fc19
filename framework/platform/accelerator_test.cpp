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
  };
  for (const Case& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

TEST(Accelerator, Refuses) {
  for (const char* text : {"", "CmdOrCtrl+", "Hyper+K", "CmdOrCtrl+Ctrl+K", "CmdOrCtrl+Shift",
                           "CmdOrCtrl+F25", "CmdOrCtrl+ab", "Shift+"}) {
    auto got = parse_accelerator(text);
    EXPECT_FALSE(got.ok()) << "\"" << text << "\" was read as " << (got.ok() ? got->key : "");
  }
}

}  // namespace
}  // namespace vemo::platform
