#include "framework/ipc/bridge.h"

#include <exception>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/base/text_excerpt.h"
#include "framework/ipc/arg_decode.h"
#include "framework/ipc/json_parse.h"
#include "framework/ipc/json_text.h"

namespace vemo::ipc {

CommandKey parse_command_key(const std::string& key) {
  static constexpr std::string_view kPrefix = "plugin:";
  CommandKey parsed;
  if (key.compare(0, kPrefix.size(), kPrefix) != 0) {
    parsed.command = key;
    return parsed;
  }
  parsed.plugin = true;
  const std::string rest = key.substr(kPrefix.size());
  const auto bar = rest.find('|');
  if (bar == std::string::npos) {
    parsed.facility = rest;
    return parsed;
  }
  parsed.facility = rest.substr(0, bar);
  const std::string tail = rest.substr(bar + 1);
  parsed.command = tail.substr(0, tail.find('|'));
  return parsed;
}

bool writes_long(const Json& value, std::size_t limit) { return may_write_past(value, limit); }

std::string encode_reply(bool ok, const Json& value) {
  // Written around the value, which a JSON array of it would copy whole.
  std::string text = ok ? "[true," : "[false,";
  text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += ']';
  return text;
}

Bridge::Bridge(Post post_to_main, OnMain on_main)
    : post_(std::move(post_to_main)), on_main_(std::move(on_main)) {}

namespace {

// The envelope is one level above the arguments, which may use the whole
// bound. Nothing nested deeper is ever built, so nothing copies it later.
ParsedJson read_message(const std::string& body) { return parse_json(body, kMaxJsonDepth + 1); }

}  // namespace

void Bridge::receive(BridgeMessage message) {
  const bool long_message = reader_ && message.body.size() > kReadOnMainUpTo;
  if (!long_message && waiting_.empty()) {
    ParsedJson parsed = read_message(message.body);
    handle(std::move(message), std::move(parsed), false);
    return;
  }
  auto entry = std::make_shared<Waiting>();
  entry->message = std::move(message);
  waiting_.push_back(entry);
  if (long_message) {
    // The worker sees the text only; the message, with its reply, stays here
    // and is let go of on the main thread only.
    auto body = std::make_shared<std::string>(std::move(entry->message.body));
    auto read = [body, weak = std::weak_ptr<Waiting>(entry), self = std::weak_ptr<Bridge*>(self_),
                 post = post_]() mutable {
      auto parsed = std::make_shared<ParsedJson>(read_message(*body));
      // The text is let go of here too: a 15 MB one takes milliseconds to free.
      body.reset();
      post([weak, self, parsed] {
        auto bridge = self.lock();
        auto waiting = weak.lock();
        if (!bridge || !waiting) return;
        waiting->parsed = std::move(*parsed);
        waiting->read_elsewhere = true;
        (*bridge)->run_waiting();
      });
    };
    if (reader_(read)) return;
    entry->message.body = std::move(*body);
  }
  entry->parsed = read_message(entry->message.body);
  run_waiting();
}

void Bridge::run_waiting() {
  // A call handled here may lead to another message (a nested loop of the
  // platform): the outer turn handles it in its order.
  if (running_waiting_) return;
  running_waiting_ = true;
  while (!waiting_.empty() && waiting_.front()->parsed) {
    std::shared_ptr<Waiting> next = std::move(waiting_.front());
    waiting_.pop_front();
    handle(std::move(next->message), std::move(*next->parsed), next->read_elsewhere);
  }
  running_waiting_ = false;
}

void Bridge::answer_in_order(const std::string& view) {
  auto it = ordered_.find(view);
  if (it == ordered_.end()) return;
  // An answer may lead to another call being handled (a nested loop of the
  // platform); the queue is looked up again after each.
  while (it != ordered_.end() && !it->second.empty() && it->second.front()->text) {
    std::shared_ptr<Ordered> next = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) ordered_.erase(it);
    (*next->answer)(std::move(*next->text));
    next.reset();
    it = ordered_.find(view);
  }
}

void Bridge::handle(BridgeMessage message, ParsedJson parsed, bool read_elsewhere) {
  // The answer channel: one completion, always delivered on the main thread.
  auto answer = std::make_shared<std::function<void(std::string)>>(std::move(message.reply));
  // The sink gives its hold on the answer away, so the platform's reply
  // objects are released on the main thread only.
  // The call's place in the line of its view's ordered answers, once the
  // runner put it there (keep_order): main thread only.
  auto ticket = std::make_shared<Ordered>();
  Reply::Sink sink = [answer, post = post_, on_main = on_main_, reader = reader_,
                      self = std::weak_ptr<Bridge*>(self_), view = message.webview_label,
                      ticket](bool ok, Json value) mutable {
    auto held = std::move(answer);
    if (!held) return;
    if (on_main()) {
      auto bridge = self.lock();
      // A long answer of a main-thread command is written out by the reader,
      // and the value freed there, so that neither holds the loop; it then
      // comes back here like the answer of a task. The main-thread answers
      // that follow it wait for it: the page sees those commands complete in
      // the order it sent them.
      if (bridge && reader && writes_long(value, kReadOnMainUpTo)) {
        auto slot = ticket->queued ? ticket : std::make_shared<Ordered>();
        slot->answer = std::move(held);
        if (!slot->queued) (*bridge)->ordered_[view].push_back(slot);
        // The task takes the value out first: whichever thread lets go of
        // the holder last, the value is freed by the reader.
        auto holder = std::make_shared<Json>(std::move(value));
        auto task = [slot = std::weak_ptr<Ordered>(slot), ok, holder, post, self, view]() mutable {
          std::string text;
          {
            const Json mine = std::move(*holder);
            text = encode_reply(ok, mine);
          }
          post([slot, self, view, text = std::move(text)]() mutable {
            auto still = self.lock();
            auto written = slot.lock();
            if (!still || !written) return;
            written->text = std::move(text);
            (*still)->answer_in_order(view);
          });
        };
        if (reader(std::move(task))) return;
        // Not taken (the reader has stopped): written here after all.
        slot->text = encode_reply(ok, *holder);
        (*bridge)->answer_in_order(view);
        return;
      }
      if (bridge && ticket->queued) {
        ticket->answer = std::move(held);
        ticket->text = encode_reply(ok, value);
        (*bridge)->answer_in_order(view);
        return;
      }
      if (bridge) {
        if (auto it = (*bridge)->ordered_.find(view); it != (*bridge)->ordered_.end()) {
          auto slot = std::make_shared<Ordered>();
          slot->answer = std::move(held);
          slot->text = encode_reply(ok, value);
          it->second.push_back(std::move(slot));
          (*bridge)->answer_in_order(view);
          return;
        }
      }
      (*held)(encode_reply(ok, value));
      return;
    }
    std::string text = encode_reply(ok, value);
    // An ordered call that finished its work elsewhere (a main-thread command
    // that hands its work to a worker of its own) still answers in its line.
    post([held = std::move(held), text = std::move(text), ticket = std::move(ticket), self,
          view]() mutable {
      auto bridge = self.lock();
      if (bridge && ticket->queued) {
        ticket->answer = std::move(held);
        ticket->text = std::move(text);
        (*bridge)->answer_in_order(view);
        return;
      }
      (*held)(std::move(text));
      held.reset();
    });
  };

  CommandCall call;
  call.window_label = std::move(message.window_label);
  call.webview_label = std::move(message.webview_label);
  call.reply = Reply(std::move(sink));
  call.keep_order = [self = std::weak_ptr<Bridge*>(self_), view = call.webview_label, ticket] {
    auto bridge = self.lock();
    if (!bridge || ticket->queued) return;
    ticket->queued = true;
    (*bridge)->ordered_[view].push_back(ticket);
  };
  // What the command leaves of a long message's arguments is freed by the
  // reader too: a million members take tens of milliseconds to free, and a
  // name of megabytes a few.
  struct FreeElsewhere {
    const Reader* reader;
    CommandCall& call;
    ParsedJson& parsed;
    ~FreeElsewhere() {
      if (reader == nullptr) return;
      // The task holds the only reference: had this frame kept one, a worker
      // quicker than the return from here left the last one, and the freeing,
      // to the main thread.
      auto left = std::make_shared<std::tuple<JsonBox, Json, std::string>>(
          std::move(call.args), std::move(parsed.value), std::move(call.name));
      (*reader)([left = std::move(left)]() mutable { left.reset(); });
    }
  } free_elsewhere{read_elsewhere ? &reader_ : nullptr, call, parsed};

  Json& body = parsed.value;
  const bool deep_args =
      parsed.too_deep && !parsed.too_deep_at.empty() && parsed.too_deep_at[0] == "args";
  if (body.is_discarded() || !body.is_object() || !body.contains("cmd") ||
      !body["cmd"].is_string() || (parsed.too_deep && !deep_args)) {
    call.reply.reject("the page sent a malformed command message");
    return;
  }
  // Taken out of the message, not copied: the page may send a name of megabytes.
  call.name = std::move(body["cmd"].get_ref<std::string&>());
  if (auto it = body.find("args"); it != body.end()) call.args = std::move(*it);
  if (auto it = body.find("bytes"); it != body.end() && it->is_boolean()) {
    call.bytes_payload = it->get<bool>();
  }

  if (!admit_) {
    call.reply.reject(fmt::format("Command {} not allowed by ACL", excerpt(call.name)));
    return;
  }
  CallSource origin{std::move(call.name), call.window_label, call.webview_label, message.page_url};
  Status admitted = admit_(origin);
  call.name = std::move(origin.key);
  if (!admitted) {
    call.reply.reject(admitted.error());
    return;
  }

  const CommandKey key = parse_command_key(call.name);
  if (deep_args) {
    // Refused as the command's own decoding refuses an argument: named by the
    // argument that holds it, or `args` when the arguments are not an object.
    const auto& at = parsed.too_deep_at;
    const std::string arg = at.size() > 1 && at[1] ? *at[1] : std::string("args");
    const std::string& command = key.plugin && !key.command.empty() ? key.command : call.name;
    call.reply.reject(invalid_args_text(
        excerpt(command), arg, fmt::format("nested deeper than {} levels", kMaxJsonDepth)));
    return;
  }
  bool handled = false;
  try {
    handled = route_ && route_(key, call);
  } catch (const std::exception& e) {
    if (call.reply.pending())
      call.reply.reject(fmt::format("command {} failed: {}", excerpt(call.name), e.what()));
    return;
  }
  if (!handled && call.reply.pending()) {
    call.reply.reject(fmt::format("Command {} not found", excerpt(call.name)));
  }
}

}  // namespace vemo::ipc
