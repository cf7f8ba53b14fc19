// Accelerator texts ("CmdOrCtrl+Shift+S", "CmdOrCtrl+Plus", "CmdOrCtrl+\")
// read into modifiers and one key. Modifiers and the key are joined by "+";
// "CmdOrCtrl" is the Control key on this platform, "Plus" the + key, "NumAdd",
// "NumSub" and "Num0" to "Num9" the keypad's. The key comes out under its
// keysym name ("plus", "backslash", "comma", "s", "F5", "KP_Add"), which the
// GTK platform turns into a key value.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace vemo::platform {

struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  std::string key;  // keysym name
  bool operator==(const Accelerator&) const = default;
};

namespace accelerator_detail {

inline std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The keysym name of one key token, "" when it names no key.
inline std::string key_name(std::string_view token) {
  if (token.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(token[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    if (std::isdigit(c)) return std::string(token);
    struct Punct {
      char c;
      const char* name;
    };
    static constexpr Punct kPunct[] = {
        {',', "comma"}, {'.', "period"},      {'-', "minus"},        {'=', "equal"},
        {'/', "slash"}, {'\\', "backslash"},  {';', "semicolon"},    {'\'', "apostrophe"},
        {'`', "grave"}, {'[', "bracketleft"}, {']', "bracketright"}, {'+', "plus"},
    };
    for (const auto& p : kPunct) {
      if (p.c == token[0]) return p.name;
    }
    return {};
  }
  const std::string name = lower(token);
  struct Named {
    const char* text;
    const char* name;
  };
  static constexpr Named kNamed[] = {
      {"plus", "plus"},      {"space", "space"},         {"tab", "Tab"},
      {"enter", "Return"},   {"return", "Return"},       {"escape", "Escape"},
      {"esc", "Escape"},     {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},  {"home", "Home"},           {"end", "End"},
      {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},  {"up", "Up"},
      {"down", "Down"},      {"left", "Left"},           {"right", "Right"},
  };
  for (const auto& n : kNamed) {
    if (name == n.text) return n.name;
  }
  // The keypad's keys, which GTK tells apart from the main keyboard's.
  static constexpr Named kKeypad[] = {
      {"numadd", "KP_Add"}, {"numsub", "KP_Subtract"}, {"num0", "KP_0"}, {"num1", "KP_1"},
      {"num2", "KP_2"},     {"num3", "KP_3"},          {"num4", "KP_4"}, {"num5", "KP_5"},
      {"num6", "KP_6"},     {"num7", "KP_7"},          {"num8", "KP_8"}, {"num9", "KP_9"},
  };
  for (const auto& n : kKeypad) {
    if (name == n.text) return n.name;
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
      number = number * 10 + (name[i] - '0');
    }
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
  }
  return {};
}

}  // namespace accelerator_detail

inline Result<Accelerator> parse_accelerator(std::string_view text) {
  auto refuse = [&] { return make_error("invalid accelerator \"" + std::string(text) + "\""); };
  std::vector<std::string_view> tokens;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    // "Ctrl++" ends in the + key itself.
    if (end == start && end + 1 == text.size()) {
      tokens.push_back(text.substr(start, 1));
      break;
    }
    tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (tokens.empty()) return refuse();
  Accelerator accel;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string mod = accelerator_detail::lower(tokens[i]);
    bool* flag = nullptr;
    if (mod == "cmdorctrl" || mod == "commandorcontrol" || mod == "ctrl" || mod == "control") {
      flag = &accel.control;
    } else if (mod == "shift") {
      flag = &accel.shift;
    } else if (mod == "alt" || mod == "option") {
      flag = &accel.alt;
    } else if (mod == "super" || mod == "meta" || mod == "cmd" || mod == "command") {
      flag = &accel.super;
    }
    if (flag == nullptr || *flag) return refuse();  // unknown or repeated modifier
    *flag = true;
  }
  accel.key = accelerator_detail::key_name(tokens.back());
  if (accel.key.empty()) return refuse();
  return accel;
}

}  // namespace vemo::platform
