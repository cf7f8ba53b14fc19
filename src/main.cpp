// The process entry: hands over to run() with the real platform and the
// generated application context.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <spdlog/spdlog.h>

#include "framework/context/app_context.h"
#include "framework/platform/gtk/make_gtk_platform.h"
#include "packaged_content_table.h"
#include "src/lib.h"
#include "src/tray.h"

int main(int argc, char** argv) {
  vemo::app::StartOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  std::error_code ec;
  options.cwd = std::filesystem::current_path(ec).string();
  options.make_platform = [&argc, &argv] {
    return vemo::platform::make_gtk_platform(&argc, &argv);
  };
  options.make_content = [] {
    return vemo::context::PackagedContent(vemo::generated::content_table());
  };
  options.build_context = &vemo::context::app_context_entry;
  options.build_tray = [](vemo::host::Host& host) { return vemo::app::build_tray(host); };

  const int status = vemo::app::run(std::move(options));
  // Worker tasks may still run (a started process is never stopped): end
  // without running static destructors under them.
  spdlog::shutdown();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
