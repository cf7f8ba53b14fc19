/*
 * Tests MessageParts by feeding it scripted sequences of parts and checking each outcome. A table
 * of rows with default limits covers order, repeats, interleaving, reloads, expiry and malformed
 * headers. Two further tests use small limits to show the per-message, per-sender and all-pending
 * bounds. Each row runs on a fresh MessageParts with a clock starting at zero, and must end
 * holding nothing.
 */
#include "framework/platform/message_parts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vemo::platform {
namespace {

using Kind = MessageParts::Outcome::Kind;
using Clock = MessageParts::Clock;

// Two distinct addresses stand for two pages; MessageParts only compares them.
char kPageA, kPageB;
const void* const A = &kPageA;
const void* const B = &kPageB;

struct Step {
  const void* sender;
  std::string part;  // "" with `drop`: the sender's page goes
  Kind kind;
  // For a refusal, only a word of the reason is given, and the check requires the outcome to
  // contain it.
  std::string text = {};  // kWhole: the message; kRefused: a word of the reason
  // A step with drop calls drop_sender instead of add and checks no outcome.
  bool drop = false;
  // Advances the fake clock before the step, so expiry is tested without waiting.
  int later_seconds = 0;  // received this long after the step before
};

TEST(MessageParts, PutsPartsTogetherAndDropsWhatCannotBeWhole) {
  struct Row {
    const char* what;
    std::vector<Step> steps;
  };
  // A 65-character id, one past the 64 allowed, followed by a valid rest of header.
  std::string long_id(65, 'i');
  long_id.append(" 0 2 a");
  // In the refusal rows the refused part drops its message, so the next correct-looking part is
  // refused as "does not hold". In the expiry rows, 11 s without a part passes the 10 s default
  // limit, while two 8 s gaps never reach it because each accepted part restarts the count.
  const std::vector<Row> rows = {
      {"in order",
       {{A, "m1 0 3 {\"cmd\":", Kind::kTaken},
        {A, "m1 1 3 \"x\",", Kind::kTaken},
        {A, "m1 2 3 \"args\":{}}", Kind::kWhole, "{\"cmd\":\"x\",\"args\":{}}"}}},
      {"a text with blanks and an empty part",
       {{A, "m1 0 2 a b ", Kind::kTaken}, {A, "m1 1 2 ", Kind::kWhole, "a b "}}},
      {"a part missing: the next one is refused, and the message is gone",
       {{A, "m1 0 3 a", Kind::kTaken},
        {A, "m1 2 3 c", Kind::kRefused, "out of order"},
        {A, "m1 1 3 b", Kind::kRefused, "does not hold"}}},
      {"out of order from the start",
       {{A, "m1 1 2 b", Kind::kRefused, "does not hold"},
        {A, "m1 0 2 a", Kind::kTaken},
        {A, "m1 1 2 b", Kind::kWhole, "ab"}}},
      {"a duplicated part drops the message",
       {{A, "m1 0 3 a", Kind::kTaken},
        {A, "m1 1 3 b", Kind::kTaken},
        {A, "m1 1 3 b", Kind::kRefused, "out of order"},
        {A, "m1 2 3 c", Kind::kRefused, "does not hold"}}},
      {"a first part twice drops the message",
       {{A, "m1 0 2 a", Kind::kTaken},
        {A, "m1 0 2 a", Kind::kRefused, "out of order"},
        {A, "m1 1 2 b", Kind::kRefused, "does not hold"}}},
      {"a part whose count changed",
       {{A, "m1 0 3 a", Kind::kTaken}, {A, "m1 1 4 b", Kind::kRefused, "out of order"}}},
      {"two messages interleaved, and the same id from two pages",
       {{A, "m1 0 2 a", Kind::kTaken},
        {A, "m2 0 3 x", Kind::kTaken},
        {B, "m1 0 2 p", Kind::kTaken},
        {A, "m2 1 3 y", Kind::kTaken},
        {A, "m1 1 2 b", Kind::kWhole, "ab"},
        {B, "m1 1 2 q", Kind::kWhole, "pq"},
        {A, "m2 2 3 z", Kind::kWhole, "xyz"}}},
      {"a reload mid-message drops that page's parts only",
       {{A, "m1 0 2 a", Kind::kTaken},
        {B, "m1 0 2 p", Kind::kTaken},
        {A, "", Kind::kTaken, "", true},
        {A, "m1 1 2 b", Kind::kRefused, "does not hold"},
        {B, "m1 1 2 q", Kind::kWhole, "pq"}}},
      {"a message left unfinished expires",
       {{A, "m1 0 2 a", Kind::kTaken},
        {A, "m1 1 2 b", Kind::kRefused, "does not hold", false, 11}}},
      {"one that keeps coming does not",
       {{A, "m1 0 3 a", Kind::kTaken},
        {A, "m1 1 3 b", Kind::kTaken, "", false, 8},
        {A, "m1 2 3 c", Kind::kWhole, "abc", false, 8}}},
      {"malformed headers",
       {{A, "m1 0 1 a", Kind::kRefused, "malformed"},
        {A, "m1 2 2 a", Kind::kRefused, "malformed"},
        {A, "m1 -1 2 a", Kind::kRefused, "malformed"},
        {A, "m1 0 2", Kind::kRefused, "malformed"},
        {A, "m\"1 0 2 a", Kind::kRefused, "malformed"},
        {A, " 0 2 a", Kind::kRefused, "malformed"},
        {A, long_id, Kind::kRefused, "malformed"},
        {A, "m1 0x1 2 a", Kind::kRefused, "malformed"},
        {A, "{\"cmd\":\"x\"}", Kind::kRefused, "malformed"}}},
  };
  for (const auto& row : rows) {
    MessageParts parts;
    Clock::time_point now{};
    int n = 0;
    for (const auto& step : row.steps) {
      ++n;
      // Time accumulates across a row, with each step's offset measured from the step before.
      now += std::chrono::seconds(step.later_seconds);
      if (step.drop) {
        parts.drop_sender(step.sender);
        continue;
      }
      const auto got = parts.add(step.sender, step.part, now);
      // Failure output names the row and the step number and shows the outcome's text.
      EXPECT_EQ(got.kind, step.kind) << row.what << ", step " << n << ": " << got.text;
      if (step.kind == Kind::kWhole) {
        EXPECT_EQ(got.text, step.text) << row.what << ", step " << n;
      } else if (step.kind == Kind::kRefused) {
        EXPECT_NE(got.text.find(step.text), std::string::npos)
            << row.what << ", step " << n << ": " << got.text;
      }
    }
    // Every row must end with nothing held and no pending bytes: finished, refused and dropped
    // messages all release their text.
    EXPECT_TRUE(parts.empty()) << row.what;
    EXPECT_EQ(parts.pending_bytes(), 0u) << row.what;
  }
}

// Small limits, so that the bounds show without holding hundreds of MiB.
MessageParts::Limits small_limits() {
  // Parts of at most 64 bytes with the header, messages of 100 bytes, and 250 bytes pending over
  // all messages.
  MessageParts::Limits limits;
  limits.part_bytes = 64;
  limits.message_bytes = 100;
  limits.pending_bytes = 250;
  limits.open_per_sender = 4;
  return limits;
}

TEST(MessageParts, TheSizeLimitHoldsOverTheWholeMessage) {
  MessageParts parts(small_limits());
  const Clock::time_point now{};
  const std::string chunk(40, 'x');
  // 40 + 40 fit; the third part would pass 100 bytes.
  EXPECT_EQ(parts.add(A, "big 0 5 " + chunk, now).kind, Kind::kTaken);
  EXPECT_EQ(parts.add(A, "big 1 5 " + chunk, now).kind, Kind::kTaken);
  // A third 40-byte chunk would make 120 bytes, past 100, so the message is refused and its 80
  // bytes are released.
  auto got = parts.add(A, "big 2 5 " + chunk, now);
  EXPECT_EQ(got.kind, Kind::kRefused);
  EXPECT_NE(got.text.find("longer than 100 bytes"), std::string::npos) << got.text;
  EXPECT_TRUE(parts.empty()) << "what the message had sent is let go";
  // Part 3 names a message that is no longer held, so it is refused as well.
  EXPECT_EQ(parts.add(A, "big 3 5 " + chunk, now).kind, Kind::kRefused);
  // A part longer than a part can be, header included.
  EXPECT_EQ(parts.add(A, "m 0 2 " + std::string(59, 'x'), now).kind, Kind::kRefused);
  // The header "m 0 2 " is 6 bytes: 6 + 58 = 64 equals part_bytes and is taken, while the 65 bytes
  // before were refused.
  EXPECT_EQ(parts.add(A, "m 0 2 " + std::string(58, 'x'), now).kind, Kind::kTaken);
  // The default: 256 MiB.
  EXPECT_EQ(MessageParts::Limits{}.message_bytes, std::size_t{256} << 20);
}

TEST(MessageParts, BoundsWhatUnfinishedMessagesHold) {
  MessageParts parts(small_limits());
  const Clock::time_point now{};
  // One page opens only so many messages at once; another page still can.
  for (int m = 0; m < 4; ++m) {
    // Sender A opens m0 to m3, reaching open_per_sender of 4.
    ASSERT_EQ(parts.add(A, "m" + std::to_string(m) + " 0 2 a", now).kind, Kind::kTaken);
  }
  auto got = parts.add(A, "one-more 0 2 a", now);
  EXPECT_EQ(got.kind, Kind::kRefused);
  EXPECT_NE(got.text.find("too many long messages"), std::string::npos) << got.text;
  // The count is per sender, so B can still open a message.
  EXPECT_EQ(parts.add(B, "m0 0 2 a", now).kind, Kind::kTaken);
  parts.drop_sender(A);
  parts.drop_sender(B);
  ASSERT_TRUE(parts.empty());

  // Unfinished messages of several pages together hold at most 250 bytes:
  // 3 x 80 fit, a fourth 40 does not, and that message is dropped.
  char pages[4];
  const std::string chunk(40, 'x');
  // Three pages each send parts 0 and 1 of a three-part message: 3 x 80 = 240 bytes pending.
  for (int i = 0; i < 2; ++i) {
    for (int p = 0; p < 3; ++p) {
      ASSERT_EQ(parts.add(&pages[p], "m " + std::to_string(i) + " 3 " + chunk, now).kind,
                Kind::kTaken);
    }
  }
  EXPECT_EQ(parts.pending_bytes(), 240u);
  // A fourth page's 40 bytes would make 280, past 250, so its new message is refused and removed,
  // and the pending total stays 240.
  got = parts.add(&pages[3], "m 0 3 " + chunk, now);
  EXPECT_EQ(got.kind, Kind::kRefused);
  EXPECT_NE(got.text.find("more long messages at once"), std::string::npos) << got.text;
  EXPECT_EQ(parts.pending_bytes(), 240u);
  // Once one finishes, there is room again.
  EXPECT_EQ(parts.add(&pages[0], "m 2 3 x", now).kind, Kind::kWhole);
  EXPECT_EQ(parts.add(&pages[3], "m 0 3 " + chunk, now).kind, Kind::kTaken);
}

}  // namespace
}  // namespace vemo::platform
