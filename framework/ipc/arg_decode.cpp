/*
 * Decodes one command's named JSON arguments into typed values, one key per call. Every accessor
 * first goes through lookup, which refuses any key when the call used a bytes payload and yields
 * nullptr for an absent key. Each accessor then decides whether absent or null is allowed, checks
 * the JSON kind and any byte bound, and builds its error through fail, which prefixes command and
 * key. describe_mismatch phrases a wrong-kind value through unexpected, quoting a long string by
 * an excerpt only.
 */
#include "framework/ipc/arg_decode.h"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/base/text_excerpt.h"
#include "framework/ipc/json_text.h"

namespace vemo::ipc {

namespace {

// Names the kind of a JSON value, and for scalars its value, for mismatch texts. Strings go
// through quoted_excerpt, so a string of megabytes still yields a short description; a discarded
// value falls out of the switch to the generic text.
std::string unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::string:
      return "string " + quoted_excerpt(value.get_ref<const std::string&>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

}  // namespace

std::string describe_mismatch(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected(value), expected);
}

ArgReader::ArgReader(std::string_view command, const Json& args, bool bytes_payload)
    : command_(command), args_(args), bytes_payload_(bytes_payload) {}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// Every decoding error passes through here, so each reads "invalid args `key` for command `cmd`:
// cause".
Error ArgReader::fail(std::string_view key, const std::string& cause) const {
  return make_error(invalid_args_text(command_, key, cause));
}

Error ArgReader::too_long(std::string_view key, std::size_t bytes, std::size_t max_bytes) const {
  return fail(
      key, fmt::format("text of {} bytes is longer than the {} bytes allowed", bytes, max_bytes));
}

Error ArgReader::missing(std::string_view key) const {
  // The cause repeats command and key, giving e.g. "invalid args `k` for command `cmd`: command
  // cmd missing required key k".
  return fail(key, fmt::format("command {} missing required key {}", command_, key));
}

Result<const Json*> ArgReader::lookup(std::string_view key) const {
  // Checked before the key is sought, so even optional keys fail for a bytes payload instead of
  // reading as absent.
  if (bytes_payload_) {
    return fail(key,
                fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                            "payload",
                            command_, key));
  }
  // Arguments that are an array or a string behave as an empty object: required keys report
  // missing, optional ones read as absent.
  if (!args_.is_object()) return static_cast<const Json*>(nullptr);
  auto it = args_.find(key);
  return it == args_.end() ? static_cast<const Json*>(nullptr) : &*it;
}

Result<std::string> ArgReader::text(std::string_view key, std::size_t max_bytes) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  if (value == nullptr) return missing(key);
  if (!value->is_string()) return fail(key, describe_mismatch(*value, "a string"));
  const auto& text = value->get_ref<const std::string&>();
  // The size is compared before the return copies the string, so an oversized text is never
  // duplicated.
  if (text.size() > max_bytes) return too_long(key, text.size(), max_bytes);
  return text;
}

Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key,
                                                            std::size_t max_bytes) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  // Unlike text, an explicit null is accepted here and means no value; an empty string stays an
  // empty string.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return fail(key, describe_mismatch(*value, "a string"));
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() > max_bytes) return too_long(key, text.size(), max_bytes);
  return std::optional<std::string>{text};
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  if (value == nullptr) return missing(key);
  if (!value->is_boolean()) return fail(key, describe_mismatch(*value, "a boolean"));
  return value->get<bool>();
}

Result<double> ArgReader::number(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  if (value == nullptr) return missing(key);
  // Any JSON number passes, integers converted to double; a string such as "12" is refused, not
  // parsed.
  if (!value->is_number()) return fail(key, describe_mismatch(*value, "f64"));
  return value->get<double>();
}

Result<std::int64_t> ArgReader::integer(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  if (value == nullptr) return missing(key);
  // An unsigned JSON value above INT64_MAX, e.g. 9223372036854775808, would wrap when read as
  // int64, so it is refused first with an "invalid value" cause.
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail(
        key, fmt::format("invalid value: integer `{}`, expected i64", value->get<std::uint64_t>()));
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();  // signed or unsigned
  return fail(key, describe_mismatch(*value, "i64"));
}

Result<std::optional<std::uint64_t>> ArgReader::optional_uint(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  if (value == nullptr || value->is_null()) return std::optional<std::uint64_t>{};
  // Unsigned storage already covers the whole u64 range, up to 18446744073709551615.
  if (value->is_number_unsigned()) return std::optional<std::uint64_t>{value->get<std::uint64_t>()};
  if (value->is_number_integer()) {
    // A negative value gets an "invalid value" cause: -1 gives "invalid value: integer `-1`,
    // expected u64".
    if (const auto v = value->get<std::int64_t>(); v >= 0) {
      return std::optional<std::uint64_t>{static_cast<std::uint64_t>(v)};
    }
    return fail(
        key, fmt::format("invalid value: integer `{}`, expected u64", value->get<std::int64_t>()));
  }
  if (value->is_number_float()) {
    // A whole, non-negative number within 64 bits is taken as written.
    const double d = value->get<double>();
    // The bound 2^64 is exclusive because converting 2^64 itself would overflow the cast. 1.5
    // fails the trunc test, while 60.0 passes and becomes 60.
    if (std::isfinite(d) && d >= 0 && d < 18446744073709551616.0 && std::trunc(d) == d) {
      return std::optional<std::uint64_t>{static_cast<std::uint64_t>(d)};
    }
    return fail(key, describe_mismatch(*value, "u64"));
  }
  return fail(key, describe_mismatch(*value, "u64"));
}

Result<std::vector<std::string>> ArgReader::text_list(std::string_view key,
                                                      std::size_t max_bytes) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  if (value == nullptr) return missing(key);
  if (!value->is_array()) return fail(key, describe_mismatch(*value, "a sequence"));
  // The first pass checks every item's kind and sums sizes without copying; only when all are
  // strings and the total fits does the second pass copy. "abcde" and "fghij" total 10 bytes,
  // refused for a bound of 9.
  std::size_t total = 0;
  for (const auto& item : *value) {
    if (!item.is_string()) return fail(key, describe_mismatch(item, "a string"));
    total += item.get_ref<const std::string&>().size();
  }
  if (total > max_bytes) {
    return fail(key, fmt::format("texts of {} bytes in all are longer than the {} bytes allowed",
                                 total, max_bytes));
  }
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& item : *value) out.push_back(item.get<std::string>());
  return out;
}

// A present null is returned as null; only absence is an error.
Result<Json> ArgReader::any(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  if (value == nullptr) return missing(key);
  return *value;
}

Result<const Json*> ArgReader::value_of(std::string_view key, bool required,
                                        std::size_t max_bytes) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  if (value == nullptr) {
    if (required) return missing(key);
    // An absent optional key succeeds with nullptr, which callers must tell apart from a present
    // value.
    return value;
  }
  // The size check runs only for a finite bound, so an unbounded call never walks the value.
  if (max_bytes != kUnbounded && may_write_past(*value, max_bytes)) {
    return fail(key, fmt::format("value takes more than the {} bytes allowed", max_bytes));
  }
  return value;
}

Result<Json> ArgReader::optional_any(std::string_view key) const {
  auto found = lookup(key);
  if (!found) return Error{found.error()};
  const Json* value = *found;
  // Absence and an explicit null both come back as JSON null, so callers cannot tell them apart.
  return value == nullptr ? Json(nullptr) : *value;
}

}  // namespace vemo::ipc
