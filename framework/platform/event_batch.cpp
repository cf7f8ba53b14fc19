/*
 * Writes and reads the batch text that carries events to a page. encode_event_record writes one
 * record with a JSON payload ahead of time. encode_event_batch runs two passes. It first measures
 * every event into a vector that runs parallel to the events, where an empty entry means the event
 * is left out. It then writes every kept record into one buffer. decode_event_batch walks the
 * headers and cuts out names and payloads by UTF-16 unit counts, using skip_utf16_units. Both
 * encoders write through append_header, so a record written ahead matches byte for byte the one a
 * batch would write.
 */
#include "framework/platform/event_batch.h"

#include <charconv>
#include <cstddef>
#include <optional>
#include <system_error>

#include "framework/base/json_string.h"
#include "framework/base/utf8_text.h"

namespace vemo::platform {
namespace {

// The measurements of one event, kept between the two passes of encode_event_batch; a record
// written ahead uses none of them.
struct Lengths {
  std::size_t name = 0;
  std::size_t payload = 0;
  bool text = false;    // the payload goes as the event's text, unescaped
  std::string escaped;  // the JSON of a text that cannot go as it is
};

constexpr char kJsonMark = ':';
constexpr char kTextMark = '"';

// This is also the allowance for each length in every reserve below, so those reservations never
// come up short.
constexpr std::size_t kDigits = 20;  // enough for any std::size_t

// to_chars cannot run out of room in a buffer sized for the largest value, so only the digits it
// wrote are appended.
void append_number(std::string& out, std::size_t n) {
  char digits[kDigits];
  const auto end = std::to_chars(digits, digits + kDigits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// "<name length>:<payload length>" and the mark of how the payload goes.
void append_header(std::string& out, std::size_t name_units, std::size_t payload_units,
                   bool as_text) {
  // A 10-unit name and a 1-unit JSON payload give "10:1:", and the name and payload follow; a text
  // payload puts '"' in place of the last ':'.
  append_number(out, name_units);
  out += kJsonMark;
  append_number(out, payload_units);
  out += as_text ? kTextMark : kJsonMark;
}

// Moves `at` past `units` UTF-16 code units of the UTF-8 text; false when the
// text ends first or a character would be cut.
bool skip_utf16_units(const std::string& text, std::size_t& at, std::size_t units) {
  while (units > 0) {
    if (at >= text.size()) return false;
    const auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the sequence length, and a four-byte sequence is a character above
    // U+FFFF, which counts as a surrogate pair of two units.
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t count = bytes == 4 ? 2 : 1;
    // A pair is never split: with one unit left and a four-byte character next, the skip fails, as
    // it does for a sequence that runs past the end.
    if (count > units || at + bytes > text.size()) return false;
    at += bytes;
    units -= count;
  }
  return true;
}

}  // namespace

std::shared_ptr<const std::string> encode_event_record(const std::string& name,
                                                       const std::string& payload_json) {
  // An empty name counts as having no length, and the payload is measured only when the name
  // measured, so the single test below covers an empty name, a bad name and a bad payload.
  const auto name_units = name.empty() ? std::nullopt : utf16_length(name);
  const auto payload_units = name_units ? utf16_length(payload_json) : std::nullopt;
  if (!payload_units) return nullptr;
  auto record = std::make_shared<std::string>();
  // This is an upper bound: two lengths of at most kDigits digits each, two marks, then the bytes
  // of the name and the payload.
  record->reserve(2 * kDigits + 2 + name.size() + payload_json.size());
  // The header and body are written in the same order as the JSON branch of encode_event_batch, so
  // the record equals what a batch writes for the event.
  append_header(*record, *name_units, *payload_units, false);
  *record += name;
  *record += payload_json;
  return record;
}

std::string encode_event_batch(const std::vector<PageEvent>& events,
                               const std::string& window_label) {
  // Measured first, so the text is written into one buffer of its final size.
  std::vector<std::optional<Lengths>> lengths;
  lengths.reserve(events.size());
  std::size_t bytes = 0;
  for (const PageEvent& event : events) {
    // The window test comes before any measuring, so an event for another window is dropped the
    // same way as a bad name, by an empty entry.
    const auto name_units = event.name.empty() || !is_for_window(event, window_label)
                                ? std::nullopt
                                : utf16_length(event.name);
    if (!name_units) {
      lengths.emplace_back();
      continue;
    }
    if (event.record) {
      // The entry is engaged but unused so that the second pass does not skip the record; the
      // record's own header is already inside it.
      lengths.emplace_back(Lengths{});  // written whole, as it is
      bytes += event.record->size();
      continue;
    }
    // A text holding a NUL is not sent as text; it falls through and is escaped into JSON instead.
    if (event.text && event.text->text().find('\0') == std::string::npos) {
      // Well-formed by construction, and already counted.
      lengths.emplace_back(Lengths{*name_units, event.text->utf16_units(), true, {}});
      // The bytes are counted with the digits at their maximum, as above.
      bytes += 2 * kDigits + 2 + event.name.size() + event.text->text().size();
      continue;
    }
    // escaped stays empty for a JSON payload. For a text it holds the string's JSON and is kept in
    // Lengths, so the second pass does not escape it again.
    std::string escaped;
    if (event.text) append_json_string(escaped, event.text->text());
    const std::string& json = event.text ? escaped : event.payload_json;
    const auto payload_units = utf16_length(json);
    // A payload that does not measure drops only this event; the other events go on.
    if (!payload_units) {
      lengths.emplace_back();
      continue;
    }
    bytes += 2 * kDigits + 2 + event.name.size() + json.size();
    lengths.emplace_back(Lengths{*name_units, *payload_units, false, std::move(escaped)});
  }
  std::string text;
  // One allocation, since bytes is never below the size the text finally reaches.
  text.reserve(bytes);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!lengths[i]) continue;
    if (events[i].record) {
      text += *events[i].record;
      continue;
    }
    const Lengths& l = *lengths[i];
    append_header(text, l.name, l.payload, l.text);
    text += events[i].name;
    // Each branch matches the mark that append_header wrote: the raw text, the escaped JSON of a
    // text, or the JSON payload as given.
    if (l.text) {
      text += events[i].text->text();
    } else if (events[i].text) {
      text += l.escaped;
    } else {
      text += events[i].payload_json;
    }
  }
  return text;
}

std::vector<std::pair<std::string, std::string>> decode_event_batch(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> events;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t lengths[2] = {0, 0};
    bool as_text = false;
    // Each of the two lengths must be followed by a mark. After the first the mark is always ':',
    // and after the second it is ':' for JSON or '"' for text. A failed number, a text that ends
    // right after the digits, or any other mark stops reading and returns what was read so far.
    for (int k = 0; k < 2; ++k) {
      const auto [end, ec] =
          std::from_chars(text.data() + i, text.data() + text.size(), lengths[k]);
      if (ec != std::errc() || end == text.data() + text.size()) return events;
      as_text = k == 1 && *end == kTextMark;
      if (*end != kJsonMark && !as_text) return events;
      i = static_cast<std::size_t>(end - text.data()) + 1;
    }
    // The encoders never write an empty name, so a zero name length means the text holds no
    // further readable record.
    if (lengths[0] == 0) return events;
    std::string parts[2];
    for (int k = 0; k < 2; ++k) {
      const std::size_t start = i;
      // The lengths count UTF-16 units and become byte ranges here. "1:1:" followed by a four-byte
      // character fails, since that character needs two units.
      if (!skip_utf16_units(text, i, lengths[k])) return events;
      parts[k] = text.substr(start, i - start);
    }
    // A text payload goes back out as its JSON, so callers always get JSON text whichever way the
    // event travelled.
    if (as_text) {
      std::string json;
      append_json_string(json, parts[1]);
      parts[1] = std::move(json);
    }
    events.emplace_back(std::move(parts[0]), std::move(parts[1]));
  }
  return events;
}

}  // namespace vemo::platform
