#include "framework/facilities/notification_facility.h"

#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/base/result.h"
#include "framework/facilities/log.h"

namespace vemo::facilities {
namespace {

using ipc::Json;

constexpr std::string_view kLogTarget = "app_lib::notification";

// One notification as the page asks for it (the facility names the sender).
using Request = platform::Notification;

// A member of `object`, or null when it is absent or null.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Each text is measured where it stands, and only a text within its bound is
// copied.
Result<Request> parse_request(std::string_view command, const Json& options) {
  if (!options.is_object()) {
    return make_error(
        fmt::format("invalid args `options` for command `{}`: expected an object", command));
  }
  Request r;
  auto text = [&](const char* key, std::size_t max_bytes, std::string& out,
                  bool required) -> Status {
    const Json* value = member(options, key);
    if (value == nullptr) {
      if (required)
        return make_error(
            fmt::format("invalid args `options` for command `{}`: missing {}", command, key));
      return ok_status();
    }
    if (!value->is_string()) {
      return make_error(fmt::format("invalid args `options` for command `{}`: {} must be a string",
                                    command, key));
    }
    const auto& held = value->get_ref<const std::string&>();
    if (held.size() > max_bytes) {
      return make_error(
          fmt::format("invalid args `{}` for command `{}`: text of {} bytes is longer than the {} "
                      "bytes allowed",
                      key, command, held.size(), max_bytes));
    }
    out = held;
    return ok_status();
  };
  using F = NotificationFacility;
  if (auto st = text("title", F::kMaxTitleBytes, r.title, true); !st) return make_error(st.error());
  if (auto st = text("body", F::kMaxBodyBytes, r.body, false); !st) return make_error(st.error());
  if (auto st = text("icon", F::kMaxIconBytes, r.icon, false); !st) return make_error(st.error());
  if (const Json* sound = member(options, "sound")) {
    if (sound->is_string()) r.sound = !sound->get_ref<const std::string&>().empty();
    if (sound->is_boolean()) r.sound = sound->get<bool>();
  }
  return r;
}

}  // namespace

// A slow or missing service refuses every notification the page sends: one
// warning tells the run, so that a page raising hundreds does not push the
// earlier records out of the log.
struct NotificationFacility::Refusals {
  std::mutex mutex;  // guards the counts
  std::size_t in_a_row = 0;

  void refused(const std::string& why) {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex);
      n = ++in_a_row;
    }
    if (n == 1) {
      logger_for(kLogTarget)
          ->warn(
              "notification not shown: {} (further notifications that are not shown are not "
              "logged until one is)",
              why);
    }
  }
  void shown() {
    std::size_t n = 0;
    {
      std::lock_guard lock(mutex);
      n = in_a_row;
      in_a_row = 0;
    }
    if (n > 1)
      logger_for(kLogTarget)->info("notifications are shown again; {} in a row were not", n);
  }
};

NotificationFacility::NotificationFacility(std::string app_name,
                                           std::shared_ptr<platform::Notifier> notifier)
    : app_name_(std::move(app_name)),
      notifier_(std::move(notifier)),
      refusals_(std::make_shared<Refusals>()) {}

NotificationFacility::~NotificationFacility() = default;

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
    notifier_->show(std::move(requests), [reply, refusals = refusals_](Status st) {
      if (!st) {
        refusals->refused(st.error());
        return reply->reject(st.error());
      }
      refusals->shown();
      reply->resolve(nullptr);
    });
  };
  // One notification: under "options", or the arguments themselves when
  // there are none. The arguments are read where they stand (not decoded
  // into a copy), so a text past its bound is refused before it is copied.
  const ipc::CommandBody notify = [show](ipc::CommandCall& call, ipc::Args&) {
    const Json& args = call.args.get();
    const Json* options = args.is_object() ? member(args, "options") : nullptr;
    auto r = parse_request(call.name, options != nullptr ? *options : args);
    if (!r) return call.reply.reject(r.error());
    show(call, {std::move(*r)});
  };
  // A body of megabytes is the page's to send and takes its time to check;
  // they run as tasks on the host's ordered worker, so the main loop runs on
  // and the page's notifications reach the desktop in the order it sent them.
  constexpr auto kTask = ipc::CommandPlace::kTask;
  return {
      {.name = "is_permission_granted", .args = {}, .body = answer(true)},
      {.name = "request_permission", .args = {}, .body = answer("granted")},
      {.name = "permission_state", .args = {}, .body = answer("granted")},
      {.name = "check_permissions", .args = {}, .body = answer("granted")},
      {.name = "notify", .place = kTask, .args = {}, .body = notify},
      {.name = "show", .place = kTask, .args = {}, .body = notify},
      {.name = "batch",
       .place = kTask,
       .args = {},
       .body =
           [show](ipc::CommandCall& call, ipc::Args&) {
             const Json& args = call.args.get();
             const Json* list = args.is_object() ? member(args, "notifications") : nullptr;
             if (list == nullptr || !list->is_array()) {
               return call.reply.reject(
                   "invalid args `notifications` for command `batch`: expected an array");
             }
             std::vector<Request> requests;
             for (const auto& item : *list) {
               auto r = parse_request(call.name, item);
               if (!r) return call.reply.reject(r.error());
               requests.push_back(std::move(*r));
             }
             show(call, std::move(requests));
           }},
  };
}

}  // namespace vemo::facilities
