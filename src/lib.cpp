#include "src/lib.h"

#include <cstdio>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/context/content_origin.h"
#include "framework/context/package_info.h"
#include "framework/context/serve_content.h"
#include "framework/facilities/app_facility.h"
#include "framework/facilities/event_facility.h"
#include "framework/facilities/host_facilities.h"
#include "framework/facilities/log.h"
#include "framework/facilities/single_instance.h"
#include "framework/facilities/window_facility.h"
#include "framework/ipc/task_runtime.h"
#include "src/commands/cache.h"
#include "src/commands/fs.h"
#include "src/commands/shell.h"
#include "src/dispatcher.h"
#include "src/menu.h"
#include "src/system_info.h"

namespace vemo::app {
namespace {

void fatal_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

const ipc::Json* facility_config(const context::AppConfig& config, const std::string& name) {
  auto it = config.facilities.find(name);
  return it == config.facilities.end() ? nullptr : &it->second;
}

std::vector<std::string> deep_link_schemes(const context::AppConfig& config) {
  std::vector<std::string> schemes;
  const ipc::Json* value = facility_config(config, "deep-link");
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

platform::SchemeResponse to_platform(context::ContentResponse response) {
  platform::SchemeResponse out;
  out.status = response.status;
  out.content_type = response.mime_type;
  out.body.assign(response.body.begin(), response.body.end());
  out.headers = std::move(response.headers);
  return out;
}

// The clipboard facility's access, over the platform's clipboard.
class PlatformClipboard : public facilities::ClipboardAccess {
 public:
  explicit PlatformClipboard(platform::Platform& platform) : platform_(platform) {}
  void read_text(std::function<void(Result<std::string>)> done) override {
    platform_.read_clipboard_text(std::move(done));
  }
  Status write_text(const std::string& text) override { return platform_.write_clipboard_text(text); }

 private:
  platform::Platform& platform_;
};

}  // namespace

platform::WindowSpec window_spec(const context::WindowConfig& config) {
  platform::WindowSpec spec;
  spec.label = config.label;
  spec.title = config.title;
  const bool packaged = config.url.kind == context::WindowUrl::Kind::kApp;
  spec.url = packaged ? context::content_url(config.url.value) : config.url.value;
  spec.size = {static_cast<int>(config.width), static_cast<int>(config.height)};
  if (config.min_width || config.min_height) {
    spec.min_size = platform::Size{static_cast<int>(config.min_width.value_or(0)),
                                   static_cast<int>(config.min_height.value_or(0))};
  }
  spec.center = config.center;
  spec.visible = config.visible;
  spec.decorations = config.decorations;
  // Only windows showing the packaged content carry the bridge.
  spec.bridge = packaged;
  return spec;
}

void on_second_instance(Host& host, facilities::DeepLinkFacility* deep_link,
                        const std::vector<std::string>& args, const std::string& /*cwd*/) {
  if (deep_link != nullptr) deep_link->handle_args(args);
  platform::Platform& platform = host.platform();
  if (!platform.has_window("main")) return;
  // Each step is attempted whatever the one before it did.
  (void)platform.show("main");
  (void)platform.unminimize("main");
  (void)platform.focus("main");
}

Status setup_app(Host& host, facilities::DeepLinkFacility* deep_link,
                 const std::function<Status(Host&)>& build_tray, bool register_schemes,
                 const std::function<void(std::function<void()>)>& spawn) {
  host.platform().remove_menus();
  if (deep_link != nullptr && register_schemes) {
    // Registration may wait on desktop tools; it runs off the main thread and
    // its result is ignored.
    spawn([deep_link] { (void)deep_link->register_schemes(); });
  }
  if (build_tray) return build_tray(host);
  return ok_status();
}

int run(StartOptions options) {
  // 1. The application context, on its own thread, before anything else.
  if (!options.make_content || !options.build_context) {
    fatal_line(fmt::format("{}: the start-up options are incomplete", kRunFailure));
    return kFatalExitStatus;
  }
  context::ContextThreadOutcome outcome =
      context::run_context_thread(options.make_content(), options.build_context);
  if (!outcome.context) {
    fatal_line(outcome.failure.empty() ? kContextFailure : outcome.failure);
    return kFatalExitStatus;
  }
  context::AppContext& ctx = *outcome.context;

  // 2. Single instance: a second launch hands over and ends here.
  facilities::SingleInstance instance(ctx.configuration.identifier, options.instance_folder);
  auto role = instance.acquire(facilities::SecondLaunch{options.args, options.cwd});
  if (!role) {
    fatal_line(fmt::format("{}: {}", kRunFailure, role.error()));
    return kFatalExitStatus;
  }
  if (*role == facilities::SingleInstance::Role::kHandedOver) return 0;

  // 3. Logging, then the platform (the display).
  if (options.init_logging) {
    if (Status st = facilities::init_logging(); !st) {
      facilities::logger_for("app_lib")->warn("log file unavailable: {}", st.error());
    }
  }
  std::unique_ptr<platform::Platform> platform =
      options.make_platform ? options.make_platform() : nullptr;
  if (!platform) {
    fatal_line(fmt::format("{}: cannot open the display", kRunFailure));
    return kFatalExitStatus;
  }

  ipc::TaskRuntime runtime;
  auto spawn = [&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); };
  Host host(*platform, ctx.authority);

  // 4. The host facilities, in their fixed order.
  const context::AppConfig& config = ctx.configuration;
  facilities::DeepLinkFacility* deep_link = nullptr;
  host.add_facility(std::make_unique<facilities::LogFacility>());
  {
    facilities::ProcessHooks process;
    platform::Platform* loop = platform.get();
    process.quit = [loop](int code) { loop->post_to_main([loop, code] { loop->quit(code); }); };
    for (auto& f : facilities::make_host_facilities(
             config, facilities::HostFacilityDeps{host.events(), spawn, std::move(process),
                                                  std::make_shared<PlatformClipboard>(*platform)})) {
      host.add_facility(std::move(f));
    }
  }
  {
    auto facility =
        std::make_unique<facilities::DeepLinkFacility>(deep_link_schemes(config), host.events());
    deep_link = facility.get();
    host.add_facility(std::move(facility));
  }
  // The framework's own facilities.
  host.add_facility(std::make_unique<facilities::EventFacility>(
      host.events(), [&host](const std::string& target, const std::string& event,
                             const ipc::Json& payload) { host.emit_to(target, event, payload); }));
  // The page asks the app facility for the package's name and version: "Vemo", "0.5.417".
  host.add_facility(std::make_unique<facilities::AppFacility>(facilities::AppIdentity{
      std::string(ctx.package.name), ctx.package.version.to_string(),
      std::string(context::kHostVersion), config.identifier}));
  host.add_facility(std::make_unique<facilities::WindowFacility>(*platform));

  // A link in the program's own arguments is recorded; no page exists yet to
  // receive its event, so it is dropped rather than left in the queue.
  host.set_events_accepted(false);
  deep_link->handle_args(options.args);

  // Second launches arrive on the main loop.
  const int listen_fd = instance.listen_fd();
  if (listen_fd >= 0) {
    (void)platform->watch_readable(listen_fd, [&instance, &host, deep_link] {
      while (auto launch = instance.accept_one()) {
        on_second_instance(host, deep_link, launch->args, launch->cwd);
      }
    });
  }

  // The one receiver of menu clicks, the application menu's and the tray's.
  AppMenu menu(*platform, host.events());

  // 5. The command handler.
  CommandBodies bodies;
  register_system_info_commands(bodies);
  register_cache_commands(bodies);
  register_shell_commands(bodies);
  register_fs_commands(bodies);
  register_menu_commands(bodies, menu);
  Dispatcher dispatcher(std::move(bodies), runtime, host);
  host.set_command_handler([&dispatcher](ipc::CommandCall& call) {
    return dispatcher.invoke_handler(call);
  });
  platform->set_menu_handler([&menu](const std::string& id) { menu.on_click(id); });

  // 6. Content scheme, page scripts, the windows, then the start-up hook.
  const context::PackagedContent& content = *ctx.content;
  Status scheme = platform->register_scheme(
      std::string(context::kContentScheme),
      [&content](const std::string& uri, const std::string& origin) {
        return to_platform(context::serve_content(uri, origin, content));
      });
  if (!scheme) {
    fatal_line(fmt::format("{}: {}", kRunFailure, scheme.error()));
    return kFatalExitStatus;
  }
  std::vector<std::string> scripts;
  if (ctx.bridge_script) scripts.emplace_back(*ctx.bridge_script);
  if (ctx.facility_scripts) {
    for (std::string_view s : *ctx.facility_scripts) scripts.emplace_back(s);
  }
  host.install(std::move(scripts));
  for (const context::WindowConfig& window : config.app.windows) {
    if (!window.create) continue;
    if (Status st = platform->create_window(window_spec(window)); !st) {
      fatal_line(fmt::format("{}: {}", kRunFailure, st.error()));
      return kFatalExitStatus;
    }
  }
  host.set_events_accepted(true);
  if (Status st = setup_app(host, deep_link, options.build_tray, options.register_schemes, spawn);
      !st) {
    fatal_line(fmt::format("{}: {}", kRunFailure, st.error()));
    return kFatalExitStatus;
  }
  if (options.on_ready) options.on_ready(host);

  // 7. The event loop.
  const int status = platform->run();
  host.shutdown();
  // Streams still reading must stop broadcasting before the host goes away;
  // a blocked task may keep its command bodies alive past this point.
  stop_shell_broadcasts();
  runtime.shutdown();
  return status;
}

}  // namespace vemo::app
