#include "framework/facilities/notification_facility.h"

#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/base/result.h"

namespace vemo::facilities {
namespace {

using ipc::Json;

// One notification as the page asks for it (the facility names the sender).
using Request = platform::Notification;

Result<Request> parse_request(const Json& options) {
  if (!options.is_object())
    return make_error("invalid args `options` for command `notify`: expected an object");
  Request r;
  auto text = [&](const char* key, std::string& out, bool required) -> Status {
    if (!options.contains(key) || options[key].is_null()) {
      if (required)
        return make_error(
            fmt::format("invalid args `options` for command `notify`: missing {}", key));
      return ok_status();
    }
    if (!options[key].is_string()) {
      return make_error(
          fmt::format("invalid args `options` for command `notify`: {} must be a string", key));
    }
    out = options[key].get<std::string>();
    return ok_status();
  };
  if (auto st = text("title", r.title, true); !st) return make_error(st.error());
  if (auto st = text("body", r.body, false); !st) return make_error(st.error());
  if (auto st = text("icon", r.icon, false); !st) return make_error(st.error());
  if (options.contains("sound") && options["sound"].is_string())
    r.sound = !options["sound"].get<std::string>().empty();
  if (options.contains("sound") && options["sound"].is_boolean())
    r.sound = options["sound"].get<bool>();
  return r;
}

}  // namespace

ipc::CommandTable NotificationFacility::commands() {
  using ipc::ArgKind;
  auto answer = [](Json value) -> ipc::CommandBody {
    return [value = std::move(value)](ipc::CommandCall& call, ipc::Args&) {
      call.reply.resolve(value);
    };
  };
  // The notifier queues them and answers later, from a thread of its own.
  auto show = [this](ipc::CommandCall& call, std::vector<Request> requests) {
    if (!notifier_) return call.reply.reject("no desktop notification service on this platform");
    auto reply = ipc::share_reply(call);
    for (auto& r : requests) r.app_name = app_name_;
    notifier_->show(std::move(requests), [reply](Status st) {
      if (!st) {
        spdlog::warn("notification not shown: {}", st.error());
        return reply->reject(st.error());
      }
      reply->resolve(nullptr);
    });
  };
  // One notification: under "options", or the arguments themselves when
  // there are none.
  const ipc::CommandBody notify = [show](ipc::CommandCall& call, ipc::Args& args) {
    const Json& options = args.any("options");
    auto r = parse_request(options.is_null() ? call.args.get() : options);
    if (!r) return call.reply.reject(r.error());
    show(call, {std::move(*r)});
  };
  return {
      {.name = "is_permission_granted", .args = {}, .body = answer(true)},
      {.name = "request_permission", .args = {}, .body = answer("granted")},
      {.name = "permission_state", .args = {}, .body = answer("granted")},
      {.name = "check_permissions", .args = {}, .body = answer("granted")},
      {.name = "notify", .args = {{"options", ArgKind::kOptionalAny}}, .body = notify},
      {.name = "show", .args = {{"options", ArgKind::kOptionalAny}}, .body = notify},
      {.name = "batch",
       .args = {{"notifications", ArgKind::kOptionalAny}},
       .body =
           [show](ipc::CommandCall& call, ipc::Args& args) {
             const Json& list = args.any("notifications");
             if (!list.is_array()) {
               return call.reply.reject(
                   "invalid args `notifications` for command `batch`: expected an array");
             }
             std::vector<Request> requests;
             for (const auto& item : list) {
               auto r = parse_request(item);
               if (!r) return call.reply.reject(r.error());
               requests.push_back(std::move(*r));
             }
             show(call, std::move(requests));
           }},
  };
}

}  // namespace vemo::facilities
