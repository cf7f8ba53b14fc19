// The program's start-up: builds the application context on its own thread,
// keeps the program to one instance, assembles the host over the context and
// the platform, adds the menu, the command handler and the start-up hook, and
// runs the event loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/base/result.h"
#include "framework/context/app_context.h"
#include "framework/context/context_thread.h"
#include "framework/host/host.h"
#include "framework/platform/platform.h"

namespace vemo::app {

inline constexpr int kFatalExitStatus = 101;
inline constexpr const char* kRunFailure = "error while running VEMO Desktop";
inline constexpr const char* kContextFailure =
    "the generated application context panicked during its creation";

// What the process entry hands to run(); tests replace the pieces.
struct StartOptions {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
  // Opens the display and makes the platform; nullptr when it cannot.
  std::function<std::unique_ptr<platform::Platform>()> make_platform;
  std::function<context::PackagedContent()> make_content;
  context::ContextBuilder build_context;
  // Overrides of the single-instance folder and of logging (tests).
  std::optional<std::filesystem::path> instance_folder;
  bool init_logging = true;
  // Register the URL schemes with the desktop at start-up.
  bool register_schemes = true;
  // Builds the tray icon; unset builds nothing and succeeds.
  std::function<Status(host::Host&)> build_tray;
  // Called once the host runs (tests look at it there).
  std::function<void(host::Host&)> on_ready;
};

// Runs the program; returns the process's exit status. Fatal start-up
// failures print one line on standard error and return kFatalExitStatus.
int run(StartOptions options);

// A second launch reached the running instance: the deep-link rule, then
// show, un-minimise and focus the window `main` (each failure ignored).
void on_second_instance(host::Host& host, const std::vector<std::string>& args,
                        const std::string& cwd);

// The start-up hook: no menu bar, the URL schemes registered (result
// ignored), the tray built (its result is the hook's).
Status setup_app(host::Host& host, const std::function<Status(host::Host&)>& build_tray,
                 bool register_schemes, const std::function<void(std::function<void()>)>& spawn);

}  // namespace vemo::app
