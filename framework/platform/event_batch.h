// The text that hands a batch of events to one window's page in one call. For
// each event, in order: "<name length>:<payload length>:<name><payload>", both
// lengths in UTF-16 code units (what the page's script counts), so the page
// cuts the text apart without parsing it. The payload is the event's JSON text
// as it is; a string payload held as its text goes as that text, unescaped,
// with '"' in place of the second ':' ("<n>:<m>\"<name><text>"), so the page
// takes it without parsing it either (a text holding a NUL, which the call
// into the page cannot carry, goes as JSON). The batch of a window holds the
// events for every window and those targeted at it, in the order they were
// raised. Events with an empty name, or a name or JSON payload that is not
// well-formed UTF-8, are left out; an empty text means nothing is left to
// deliver. Pure functions, safe from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/utf8_text.h"

namespace vemo::platform {

// One event on its way to the pages: its name, its payload and, when set, the
// label of the one window (or web view) whose page receives it. The payload
// is its JSON text or, for a string, the string's text (`text`, then
// payload_json is empty), or the event's record as a batch text holds it,
// written already by the thread that raised it (`record`, see
// encode_event_record; payload_json is then empty too).
struct PageEvent {
  std::string name;
  std::string payload_json;
  std::optional<std::string> target{};
  std::optional<DecodedText> text{};
  std::shared_ptr<const std::string> record{};
  bool operator==(const PageEvent&) const = default;
};

// One event's record in a batch text, for a JSON payload: what
// encode_event_batch writes for it. Null for an event it would leave out (an
// empty name, a name or payload that is not well-formed UTF-8). The payload
// is the record's last payload_json.size() bytes. For a long payload, written
// by the thread that raised the event, so that the main thread hands it on as
// it is.
std::shared_ptr<const std::string> encode_event_record(const std::string& name,
                                                       const std::string& payload_json);

// Whether the page of the window labelled `window_label` receives `event`.
inline bool is_for_window(const PageEvent& event, const std::string& window_label) {
  return !event.target || *event.target == window_label;
}

std::string encode_event_batch(const std::vector<PageEvent>& events,
                               const std::string& window_label);

// The events (name, payload's JSON text) of a batch text, as the page's bridge
// cuts it; reading stops at the first record that does not read. For the
// headless platform and the tests.
std::vector<std::pair<std::string, std::string>> decode_event_batch(const std::string& text);

}  // namespace vemo::platform
