// Long page messages arrive in parts: the page's channel cuts a message text
// longer than kPartChars into parts, each its own script message
// "<id> <index> <count> <text>", and sends the next part only once the host
// has taken the one before. The web engine turns each script message into
// text on the main thread, so a 15 MB message read in one piece held the main
// loop for about 100 ms; in parts, each turn of the loop reads at most one
// part of a message. MessageParts puts the parts back together, bounded
// (Limits): parts come in order, a message that grows past its limit or would
// take what all unfinished messages hold past theirs is dropped, so is one
// left unfinished for too long, and the platform drops what a sender had half
// sent when its page goes (a reload, a closed window).
// A refused part drops its whole message; the page's call fails with the
// reason. Not thread-safe: the platform uses it on the main thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "framework/base/page_path.h"

namespace vemo::platform {

class MessageParts {
 public:
  using Clock = std::chrono::steady_clock;

  // A message longer than this many UTF-16 code units (the page's own count)
  // goes in parts of at most this many. The page channel script uses the same
  // figure.
  static constexpr std::size_t kPartChars = page_path::kPartChars;
  // A part's text, once made UTF-8: three bytes per code unit at most, plus
  // its header.
  static constexpr std::size_t kMaxPartBytes = 3 * kPartChars + 64;

  struct Limits {
    std::size_t part_bytes = kMaxPartBytes;
    std::size_t message_bytes = std::size_t{256} << 20;
    std::size_t pending_bytes = std::size_t{512} << 20;  // all unfinished messages
    // The page's channel sends one long message at a time; a few more give
    // room to a page that reloads while one is on its way.
    std::size_t open_per_sender = 4;
    // Parts follow one another within milliseconds: a message that got none
    // for this long is given up, and its memory with it.
    Clock::duration expire_after = std::chrono::seconds(10);
  };

  MessageParts() = default;
  explicit MessageParts(Limits limits) : limits_(limits) {}

  struct Outcome {
    enum class Kind {
      kTaken,    // kept; the page may send the next part
      kWhole,    // the last part: `text` is the whole message
      kRefused,  // dropped with its message: `text` says why
    };
    Kind kind = Kind::kRefused;
    std::string text;
  };

  // One part from `sender` (compared only, never followed), received at `now`.
  Outcome add(const void* sender, std::string_view part, Clock::time_point now);
  // Drops what `sender` had half sent: its page went away.
  void drop_sender(const void* sender);
  // Drops the messages that received no part since `now - expire_after`.
  void expire(Clock::time_point now);

  bool empty() const { return open_.empty(); }
  std::size_t pending_bytes() const { return pending_bytes_; }

 private:
  struct Open {
    std::size_t count = 0;
    std::size_t received = 0;
    std::string text;
    Clock::time_point last{};
  };
  using Key = std::pair<const void*, std::string>;
  void drop(std::map<Key, Open>::iterator it);
  Outcome refuse(std::map<Key, Open>::iterator it, std::string why);

  Limits limits_{};
  std::map<Key, Open> open_;
  std::size_t pending_bytes_ = 0;
};

}  // namespace vemo::platform
