#include "framework/facilities/notification_facility.h"

#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <libnotify/notify.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/base/result.h"
#include "framework/facilities/token_key_store.h"

namespace vemo::facilities {
namespace {

using ipc::Json;

struct Request {
  std::string title;
  std::string body;
  std::string icon;
  bool sound = false;
};

std::mutex& notify_mutex() {
  static std::mutex m;
  return m;
}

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

Status send(const std::string& app_name, const Request& r) {
  if (!session_bus_configured()) {
    return make_error("no desktop notification service: the session bus is not available");
  }
  std::lock_guard lock(notify_mutex());
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return make_error("the desktop notification service cannot be reached");
  }
  NotifyNotification* n =
      notify_notification_new(r.title.c_str(), r.body.empty() ? nullptr : r.body.c_str(),
                              r.icon.empty() ? nullptr : r.icon.c_str());
  if (r.sound)
    notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
  GError* error = nullptr;
  gboolean shown = notify_notification_show(n, &error);
  g_object_unref(n);
  if (!shown || error) {
    std::string why = error ? error->message : "the notification was not shown";
    if (error) g_error_free(error);
    return make_error("no desktop notification service: " + why);
  }
  return ok_status();
}

}  // namespace

ipc::CommandTable NotificationFacility::commands() {
  using ipc::ArgKind;
  auto answer = [](Json value) -> ipc::CommandBody {
    return [value = std::move(value)](ipc::CommandCall& call, ipc::Args&) {
      call.reply.resolve(value);
    };
  };
  // The D-Bus calls may wait on the service: they run on a worker.
  auto show = [this](ipc::CommandCall& call, std::vector<Request> requests) {
    auto reply = ipc::share_reply(call);
    spawn_([app = app_name_, requests = std::move(requests), reply] {
      for (const auto& r : requests) {
        if (auto st = send(app, r); !st) {
          spdlog::warn("notification not shown: {}", st.error());
          return reply->reject(st.error());
        }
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
