// The agent browser's host commands: agent views (child web views of `main`
// carrying the page driver, one per tab), the input shield over them, and the
// page script commands that run script in an agent view and read values back
// as "agent-browser:result" events.
//
// Every command runs as a task; whatever it does to web views runs as one
// step on the main thread, so a look-up, the count and a creation can never
// interleave with another call's.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "framework/ipc/command_call.h"
#include "framework/ipc/command_table.h"
#include "framework/platform/platform.h"

namespace vemo::app {

inline constexpr std::string_view kAgentLabelPrefix = "agent-browser-";
inline constexpr std::string_view kShieldLabel = "ab-input-shield";
inline constexpr int kAgentTabLimit = 6;
// How long agent_browser_read waits for its expression's value; the page's
// reader gives up after the same time.
inline constexpr std::chrono::milliseconds kReadLimit{8000};
// The script world of the page driver and of every script the commands run
// in an agent view: the page can neither see nor replace its globals.
inline constexpr std::string_view kDriverWorld = "vemo-driver";
// The most an agent_browser_read answer may hold: characters of its JSON
// text, and values (members and elements counted one by one). An answer
// past either becomes {"error": ...}.
inline constexpr std::size_t kReadAnswerChars = 1'000'000;
inline constexpr std::size_t kReadAnswerValues = 100'000;

// "agent-browser-" + tab; tab "0" when absent or empty.
std::string agent_browser_label(const std::optional<std::string>& tab);
// Whether a web view label names an agent view: it begins with the prefix
// (the shield's label does not).
bool is_agent_view_label(std::string_view label);
// Parses an address given to an agent view: the normalised address, or
// "invalid url: ..." (a parse failure, or a scheme agent views never load:
// only http, https and about:blank are loaded).
Result<std::string> agent_view_url(std::string_view text);
// Whether an agent view's top frame may load `url` (the same rule).
bool agent_view_loads(const std::string& url);
// Whether a frame inside an agent view's page may load `url`: what the top
// frame may, and a frame's own document (about:srcdoc) or a data: address.
bool agent_frame_loads(const std::string& url);
// The most script dialogs kept for one view between two reads, and the
// characters kept of each one's text.
inline constexpr std::size_t kDialogsKept = 20;
inline constexpr std::size_t kDialogTextKept = 500;
// The dialogs of one view logged after the host opens an address in it (then
// one record that further ones are not), and the bytes logged of each text.
inline constexpr std::size_t kDialogsLogged = 3;
inline constexpr std::size_t kDialogTextLogged = 80;
// "window.location.href = <url as a string literal>;"
std::string navigation_script(std::string_view url);
// The shield's page as a data: address.
std::string input_shield_address();
// The script agent_browser_read runs for an expression: its value as a JSON
// text made in the driver's world, within the bounds above.
std::string bounded_read_script(std::string_view expression);

// Runs a piece of work off the main thread.
using OffMain = std::function<void(std::function<void()>)>;

// `off_main` is where the answers of reads are decoded; without one they are
// decoded where they arrive.
ipc::CommandTable agent_browser_commands(platform::Platform& platform, ipc::EventSink& events,
                                         OffMain off_main = {});

}  // namespace vemo::app
