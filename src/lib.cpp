#include "src/lib.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/log.h"
#include "framework/facilities/single_instance.h"
#include "framework/ipc/task_runtime.h"
#include "src/commands/agent_browser/agent_browser.h"
#include "src/commands/cache.h"
#include "src/commands/fs.h"
#include "src/commands/shell.h"
#include "src/dispatcher.h"
#include "src/main_window.h"
#include "src/menu.h"
#include "src/system_info.h"
#include "src/workspace_log.h"

namespace vemo::app {
namespace {

// A fatal start-up failure: one line on standard error, and the status that
// run() returns for it.
int fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return kFatalExitStatus;
}

// The context thread's outcome, with the line to print when it made none.
context::ContextThreadOutcome build_context(const StartOptions& options) {
  if (!options.make_content || !options.build_context) {
    return {std::nullopt, fmt::format("{}: the start-up options are incomplete", kRunFailure)};
  }
  context::ContextThreadOutcome outcome =
      context::run_context_thread(options.make_content(), options.build_context);
  if (!outcome.context && outcome.failure.empty()) outcome.failure = kContextFailure;
  return outcome;
}

// A log file that cannot be opened leaves standard output; the program runs on.
void start_logging(const context::AppConfig& config) {
  if (Status st = facilities::init_logging(facilities::app_log_options(config)); !st) {
    facilities::logger_for("app_lib")->warn("log file unavailable: {}", st.error());
  }
}

// Milliseconds since `start`, for the start-up milestones in the log.
long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

}  // namespace

void on_second_instance(host::Host& host, const std::vector<std::string>& args,
                        const std::string& /*cwd*/) {
  host.deep_link().handle_args(args);
  show_main_window(host.platform(), Unminimize::kYes);
}

Status setup_app(host::Host& host, const std::function<Status(host::Host&)>& build_tray,
                 bool register_schemes, const std::function<void(std::function<void()>)>& spawn) {
  host.platform().remove_menus();
  if (register_schemes) {
    // Registration may wait on desktop tools; it runs off the main thread and
    // its result is ignored.
    facilities::DeepLinkFacility* deep_link = &host.deep_link();
    spawn([deep_link] { (void)deep_link->register_schemes(); });
  }
  if (build_tray) return build_tray(host);
  return ok_status();
}

int run(StartOptions options) {
  const auto start = std::chrono::steady_clock::now();
  // 1. The application context, on its own thread, before anything else.
  context::ContextThreadOutcome outcome = build_context(options);
  if (!outcome.context) return fatal(outcome.failure);
  context::AppContext& ctx = *outcome.context;
  const long long context_ms = ms_since(start);

  // 2. Single instance: a second launch hands over and ends here.
  facilities::SingleInstance instance(ctx.configuration.identifier, options.instance_folder);
  auto role = instance.acquire(facilities::SecondLaunch{options.args, options.cwd});
  if (!role) return fatal(fmt::format("{}: {}", kRunFailure, role.error()));
  if (*role == facilities::SingleInstance::Role::kHandedOver) return 0;

  // 3. Logging, then the platform (the display).
  if (options.init_logging) start_logging(ctx.configuration);
  auto log = facilities::logger_for("app_lib");
  log->info("start-up: context built after {} ms", context_ms);
  std::unique_ptr<platform::Platform> platform =
      options.make_platform ? options.make_platform() : nullptr;
  if (!platform) return fatal(fmt::format("{}: cannot open the display", kRunFailure));
  log->info("start-up: {} {} (application {}) on {}, web engine {}", kProductName, kHostVersion,
            ctx.configuration.version.value_or("unknown"), os_description(),
            platform->web_engine());

  // 4. The host with its facilities, in their fixed order.
  ipc::TaskRuntime runtime;
  auto spawn = [&runtime](std::function<void()> task) { runtime.spawn(std::move(task)); };
  WorkspaceLog workspace_log;  // outlives the host's store, which tells it of changes
  host::Host host(ctx, *platform, runtime);
  // A link in the program's own arguments is recorded; no page exists yet to
  // receive its event, so it is dropped rather than left in the queue.
  host.deep_link().handle_args(options.args);
  host.watch_second_launches(instance, [&host](const facilities::SecondLaunch& launch) {
    on_second_instance(host, launch.args, launch.cwd);
  });

  // The one receiver of menu clicks, the application menu's and the tray's.
  AppMenu menu(*platform, host.events());

  // The workspace sessions in the log, and certificate refusals to the page.
  if (auto* store = dynamic_cast<facilities::StoreFacility*>(host.facility("store"))) {
    watch_workspaces(*store, workspace_log);
  }
  watch_page_requests(host);

  // 5. The command handler.
  Dispatcher dispatcher(
      {system_info_commands(), cache_commands(), shell_commands(host.events()), fs_commands(),
       menu_commands(menu), agent_browser_commands(*platform, host.events(), spawn)},
      runtime);
  host.set_command_handler(
      [&dispatcher](ipc::CommandCall& call) { return dispatcher.invoke_handler(call); });
  platform->set_menu_handler([&menu](const std::string& id) { menu.on_click(id); });

  // 6. Content scheme, page scripts, the windows, then the start-up hook.
  host.on_first_page_served(
      [log, start] { log->info("start-up: first page served after {} ms", ms_since(start)); });
  platform->set_first_paint_handler(
      [log, start] { log->info("start-up: first paint after {} ms", ms_since(start)); });
  if (Status st = host.open_windows(); !st) {
    return fatal(fmt::format("{}: {}", kRunFailure, st.error()));
  }
  if (Status st = setup_app(host, options.build_tray, options.register_schemes, spawn); !st) {
    return fatal(fmt::format("{}: {}", kRunFailure, st.error()));
  }
  log->info("start-up: window shown after {} ms", ms_since(start));
  if (options.on_ready) options.on_ready(host);

  // 7. The event loop.
  const int status = host.run();
  log->info("quit with status {}", status);
  forget_page_requests(*platform);
  // Streams still reading must stop broadcasting before the host goes away;
  // a blocked task may keep its command bodies alive past this point.
  stop_shell_broadcasts();
  runtime.shutdown();
  // A cache call still running answers while the host and its platform
  // are there to take the answer.
  local::CacheDb::process_instance().stop();
  return status;
}

}  // namespace vemo::app
