/*
 * Checks the batch text of event_batch.h against literal texts. The encoding table covers lengths
 * in UTF-16 units, left-out events, window targets and the text form. A second test holds a record
 * written ahead to the same bytes a batch writes. The decoding table covers round trips and each
 * way in which a record fails to read.
 */
#include "framework/platform/event_batch.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vemo::platform {
namespace {

using Events = std::vector<PageEvent>;
using Decoded = std::vector<std::pair<std::string, std::string>>;

// An event whose payload is a string held as its text, decoded from `bytes`.
PageEvent text_event(std::string name, std::string_view bytes,
                     std::optional<std::string> target = std::nullopt) {
  // payload_json stays empty, as a text event needs, and whatever DecodedText::decode makes of the
  // bytes is what gets sent.
  return PageEvent{std::move(name), "", std::move(target), DecodedText::decode(bytes)};
}

TEST(EventBatch, LengthsCountWhatThePageCountsAndBadEventsAreLeftOut) {
  struct Row {
    const char* what;
    Events events;
    std::string text;
  };
  // The expected lengths can be checked by hand. "shell:exit" is 10 units. The non-ASCII payload
  // is 9: two quotes, three letters, a two-byte character as one unit, a space, and a four-byte
  // character as two.
  const std::vector<Row> rows = {
      {"nothing", {}, ""},
      {"one event", {{"shell:exit", "0"}}, "10:1:shell:exit0"},
      {"in order", {{"a", "\"x\""}, {"b", "null"}}, "1:3:a\"x\"1:4:bnull"},
      {"non-ASCII payload: one unit per character below U+10000, two above",
       {{"shell:stdout", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""}},
       "12:9:shell:stdout\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a colon and digits inside the payload change nothing",
       {{"e", "\"1:2:3\""}, {"f", "{}"}},
       "1:7:e\"1:2:3\"1:2:f{}"},
      {"an ill-formed payload is left out, the others stay",
       {{"a", "\"\xFF\""}, {"b", "1"}},
       "1:1:b1"},
      {"an ill-formed or empty name is left out", {{"\xC3", "1"}, {"", "2"}}, ""},
      {"events for this window and for all keep their order, others are left out",
       {{"a", "1"}, {"b", "2", "main"}, {"c", "3", "other"}, {"d", "4"}},
       "1:1:a11:1:b21:1:d4"},
      {"a string held as its text goes unescaped, whatever it holds, marked as text",
       {text_event("shell:stdout", "q\"b\\n\nt\t\x01\x1F\xC3\xA9\xF0\x9F\x98\x80")},
       "12:13\"shell:stdoutq\"b\\n\nt\t\x01\x1F\xC3\xA9\xF0\x9F\x98\x80"},
      {"ill-formed bytes of a text are replaced, one unit each",
       {text_event("shell:stderr", "a\xFF\xC3")},
       "12:3\"shell:stderra\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a text with a NUL goes as JSON",
       {text_event("e", std::string_view("a\0b", 3))},
       "1:10:e\"a\\u0000b\""},
      {"texts and JSON keep their order, a text for another window is left out",
       {text_event("a", ""),
        {"b", "1"},
        text_event("c", "x", "other"),
        text_event("d", "y", "main")},
       "1:0\"a1:1:b11:1\"dy"},
  };
  // Every row uses "main" as the window, which is the label the targeted rows are written against.
  for (const auto& row : rows) {
    EXPECT_EQ(encode_event_batch(row.events, "main"), row.text) << row.what;
  }
}

// A record written ahead by the raising thread is what the batch would have
// written for the event; a batch takes it whole among the others, and leaves
// it out for another window.
TEST(EventBatch, ARecordWrittenAheadIsTheEventsOwnRecord) {
  // The payload mixes two- and four-byte characters with "1:2:3", so a wrong count, or a reader
  // misled by the colons, would show.
  const std::string payload = "{\"k\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 1:2:3\"}";
  const auto record = encode_event_record("shell:e", payload);
  ASSERT_NE(record, nullptr);
  // The record has the same bytes as a batch of that single event, so a batch may take either one.
  EXPECT_EQ(*record, encode_event_batch({{"shell:e", payload}}, "main"));
  EXPECT_EQ(record->substr(record->size() - payload.size()), payload);
  // Both encoders give nothing for the same bad events.
  EXPECT_EQ(encode_event_record("", "1"), nullptr) << "an empty name";
  EXPECT_EQ(encode_event_record("e", "\"\xFF\""), nullptr) << "an ill-formed payload";

  // The same record is used twice, once for every window and once aimed at another window. The
  // second must be dropped even though its record is set.
  PageEvent ahead{"shell:e", "", std::nullopt, std::nullopt, record};
  PageEvent elsewhere{"shell:e", "", "other", std::nullopt, record};
  EXPECT_EQ(encode_event_batch({{"a", "1"}, ahead, elsewhere, {"b", "2"}}, "main"),
            "1:1:a1" + *record + "1:1:b2");
  // The record's payload decodes back to the JSON it was written from.
  EXPECT_EQ(decode_event_batch(encode_event_batch({ahead}, "main")),
            (Decoded{{"shell:e", payload}}));
}

TEST(EventBatch, DecodingCutsWhatEncodingWroteAndStopsAtARecordThatDoesNotRead) {
  struct Row {
    const char* what;
    std::string text;
    Decoded events;
  };
  // In "1:1:a15:99:short", after "a" and "1" the next header reads a 5-unit name "short" and 99
  // payload units, which run past the end. In "no header", from_chars fails on 'n'. '"' is
  // accepted only after the second length.
  const std::vector<Row> rows = {
      {"empty", "", {}},
      {"round trip with two- and four-byte characters",
       encode_event_batch({{"\xC3\xA9v", "\"\xF0\x9F\x98\x80 1:2:3\""}, {"b", ""}}, "main"),
       {{"\xC3\xA9v", "\"\xF0\x9F\x98\x80 1:2:3\""}, {"b", ""}}},
      {"a record that runs past the end ends the batch", "1:1:a15:99:short", {{"a", "1"}}},
      {"a header without lengths ends the batch", "1:1:a1no header", {{"a", "1"}}},
      {"an empty name ends the batch", "0:1:x", {}},
      {"a length that would cut a character in two", "1:1:\xF0\x9F\x98\x80", {}},
      {"a text comes back as its JSON",
       encode_event_batch({text_event("t", "say \"hi\"\n"), {"j", "2"}, text_event("u", "")},
                          "main"),
       {{"t", "\"say \\\"hi\\\"\\n\""}, {"j", "2"}, {"u", "\"\""}}},
      {"any other mark ends the batch", "1:1:a11:1;b1", {{"a", "1"}}},
      {"a text mark in place of the first colon ends the batch", "1\"1:a1", {}},
  };
  // Each row decodes on its own, so one failing row does not hide the others.
  for (const auto& row : rows) EXPECT_EQ(decode_event_batch(row.text), row.events) << row.what;
}

}  // namespace
}  // namespace vemo::platform
