/*
 * Builds the dispatcher's single command runner from the modules' tables, concatenated in the
 * given order, and forwards calls and name lookups to that runner.
 */
#include "src/dispatcher.h"

#include <iterator>
#include <utility>

namespace vemo::app {
namespace {

ipc::CommandTable joined(std::vector<ipc::CommandTable> modules) {
  ipc::CommandTable table;
  for (ipc::CommandTable& module : modules) {
    // Entries are moved rather than copied out of each module table. This is why the vector is
    // taken by value.
    table.insert(table.end(), std::make_move_iterator(module.begin()),
                 std::make_move_iterator(module.end()));
  }
  return table;
}

}  // namespace

Dispatcher::Dispatcher(std::vector<ipc::CommandTable> modules, ipc::TaskRuntime& runtime)
    : runner_(joined(std::move(modules)), &runtime, /*in_page_order=*/true) {}

bool Dispatcher::invoke_handler(ipc::CommandCall& call) { return runner_.invoke(call); }

std::optional<ipc::CommandPlace> Dispatcher::find_command(std::string_view name) const {
  const ipc::CommandEntry* entry = runner_.find(name);
  if (entry == nullptr) return std::nullopt;
  return entry->place;
}

}  // namespace vemo::app
