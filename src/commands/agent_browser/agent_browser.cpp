#include "src/commands/agent_browser/agent_browser.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/base/utf8_text.h"
#include "framework/context/web_url.h"
#include "framework/facilities/log.h"
#include "framework/ipc/json_parse.h"
#include "src/commands/agent_browser/page_driver.h"
#include "src/main_window.h"

namespace vemo::app {
namespace {

using ipc::ArgKind;
using ipc::Args;
using ipc::CommandPlace;
using ipc::Json;
using platform::Platform;

constexpr std::string_view kLogTarget = "app_lib::commands::agent_browser";
constexpr std::string_view kNotOpen = "agent-browser webview not open";
constexpr std::string_view kMainMissing = "main window not found";
constexpr std::string_view kResultEvent = "agent-browser:result";

std::shared_ptr<spdlog::logger> log() { return facilities::logger_for(kLogTarget); }

// Sizes below 1, and values that are not numbers, become 1.
double raised(double size) { return size >= 1 ? size : 1; }

struct Rect {
  double x, y, width, height;
};

Rect rect_of(const Args& a) {
  return {a.number("x"), a.number("y"), a.number("width"), a.number("height")};
}

// Places, sizes and shows a view; failures are dropped.
void place_and_show(Platform& p, const std::string& label, const Rect& r) {
  (void)p.set_child_view_position(label, r.x, r.y);
  (void)p.set_child_view_size(label, raised(r.width), raised(r.height));
  (void)p.show_child_view(label);
}

std::vector<std::string> agent_views(const Platform& p) {
  std::vector<std::string> labels = p.view_labels();
  std::erase_if(labels, [&p](const std::string& l) {
    return !is_agent_view_label(l) || !p.has_child_view(l);
  });
  return labels;
}

using Step = std::function<Result<Json>()>;

// The script dialogs that the pages of agent views opened (and that were
// answered at once) since each view's last read, by view label, and how many
// were logged since the host last opened an address in each view. Main thread
// only: dialogs are reported there and the commands touch it there.
struct DialogLog {
  std::map<std::string, std::vector<platform::ScriptDialog>> pending;
  std::map<std::string, std::size_t> logged;
};
using Dialogs = std::shared_ptr<DialogLog>;

// Cuts a text to at most `limit` bytes without splitting a UTF-8 sequence.
std::string cut_text(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  return text.substr(0, utf8_cut(text, limit));
}

// A dialog's text as its record quotes it: the first kDialogTextLogged bytes,
// control characters escaped, "..." when there was more.
std::string logged_dialog_text(const std::string& text) {
  const std::string escaped = facilities::escape_log_text(cut_text(text, kDialogTextLogged));
  if (text.size() <= kDialogTextLogged && escaped.size() <= kDialogTextLogged) return escaped;
  return cut_text(escaped, kDialogTextLogged) + "...";
}

// Whatever a page does, the log gets at most kDialogsLogged records of its
// dialogs and one record that the rest were not logged, until the host opens
// an address in the view again.
void log_dialog(const Dialogs& dialogs, const std::string& label,
                const platform::ScriptDialog& dialog) {
  std::size_t& count = dialogs->logged[label];
  if (count < kDialogsLogged) {
    log()->info("[agent-browser] dialog[{}] {} answered: {}", label, dialog.kind,
                logged_dialog_text(dialog.message));
  } else if (count == kDialogsLogged) {
    log()->info("[agent-browser] dialog[{}]: further dialogs of this page are not logged", label);
  }
  if (count <= kDialogsLogged) ++count;
}

void note_dialog(const Dialogs& dialogs, const std::string& label,
                 const platform::ScriptDialog& dialog) {
  log_dialog(dialogs, label, dialog);
  const std::string text = cut_text(dialog.message, kDialogTextKept);
  auto& list = dialogs->pending[label];
  if (list.size() < kDialogsKept) list.push_back({dialog.kind, text});
}

// The dialogs of a view since its last read, as the read's event reports them.
Json take_dialogs(const Dialogs& dialogs, const std::string& label) {
  Json out = Json::array();
  auto it = dialogs->pending.find(label);
  if (it == dialogs->pending.end()) return out;
  for (const auto& d : it->second) out.push_back({{"type", d.kind}, {"message", d.message}});
  dialogs->pending.erase(it);
  return out;
}

// An address as it is logged (see address_for_log): the received text, or its
// normalised form when the splitter does not take the text as it came
// ("https:example.com").
std::string logged_address(std::string_view received, const std::string& normalised) {
  std::string out = facilities::address_for_log(received);
  return out == facilities::address_for_log("") ? facilities::address_for_log(normalised) : out;
}

// Runs `step` on the main thread and answers the call with its result.
void on_main(Platform& p, ipc::CommandCall& call, Step step) {
  ipc::SharedReply reply = ipc::share_reply(call);
  p.post_to_main([reply, step = std::move(step)] {
    Result<Json> result = step();
    if (result) {
      reply->resolve(std::move(result).value());
    } else {
      reply->reject(result.error());
    }
  });
}

Result<Json> embed(Platform& p, const Dialogs& dialogs, const std::string& url_text, const Rect& r,
                   const std::optional<std::string>& tab) {
  Result<std::string> url = agent_view_url(url_text);
  if (!url) return make_error(url.error());
  const std::string label = agent_browser_label(tab);
  if (p.has_view(label)) {
    place_and_show(p, label, r);
    dialogs->logged.erase(label);
    if (Status st = p.evaluate_script(label, navigation_script(url_text)); !st) {
      return make_error(st.error());
    }
    return Json(nullptr);
  }
  if (agent_views(p).size() >= static_cast<std::size_t>(kAgentTabLimit)) {
    return make_error(fmt::format("tab limit reached ({})", kAgentTabLimit));
  }
  if (!p.has_window(kMainWindow)) {
    log()->error("[agent-browser] embed: main window '{}' not found", kMainWindow);
    return make_error(std::string(kMainMissing));
  }
  platform::ChildViewSpec spec;
  spec.label = label;
  spec.parent = kMainWindow;
  spec.url = *url;
  spec.bounds = {r.x, r.y, raised(r.width), raised(r.height)};
  spec.top_frame_script = std::string(agent_driver_script());
  spec.script_world = std::string(kDriverWorld);
  spec.allowed_url = agent_view_loads;
  spec.allowed_frame_url = agent_frame_loads;
  // A dialog would block the page, under the shield where nobody sees it.
  spec.on_script_dialog = [dialogs, label](const platform::ScriptDialog& d) {
    note_dialog(dialogs, label, d);
  };
  dialogs->pending.erase(label);
  dialogs->logged.erase(label);
  log()->info("[agent-browser] embed[{}]: add_child at ({},{}) {}x{} url={}", label, r.x, r.y,
              r.width, r.height, logged_address(url_text, *url));
  if (Status st = p.create_child_view(spec); !st) {
    log()->error("[agent-browser] embed: add_child FAILED: {}", st.error());
    return make_error(st.error());
  }
  log()->info("[agent-browser] embed: add_child OK");
  return Json(nullptr);
}

Result<Json> set_visible(Platform& p, bool visible, const std::optional<std::string>& tab) {
  const std::optional<std::string> target =
      tab ? std::optional<std::string>(agent_browser_label(tab)) : std::nullopt;
  for (const std::string& label : agent_views(p)) {
    if (target && label != *target) continue;
    (void)(visible ? p.show_child_view(label) : p.hide_child_view(label));
  }
  return Json(nullptr);
}

Result<Json> set_active(Platform& p, const std::string& tab, const Rect& r) {
  const std::string target = agent_browser_label(tab);
  for (const std::string& label : agent_views(p)) {
    if (label == target) {
      place_and_show(p, label, r);
    } else {
      (void)p.hide_child_view(label);
    }
  }
  return Json(nullptr);
}

Result<Json> navigate(Platform& p, const Dialogs& dialogs, const std::string& url_text,
                      const std::optional<std::string>& tab) {
  Result<std::string> url = agent_view_url(url_text);
  if (!url) return make_error(url.error());
  const std::string label = agent_browser_label(tab);
  if (!p.has_child_view(label)) {
    log()->warn("[agent-browser] navigate: no embedded webview (url={})",
                logged_address(url_text, *url));
    return Json(nullptr);
  }
  log()->info("[agent-browser] navigate -> {}", logged_address(url_text, *url));
  dialogs->logged.erase(label);
  if (Status st = p.navigate_child_view(label, *url); !st) {
    log()->error("[agent-browser] navigate failed: {}", st.error());
    return make_error(st.error());
  }
  return Json(nullptr);
}

Result<Json> close_one(Platform& p, const Dialogs& dialogs, const std::optional<std::string>& tab) {
  const std::string label = agent_browser_label(tab);
  dialogs->pending.erase(label);
  dialogs->logged.erase(label);
  if (!p.has_child_view(label)) return Json(nullptr);
  if (Status st = p.close_child_view(label); !st) return make_error(st.error());
  return Json(nullptr);
}

Result<Json> close_all(Platform& p, const Dialogs& dialogs) {
  dialogs->pending.clear();
  dialogs->logged.clear();
  for (const std::string& label : p.view_labels()) {
    if ((is_agent_view_label(label) || label == kShieldLabel) && p.has_child_view(label)) {
      (void)p.close_child_view(label);
    }
  }
  return Json(nullptr);
}

Result<Json> shield(Platform& p, bool show, const Rect& r) {
  const std::string label(kShieldLabel);
  if (!show) {
    if (p.has_child_view(label)) (void)p.close_child_view(label);
    return Json(nullptr);
  }
  if (p.has_child_view(label)) {
    place_and_show(p, label, r);
    return Json(nullptr);
  }
  if (!p.has_window(kMainWindow)) return make_error(std::string(kMainMissing));
  const std::string address = input_shield_address();
  Result<context::WebUrl> parsed = context::WebUrl::parse(address);
  if (!parsed) return make_error("invalid url: " + parsed.error());
  const std::string url = parsed->href();
  platform::ChildViewSpec spec;
  spec.label = label;
  spec.parent = kMainWindow;
  spec.url = url;
  spec.bounds = {r.x, r.y, raised(r.width), raised(r.height)};
  spec.transparent = true;
  spec.allowed_url = [page = url](const std::string& u) { return u == page; };
  spec.input_shield = true;
  if (Status st = p.create_child_view(spec); !st) {
    log()->error("[agent-browser] shield add_child failed: {}", st.error());
    return make_error(st.error());
  }
  log()->info("[agent-browser] shield shown at ({},{}) {}x{}", r.x, r.y, r.width, r.height);
  return Json(nullptr);
}

Result<Json> eval(Platform& p, const std::string& js, const std::optional<std::string>& tab) {
  const std::string label = agent_browser_label(tab);
  if (!p.has_child_view(label)) return make_error(std::string(kNotOpen));
  if (Status st = p.evaluate_script(label, js); !st) return make_error(st.error());
  return Json(nullptr);
}

// The event's `result` from what the bounded read script gave back: the
// JSON text of the expression's value, which the engine hands over as a JSON
// string. The value itself when it decodes, null when the evaluation failed
// or ran out of time.
Json read_result(const Result<std::string>& value_json) {
  if (!value_json) return nullptr;
  ipc::ParsedJson outer = ipc::parse_json(*value_json);
  if (outer.value.is_discarded() || outer.too_deep) return nullptr;
  if (!outer.value.is_string()) return std::move(outer.value);
  ipc::ParsedJson inner = ipc::parse_json(outer.value.get_ref<const std::string&>());
  if (inner.value.is_discarded() || inner.too_deep) return std::move(outer.value);
  return std::move(inner.value);
}

Result<Json> read(Platform& p, ipc::EventSink& events, const OffMain& off_main,
                  const Dialogs& dialogs, const std::string& req_id, const std::string& js,
                  const std::optional<std::string>& tab) {
  const std::string label = agent_browser_label(tab);
  if (!p.has_child_view(label)) return make_error(std::string(kNotOpen));
  Status st = p.evaluate_script_for_value(
      label, bounded_read_script(js), kReadLimit,
      [&p, &events, off_main, dialogs, label, req_id](Result<std::string> value_json) {
        // The address and title come from the view, whatever the page answered.
        Result<platform::ViewPage> page = p.view_page(label);
        Json opened = take_dialogs(dialogs, label);
        auto answer = [&events, req_id, value_json = std::move(value_json), page = std::move(page),
                       opened = std::move(opened)] {
          Json payload{{"reqId", req_id}, {"result", read_result(value_json)}};
          if (page) {
            payload["url"] = page->url;
            payload["title"] = page->title;
          }
          if (!opened.empty()) payload["dialogs"] = opened;
          events.emit(std::string(kResultEvent), payload);
        };
        if (off_main) {
          off_main(std::move(answer));
        } else {
          answer();
        }
      });
  if (!st) return make_error(st.error());
  return Json(nullptr);
}

Result<Json> set_input_blocked(Platform& p, bool blocked, const std::optional<std::string>& tab) {
  const std::string label = agent_browser_label(tab);
  if (p.has_child_view(label)) {
    (void)p.evaluate_script(
        label, fmt::format("window.__vemo_setClickBlock && window.__vemo_setClickBlock({});",
                           blocked ? "true" : "false"));
  }
  return Json(nullptr);
}

// Characters kept as they are in the shield's data: address.
bool plain_in_address(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

}  // namespace

std::string agent_browser_label(const std::optional<std::string>& tab) {
  return std::string(kAgentLabelPrefix) + (tab && !tab->empty() ? *tab : std::string("0"));
}

bool is_agent_view_label(std::string_view label) { return label.starts_with(kAgentLabelPrefix); }

bool agent_frame_loads(const std::string& url) {
  Result<context::WebUrl> parsed = context::WebUrl::parse(url);
  if (!parsed) return false;
  return agent_view_loads(url) || parsed->scheme() == "data" || parsed->href() == "about:srcdoc";
}

bool agent_view_loads(const std::string& url) {
  Result<context::WebUrl> parsed = context::WebUrl::parse(url);
  if (!parsed) return false;
  const std::string& scheme = parsed->scheme();
  return scheme == "http" || scheme == "https" || parsed->href() == "about:blank";
}

Result<std::string> agent_view_url(std::string_view text) {
  Result<context::WebUrl> parsed = context::WebUrl::parse(text);
  if (!parsed) return make_error("invalid url: " + parsed.error());
  std::string href = parsed->href();
  if (!agent_view_loads(href)) {
    return make_error("invalid url: agent views load only http, https and about:blank, not " +
                      parsed->protocol());
  }
  return href;
}

std::string navigation_script(std::string_view url) {
  std::string out = "window.location.href = \"";
  for (unsigned char c : url) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  // U+2028 and U+2029 end a line inside older string literals; they pass
  // through as they are, which every current engine reads as text.
  out += "\";";
  return out;
}

std::string bounded_read_script(std::string_view expression) {
  // Runs in the driver's world, whose JSON the page cannot replace; the
  // expression stands on lines of its own so that a trailing comment in it
  // ends with its line.
  const std::string too_much = fmt::format(
      "JSON.stringify({{error:'the page answered too much (more than {} characters or {} "
      "values)'}})",
      kReadAnswerChars, kReadAnswerValues);
  return fmt::format(
      "(function(){{var v=(\n{0}\n);var n=0,t;"
      "try{{t=v===undefined?'null':JSON.stringify(v,function(k,x){{"
      "if(++n>{1})throw new RangeError('too many values');return x;}});}}"
      "catch(e){{if(n>{1})return {3};throw e;}}"
      "if(typeof t!=='string')t='null';"
      "return t.length>{2}?{3}:t;}})()",
      expression, kReadAnswerValues, kReadAnswerChars, too_much);
}

std::string input_shield_address() {
  static const std::string page =
      "<html><head><meta charset=utf8><style>"
      "html,body{margin:0;height:100%;background:transparent;cursor:not-allowed;overflow:hidden}"
      "#o{position:fixed;inset:0}</style></head><body><div id=o></div><script>"
      "['click','mousedown','mouseup','dblclick','wheel','keydown','keyup','keypress',"
      "'contextmenu','touchstart','touchmove'].forEach(function(t){document.addEventListener(t,"
      "function(e){e.preventDefault();e.stopPropagation()},{capture:true,passive:false})})"
      "</script></body></html>";
  std::string out = "data:text/html,";
  for (char c : page) {
    if (plain_in_address(c)) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

ipc::CommandTable agent_browser_commands(Platform& platform, ipc::EventSink& events,
                                         OffMain off_main) {
  Platform* p = &platform;
  ipc::EventSink* sink = &events;
  auto dialogs = std::make_shared<DialogLog>();
  const std::vector<ipc::ArgSpec> rect = {{"x", ArgKind::kNumber},
                                          {"y", ArgKind::kNumber},
                                          {"width", ArgKind::kNumber},
                                          {"height", ArgKind::kNumber}};
  auto with = [](std::vector<ipc::ArgSpec> a, const std::vector<ipc::ArgSpec>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const ipc::ArgSpec tab{"tab", ArgKind::kOptionalText};
  return {
      {"agent_browser_embed", CommandPlace::kTask,
       with(with({{"url", ArgKind::kText}}, rect), {tab}),
       [p, dialogs](ipc::CommandCall& call, Args& a) {
         on_main(*p, call,
                 [p, dialogs, url = a.text("url"), r = rect_of(a), t = a.optional_text("tab")] {
                   return embed(*p, dialogs, url, r, t);
                 });
       }},
      {"agent_browser_set_bounds", CommandPlace::kTask, with(rect, {tab}),
       [p](ipc::CommandCall& call, Args& a) {
         on_main(*p, call, [p, r = rect_of(a), t = a.optional_text("tab")]() -> Result<Json> {
           const std::string label = agent_browser_label(t);
           if (p->has_child_view(label)) {
             (void)p->set_child_view_position(label, r.x, r.y);
             (void)p->set_child_view_size(label, raised(r.width), raised(r.height));
           }
           return Json(nullptr);
         });
       }},
      {"agent_browser_set_visible",
       CommandPlace::kTask,
       {{"visible", ArgKind::kBoolean}, tab},
       [p](ipc::CommandCall& call, Args& a) {
         on_main(*p, call, [p, v = a.boolean("visible"), t = a.optional_text("tab")] {
           return set_visible(*p, v, t);
         });
       }},
      {"agent_browser_set_active", CommandPlace::kTask, with({{"tab", ArgKind::kText}}, rect),
       [p](ipc::CommandCall& call, Args& a) {
         on_main(*p, call, [p, t = a.text("tab"), r = rect_of(a)] { return set_active(*p, t, r); });
       }},
      {"open_agent_browser",
       CommandPlace::kTask,
       {{"url", ArgKind::kText}, tab},
       [p, dialogs](ipc::CommandCall& call, Args& a) {
         on_main(*p, call, [p, dialogs, url = a.text("url"), t = a.optional_text("tab")] {
           return navigate(*p, dialogs, url, t);
         });
       }},
      {"close_agent_browser",
       CommandPlace::kTask,
       {tab},
       [p, dialogs](ipc::CommandCall& call, Args& a) {
         on_main(*p, call,
                 [p, dialogs, t = a.optional_text("tab")] { return close_one(*p, dialogs, t); });
       }},
      {"close_all_agent_browser",
       CommandPlace::kTask,
       {},
       [p, dialogs](ipc::CommandCall& call, Args&) {
         on_main(*p, call, [p, dialogs] { return close_all(*p, dialogs); });
       }},
      {"agent_browser_shield", CommandPlace::kTask, with({{"show", ArgKind::kBoolean}}, rect),
       [p](ipc::CommandCall& call, Args& a) {
         on_main(*p, call, [p, s = a.boolean("show"), r = rect_of(a)] { return shield(*p, s, r); });
       }},
      {"agent_browser_set_input_blocked",
       CommandPlace::kTask,
       {{"blocked", ArgKind::kBoolean}, tab},
       [p](ipc::CommandCall& call, Args& a) {
         on_main(*p, call, [p, b = a.boolean("blocked"), t = a.optional_text("tab")] {
           return set_input_blocked(*p, b, t);
         });
       }},
      {"agent_browser_eval",
       CommandPlace::kTask,
       {{"js", ArgKind::kText}, tab},
       [p](ipc::CommandCall& call, Args& a) {
         on_main(*p, call,
                 [p, js = a.text("js"), t = a.optional_text("tab")] { return eval(*p, js, t); });
       }},
      {"agent_browser_read",
       CommandPlace::kTask,
       {{"reqId", ArgKind::kText}, {"js", ArgKind::kText}, tab},
       [p, sink, off_main, dialogs](ipc::CommandCall& call, Args& a) {
         on_main(*p, call,
                 [p, sink, off_main, dialogs, id = a.text("reqId"), js = a.text("js"),
                  t = a.optional_text("tab")] {
                   return read(*p, *sink, off_main, dialogs, id, js, t);
                 });
       }},
      {"report_agent_browser_result",
       CommandPlace::kTask,
       {{"payload", ArgKind::kAny}},
       ipc::answer_with([sink](Args& a) -> Result<Json> {
         sink->emit(std::string(kResultEvent), a.any("payload"));
         return Json(nullptr);
       })},
  };
}

}  // namespace vemo::app
