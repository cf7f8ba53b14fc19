#include "src/dispatcher.h"

#include <exception>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/ipc/arg_decode.h"

namespace vemo::app {

namespace {

using ipc::ArgReader;
using ipc::CommandCall;
using ipc::Reply;

// Takes one decoded argument, or answers the call with its error.
template <typename T>
bool take(Result<T> decoded, T& out, Reply& reply) {
  if (!decoded) {
    reply.reject(decoded.error());
    return false;
  }
  out = std::move(decoded).value();
  return true;
}

bool take_rect(const ArgReader& args, Rect& rect, Reply& reply) {
  return take(args.number("x"), rect.x, reply) && take(args.number("y"), rect.y, reply) &&
         take(args.number("width"), rect.width, reply) &&
         take(args.number("height"), rect.height, reply);
}

void finish(Reply& reply, Result<Json> result) {
  if (result) {
    reply.resolve(std::move(result).value());
  } else {
    reply.reject(result.error());
  }
}

using Runner = void (*)(const CommandBodies&, HostApi&, CommandCall&);
using Present = bool (*)(const CommandBodies&);

struct Command {
  std::string_view name;
  CommandPlace place;
  Present present;
  Runner run;
};

#define VEMO_SLOT(slot) [](const CommandBodies& b) { return static_cast<bool>(b.slot); }

// The 29 commands; each runner decodes in the command's fixed order.
const Command kInitCache{"init_cache", CommandPlace::kMainThread, VEMO_SLOT(init_cache),
                         [](const CommandBodies& b, HostApi&, CommandCall& c) {
                           finish(c.reply, b.init_cache());
                         }};
const Command kCachePut{
    "cache_put", CommandPlace::kMainThread, VEMO_SLOT(cache_put),
    [](const CommandBodies& b, HostApi&, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      std::string ns, key, value;
      std::optional<std::uint64_t> ttl;
      if (take(a.text("namespace"), ns, c.reply) && take(a.text("key"), key, c.reply) &&
          take(a.text("value"), value, c.reply) && take(a.optional_uint("ttlSeconds"), ttl, c.reply)) {
        finish(c.reply, b.cache_put(std::move(ns), std::move(key), std::move(value), ttl));
      }
    }};
const Command kCacheGet{"cache_get", CommandPlace::kMainThread, VEMO_SLOT(cache_get),
                        [](const CommandBodies& b, HostApi&, CommandCall& c) {
                          ArgReader a(c.name, c.args.get(), c.bytes_payload);
                          std::string ns, key;
                          if (take(a.text("namespace"), ns, c.reply) &&
                              take(a.text("key"), key, c.reply)) {
                            finish(c.reply, b.cache_get(std::move(ns), std::move(key)));
                          }
                        }};
const Command kCacheList{"cache_list", CommandPlace::kMainThread, VEMO_SLOT(cache_list),
                         [](const CommandBodies& b, HostApi&, CommandCall& c) {
                           ArgReader a(c.name, c.args.get(), c.bytes_payload);
                           std::string ns;
                           if (take(a.text("namespace"), ns, c.reply)) {
                             finish(c.reply, b.cache_list(std::move(ns)));
                           }
                         }};
const Command kCacheClear{"cache_clear", CommandPlace::kMainThread, VEMO_SLOT(cache_clear),
                          [](const CommandBodies& b, HostApi&, CommandCall& c) {
                            ArgReader a(c.name, c.args.get(), c.bytes_payload);
                            std::string ns;
                            if (take(a.text("namespace"), ns, c.reply)) {
                              finish(c.reply, b.cache_clear(std::move(ns)));
                            }
                          }};
const Command kCacheStats{"cache_stats", CommandPlace::kMainThread, VEMO_SLOT(cache_stats),
                          [](const CommandBodies& b, HostApi&, CommandCall& c) {
                            finish(c.reply, b.cache_stats());
                          }};
const Command kGetHomeDir{"get_home_dir", CommandPlace::kMainThread, VEMO_SLOT(get_home_dir),
                          [](const CommandBodies& b, HostApi&, CommandCall& c) {
                            finish(c.reply, b.get_home_dir());
                          }};
const Command kGetSystemInfo{"get_system_info", CommandPlace::kMainThread,
                             VEMO_SLOT(get_system_info),
                             [](const CommandBodies& b, HostApi&, CommandCall& c) {
                               finish(c.reply, b.get_system_info());
                             }};
const Command kRunningFromDmg{"running_from_dmg", CommandPlace::kMainThread,
                              VEMO_SLOT(running_from_dmg),
                              [](const CommandBodies& b, HostApi&, CommandCall& c) {
                                finish(c.reply, b.running_from_dmg());
                              }};
const Command kSetMenuVisible{"set_menu_visible", CommandPlace::kMainThread,
                              VEMO_SLOT(set_menu_visible),
                              [](const CommandBodies& b, HostApi& h, CommandCall& c) {
                                ArgReader a(c.name, c.args.get(), c.bytes_payload);
                                bool visible = false;
                                if (take(a.boolean("visible"), visible, c.reply)) {
                                  finish(c.reply, b.set_menu_visible(h, visible));
                                }
                              }};

// Tasks.
bool take_process(const ArgReader& a, std::string& command, TextList& args, OptText& cwd,
                  Reply& reply) {
  return take(a.text("command"), command, reply) && take(a.text_list("args"), args, reply) &&
         take(a.optional_text("cwd"), cwd, reply);
}

const Command kRunCommand{"run_command", CommandPlace::kTask, VEMO_SLOT(run_command),
                          [](const CommandBodies& b, HostApi&, CommandCall& c) {
                            ArgReader a(c.name, c.args.get(), c.bytes_payload);
                            std::string command;
                            TextList args;
                            OptText cwd;
                            if (take_process(a, command, args, cwd, c.reply)) {
                              finish(c.reply, b.run_command(std::move(command), std::move(args),
                                                            std::move(cwd)));
                            }
                          }};
const Command kRunCommandStream{
    "run_command_stream", CommandPlace::kTask, VEMO_SLOT(run_command_stream),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      std::string command;
      TextList args;
      OptText cwd;
      if (take_process(a, command, args, cwd, c.reply)) {
        finish(c.reply,
               b.run_command_stream(std::move(command), std::move(args), std::move(cwd), h));
      }
    }};

#define VEMO_PATH_COMMAND(var, text_name, slot)                                   \
  const Command var{text_name, CommandPlace::kTask, VEMO_SLOT(slot),              \
                    [](const CommandBodies& b, HostApi&, CommandCall& c) {        \
                      ArgReader a(c.name, c.args.get(), c.bytes_payload);               \
                      std::string path;                                           \
                      if (take(a.text("path"), path, c.reply)) {                  \
                        finish(c.reply, b.slot(std::move(path)));                 \
                      }                                                           \
                    }};
VEMO_PATH_COMMAND(kReadLocalFile, "read_local_file", read_local_file)
VEMO_PATH_COMMAND(kListDirectory, "list_directory", list_directory)
VEMO_PATH_COMMAND(kFileExists, "file_exists", file_exists)
VEMO_PATH_COMMAND(kWatchDirectory, "watch_directory", watch_directory)
#undef VEMO_PATH_COMMAND

const Command kWriteLocalFile{"write_local_file", CommandPlace::kTask, VEMO_SLOT(write_local_file),
                              [](const CommandBodies& b, HostApi&, CommandCall& c) {
                                ArgReader a(c.name, c.args.get(), c.bytes_payload);
                                std::string path, content;
                                if (take(a.text("path"), path, c.reply) &&
                                    take(a.text("content"), content, c.reply)) {
                                  finish(c.reply,
                                         b.write_local_file(std::move(path), std::move(content)));
                                }
                              }};

const Command kAgentBrowserEmbed{
    "agent_browser_embed", CommandPlace::kTask, VEMO_SLOT(agent_browser_embed),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      std::string url;
      Rect rect;
      OptText tab;
      if (take(a.text("url"), url, c.reply) && take_rect(a, rect, c.reply) &&
          take(a.optional_text("tab"), tab, c.reply)) {
        finish(c.reply, b.agent_browser_embed(h, std::move(url), rect, std::move(tab)));
      }
    }};
const Command kAgentBrowserSetBounds{
    "agent_browser_set_bounds", CommandPlace::kTask, VEMO_SLOT(agent_browser_set_bounds),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      Rect rect;
      OptText tab;
      if (take_rect(a, rect, c.reply) && take(a.optional_text("tab"), tab, c.reply)) {
        finish(c.reply, b.agent_browser_set_bounds(h, rect, std::move(tab)));
      }
    }};
const Command kAgentBrowserSetVisible{
    "agent_browser_set_visible", CommandPlace::kTask, VEMO_SLOT(agent_browser_set_visible),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      bool visible = false;
      OptText tab;
      if (take(a.boolean("visible"), visible, c.reply) &&
          take(a.optional_text("tab"), tab, c.reply)) {
        finish(c.reply, b.agent_browser_set_visible(h, visible, std::move(tab)));
      }
    }};
const Command kAgentBrowserSetActive{
    "agent_browser_set_active", CommandPlace::kTask, VEMO_SLOT(agent_browser_set_active),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      std::string tab;
      Rect rect;
      if (take(a.text("tab"), tab, c.reply) && take_rect(a, rect, c.reply)) {
        finish(c.reply, b.agent_browser_set_active(h, std::move(tab), rect));
      }
    }};
const Command kOpenAgentBrowser{
    "open_agent_browser", CommandPlace::kTask, VEMO_SLOT(open_agent_browser),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      std::string url;
      OptText tab;
      if (take(a.text("url"), url, c.reply) && take(a.optional_text("tab"), tab, c.reply)) {
        finish(c.reply, b.open_agent_browser(h, std::move(url), std::move(tab)));
      }
    }};
const Command kCloseAgentBrowser{
    "close_agent_browser", CommandPlace::kTask, VEMO_SLOT(close_agent_browser),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      OptText tab;
      if (take(a.optional_text("tab"), tab, c.reply)) {
        finish(c.reply, b.close_agent_browser(h, std::move(tab)));
      }
    }};
const Command kCloseAllAgentBrowser{"close_all_agent_browser", CommandPlace::kTask,
                                    VEMO_SLOT(close_all_agent_browser),
                                    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
                                      finish(c.reply, b.close_all_agent_browser(h));
                                    }};
const Command kAgentBrowserShield{
    "agent_browser_shield", CommandPlace::kTask, VEMO_SLOT(agent_browser_shield),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      bool show = false;
      Rect rect;
      if (take(a.boolean("show"), show, c.reply) && take_rect(a, rect, c.reply)) {
        finish(c.reply, b.agent_browser_shield(h, show, rect));
      }
    }};
const Command kAgentBrowserSetInputBlocked{
    "agent_browser_set_input_blocked", CommandPlace::kTask,
    VEMO_SLOT(agent_browser_set_input_blocked),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      bool blocked = false;
      OptText tab;
      if (take(a.boolean("blocked"), blocked, c.reply) &&
          take(a.optional_text("tab"), tab, c.reply)) {
        finish(c.reply, b.agent_browser_set_input_blocked(h, blocked, std::move(tab)));
      }
    }};
const Command kAgentBrowserEval{
    "agent_browser_eval", CommandPlace::kTask, VEMO_SLOT(agent_browser_eval),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      std::string js;
      OptText tab;
      if (take(a.text("js"), js, c.reply) && take(a.optional_text("tab"), tab, c.reply)) {
        finish(c.reply, b.agent_browser_eval(h, std::move(js), std::move(tab)));
      }
    }};
const Command kAgentBrowserRead{
    "agent_browser_read", CommandPlace::kTask, VEMO_SLOT(agent_browser_read),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      std::string req_id, js;
      OptText tab;
      if (take(a.text("reqId"), req_id, c.reply) && take(a.text("js"), js, c.reply) &&
          take(a.optional_text("tab"), tab, c.reply)) {
        finish(c.reply, b.agent_browser_read(h, std::move(req_id), std::move(js), std::move(tab)));
      }
    }};
const Command kReportAgentBrowserResult{
    "report_agent_browser_result", CommandPlace::kTask, VEMO_SLOT(report_agent_browser_result),
    [](const CommandBodies& b, HostApi& h, CommandCall& c) {
      ArgReader a(c.name, c.args.get(), c.bytes_payload);
      Json payload;
      if (take(a.any("payload"), payload, c.reply)) {
        finish(c.reply, b.report_agent_browser_result(h, std::move(payload)));
      }
    }};

#undef VEMO_SLOT

const Command* pick(std::string_view name, std::initializer_list<const Command*> candidates) {
  for (const Command* command : candidates) {
    if (command->name == name) return command;
  }
  return nullptr;
}

// One switch on the length, then whole-name comparisons among the commands
// of that length (at most four).
const Command* match(std::string_view name) {
  switch (name.size()) {
    case 9: return pick(name, {&kCacheGet, &kCachePut});
    case 10: return pick(name, {&kCacheList, &kInitCache});
    case 11: return pick(name, {&kCacheClear, &kCacheStats, &kFileExists, &kRunCommand});
    case 12: return pick(name, {&kGetHomeDir});
    case 14: return pick(name, {&kListDirectory});
    case 15: return pick(name, {&kGetSystemInfo, &kReadLocalFile, &kWatchDirectory});
    case 16: return pick(name, {&kRunningFromDmg, &kSetMenuVisible, &kWriteLocalFile});
    case 18:
      return pick(name,
                  {&kAgentBrowserEval, &kAgentBrowserRead, &kOpenAgentBrowser, &kRunCommandStream});
    case 19: return pick(name, {&kAgentBrowserEmbed, &kCloseAgentBrowser});
    case 20: return pick(name, {&kAgentBrowserShield});
    case 23: return pick(name, {&kCloseAllAgentBrowser});
    case 24: return pick(name, {&kAgentBrowserSetActive, &kAgentBrowserSetBounds});
    case 25: return pick(name, {&kAgentBrowserSetVisible});
    case 27: return pick(name, {&kReportAgentBrowserResult});
    case 31: return pick(name, {&kAgentBrowserSetInputBlocked});
    default: return nullptr;
  }
}

// Runs one command's decoding and body; a body that throws still answers.
void run_guarded(const Command& command, const CommandBodies& bodies, HostApi& host,
                 CommandCall& call) {
  try {
    command.run(bodies, host, call);
  } catch (const std::exception& e) {
    call.reply.reject(fmt::format("command {} failed: {}", call.name, e.what()));
  } catch (...) {
    call.reply.reject(fmt::format("command {} failed", call.name));
  }
}

}  // namespace

std::optional<CommandPlace> find_command(std::string_view name) {
  const Command* command = match(name);
  if (command == nullptr) return std::nullopt;
  return command->place;
}

Dispatcher::Dispatcher(CommandBodies bodies, ipc::TaskRuntime& runtime, HostApi& host)
    : bodies_(std::make_shared<const CommandBodies>(std::move(bodies))),
      runtime_(runtime),
      host_(host) {}

bool Dispatcher::invoke_handler(ipc::CommandCall& call) {
  const Command* command = match(call.name);
  if (command == nullptr || !command->present(*bodies_)) return false;

  if (command->place == CommandPlace::kMainThread) {
    run_guarded(*command, *bodies_, host_, call);
    return true;
  }

  // The task owns the call from here on; if the runtime has stopped, the
  // task is dropped unrun and the call's reply rejects as it is released.
  auto owned = std::make_shared<ipc::CommandCall>(std::move(call));
  runtime_.spawn([command, bodies = bodies_, &host = host_, owned] {
    run_guarded(*command, *bodies, host, *owned);
  });
  return true;
}

}  // namespace vemo::app
