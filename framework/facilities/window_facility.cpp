#include "framework/facilities/window_facility.h"

#include <cmath>
#include <limits>
#include <optional>
#include <nlohmann/json.hpp>

namespace vemo::facilities {
namespace {

using ipc::Json;

// {width, height} in logical pixels: finite numbers, rounded, within 1..100000.
Result<platform::Size> size_value(const Json& value) {
  if (!value.is_object()) return make_error("a size needs the numbers width and height");
  auto w = value.find("width");
  auto h = value.find("height");
  if (w == value.end() || h == value.end() || !w->is_number() || !h->is_number()) {
    return make_error("a size needs the numbers width and height");
  }
  const double width = w->get<double>();
  const double height = h->get<double>();
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
      width > 100000 || height > 100000) {
    return make_error("a window size must lie between 1 and 100000 pixels");
  }
  return platform::Size{static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height))};
}

const Json& value_arg(const Json& args) {
  static const Json kNull = nullptr;
  if (!args.is_object()) return kNull;
  auto it = args.find("value");
  return it == args.end() ? kNull : *it;
}

void answer(ipc::CommandCall& call, const Status& status) {
  if (status) {
    call.reply.resolve(nullptr);
  } else {
    call.reply.reject(status.error());
  }
}

}  // namespace

bool WindowFacility::handle(const std::string& command, ipc::CommandCall& call) {
  const std::string& label = call.window_label;
  if (command == "set_size") {
    auto size = size_value(value_arg(call.args.get()));
    if (!size) {
      call.reply.reject(size.error());
    } else {
      answer(call, platform_.set_size(label, *size));
    }
    return true;
  }
  if (command == "set_min_size") {
    const Json& value = value_arg(call.args.get());
    std::optional<platform::Size> min;
    if (!value.is_null()) {
      auto size = size_value(value);
      if (!size) {
        call.reply.reject(size.error());
        return true;
      }
      min = *size;
    }
    answer(call, platform_.set_min_size(label, min));
    return true;
  }
  if (command == "center") {
    answer(call, platform_.center(label));
    return true;
  }
  if (command == "set_focus") {
    answer(call, platform_.focus(label));
    return true;
  }

  static const char* const kQueries[] = {"title",         "is_visible",     "is_minimized",
                                         "is_focused",    "is_maximized",   "inner_size",
                                         "outer_size",    "inner_position", "outer_position",
                                         "scale_factor"};
  bool query = false;
  for (const char* q : kQueries) query = query || command == q;
  if (!query) return false;

  auto state = platform_.window_state(label);
  if (!state) {
    call.reply.reject(state.error());
    return true;
  }
  if (command == "title") {
    call.reply.resolve(state->title);
  } else if (command == "is_visible") {
    call.reply.resolve(state->visible);
  } else if (command == "is_minimized") {
    call.reply.resolve(state->minimized);
  } else if (command == "is_focused") {
    call.reply.resolve(state->focused);
  } else if (command == "is_maximized") {
    call.reply.resolve(state->maximized);
  } else if (command == "inner_size" || command == "outer_size") {
    call.reply.resolve(Json{{"width", state->size.width}, {"height", state->size.height}});
  } else if (command == "inner_position" || command == "outer_position") {
    call.reply.resolve(Json{{"x", state->x}, {"y", state->y}});
  } else {
    call.reply.resolve(1.0);
  }
  return true;
}

}  // namespace vemo::facilities
