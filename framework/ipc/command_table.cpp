/*
 * Implements argument decoding, the guarded run of one entry, and the runner's name lookup and
 * dispatch. Args::decode walks the specs in order and fills one typed slot per spec until the
 * first reader error; the accessors find a slot by name and demand the declared kind. run_entry
 * joins decoding and the body and answers every thrown or returned failure as a rejection. The
 * runner freezes its table into a shared Lookup indexed by name length; invoke either runs an
 * entry inline or moves the call into a task that also holds that Lookup.
 */
#include "framework/ipc/command_table.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <variant>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/ipc/arg_decode.h"
#include "framework/ipc/task_runtime.h"

namespace vemo::ipc {

struct Args::Slot {
  std::string_view name;
  ArgKind kind;
  // The any kinds point into the call's own arguments rather than copy them:
  // a value of a million members takes tens of milliseconds to copy and as
  // long again to free. An absent optional one is a null of the slot's own.
  std::variant<std::string, std::optional<std::string>, bool, double, std::int64_t,
               std::optional<std::uint64_t>, std::vector<std::string>, Json, Json*>
      value;
};

Args::Args() = default;
Args::~Args() = default;
Args::Args(Args&&) noexcept = default;
Args& Args::operator=(Args&&) noexcept = default;

Args::Slot& Args::slot(std::string_view name, ArgKind kind) {
  // Reuses the const search; the slot lives in this object's own vector, so the returned reference
  // may be written.
  return const_cast<Slot&>(std::as_const(*this).slot(name, kind));
}

const Args::Slot& Args::slot(std::string_view name, ArgKind kind) const {
  for (const Slot& s : slots_) {
    if (s.name != name) continue;
    // Both any kinds read through the same accessor: a slot declared kOptionalAny is found by
    // any(), which asks for kAny.
    const bool any = kind == ArgKind::kAny || kind == ArgKind::kOptionalAny;
    const bool slot_any = s.kind == ArgKind::kAny || s.kind == ArgKind::kOptionalAny;
    // The first slot with the name decides; a kind mismatch throws at once instead of looking at
    // later slots.
    if (s.kind == kind || (any && slot_any)) return s;
    throw std::logic_error(
        fmt::format("argument {} is read with another kind than declared", name));
  }
  throw std::logic_error(fmt::format("argument {} is not declared", name));
}

std::string& Args::text(std::string_view name) {
  return std::get<std::string>(slot(name, ArgKind::kText).value);
}
std::optional<std::string>& Args::optional_text(std::string_view name) {
  return std::get<std::optional<std::string>>(slot(name, ArgKind::kOptionalText).value);
}
bool Args::boolean(std::string_view name) const {
  return std::get<bool>(slot(name, ArgKind::kBoolean).value);
}
double Args::number(std::string_view name) const {
  return std::get<double>(slot(name, ArgKind::kNumber).value);
}
std::int64_t Args::integer(std::string_view name) const {
  return std::get<std::int64_t>(slot(name, ArgKind::kInteger).value);
}
std::optional<std::uint64_t> Args::optional_uint(std::string_view name) const {
  return std::get<std::optional<std::uint64_t>>(slot(name, ArgKind::kOptionalUint).value);
}
std::vector<std::string>& Args::text_list(std::string_view name) {
  return std::get<std::vector<std::string>>(slot(name, ArgKind::kTextList).value);
}
Json& Args::any(std::string_view name) {
  auto& value = slot(name, ArgKind::kAny).value;
  // A present any value is a pointer into the call's arguments; an absent optional one is the
  // slot's own null.
  if (Json** borrowed = std::get_if<Json*>(&value)) return **borrowed;
  return std::get<Json>(value);
}

Result<Args> Args::decode(std::string_view command, const std::vector<ArgSpec>& specs, Json& args,
                          bool bytes_payload) {
  ArgReader reader(command, args, bytes_payload);
  Args out;
  out.slots_.reserve(specs.size());
  for (const ArgSpec& spec : specs) {
    Slot s{spec.name, spec.kind, {}};
    // Stores a successful decode in the slot's variant and returns nothing, or returns the
    // reader's error text.
    auto put = [&s](auto decoded) -> std::optional<std::string> {
      if (!decoded) return decoded.error();
      s.value = std::move(decoded).value();
      return std::nullopt;
    };
    std::optional<std::string> failed;
    switch (spec.kind) {
      case ArgKind::kText: failed = put(reader.text(spec.name, spec.max_bytes)); break;
      case ArgKind::kOptionalText:
        failed = put(reader.optional_text(spec.name, spec.max_bytes));
        break;
      case ArgKind::kBoolean: failed = put(reader.boolean(spec.name)); break;
      case ArgKind::kNumber: failed = put(reader.number(spec.name)); break;
      case ArgKind::kInteger: failed = put(reader.integer(spec.name)); break;
      case ArgKind::kOptionalUint: failed = put(reader.optional_uint(spec.name)); break;
      case ArgKind::kTextList: failed = put(reader.text_list(spec.name, spec.max_bytes)); break;
      case ArgKind::kAny:
      case ArgKind::kOptionalAny: {
        // The second argument makes absence an error only for kAny.
        auto found = reader.value_of(spec.name, spec.kind == ArgKind::kAny, spec.max_bytes);
        if (!found) {
          failed = found.error();
        } else if (*found == nullptr) {
          s.value = Json(nullptr);
        } else {
          // The reader only looks; the value is the call's, which the body may change.
          s.value = const_cast<Json*>(*found);
        }
        break;
      }
    }
    // The first failing spec ends decoding, so later specs are not read and their errors are never
    // shown.
    if (failed) return make_error(std::move(*failed));
    out.slots_.push_back(std::move(s));
  }
  return out;
}

void run_entry(const CommandEntry& entry, CommandCall& call) {
  try {
    // The non-const get() gives an empty box an empty object, so decode always receives a Json&
    // that lives in the call.
    auto args = Args::decode(call.name, entry.args, call.args.get(), call.bytes_payload);
    if (!args) {
      call.reply.reject(args.error());
      return;
    }
    entry.body(call, *args);
  } catch (const std::exception& e) {
    // This also answers the logic_error of a misdeclared accessor; a reply the body already
    // completed ignores this second completion.
    call.reply.reject(fmt::format("command {} failed: {}", call.name, e.what()));
  } catch (...) {
    call.reply.reject(fmt::format("command {} failed", call.name));
  }
}

struct CommandRunner::Lookup {
  CommandTable table;
  // by_length[n]: the entries whose name has n bytes, in name order.
  std::vector<std::vector<const CommandEntry*>> by_length;
};

CommandRunner::CommandRunner(CommandTable table, TaskRuntime* runtime, bool in_page_order)
    : runtime_(runtime), in_page_order_(in_page_order) {
  // The Lookup is filled completely before it is published as const, so by_length takes its
  // pointers only after the table stops growing.
  auto lookup = std::make_shared<Lookup>();
  for (CommandEntry& entry : table) {
    // Linear search of the kept entries: the first entry with a name wins, and later ones stay in
    // the moved-from input.
    const bool seen = std::any_of(lookup->table.begin(), lookup->table.end(),
                                  [&entry](const CommandEntry& e) { return e.name == entry.name; });
    if (!seen) lookup->table.push_back(std::move(entry));
  }
  for (const CommandEntry& entry : lookup->table) {
    // Grows to the longest name plus one: names of 3 and 7 bytes give eight buckets, with only 3
    // and 7 filled.
    if (lookup->by_length.size() <= entry.name.size())
      lookup->by_length.resize(entry.name.size() + 1);
    lookup->by_length[entry.name.size()].push_back(&entry);
  }
  for (auto& same_length : lookup->by_length) {
    std::sort(same_length.begin(), same_length.end(),
              [](const CommandEntry* a, const CommandEntry* b) { return a->name < b->name; });
  }
  lookup_ = std::move(lookup);
}

CommandRunner::~CommandRunner() = default;
CommandRunner::CommandRunner(CommandRunner&&) noexcept = default;
CommandRunner& CommandRunner::operator=(CommandRunner&&) noexcept = default;

const CommandEntry* CommandRunner::find(std::string_view name) const {
  // A moved-from runner has no lookup and finds nothing; a name longer than every entry has no
  // bucket.
  if (!lookup_ || name.size() >= lookup_->by_length.size()) return nullptr;
  for (const CommandEntry* entry : lookup_->by_length[name.size()]) {
    if (entry->name == name) return entry;
  }
  return nullptr;
}

std::vector<std::string> CommandRunner::names() const {
  std::vector<std::string> out;
  if (!lookup_) return out;
  for (const CommandEntry& entry : lookup_->table) out.push_back(entry.name);
  return out;
}

bool CommandRunner::invoke(CommandCall& call) {
  const CommandEntry* entry = find(call.name);
  if (entry == nullptr) return false;
  // Without a runtime, even task entries run inline on the caller's thread.
  if (entry->place == CommandPlace::kMainThread || runtime_ == nullptr) {
    // keep_order runs before the body, and only for main-thread entries of a runner built with
    // in_page_order, when the bridge has set it.
    if (in_page_order_ && entry->place == CommandPlace::kMainThread && call.keep_order) {
      call.keep_order();
    }
    run_entry(*entry, call);
    return true;
  }
  // The task owns the call from here on; if the runtime has stopped, the
  // task is dropped unrun and the call's reply rejects as it is released.
  // The task holds the only reference: had this frame kept one, a task
  // ended before the return from here left the freeing of the call's
  // arguments, however wide, to the main thread.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  // The copy of lookup_ keeps the table, and so `entry`, alive for the task after the runner is
  // destroyed.
  runtime_->spawn(
      [entry, lookup = lookup_, owned = std::move(owned)] { run_entry(*entry, *owned); });
  return true;
}

}  // namespace vemo::ipc
