/*
 * Table-driven check of encode_event_batch: each row's events must give exactly its expected text,
 * with lengths counted in UTF-16 units and bad events dropped while the others keep their order.
 */
#include "framework/ipc/event_batch.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vemo::ipc {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

TEST(EventBatch, LengthsCountWhatThePageCountsAndBadEventsAreLeftOut) {
  struct Row {
    const char* what;
    Events events;
    std::string text;
  };
  // In the non-ASCII row the payload counts 9 units: two quotes, "caf", "é" as one unit, a space,
  // and the emoji as two.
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
  };
  for (const auto& row : rows) EXPECT_EQ(encode_event_batch(row.events), row.text) << row.what;
}

}  // namespace
}  // namespace vemo::ipc
