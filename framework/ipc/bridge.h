// The host side of the page bridge: turns one page message into one admitted
// command call with exactly one reply, sent from the main thread.
//
// The caller's window label, web-view label and page URL come from the web
// view that sent the message (the platform fills them in), never from the
// message text. Admission runs before anything else; a refused call reaches
// no handler.
//
// A long message may be read on a worker (set_reader); calls are still
// handled in the order their messages came: one that comes while a long
// message ahead of it is being read waits for it.
//
// Thread-safety: receive() runs on the main thread; the Reply of a call may be
// completed from any thread (it is carried to the main thread).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "framework/base/page_path.h"
#include "framework/base/result.h"
#include "framework/ipc/command_call.h"
#include "framework/ipc/json_parse.h"

namespace vemo::ipc {

struct BridgeMessage {
  std::string window_label;
  std::string webview_label;
  std::string page_url;
  std::string body;  // {"cmd": "<key>", "args": <JSON>} as JSON text
  std::function<void(std::string reply_json)> reply;  // main thread, once
};

// What admission needs to know of one call.
struct CallSource {
  std::string key;
  std::string window_label;
  std::string webview_label;
  std::string page_url;
};

// A parsed command key: "plugin:<facility>|<command>" or a bare name.
struct CommandKey {
  bool plugin = false;
  std::string facility;  // plugin keys only
  std::string command;   // the bare name, or the facility's command
};
CommandKey parse_command_key(const std::string& key);

// The reply envelope the page script unpacks: [true, value] or [false, "text"].
std::string encode_reply(bool ok, const Json& value);
// Whether the JSON text of `value` may run past `limit` bytes: true once the
// texts, keys and values seen add up to more (each counted at least a few
// bytes), so it errs long and stops walking there.
bool writes_long(const Json& value, std::size_t limit);

class Bridge {
 public:
  // Admission: ok, or the refusal text the page receives.
  using Admit = std::function<Status(const CallSource&)>;
  // Takes over an admitted call; answers false (call untouched) when nothing
  // handles the key, and the bridge then answers "Command {} not found".
  using Route = std::function<bool(const CommandKey&, CommandCall&)>;
  using Post = std::function<void(std::function<void()>)>;
  using OnMain = std::function<bool()>;

  Bridge(Post post_to_main, OnMain on_main);

  // Runs a task on a worker; false when it took nothing.
  using Reader = std::function<bool(std::function<void()>)>;

  void set_admission(Admit admit) { admit_ = std::move(admit); }
  void set_route(Route route) { route_ = std::move(route); }
  // Where messages longer than kReadOnMainUpTo are read, so that the main
  // loop runs on while they are (a million members take about a second).
  // Unset, or when it takes nothing, a message is read on the main thread.
  void set_reader(Reader reader) { reader_ = std::move(reader); }

  void receive(BridgeMessage message);

  static constexpr std::size_t kReadOnMainUpTo = page_path::kReadOnMainUpTo;

 private:
  // A message waiting for its turn: read (parsed set), or still being read.
  struct Waiting {
    BridgeMessage message;
    std::optional<ParsedJson> parsed;
    bool read_elsewhere = false;
  };
  // Handles the waiting messages from the front while they are read.
  void run_waiting();
  // `read_elsewhere`: the reader read the message, and frees what is left of it.
  void handle(BridgeMessage message, ParsedJson parsed, bool read_elsewhere);

  // The main-thread answers of one view that wait for a long one ahead of
  // them being written out: answered from the front once written.
  // A call whose runner keeps the page's order (keep_order) is in the line
  // from the moment its body starts, answered or not.
  struct Ordered {
    std::shared_ptr<std::function<void(std::string)>> answer;
    std::optional<std::string> text;
    bool queued = false;
  };
  void answer_in_order(const std::string& view);
  std::map<std::string, std::deque<std::shared_ptr<Ordered>>> ordered_;

  Post post_;
  OnMain on_main_;
  Admit admit_;
  Route route_;
  Reader reader_;
  std::deque<std::shared_ptr<Waiting>> waiting_;
  bool running_waiting_ = false;
  // Held by the reading workers' answers, weakly: gone with the bridge (on
  // the main thread, where the answers run), so a late answer is dropped.
  std::shared_ptr<Bridge*> self_ = std::make_shared<Bridge*>(this);
};

}  // namespace vemo::ipc
