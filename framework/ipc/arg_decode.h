// Decoding of a command's named arguments, one key at a time in the
// command's own order. The first failure carries the page's error text:
//   "invalid args `<key>` for command `<command>`: <cause>"
// with the cause "command <c> missing required key <k>", "command <c>
// expected a value for key <k> but the IPC call used a bytes payload", the
// JSON reader's description of a type mismatch such as
//   invalid type: string "12", expected f64
// (a long string quoted by its first characters only), or, for a text past
// the bound its command sets, "text of <n> bytes is longer than the <m> bytes
// allowed" (any other value: "value takes more than the <m> bytes allowed").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"
#include "framework/base/text_excerpt.h"
#include "framework/ipc/command_call.h"
#include "framework/ipc/json.h"

namespace vemo::ipc {

// Reads the arguments of one call. Not thread-safe: used by the one thread
// that decodes the call. Keeps references to its inputs: it must not outlive
// the call it reads. Arguments that are not a JSON object count as an
// object without keys; keys the command does not read are ignored.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Json& args, bool bytes_payload);

  // The text kinds take the most bytes a text (a list: all its texts
  // together) may hold; a longer one is refused before it is copied.
  static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

  Result<std::string> text(std::string_view key, std::size_t max_bytes = kUnbounded) const;
  Result<std::optional<std::string>> optional_text(std::string_view key,
                                                   std::size_t max_bytes = kUnbounded) const;
  Result<bool> boolean(std::string_view key) const;
  Result<double> number(std::string_view key) const;         // any JSON number, as a 64-bit float
  Result<std::int64_t> integer(std::string_view key) const;  // a whole number within i64
  Result<std::optional<std::uint64_t>> optional_uint(std::string_view key) const;
  Result<std::vector<std::string>> text_list(std::string_view key,
                                             std::size_t max_bytes = kUnbounded) const;
  Result<Json> any(std::string_view key) const;           // null kept; absent is an error
  Result<Json> optional_any(std::string_view key) const;  // absent reads as null
  // The key's value itself, without a copy: null for an absent key unless
  // `required`. A value whose JSON text may take more than `max_bytes` is
  // refused, after a look at no more of it than that.
  Result<const Json*> value_of(std::string_view key, bool required,
                               std::size_t max_bytes = kUnbounded) const;

 private:
  // The key's value, nullptr when absent; an error for a bytes payload.
  Result<const Json*> lookup(std::string_view key) const;
  Error missing(std::string_view key) const;
  Error fail(std::string_view key, const std::string& cause) const;
  Error too_long(std::string_view key, std::size_t bytes, std::size_t max_bytes) const;

  std::string_view command_;
  const Json& args_;
  bool bytes_payload_;
};

// The page's text for an argument that does not decode.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause);

// The JSON reader's description of a value of the wrong kind, e.g.
// `invalid type: string "12", expected f64`. A string longer than
// kQuotedPrefix bytes is quoted by its first characters and its length:
// `invalid type: string "aaaa…" (4194304 bytes), expected f64`. Exposed for tests.
inline constexpr std::size_t kQuotedPrefix = kExcerptBytes;
std::string describe_mismatch(const Json& value, std::string_view expected);

}  // namespace vemo::ipc
