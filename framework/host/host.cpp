#include "framework/host/host.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

#include "framework/base/posix/executable_path.h"
#include "framework/context/serve_content.h"
#include "framework/facilities/app_facility.h"
#include "framework/facilities/clipboard_facility.h"
#include "framework/facilities/event_facility.h"
#include "framework/facilities/host_facilities.h"
#include "framework/facilities/log.h"
#include "framework/facilities/shell_facility.h"
#include "framework/facilities/window_facility.h"
#include "framework/host/window_spec.h"
#include "framework/platform/event_batch.h"

namespace vemo::host {
namespace {

std::vector<std::string> deep_link_schemes(const context::AppConfig& config) {
  std::vector<std::string> schemes;
  const ipc::Json* value = config.facility_settings("deep-link");
  if (value && value->is_object()) {
    auto desktop = value->find("desktop");
    if (desktop != value->end() && desktop->is_object()) {
      auto list = desktop->find("schemes");
      if (list != desktop->end() && list->is_array()) {
        for (const auto& s : *list) {
          if (s.is_string()) schemes.push_back(s.get<std::string>());
        }
      }
    }
  }
  return schemes;
}

// The window event of one phase of a file drag.
std::string drag_event_name(std::string_view event_scheme, platform::DropEvent::Kind kind) {
  std::string_view phase;
  switch (kind) {
    case platform::DropEvent::Kind::kEnter: phase = "drag-enter"; break;
    case platform::DropEvent::Kind::kOver: phase = "drag-over"; break;
    case platform::DropEvent::Kind::kDrop: phase = "drag-drop"; break;
    case platform::DropEvent::Kind::kLeave: phase = "drag-leave"; break;
  }
  return std::string(event_scheme) + "://" + std::string(phase);
}

platform::SchemeResponse to_platform(context::ContentResponse response) {
  platform::SchemeResponse out;
  out.status = response.status;
  out.content_type = std::move(response.mime_type);
  out.body = std::move(response.body);
  out.headers = std::move(response.headers);
  return out;
}

// Files that decode to more than this may be decoded off the main thread; a
// smaller one takes less time than handing it to another thread.
constexpr std::size_t kDecodeOffMainThread = 64 * 1024;
// Files up to this size (about 3 ms of decoding) are still decoded on the main
// thread when nothing else is being served: the hand-off to a worker and back
// costs a lone request more than the loop gains. Larger ones always go to a
// worker, so that no request holds the loop for longer.
constexpr std::size_t kDecodeAtOnceWhenIdle = 1024 * 1024;

// The Content-Security-Policy of the packaged pages, "" for none. Test-hook
// builds leave it out when VEMO_TEST_NO_CONTENT_POLICY is set, so that a test
// can show what the page bridge alone keeps out of frames.
// The same switch leaves out the navigation policy of the packaged windows,
// which would keep frames of other origins out too.
bool content_policy_off() {
#ifdef VEMO_TEST_HOOKS
  if (const char* off = std::getenv("VEMO_TEST_NO_CONTENT_POLICY"); off && *off) return true;
#endif
  return false;
}

std::string content_policy(const context::AppConfig& config) {
  if (content_policy_off()) return {};
  return config.app.security.content_security_policy.value_or("");
}

// The clipboard facility's access, over the platform's clipboard.
class PlatformClipboard : public facilities::ClipboardAccess {
 public:
  explicit PlatformClipboard(platform::Platform& platform) : platform_(platform) {}
  void read_text(std::function<void(Result<std::string>)> done) override {
    platform_.read_clipboard_text(std::move(done));
  }
  Status write_text(const std::string& text) override {
    return platform_.write_clipboard_text(text);
  }

 private:
  platform::Platform& platform_;
};

}  // namespace

Host::Host(const context::AppContext& context, platform::Platform& platform,
           ipc::TaskRuntime& runtime)
    : context_(context),
      platform_(platform),
      authority_(context.authority),
      content_origin_(context.configuration.names.content_scheme),
      events_([&platform](std::function<void()> task) { platform.post_to_main(std::move(task)); },
              [&platform] { return platform.on_main_thread(); },
              ipc::EventQueue::DeliverBatch([&platform](std::vector<ipc::EventQueue::Event> batch,
                                                        std::function<void()> done) {
                std::vector<platform::PageEvent> events;
                events.reserve(batch.size());
                for (ipc::EventQueue::Event& e : batch) {
                  events.push_back(platform::PageEvent{std::move(e.name), std::move(e.payload_json),
                                                       std::move(e.target), std::move(e.text),
                                                       std::move(e.record)});
                }
                platform.deliver_events(std::move(events), std::move(done));
              })),
      bridge_([&platform](std::function<void()> task) { platform.post_to_main(std::move(task)); },
              [&platform] { return platform.on_main_thread(); }) {
  events_.set_encoder(&platform::encode_event_record);
  bridge_.set_admission([this](const ipc::CallSource& source) -> Status {
    auto admitted = authority_.admit(source.key, source.window_label, source.webview_label,
                                     content_origin_.classify(source.page_url));
    if (!admitted) return make_error(admitted.error());
    return ok_status();
  });
  bridge_.set_route(
      [this](const ipc::CommandKey& key, ipc::CommandCall& call) { return route(key, call); });
  // Long page messages are read off the loop, by a reader of their own.
  bridge_.set_reader(
      [this](std::function<void()> task) { return message_reader_.spawn(std::move(task)); });
  events_.set_accepting(false);
  add_host_facilities(runtime);
}

Host::~Host() {
  // Its thread posts to the platform, which may not outlive the host.
  if (serving_) serving_->stop_serving();
  events_.close();
}

void Host::add_host_facilities(ipc::TaskRuntime& runtime) {
  const context::AppConfig& config = context_.configuration;
  auto spawn = [&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); };
  add_facility(std::make_unique<facilities::LogFacility>());
  facilities::ProcessHooks process;
  platform::Platform* loop = &platform_;
  process.quit = [loop](int code) { loop->post_to_main([loop, code] { loop->quit(code); }); };
  // The installed program is resolved now, once: an update replaces the file
  // and then /proc/self/exe names the old, deleted image.
  std::string executable;
  if (auto path = posix::installed_executable_path()) {
    executable = std::move(*path);
  } else {
    facilities::logger_for("host")->warn("cannot find the installed program: {}", path.error());
  }
  for (auto& f : facilities::make_host_facilities(
           config,
           facilities::HostFacilityDeps{events_, spawn, std::move(process),
                                        std::make_shared<PlatformClipboard>(platform_),
                                        std::move(executable), platform_.desktop_services()})) {
    // Their task commands (the notifications) are short and keep the page's
    // order: they run one after another on the reader's thread.
    add_facility(std::move(f), &message_reader_);
  }
  // The program's own desktop entry is named after the package and shows the
  // product; an install's entry and the icon are named after the identifier.
  auto deep_link = std::make_unique<facilities::DeepLinkFacility>(
      deep_link_schemes(config),
      facilities::DesktopEntryNames{std::string(context_.package.package_name) + ".desktop",
                                    context_.package.name, config.identifier,
                                    config.identifier + ".desktop"},
      events_);
  deep_link_ = deep_link.get();
  add_facility(std::move(deep_link));
  // The framework's own facilities.
  add_facility(std::make_unique<facilities::EventFacility>(
                   events_, [this](const std::string& target, const std::string& event,
                                   const ipc::Json& payload) { emit_to(target, event, payload); }),
               &page_emitter_);
  // The page asks the app facility for the package's name and version.
  add_facility(std::make_unique<facilities::AppFacility>(facilities::AppIdentity{
      std::string(context_.package.name), context_.package.version.to_string(),
      std::string(context::kHostVersion), config.identifier}));
  add_facility(std::make_unique<facilities::WindowFacility>(platform_));
}

void Host::add_facility(std::unique_ptr<facilities::Facility> facility, ipc::TaskRuntime* runtime) {
  if (!facility || this->facility(facility->name()) != nullptr) return;
  runners_.emplace(std::string(facility->name()),
                   ipc::CommandRunner(facility->commands(), runtime));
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

void Host::watch_second_launches(facilities::SingleInstance& instance, LaunchHandler on_launch) {
  if (instance.listen_fd() < 0) return;
  auto handler = std::make_shared<LaunchHandler>(std::move(on_launch));
  platform::Platform* loop = &platform_;
  Status st = instance.serve([loop, handler](facilities::SecondLaunch launch) {
    loop->post_to_main([handler, launch = std::move(launch)] { (*handler)(launch); });
  });
  if (!st) {
    facilities::logger_for("host")->warn("second launches are not answered: {}", st.error());
    return;
  }
  serving_ = &instance;
}

Status Host::open_windows() {
  if (Status st = register_content_scheme(); !st) return st;
  install();
  for (const context::WindowConfig& window : context_.configuration.app.windows) {
    if (!window.create) continue;
    platform::WindowSpec spec = window_spec(window, content_origin_);
    if (spec.bridge && !content_policy_off()) {
      // A window of the packaged content stays on it: whatever leads
      // elsewhere would leave the bridge to another page, or give that page
      // the means to send the window back to any packaged route. Links the
      // user clicks go to the system browser, under the shell's rules.
      spec.stays_on = [local = content_origin_](const std::string& url) {
        return local.contains(url) || url == "about:blank" || url == "about:srcdoc";
      };
      spec.open_outside = [this](const std::string& url) { open_outside(url); };
    }
    // Every window shows the program's icon.
    if (const auto& icon = context_.window_icon) {
      spec.icon =
          platform::RgbaImage{static_cast<int>(icon->width), static_cast<int>(icon->height),
                              std::vector<std::uint8_t>(icon->rgba.begin(), icon->rgba.end())};
    }
    if (Status st = platform_.create_window(spec); !st) return st;
  }
  events_.set_accepting(true);
  return ok_status();
}

void Host::open_outside(const std::string& url) {
  auto* shell = dynamic_cast<facilities::ShellFacility*>(facility("shell"));
  if (shell == nullptr) return;
  if (Status st = shell->open_target(url); !st) {
    facilities::logger_for("host")->warn("a link of the page was not opened: {}", st.error());
  }
}

Status Host::register_content_scheme() {
  // What serving needs, held by the handler and by work still running on
  // another thread: copies, because the host and the context may be gone by
  // the time a worker ends (the table itself is static data of the program).
  struct Serving {
    context::ContentOrigin origin;
    std::string policy;
    context::PackagedContent content;
  };
  auto serving = std::make_shared<const Serving>(
      Serving{content_origin_, content_policy(context_.configuration), *context_.content});
  return platform_.register_scheme(
      content_origin_.scheme(),
      [serving, first = std::make_shared<std::function<void()>>(first_served_)](
          const std::string& uri) -> platform::SchemeAnswer {
        auto serve = [serving, uri] {
          return to_platform(
              context::serve_content(serving->origin, uri, serving->policy, serving->content));
        };
        platform::SchemeAnswer answer;
        const std::size_t size =
            context::requested_file_size(serving->origin, uri, serving->content);
        if (size > kDecodeOffMainThread) {
          answer = platform::SchemeWork{std::move(serve), size <= kDecodeAtOnceWhenIdle};
        } else {
          answer = serve();
        }
        if (*first) std::exchange(*first, nullptr)();
        return answer;
      });
}

void Host::install() {
  std::vector<std::string> scripts;
  if (context_.bridge_script) scripts.emplace_back(*context_.bridge_script);
  if (context_.facility_scripts) {
    for (std::string_view s : *context_.facility_scripts) scripts.emplace_back(s);
  }
  platform_.set_page_scripts(std::move(scripts), [local = content_origin_](const std::string& url) {
    return local.contains(url);
  });
  platform_.set_message_handler([this](platform::PageMessage message) {
    bridge_.receive(ipc::BridgeMessage{
        std::move(message.window_label), std::move(message.webview_label),
        std::move(message.page_url), std::move(message.body), std::move(message.reply)});
  });
  platform_.set_drop_handler([this](const std::string& window, const platform::DropEvent& event) {
    emit_to(window, drag_event_name(context_.configuration.names.event_scheme, event.kind),
            drop_payload(event));
  });
}

int Host::run() {
  const int status = platform_.run();
  events_.close();
  return status;
}

ipc::Json Host::drop_payload(const platform::DropEvent& event) {
  ipc::Json payload = ipc::Json::object();
  if (event.kind == platform::DropEvent::Kind::kEnter ||
      event.kind == platform::DropEvent::Kind::kDrop) {
    payload["paths"] = event.paths;
  }
  payload["position"] = {{"x", event.x}, {"y", event.y}};
  return payload;
}

void Host::emit_to(const std::string& target, const std::string& event, const ipc::Json& payload) {
  events_.emit_to(target, event, payload);
}

bool Host::route(const ipc::CommandKey& key, ipc::CommandCall& call) {
  if (!key.plugin) return handler_ && handler_(call);
  auto runner = runners_.find(key.facility);
  if (runner == runners_.end() || key.command.empty()) return false;
  // A facility's table holds bare command names, which its argument errors
  // name too; an unknown command keeps the whole key for "not found".
  std::string key_text = std::exchange(call.name, key.command);
  if (runner->second.invoke(call)) return true;
  call.name = std::move(key_text);
  return false;
}

}  // namespace vemo::host
