#include "framework/platform/page_sender.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/platform/headless/headless_platform.h"

namespace vemo::platform {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kPart = page_path::kPartBytes;
constexpr const char* kPage = "app://localhost/index.html";

// A bridge window on the headless platform whose page messages are answered
// by their body: "short" and "long <bytes>" while the message is handled,
// "later" by the case, through `later`.
struct Channel {
  HeadlessPlatform platform;
  std::vector<std::function<void(std::string)>> later;
  std::vector<std::shared_ptr<std::vector<std::string>>> replies;
  int batches_done = 0;

  explicit Channel(const PageSender::Limits& limits = {}) {
    platform.set_channel_limits(limits);
    platform.set_page_scripts({}, [](const std::string& url) { return url.rfind("app:", 0) == 0; });
    platform.set_message_handler([this](PageMessage message) {
      if (message.body == "later") {
        later.push_back(std::move(message.reply));
      } else if (message.body.rfind("long ", 0) == 0) {
        message.reply(answer(std::stoul(message.body.substr(5))));
      } else {
        message.reply(R"([true,"s"])");
      }
    });
    WindowSpec spec;
    spec.label = "main";
    spec.url = kPage;
    spec.bridge = true;
    EXPECT_TRUE(platform.create_window(spec));
  }
  // A reply envelope of `bytes` bytes whose value holds 'é' at every other
  // place, so that a cut at a fixed byte count would split one.
  static std::string answer(std::size_t bytes) {
    std::string text = "[true,\"";
    while (text.size() + 2 < bytes) text += text.size() % 2 ? "\xC3\xA9" : "a";
    text.resize(bytes - 2, 'a');
    return text + "\"]";
  }
  void send(const std::string& body) { replies.push_back(platform.send_message("main", body)); }
  void batch(std::size_t bytes) {
    // One event whose record takes `bytes` in all: "5:<n>:event<payload>".
    std::size_t payload = bytes - 8;
    payload -= std::to_string(payload).size();
    PageEvent event{"event", "\"" + std::string(payload - 2, 'e') + "\""};
    platform.deliver_events({event}, [this] { ++batches_done; });
    platform.drain();
  }
  // The calls into the page: "a<number>.<index>" for answers, "e<id>.<index>"
  // for batches, '+' when more parts follow.
  std::string calls() const {
    std::string out;
    for (const auto& call : platform.channel_calls()) {
      if (!out.empty()) out += ' ';
      out += (call.kind == PageSender::Kind::kAnswer ? "a" : "e") + std::to_string(call.id) + "." +
             std::to_string(call.index) + (call.more ? "+" : "");
      EXPECT_LE(call.bytes, kPart);
    }
    return out;
  }
  // The replies the page resolved, each as its size or its text when short.
  std::string resolved() const {
    std::string out;
    for (const auto& list : replies) {
      for (const auto& reply : *list) {
        if (!out.empty()) out += ' ';
        out += reply.size() > 200 ? std::to_string(reply.size()) : reply;
      }
    }
    return out;
  }
};

TEST(PageSender, CarriesAnswersAndBatchesToThePageInParts) {
  PageSender::Limits small;
  small.answer_bytes_per_view = std::size_t{1} << 20;
  struct Row {
    const char* name;
    PageSender::Limits limits;
    std::function<void(Channel&)> act;
    std::string calls;
    std::string resolved;
    std::size_t delivered;  // events the page dispatched
    int batches_done;
  };
  const std::vector<Row> rows = {
      {"a short answer goes in the message's reply",
       {},
       [](Channel& c) { c.send("short"); },
       "",
       R"([true,"s"])",
       0,
       0},
      {"a long answer goes later, in parts, each with its index",
       {},
       [](Channel& c) { c.send("long 600000"); },
       "a1.0+ a1.1+ a1.2",
       "600000",
       0,
       0},
      {"a short answer given while a long one is on its way goes behind it",
       {},
       [](Channel& c) {
         c.platform.hold_page("main", true);
         c.send("long 600000");
         c.send("short");
         c.platform.hold_page("main", false);
         c.platform.drain();
       },
       "a1.0+ a1.1+ a1.2 a2.0",
       R"(600000 [true,"s"])",
       0,
       0},
      {"a batch at the part size is one call",
       {},
       [](Channel& c) { c.batch(kPart); },
       "e1.0",
       "",
       1,
       1},
      {"a batch past the part size goes in two",
       {},
       [](Channel& c) { c.batch(kPart + 1); },
       "e1.0+ e1.1",
       "",
       1,
       1},
      {"a reload drops what was on its way, answers and batches alike",
       {},
       [](Channel& c) {
         c.platform.hold_page("main", true);
         c.send("later");
         c.send("later");
         c.later[0](Channel::answer(900000));
         c.batch(3 * kPart);
         c.platform.navigate("main", kPage);
         c.later[1](Channel::answer(100));  // the old document's call
         // The calls already made run in the new document, which drops them.
         c.platform.hold_page("main", false);
         c.platform.drain();
         c.batch(100);
       },
       "a1.0+ a1.1+ e2.0",
       "",
       1,
       2},
      {"a closed window gets nothing more",
       {},
       [](Channel& c) {
         c.platform.hold_page("main", true);
         c.batch(5 * kPart);
         c.platform.close_window("main");
         c.platform.hold_page("main", false);
         c.platform.drain();
       },
       "e1.0+ e1.1+",
       "",
       0,
       1},
      {"a page that takes nothing: its batch is done at the time limit, its answers are errors",
       small,
       [](Channel& c) {
         c.platform.hold_page("main", true);
         c.batch(100);
         c.send("long 700000");
         c.send("long 700000");  // past the bound: refused at once
         c.platform.advance_channel_clock(11s);
         c.platform.hold_page("main", false);
         c.platform.drain();
       },
       "e1.0 a1.0+ a1.0 a2.0",
       R"([false,"the page took no part of the answer for 10 s"] )"
       R"([false,"more than 1 MiB of answers wait for the page; try again once it took them"])",
       1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Channel channel(row.limits);
    row.act(channel);
    EXPECT_EQ(channel.calls(), row.calls);
    EXPECT_EQ(channel.resolved(), row.resolved);
    EXPECT_EQ(channel.platform.deliveries().size(), row.delivered);
    EXPECT_EQ(channel.batches_done, row.batches_done);
    EXPECT_EQ(channel.platform.page_sender().answer_bytes_waiting("main"), 0u);
  }
}

}  // namespace
}  // namespace vemo::platform
