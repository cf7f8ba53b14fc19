#include "framework/host/host.h"

#include <utility>
#include <nlohmann/json.hpp>

#include "framework/context/content_origin.h"
#include "framework/facilities/window_facility.h"

namespace vemo::app {

Host::Host(platform::Platform& platform, const context::CommandAuthority& authority)
    : platform_(platform),
      authority_(authority),
      events_([&platform](std::function<void()> task) { platform.post_to_main(std::move(task)); },
              [&platform] { return platform.on_main_thread(); },
              [&platform](const std::string& event, const std::string& payload) {
                platform.deliver_event(event, payload);
              }),
      bridge_([&platform](std::function<void()> task) { platform.post_to_main(std::move(task)); },
              [&platform] { return platform.on_main_thread(); }) {
  bridge_.set_admission([this](const ipc::CallSource& source) -> Status {
    auto admitted = authority_.admit(source.key, source.window_label, source.webview_label,
                                     context::classify_origin(source.page_url));
    if (!admitted) return make_error(admitted.error());
    return ok_status();
  });
  bridge_.set_route([this](const ipc::CommandKey& key, ipc::CommandCall& call) {
    return route(key, call);
  });
}

Host::~Host() { events_.close(); }

void Host::add_facility(std::unique_ptr<facilities::Facility> facility) {
  if (!facility || this->facility(facility->name()) != nullptr) return;
  facilities_.push_back(std::move(facility));
}

facilities::Facility* Host::facility(std::string_view name) const {
  for (const auto& f : facilities_) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

std::vector<std::string> Host::facility_names() const {
  std::vector<std::string> names;
  for (const auto& f : facilities_) names.emplace_back(f->name());
  return names;
}

void Host::install(std::vector<std::string> page_scripts) {
  platform_.set_page_scripts(std::move(page_scripts),
                             [](const std::string& url) { return context::is_content_url(url); });
  platform_.set_message_handler([this](platform::PageMessage message) {
    bridge_.receive(ipc::BridgeMessage{std::move(message.window_label),
                                       std::move(message.webview_label),
                                       std::move(message.page_url), std::move(message.body),
                                       std::move(message.reply)});
  });
  platform_.set_drop_handler([this](const std::string& window, const platform::DropEvent& event) {
    std::string_view name;
    switch (event.kind) {
      case platform::DropEvent::Kind::kEnter: name = facilities::kDragEnterEvent; break;
      case platform::DropEvent::Kind::kOver: name = facilities::kDragOverEvent; break;
      case platform::DropEvent::Kind::kDrop: name = facilities::kDragDropEvent; break;
      case platform::DropEvent::Kind::kLeave: name = facilities::kDragLeaveEvent; break;
    }
    emit_to(window, std::string(name), drop_payload(event));
  });
}

ipc::Json Host::drop_payload(const platform::DropEvent& event) {
  ipc::Json payload = ipc::Json::object();
  if (event.kind == platform::DropEvent::Kind::kEnter || event.kind == platform::DropEvent::Kind::kDrop) {
    payload["paths"] = event.paths;
  }
  payload["position"] = {{"x", event.x}, {"y", event.y}};
  return payload;
}

void Host::emit_to(const std::string& target, const std::string& event, const ipc::Json& payload) {
  platform_.deliver_event(event, payload.dump(-1, ' ', false, ipc::Json::error_handler_t::replace),
                          target);
}

bool Host::route(const ipc::CommandKey& key, ipc::CommandCall& call) {
  if (!key.plugin) return handler_ && handler_(call);
  facilities::Facility* target = facility(key.facility);
  if (target == nullptr || key.command.empty()) return false;
  return target->handle(key.command, call);
}

}  // namespace vemo::app
