// The bodies of the 29 own commands, as the dispatcher calls them once it has
// decoded the arguments. Each command module fills its slots through one entry
// point (register_cache_commands, register_shell_commands, ...); a slot left
// empty makes the dispatcher answer "Command {} not found" for that name.
//
// Main-thread bodies run inside the dispatcher; task bodies run on a worker
// thread of the asynchronous runtime and may block there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <nlohmann/json.hpp>

#include "framework/base/result.h"
#include "framework/ipc/command_call.h"
#include "src/host_api.h"

namespace vemo::app {

using ipc::Json;
using OptText = std::optional<std::string>;
using TextList = std::vector<std::string>;

struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};

struct CommandBodies {
  // main thread
  std::function<Result<Json>()> init_cache;
  std::function<Result<Json>(std::string ns, std::string key, std::string value,
                             std::optional<std::uint64_t> ttl_seconds)> cache_put;
  std::function<Result<Json>(std::string ns, std::string key)> cache_get;
  std::function<Result<Json>(std::string ns)> cache_list;
  std::function<Result<Json>(std::string ns)> cache_clear;
  std::function<Result<Json>()> cache_stats;
  std::function<Result<Json>()> get_home_dir;
  std::function<Result<Json>()> get_system_info;
  std::function<Result<Json>()> running_from_dmg;
  std::function<Result<Json>(HostApi& host, bool visible)> set_menu_visible;

  // tasks
  std::function<Result<Json>(std::string command, TextList args, OptText cwd)> run_command;
  std::function<Result<Json>(std::string command, TextList args, OptText cwd, HostApi& host)>
      run_command_stream;
  std::function<Result<Json>(std::string path)> read_local_file;
  std::function<Result<Json>(std::string path, std::string content)> write_local_file;
  std::function<Result<Json>(std::string path)> list_directory;
  std::function<Result<Json>(std::string path)> file_exists;
  std::function<Result<Json>(std::string path)> watch_directory;

  std::function<Result<Json>(HostApi& host, std::string url, Rect rect, OptText tab)>
      agent_browser_embed;
  std::function<Result<Json>(HostApi& host, Rect rect, OptText tab)> agent_browser_set_bounds;
  std::function<Result<Json>(HostApi& host, bool visible, OptText tab)> agent_browser_set_visible;
  std::function<Result<Json>(HostApi& host, std::string tab, Rect rect)> agent_browser_set_active;
  std::function<Result<Json>(HostApi& host, std::string url, OptText tab)> open_agent_browser;
  std::function<Result<Json>(HostApi& host, OptText tab)> close_agent_browser;
  std::function<Result<Json>(HostApi& host)> close_all_agent_browser;
  std::function<Result<Json>(HostApi& host, bool show, Rect rect)> agent_browser_shield;
  std::function<Result<Json>(HostApi& host, bool blocked, OptText tab)>
      agent_browser_set_input_blocked;
  std::function<Result<Json>(HostApi& host, std::string js, OptText tab)> agent_browser_eval;
  std::function<Result<Json>(HostApi& host, std::string req_id, std::string js, OptText tab)>
      agent_browser_read;
  std::function<Result<Json>(HostApi& host, Json payload)> report_agent_browser_result;
};

}  // namespace vemo::app
