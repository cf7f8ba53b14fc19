// One table type for every command the host answers: the application's own
// commands and each facility's "plugin:<facility>|<command>" family export a
// CommandTable. An entry names the command, where it runs, its arguments by
// name and kind in decode order, and the body. The runner built from a table
// matches the name, decodes the arguments with the one argument reader
// (framework/ipc/arg_decode.h) and runs the body; adding a command means one
// entry here plus its grant lines in config/acl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/base/result.h"
#include "framework/ipc/command_call.h"

namespace vemo::ipc {

class TaskRuntime;

// Where a command runs: decoded and run inside the call on the main thread,
// or started as a task on the asynchronous runtime and decoded and run there.
enum class CommandPlace { kMainThread, kTask };

// How one argument is decoded (see ArgReader for the error texts).
enum class ArgKind {
  kText,          // a string; absent or null is an error
  kOptionalText,  // a string; absent or null is none
  kBoolean,       // true or false
  kNumber,        // any JSON number, as a 64-bit float
  kInteger,       // a whole number within a signed 64-bit integer
  kOptionalUint,  // a non-negative whole number within 64 bits; absent or null is none
  kTextList,      // an array of strings
  kAny,           // any value, null kept; absent is an error
  kOptionalAny,   // any value; absent reads as null, and the body checks it
};

struct ArgSpec {
  std::string_view name;
  ArgKind kind;
  // For the text kinds: the most bytes the text (a list: its texts together)
  // may hold; for the any kinds, the most its JSON text may take. A longer
  // one is refused with the decoding error. Unset: only the bound of the
  // whole message.
  std::size_t max_bytes = static_cast<std::size_t>(-1);
};

// The decoded arguments of one call, read by name. Reading a name the entry
// does not declare, or with another kind, is a fault of the table and throws
// std::logic_error (the runner answers it as a failed command).
class Args {
 public:
  Args();
  ~Args();
  Args(Args&&) noexcept;
  Args& operator=(Args&&) noexcept;

  std::string& text(std::string_view name);
  std::optional<std::string>& optional_text(std::string_view name);
  bool boolean(std::string_view name) const;
  double number(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  std::optional<std::uint64_t> optional_uint(std::string_view name) const;
  std::vector<std::string>& text_list(std::string_view name);
  // kAny and kOptionalAny: the value in the call's arguments itself, not a
  // copy (a body may move it out).
  Json& any(std::string_view name);

  // Decodes `specs` in order from a call's arguments; the first failure is
  // the page's "invalid args ..." text. The any kinds refer into `args`,
  // which must outlive the result.
  static Result<Args> decode(std::string_view command, const std::vector<ArgSpec>& specs,
                             Json& args, bool bytes_payload);

 private:
  struct Slot;
  Slot& slot(std::string_view name, ArgKind kind);
  const Slot& slot(std::string_view name, ArgKind kind) const;
  std::vector<Slot> slots_;
};

// The body of one command: it completes call.reply exactly once, now or later
// (it may move the reply into work that finishes elsewhere). The call's
// labels say which window and web view made it.
using CommandBody = std::function<void(CommandCall& call, Args& args)>;

struct CommandEntry {
  std::string name;
  CommandPlace place = CommandPlace::kMainThread;
  std::vector<ArgSpec> args = {};
  CommandBody body = {};
};

using CommandTable = std::vector<CommandEntry>;

// A Reply that can travel inside a copyable std::function, for bodies that
// hand the answer to work finishing elsewhere.
using SharedReply = std::shared_ptr<Reply>;
inline SharedReply share_reply(CommandCall& call) {
  return std::make_shared<Reply>(std::move(call.reply));
}

// A body that answers the call with what `fn(args)` returns: a value, or the
// error text of a failed Result.
template <typename Fn>
CommandBody answer_with(Fn fn) {
  return [fn = std::move(fn)](CommandCall& call, Args& args) {
    auto result = fn(args);
    if (result) {
      call.reply.resolve(std::move(result).value());
    } else {
      call.reply.reject(result.error());
    }
  };
}

// The same, for bodies that need the call itself (its labels).
template <typename Fn>
CommandBody answer_call_with(Fn fn) {
  return [fn = std::move(fn)](CommandCall& call, Args& args) {
    auto result = fn(call, args);
    if (result) {
      call.reply.resolve(std::move(result).value());
    } else {
      call.reply.reject(result.error());
    }
  };
}

// Runs the calls of one table. Names are matched with one switch on the
// length and whole-name comparisons among the entries of that length, in
// name order; lengths outside the table's shortest and longest names are
// refused before any byte is compared.
//
// invoke() runs on the main thread only. The runtime must outlive every task
// the runner started; task bodies share the table with the runner, so the
// runner may go first.
class CommandRunner {
 public:
  // A name that appears twice keeps its first entry. `runtime` may be null
  // when the table has no task entries.
  // With `in_page_order`, the answers of its main-thread commands reach the
  // page in the order the page sent them, also where a body hands its work
  // to a thread of its own (see CommandCall::keep_order).
  CommandRunner(CommandTable table, TaskRuntime* runtime, bool in_page_order = false);
  ~CommandRunner();
  CommandRunner(CommandRunner&&) noexcept;
  CommandRunner& operator=(CommandRunner&&) noexcept;

  // The entry of that exact name (case-sensitive, whole name), or null.
  const CommandEntry* find(std::string_view name) const;
  // Every name, in table order.
  std::vector<std::string> names() const;

  // True when the call was taken: its reply has been (or will be, from a
  // task) completed exactly once and `call` is left moved-from. False for a
  // name the table does not hold: the call is untouched and its reply still
  // pending; the caller answers "Command {} not found".
  bool invoke(CommandCall& call);

 private:
  struct Lookup;
  std::shared_ptr<const Lookup> lookup_;
  TaskRuntime* runtime_;
  bool in_page_order_ = false;
};

// Decodes and runs one entry's body for `call`; a body that throws answers
// "command {} failed: {}".
void run_entry(const CommandEntry& entry, CommandCall& call);

}  // namespace vemo::ipc
