#include "framework/facilities/notification_facility.h"

#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <libnotify/notify.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/base/result.h"
#include "framework/facilities/facility_args.h"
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
  if (!options.is_object()) return make_error("invalid args `options` for command `notify`: expected an object");
  Request r;
  auto text = [&](const char* key, std::string& out, bool required) -> Status {
    if (!options.contains(key) || options[key].is_null()) {
      if (required) return make_error(fmt::format("invalid args `options` for command `notify`: missing {}", key));
      return ok_status();
    }
    if (!options[key].is_string()) {
      return make_error(fmt::format("invalid args `options` for command `notify`: {} must be a string", key));
    }
    out = options[key].get<std::string>();
    return ok_status();
  };
  if (auto st = text("title", r.title, true); !st) return make_error(st.error());
  if (auto st = text("body", r.body, false); !st) return make_error(st.error());
  if (auto st = text("icon", r.icon, false); !st) return make_error(st.error());
  if (options.contains("sound") && options["sound"].is_string()) r.sound = !options["sound"].get<std::string>().empty();
  if (options.contains("sound") && options["sound"].is_boolean()) r.sound = options["sound"].get<bool>();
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
  if (r.sound) notify_notification_set_hint(n, "sound-name", g_variant_new_string("message-new-instant"));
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

bool NotificationFacility::handle(const std::string& command, ipc::CommandCall& call) {
  if (command == "is_permission_granted") return call.reply.resolve(true), true;
  if (command == "request_permission" || command == "permission_state" || command == "check_permissions") {
    call.reply.resolve("granted");
    return true;
  }
  if (command != "notify" && command != "show" && command != "batch") return false;

  std::vector<Request> requests;
  if (command == "batch") {
    Json list = optional_arg(call.args.get(), "notifications");
    if (!list.is_array()) {
      call.reply.reject("invalid args `notifications` for command `batch`: expected an array");
      return true;
    }
    for (const auto& item : list) {
      auto r = parse_request(item);
      if (!r) return call.reply.reject(r.error()), true;
      requests.push_back(std::move(*r));
    }
  } else {
    Json options = optional_arg(call.args.get(), "options");
    auto r = parse_request(options.is_null() ? call.args.get() : options);
    if (!r) return call.reply.reject(r.error()), true;
    requests.push_back(std::move(*r));
  }
  auto reply = share_reply(call);
  spawn_([app = app_name_, requests = std::move(requests), reply] {
    for (const auto& r : requests) {
      if (auto st = send(app, r); !st) {
        spdlog::warn("notification not shown: {}", st.error());
        return reply->reject(st.error());
      }
    }
    reply->resolve(nullptr);
  });
  return true;
}

}  // namespace vemo::facilities
