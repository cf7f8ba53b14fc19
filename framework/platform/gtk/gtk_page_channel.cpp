// The page channel: the page scripts and the channel script's isolated world
// in bridge views, the page messages and their replies, the events handed to
// the pages in batches, and scripts run in a view's page.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/base/page_path.h"
#include "framework/platform/event_batch.h"
#include "framework/platform/gtk/gtk_platform.h"
#include "framework/platform/gtk/page_channel.h"

namespace vemo::platform {
namespace {

constexpr const char* kMessageChannel = "vemo";
// The parts of long messages (message_parts.h), from the same world.
constexpr const char* kPartChannel = "vemo-part";
// How often messages left unfinished are looked for while any is open.
constexpr guint kPartSweepSeconds = 5;
constexpr const char* kMalformedReply = R"([false,"the page sent a malformed command message"])";
constexpr const char* kViewKey = "vemo-view";

// The page's calls are answered in one of two ways. An answer that is there
// before the message's signal returns (the main-thread commands) goes back as
// the script message's own reply, made in the JavaScript context the engine
// gave the message, while that context is certainly alive. Any other answer
// goes back later through a function of the channel's world: the message's
// reply then only says "~<number>", the number under which the answer will
// come. The engine lets the context of an idle message go after some seconds,
// and a reply value made in it after that freed engine memory twice (a
// command that waited on the keyring prompt for ten seconds or more crashed
// the host some calls later); the later answers make no JavaScript value on
// this side at all. A long answer, and an answer given while earlier ones are
// still on their way, goes the later way too (page_sender.h).
constexpr const char* kChannelReplyFunction = "window.__vemoReply";

void reply_in_message(WebKitScriptMessageReply* reply, JSCContext* context,
                      const std::string& text) {
  assert_engine_thread();
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_message_signal(WebKitUserContentManager* manager, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), kViewKey));
  static_cast<GtkPlatform*>(data)->on_script_message(view, value, reply, false);
  return TRUE;
}

gboolean on_part_signal(WebKitUserContentManager* manager, JSCValue* value,
                        WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(manager), kViewKey));
  static_cast<GtkPlatform*>(data)->on_script_message(view, value, reply, true);
  return TRUE;
}

// A new document in the view (or none, its web process gone): the parts the
// one before had sent lead nowhere.
void on_channel_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<GtkPlatform*>(data)->drop_message_parts(view);
}
void on_channel_view_gone(WebKitWebView* view, gpointer data) {
  static_cast<GtkPlatform*>(data)->drop_message_parts(view);
}
void on_channel_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason,
                             gpointer data) {
  static_cast<GtkPlatform*>(data)->drop_message_parts(view);
}

// One evaluation whose value is awaited: answered once, by the engine or by
// the time limit (which cancels the evaluation).
struct ValueWait {
  Platform::ScriptDone done;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;
  bool timed_out = false;
  ~ValueWait() { g_object_unref(cancellable); }
};

void on_value_ready(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ValueWait> wait(static_cast<ValueWait*>(data));
  if (wait->timer != 0) g_source_remove(wait->timer);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    std::string text = wait->timed_out ? "the script gave no value in time"
                                       : (error ? error->message : "the script failed");
    if (error) g_error_free(error);
    wait->done(make_error(std::move(text)));
    return;
  }
  std::string json = "null";
  if (!jsc_value_is_undefined(value)) {
    if (char* text = jsc_value_to_json(value, 0)) {
      json = text;
      g_free(text);
    }
  }
  g_object_unref(value);
  wait->done(std::move(json));
}

// The batch text as a GVariant string that owns the text itself: no copy, and
// no second UTF-8 check (the batch holds well-formed UTF-8 only). A text with a
// NUL byte, which a GVariant string cannot hold, goes the checked way, which
// ends it at the NUL.
GVariant* batch_text_variant(std::string text) {
  if (text.find('\0') != std::string::npos) return g_variant_new_string(text.c_str());
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->c_str(), owned->size() + 1,  // a serialised string ends in its NUL
      [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GVariant* value = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return value;
}

}  // namespace

void GtkPlatform::set_page_scripts_impl(std::vector<std::string> scripts, UrlFilter local) {
  assert_engine_thread();
  scripts_ = std::move(scripts);
  local_ = std::move(local);
}

void GtkPlatform::set_message_handler_impl(MessageHandler handler) {
  assert_engine_thread();
  handler_ = std::move(handler);
}

void GtkPlatform::install_page_channel(WebKitUserContentManager* manager, WebKitWebView* view) {
  g_object_set_data(G_OBJECT(manager), kViewKey, view);
  // The page scripts run only in pages of the packaged content, top frame.
  // The message handler lives in an isolated world that only the channel
  // script joins (top frame, packaged pages): the page's own world and every
  // frame, whatever its origin, have no handler to post to. The page's
  // bridge talks to the channel through events on the top document.
  std::vector<std::string> allow;
  for (const auto& scheme : schemes_) allow.push_back(scheme.first + "://*/*");
  std::vector<const char*> allow_list;
  for (const auto& a : allow) allow_list.push_back(a.c_str());
  allow_list.push_back(nullptr);
  const char* const* allowed = allow.empty() ? nullptr : allow_list.data();
  // Without a content scheme there is no packaged page to join the channel.
  if (allowed != nullptr) {
    const std::string channel(page_channel_script());
    WebKitUserScript* channel_script = webkit_user_script_new_for_world(
        channel.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kChannelWorld, allowed, nullptr);
    webkit_user_content_manager_add_script(manager, channel_script);
    webkit_user_script_unref(channel_script);
  }
  for (const auto& source : scripts_) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(manager, "script-message-with-reply-received::vemo",
                   G_CALLBACK(on_message_signal), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageChannel,
                                                                         kChannelWorld);
  g_signal_connect(manager, "script-message-with-reply-received::vemo-part",
                   G_CALLBACK(on_part_signal), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kPartChannel,
                                                                         kChannelWorld);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_channel_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_channel_process_gone), this);
  g_signal_connect(view, "destroy", G_CALLBACK(on_channel_view_gone), this);
}

void GtkPlatform::drop_message_parts(WebKitWebView* view) {
  incoming_.parts.drop_sender(view);
  // Nor does anything on its way to it reach the next document.
  if (!sender_) return;
  const std::string label = label_of(view, nullptr);
  if (!label.empty()) sender_->drop_view(label);
}

// One call's answer, while the message's signal runs and after: the answer
// given during the signal is kept for the message's own reply; a later one
// goes to the page by the number the page was given. A call dropped without an
// answer is answered with an error. Main thread only (the bridge answers there).
struct GtkPlatform::CallAnswer {
  std::weak_ptr<GtkPlatform*> platform;
  std::string view_label;
  bool in_signal = true;
  bool answered = false;
  std::string early;         // the answer given during the signal
  std::uint64_t number = 0;  // set once the signal returned without one
  void give(std::string text) {
    if (answered) return;
    answered = true;
    if (in_signal) {
      early = std::move(text);
      return;
    }
    if (auto p = platform.lock()) (*p)->sender().send_answer(view_label, number, std::move(text));
  }
};

namespace {
struct AnswerHold {
  std::shared_ptr<GtkPlatform::CallAnswer> answer;
  ~AnswerHold() {
    if (answer && !answer->answered) {
      answer->give(R"([false,"the host dropped the call"])");
    }
  }
};
}  // namespace

// A whole message and each part of a long one pass the same checks; the last
// part's reply is the call's.
void GtkPlatform::on_script_message(WebKitWebView* view, JSCValue* value,
                                    WebKitScriptMessageReply* reply, bool is_part) {
  assert_engine_thread();
  JSCContext* context = jsc_value_get_context(value);
  std::string window_label;
  const std::string view_label = view ? label_of(view, &window_label) : std::string();
  if (view_label.empty() || !handler_ || !jsc_value_is_string(value)) {
    reply_in_message(reply, context, kMalformedReply);
    return;
  }
  char* text = jsc_value_to_string(value);
  std::string body;
  if (!is_part) {
    body = text ? text : "";
    g_free(text);
  } else {
    MessageParts::Outcome got =
        incoming_.parts.add(view, text ? text : "", MessageParts::Clock::now());
    g_free(text);
    if (!incoming_.parts.empty() && incoming_.timer == 0) {
      incoming_.timer = g_timeout_add_seconds(
          kPartSweepSeconds,
          [](gpointer data) -> gboolean {
            auto& incoming = *static_cast<IncomingParts*>(data);
            incoming.parts.expire(MessageParts::Clock::now());
            if (!incoming.parts.empty()) return G_SOURCE_CONTINUE;
            incoming.timer = 0;
            return G_SOURCE_REMOVE;
          },
          &incoming_);
    }
    switch (got.kind) {
      case MessageParts::Outcome::Kind::kTaken: reply_in_message(reply, context, ""); return;
      case MessageParts::Outcome::Kind::kRefused:
        reply_in_message(reply, context, nlohmann::json::array({false, got.text}).dump());
        return;
      case MessageParts::Outcome::Kind::kWhole: body = std::move(got.text); break;
    }
  }
  auto answer = std::make_shared<CallAnswer>();
  answer->platform = self_;
  answer->view_label = view_label;
  PageMessage message;
  message.window_label = window_label;
  message.webview_label = view_label;
  const char* uri = webkit_web_view_get_uri(view);
  message.page_url = uri ? uri : "";
  message.body = std::move(body);
  auto hold = std::make_shared<AnswerHold>();
  hold->answer = answer;
  message.reply = [hold](std::string reply_json) { hold->answer->give(std::move(reply_json)); };
  handler_(std::move(message));
  answer->in_signal = false;
  // An answer in the reply would overtake the earlier answers still on
  // their way to the page.
  if (answer->answered && answer->early.size() <= page_path::kReplyInMessageUpTo &&
      !sender().answers_on_way(view_label)) {
    reply_in_message(reply, context, answer->early);
    return;
  }
  answer->number = sender().number_answer(view_label);
  reply_in_message(reply, context, "~" + std::to_string(answer->number));
  if (answer->answered) sender().send_answer(view_label, answer->number, std::move(answer->early));
}

PageSender& GtkPlatform::sender() {
  if (sender_) return *sender_;
  PageSender::Engine engine;
  engine.call = [this](PageSender::Call call, PageSender::Done done) {
    call_page(std::move(call), std::move(done));
  };
  // A view that went away, or whose page is no longer a packaged one, gets
  // nothing: its page, with the calls, is gone.
  engine.live = [this](const std::string& label) {
    WebKitWebView* view = find_view(label);
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    return uri != nullptr && local_ && local_(uri);
  };
  engine.wake = [this] {
    if (sender_timer_ != 0) return;
    sender_timer_ = g_timeout_add(
        static_cast<guint>(
            std::chrono::duration_cast<std::chrono::milliseconds>(PageSender::kTick).count()),
        [](gpointer data) -> gboolean {
          auto* platform = static_cast<GtkPlatform*>(data);
          if (platform->sender_->tick(PageSender::Clock::now())) return G_SOURCE_CONTINUE;
          platform->sender_timer_ = 0;
          return G_SOURCE_REMOVE;
        },
        this);
  };
  sender_ = std::make_unique<PageSender>(std::move(engine));
  return *sender_;
}

// One call of the channel's reply or event function in the channel's world:
// a page that replaced the channel script has no such function and takes
// nothing. The text goes as a GVariant that owns it, and a call's arguments
// take numbers and strings, not booleans.
void GtkPlatform::call_page(PageSender::Call call, PageSender::Done done) {
  static const std::string reply_body =
      std::string("if (") + kChannelReplyFunction + ") " + kChannelReplyFunction + "(n, t, m, i)";
  static const std::string events_body = std::string("if (") + kChannelDeliverFunction + ") " +
                                         kChannelDeliverFunction + "(t, m, n, i)";
  const bool answer = call.kind == PageSender::Kind::kAnswer;
  ++page_calls_;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "n", g_variant_new_double(static_cast<double>(call.id)));
  g_variant_builder_add(&builder, "{sv}", "i",
                        g_variant_new_double(static_cast<double>(call.index)));
  g_variant_builder_add(&builder, "{sv}", "t", batch_text_variant(std::move(call.text)));
  g_variant_builder_add(&builder, "{sv}", "m", g_variant_new_double(call.more ? 1 : 0));
  gtk_compat::call_function_then(
      find_view(call.view), answer ? reply_body.c_str() : events_body.c_str(),
      g_variant_builder_end(&builder), kChannelWorld,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PageSender::Done> held(static_cast<PageSender::Done*>(data));
        gtk_compat::finish_call(source, result);
        (*held)();
      },
      new PageSender::Done(std::move(done)));
}

Status GtkPlatform::evaluate_script_impl(const std::string& view_label, const std::string& script) {
  assert_engine_thread();
  gtk_compat::evaluate(find_view(view_label), script.c_str(), script_world_of(view_label));
  return ok_status();
}

Status GtkPlatform::evaluate_script_for_value_impl(const std::string& view_label,
                                                   const std::string& script,
                                                   std::chrono::milliseconds limit,
                                                   ScriptDone done) {
  assert_engine_thread();
  if (!g_utf8_validate(script.data(), static_cast<gssize>(script.size()), nullptr)) {
    return make_error("the script is not valid UTF-8");
  }
  auto* wait = new ValueWait{std::move(done)};
  wait->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::int64_t>(0, limit.count())),
      [](gpointer data) -> gboolean {
        auto* w = static_cast<ValueWait*>(data);
        w->timer = 0;
        w->timed_out = true;
        g_cancellable_cancel(w->cancellable);
        return G_SOURCE_REMOVE;
      },
      wait, nullptr);
  webkit_web_view_evaluate_javascript(
      find_view(view_label), script.c_str(), static_cast<gssize>(script.size()),
      script_world_of(view_label), nullptr, wait->cancellable, on_value_ready, wait);
  return ok_status();
}

void GtkPlatform::deliver_events_impl(std::vector<PageEvent> events, std::function<void()> done) {
  assert_engine_thread();
  std::vector<PageSender::BatchText> texts;
  for (const auto& [label, entry] : windows_) {
    if (!entry.bridge) continue;
    const char* uri = webkit_web_view_get_uri(entry.view);
    if (uri == nullptr || !local_ || !local_(uri)) continue;
    // A long event comes alone, its record written already: its parts are
    // cut from that record, not from a copy.
    if (events.size() == 1 && events[0].record) {
      if (is_for_window(events[0], label)) texts.push_back({label, {}, events[0].record});
      continue;
    }
    std::string text = encode_event_batch(events, label);
    if (!text.empty()) texts.push_back({label, std::move(text), nullptr});
  }
  sender().send_batch(std::move(texts), std::move(done));
}

}  // namespace vemo::platform
