/*
 * Builds a page's event-batch text in two passes: the first measures each name and payload in
 * UTF-16 units and marks events with an empty or ill-formed part to be skipped, then the second
 * writes the kept events' headers and raw bytes into one buffer reserved up front.
 */
#include "framework/ipc/event_batch.h"

#include <charconv>
#include <cstddef>
#include <optional>

#include "framework/base/utf8_text.h"

namespace vemo::ipc {
namespace {

struct Lengths {
  std::size_t name = 0;
  std::size_t payload = 0;
};

constexpr std::size_t kDigits = 20;  // enough for any std::size_t

void append_number(std::string& out, std::size_t n) {
  char digits[kDigits];
  const auto end = std::to_chars(digits, digits + kDigits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

std::string encode_event_batch(const std::vector<std::pair<std::string, std::string>>& events) {
  // Measured first, so the text is written into one buffer of its final size.
  std::vector<std::optional<Lengths>> lengths;
  lengths.reserve(events.size());
  std::size_t bytes = 0;
  for (const auto& [name, payload] : events) {
    // If either length is nullopt, the event is dropped; the payload is only measured once the
    // name has passed.
    const auto name_units = name.empty() ? std::nullopt : utf16_length(name);
    const auto payload_units = name_units ? utf16_length(payload) : std::nullopt;
    if (!payload_units) {
      lengths.emplace_back();
      continue;
    }
    lengths.emplace_back(Lengths{*name_units, *payload_units});
    // This is an upper bound per kept event: two numbers of at most kDigits each, two colons and
    // the raw bytes, so "shell:exit" with "0" reserves 53 bytes for the 16 written.
    bytes += 2 * kDigits + 2 + name.size() + payload.size();
  }
  std::string text;
  text.reserve(bytes);
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (!lengths[i]) continue;
    append_number(text, lengths[i]->name);
    text += ':';
    append_number(text, lengths[i]->payload);
    text += ':';
    text += events[i].first;
    text += events[i].second;
  }
  return text;
}

}  // namespace vemo::ipc
