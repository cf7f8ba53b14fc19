/*
 * Builds the window facility's command table, where every command acts on the window of the web
 * view that sent the call. Commands that change the window go through act, which hands the
 * caller's window label to a platform call and answers null on success or rejects with the error.
 * Queries go through query, which reads the window's state from the platform at every call and
 * answers a JSON value built from it. Size arguments pass through size_value, which checks and
 * rounds them before any platform call sees them.
 */
#include "framework/facilities/window_facility.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

namespace vemo::facilities {
namespace {

using ipc::Json;

// {width, height} in logical pixels: finite numbers, rounded, within 1..100000.
Result<platform::Size> size_value(const Json& value) {
  // A value that is not an object, lacks a key or holds a non-number gets one and the same
  // message.
  if (!value.is_object()) return make_error("a size needs the numbers width and height");
  auto w = value.find("width");
  auto h = value.find("height");
  if (w == value.end() || h == value.end() || !w->is_number() || !h->is_number()) {
    return make_error("a size needs the numbers width and height");
  }
  // get<double> reads integer and floating JSON numbers alike.
  const double width = w->get<double>();
  const double height = h->get<double>();
  // The bounds are checked on the unrounded numbers, so 0.6 is refused although it would round to
  // 1, while 1.4 passes and becomes 1. NaN and infinities fail isfinite first. Checking before the
  // cast keeps the int conversion within range.
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1 ||
      width > 100000 || height > 100000) {
    return make_error("a window size must lie between 1 and 100000 pixels");
  }
  return platform::Size{static_cast<int>(std::lround(width)),
                        static_cast<int>(std::lround(height))};
}

// A size is two numbers: a value that takes more is refused before it is
// looked at any further.
constexpr std::size_t kSizeValueBytes = 1024;

// Success reaches the page as null; failure carries the Status's error text as the rejection.
void answer(ipc::CommandCall& call, const Status& status) {
  if (status) {
    call.reply.resolve(nullptr);
  } else {
    call.reply.reject(status.error());
  }
}

}  // namespace

ipc::CommandTable WindowFacility::commands() {
  using ipc::ArgKind;
  using platform::WindowState;
  // Every command acts on the window of the calling web view.
  using Act = std::function<Status(const std::string& label, ipc::Args& args)>;
  // The label comes from the call itself, never from the arguments, so a command cannot reach
  // another window.
  auto act = [](Act fn) -> ipc::CommandBody {
    return [fn = std::move(fn)](ipc::CommandCall& call, ipc::Args& args) {
      answer(call, fn(call.window_label, args));
    };
  };
  // A query answers from the window's state, read afresh at each call.
  using Query = std::function<Json(const WindowState& state)>;
  auto query = [this](Query fn) -> ipc::CommandBody {
    return [this, fn = std::move(fn)](ipc::CommandCall& call, ipc::Args&) {
      // A failed state read rejects the call with the platform's error instead of answering.
      auto state = platform_.window_state(call.window_label);
      if (!state) {
        call.reply.reject(state.error());
      } else {
        call.reply.resolve(fn(*state));
      }
    };
  };
  // inner_size and outer_size both use this, as do inner_position and outer_position with
  // position_of, so each pair answers the same values from the same state.
  auto size_of = [](const WindowState& s) {
    return Json{{"width", s.size.width}, {"height", s.size.height}};
  };
  auto position_of = [](const WindowState& s) { return Json{{"x", s.x}, {"y", s.y}}; };
  return {
      {.name = "set_size",
       .args = {{"value", ArgKind::kOptionalAny, kSizeValueBytes}},
       .body = act([this](const std::string& label, ipc::Args& args) -> Status {
         // For set_size a null or absent value is not an object, so size_value refuses it.
         auto size = size_value(args.any("value"));
         if (!size) return make_error(size.error());
         return platform_.set_size(label, *size);
       })},
      {.name = "set_min_size",
       .args = {{"value", ArgKind::kOptionalAny, kSizeValueBytes}},
       .body = act([this](const std::string& label, ipc::Args& args) -> Status {
         const Json& value = args.any("value");
         std::optional<platform::Size> min;
         // Here null is allowed and passes an empty optional, meaning no minimum size.
         if (!value.is_null()) {
           auto size = size_value(value);
           if (!size) return make_error(size.error());
           min = *size;
         }
         return platform_.set_min_size(label, min);
       })},
      {.name = "center", .args = {}, .body = act([this](const std::string& label, ipc::Args&) {
                                       return platform_.center(label);
                                     })},
      {.name = "set_focus", .args = {}, .body = act([this](const std::string& label, ipc::Args&) {
                                          return platform_.focus(label);
                                        })},
      {.name = "title", .args = {}, .body = query([](const WindowState& s) {
                                      return Json(s.title);
                                    })},
      {.name = "is_visible", .args = {}, .body = query([](const WindowState& s) {
                                           return Json(s.visible);
                                         })},
      {.name = "is_minimized", .args = {}, .body = query([](const WindowState& s) {
                                             return Json(s.minimized);
                                           })},
      {.name = "is_focused", .args = {}, .body = query([](const WindowState& s) {
                                           return Json(s.focused);
                                         })},
      {.name = "is_maximized", .args = {}, .body = query([](const WindowState& s) {
                                             return Json(s.maximized);
                                           })},
      {.name = "inner_size", .args = {}, .body = query(size_of)},
      {.name = "outer_size", .args = {}, .body = query(size_of)},
      {.name = "inner_position", .args = {}, .body = query(position_of)},
      {.name = "outer_position", .args = {}, .body = query(position_of)},
      {.name = "scale_factor", .args = {}, .body = query([](const WindowState&) {
                                             // The answer is 1.0 whatever the window's state.
                                             return Json(1.0);
                                           })},
  };
}

}  // namespace vemo::facilities
