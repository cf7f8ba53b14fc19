/*
 * Reassembles a long page message from its parts. Each part's header is parsed into an id, an
 * index, a count and a text, and parts are keyed by sender and id. Each accepted part appends to
 * its message's buffer, and the last part hands the whole text back. add() first expires idle
 * messages, then checks the order, the sender's open count, the per-message limit and the shared
 * pending limit, and any failure drops the message with a reason. pending_bytes_ is the sum of the
 * texts held by unfinished messages; each drop, expiry and completion lowers it.
 */
#include "framework/platform/message_parts.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

namespace vemo::platform {
namespace {

// "<id> <index> <count> <text>": the id 1 to 64 characters of [A-Za-z0-9._-],
// the numbers decimal, 0 <= index < count, 2 <= count.
struct Header {
  std::string_view id;
  std::size_t index = 0;
  std::size_t count = 0;
  std::string_view text;
};

// Splits off the text before the first space and consumes that space. A missing space or an empty
// field fails, so a header needs a space after the count even for an empty text: "m1 1 2 " gives
// text "", but "m1 0 2" fails.
std::optional<std::string_view> take_field(std::string_view& rest) {
  const auto space = rest.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::string_view field = rest.substr(0, space);
  rest.remove_prefix(space + 1);
  return field;
}

// Accepts only decimal digits that fill the whole field, at most 9 of them, so the value stays
// below 10^9. "-1" fails because from_chars takes no sign for an unsigned type, and "0x1" fails
// because parsing stops at 'x' before the field's end.
std::optional<std::size_t> number(std::string_view field) {
  if (field.size() > 9) return std::nullopt;
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

// Everything after the third space is the text, spaces included: "m1 0 3 a b " gives id "m1",
// index 0, count 3 and text "a b ". The count must be at least 2 and the index below it, so "m1 0
// 1 a" and "m1 2 2 a" are both malformed.
std::optional<Header> read_header(std::string_view part) {
  Header header;
  std::string_view rest = part;
  auto id = take_field(rest);
  auto index = take_field(rest);
  auto count = take_field(rest);
  if (!id || !index || !count || id->size() > 64) return std::nullopt;
  const bool id_ok = std::all_of(id->begin(), id->end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
  auto i = number(*index);
  auto n = number(*count);
  if (!id_ok || !i || !n || *n < 2 || *i >= *n) return std::nullopt;
  header.id = *id;
  header.index = *i;
  header.count = *n;
  header.text = rest;
  return header;
}

// Whole mebibytes read as "N MiB", and any other size reads in bytes: 256 << 20 gives "256 MiB",
// and 100 gives "100 bytes".
std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

MessageParts::Outcome outcome(MessageParts::Outcome::Kind kind, std::string text = {}) {
  return MessageParts::Outcome{kind, std::move(text)};
}

}  // namespace

// Lowers pending_bytes_ by the text the message holds before erasing it, so the total keeps
// matching the open texts.
void MessageParts::drop(std::map<Key, Open>::iterator it) {
  pending_bytes_ -= it->second.text.size();
  open_.erase(it);
}

// Passing open_.end() refuses the part without dropping anything, for parts that name no held
// message.
MessageParts::Outcome MessageParts::refuse(std::map<Key, Open>::iterator it, std::string why) {
  if (it != open_.end()) drop(it);
  return outcome(Outcome::Kind::kRefused, std::move(why));
}

MessageParts::Outcome MessageParts::add(const void* sender, std::string_view part,
                                        Clock::time_point now) {
  // Expiring first means a part that arrives after its message idled too long finds nothing and is
  // refused as not held.
  expire(now);
  const auto header = read_header(part);
  if (!header || part.size() > limits_.part_bytes) {
    // Without a readable id nothing can be dropped with it; an open message
    // of this sender that waits for this part expires.
    return refuse(open_.end(), "the page sent a malformed message part");
  }
  // Sender and id together form the key, so two pages may use the same id at once.
  const Key key{sender, std::string(header->id)};
  auto it = open_.find(key);
  // A first part opens a message. A first part for an id that is already open counts as out of
  // order and drops that message.
  if (header->index == 0) {
    if (it != open_.end()) return refuse(it, "the page sent a message part out of order");
    const auto of_sender = std::count_if(
        open_.begin(), open_.end(), [sender](const auto& e) { return e.first.first == sender; });
    // Counts only this sender's open messages. At open_per_sender the new message is refused, and
    // the sender's other messages stay.
    if (static_cast<std::size_t>(of_sender) >= limits_.open_per_sender) {
      return refuse(open_.end(), "the page sent too many long messages at once");
    }
    it = open_.emplace(key, Open{header->count, 0, {}, now}).first;
    // The parts but the last are as long as the first: room for all of them
    // saves copying what came so far each time the text grows.
    it->second.text.reserve(std::min(limits_.message_bytes, header->count * header->text.size()));
  } else if (it == open_.end()) {
    return refuse(it, "the page sent a part of a message the host does not hold");
  } else if (header->index != it->second.received || header->count != it->second.count) {
    // A later part must carry exactly the next index and the same count. A gap, a repeat or a
    // changed count drops the message.
    return refuse(it, "the page sent a message part out of order");
  }
  Open& open = it->second;
  // Both checks run before appending, so a refused part never enters the buffer.
  if (open.text.size() + header->text.size() > limits_.message_bytes) {
    return refuse(it, "the page sent a message longer than " + size_text(limits_.message_bytes));
  }
  if (pending_bytes_ + header->text.size() > limits_.pending_bytes) {
    return refuse(it, "the page sent more long messages at once than the host takes");
  }
  open.text.append(header->text);
  pending_bytes_ += header->text.size();
  open.last = now;
  // When received reaches count, the text moves out, its bytes leave the pending total and the
  // entry is erased.
  if (++open.received < open.count) return outcome(Outcome::Kind::kTaken);
  std::string whole = std::move(open.text);
  pending_bytes_ -= whole.size();
  open_.erase(it);
  return outcome(Outcome::Kind::kWhole, std::move(whole));
}

void MessageParts::drop_sender(const void* sender) {
  for (auto it = open_.begin(); it != open_.end();) {
    // next is taken before the drop because erasing invalidates the current iterator.
    auto next = std::next(it);
    if (it->first.first == sender) drop(it);
    it = next;
  }
}

void MessageParts::expire(Clock::time_point now) {
  for (auto it = open_.begin(); it != open_.end();) {
    auto next = std::next(it);
    // last moves with each accepted part, so a message that keeps receiving parts never reaches
    // expire_after.
    if (now - it->second.last >= limits_.expire_after) drop(it);
    it = next;
  }
}

}  // namespace vemo::platform
