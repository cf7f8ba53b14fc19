// The tray item on a private session bus, read and clicked as a tray host
// would: its registration with a stand-in watcher (again when a watcher comes
// back), its properties, the icon's calls and the exported menu.
#include "framework/platform/freedesktop/freedesktop_tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/platform/testing/fake_status_notifier_watcher.h"

namespace vemo::platform {
namespace {

using testing::FakeStatusNotifierWatcher;

// Runs the default main context (where the tray answers) until `done`.
bool spin_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return true;
}

void spin_for(std::chrono::milliseconds how_long) {
  const auto end = std::chrono::steady_clock::now() + how_long;
  spin_until([&] { return std::chrono::steady_clock::now() > end; });
}

// A tray host's end: a connection of its own on the same bus.
class Host {
 public:
  Host() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address) {
      conn_ = g_dbus_connection_new_for_address_sync(
          address,
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    g_free(address);
  }
  ~Host() {
    if (conn_) g_object_unref(conn_);
  }
  bool ok() const { return conn_ != nullptr; }

  // The reply of a call, null when it failed (`error` says why).
  GVariant* call(const std::string& dest, const std::string& path, const char* iface,
                 const char* method, GVariant* params, std::string* error = nullptr,
                 int timeout_ms = 5000) {
    struct Out {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } out;
    g_dbus_connection_call(
        conn_, dest.c_str(), path.c_str(), iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE,
        timeout_ms, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* o = static_cast<Out*>(data);
          GError* e = nullptr;
          o->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
          if (e) {
            o->error = e->message;
            g_error_free(e);
          }
          o->done = true;
        },
        &out);
    spin_until([&] { return out.done; });
    if (error) *error = out.error;
    return out.reply;
  }

  // A property of the item, printed in GVariant's text form.
  std::string property(const std::string& dest, const char* name) {
    std::string error;
    GVariant* reply =
        call(dest, FreedesktopTray::item_path(), "org.freedesktop.DBus.Properties", "Get",
             g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), &error);
    if (!reply) return "error: " + error;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    gchar* text = g_variant_print(value, TRUE);
    std::string out = text;
    g_free(text);
    g_variant_unref(value);
    g_variant_unref(reply);
    return out;
  }

 private:
  GDBusConnection* conn_ = nullptr;
};

struct MenuRow {
  int id = 0;
  std::string label;     // "" for a separator
  std::string type;      // "separator" or ""
  std::string shortcut;  // the printed key hint, "" when none
};

std::vector<MenuRow> menu_rows(Host& host, const std::string& dest) {
  GVariant* reply =
      host.call(dest, FreedesktopTray::menu_path(), "com.canonical.dbusmenu", "GetLayout",
                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  std::vector<MenuRow> rows;
  if (!reply) return rows;
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuRow row;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &row.id);
    props = g_variant_get_child_value(child, 1);
    const gchar* text = nullptr;
    if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
    if (g_variant_lookup(props, "type", "&s", &text)) row.type = text;
    if (GVariant* keys = g_variant_lookup_value(props, "shortcut", G_VARIANT_TYPE("aas"))) {
      gchar* printed = g_variant_print(keys, FALSE);
      row.shortcut = printed;
      g_free(printed);
      g_variant_unref(keys);
    }
    rows.push_back(row);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return rows;
}

bool on_private_bus() { return std::getenv("VEMO_TEST_PRIVATE_SESSION_BUS") != nullptr; }

std::string button_name(const TrayIconEvent& e) {
  const char* button = e.button == TrayIconEvent::Button::kLeft    ? "left"
                       : e.button == TrayIconEvent::Button::kRight ? "right"
                                                                   : "middle";
  return std::string(e.kind == TrayIconEvent::Kind::kClick ? "click " : "other ") + button +
         (e.state == TrayIconEvent::ButtonState::kUp ? " up" : " down");
}

TEST(FreedesktopTrayTest, RegistersAndAnswersAsATrayHostReadsIt) {
  if (!on_private_bus()) GTEST_SKIP() << "needs a private session bus (session_bus_test.sh)";
  auto watcher = std::make_unique<FakeStatusNotifierWatcher>();
  ASSERT_TRUE(watcher->start());

  TraySpec spec;
  spec.id = "vemo-tray";
  spec.title = "Vemo";
  spec.tooltip = "Vemo tip";
  // Two pixels, RGBA: opaque red, then half-transparent blue.
  spec.icon = RgbaImage{2, 1, {0xff, 0x00, 0x00, 0xff, 0x00, 0x00, 0xff, 0x80}};
  spec.menu.items = {MenuItem::custom("show_hide", "Show Vemo", "CmdOrCtrl+Shift+S"),
                     MenuItem::separator(),
                     MenuItem::custom("new_chat", "New_Chat", "CmdOrCtrl+N"),
                     MenuItem::standard_item(StandardItem::kCopy),
                     MenuItem::custom("settings", "Settings..."),
                     MenuItem::separator()};
  std::vector<TrayIconEvent> events;
  spec.on_icon_event = [&](const TrayIconEvent& e) { events.push_back(e); };
  std::vector<std::string> clicked;
  auto made = FreedesktopTray::create(spec, {"vemo-tray", "/icons"},
                                      [&](const std::string& id) { clicked.push_back(id); });
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<FreedesktopTray> tray = std::move(*made);
  const std::string name = tray->bus_name();
  ASSERT_FALSE(name.empty());

  // It tells the watcher where it is.
  ASSERT_TRUE(spin_until([&] { return !watcher->registrations().empty(); }));
  ASSERT_EQ(watcher->registrations().size(), 1u);
  EXPECT_EQ(watcher->registrations()[0].sender, name);
  EXPECT_EQ(watcher->registrations()[0].argument, FreedesktopTray::item_path());

  Host host;
  ASSERT_TRUE(host.ok());
  struct Property {
    const char* name;
    std::string value;
  };
  const Property properties[] = {
      {"Id", "'vemo-tray'"},
      {"Title", "'Vemo'"},
      {"ToolTip", "('', @a(iiay) [], 'Vemo tip', '')"},
      {"Category", "'ApplicationStatus'"},
      {"Status", "'Active'"},
      {"IconName", "'vemo-tray'"},
      {"IconThemePath", "'/icons'"},
      // ARGB32 in network byte order, not premultiplied.
      {"IconPixmap", "[(2, 1, [byte 0xff, 0xff, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff])]"},
      {"ItemIsMenu", "true"},
      {"Menu", "objectpath '" + std::string(FreedesktopTray::menu_path()) + "'"},
  };
  for (const auto& p : properties) EXPECT_EQ(host.property(name, p.name), p.value) << p.name;

  // The icon's calls arrive as released clicks; scrolling as nothing.
  struct IconCall {
    const char* method;
    GVariant* params;
    const char* event;  // nullptr: no event
  };
  const IconCall calls[] = {
      {"Activate", g_variant_new("(ii)", 10, 20), "click left up"},
      {"SecondaryActivate", g_variant_new("(ii)", 10, 20), "click middle up"},
      {"ContextMenu", g_variant_new("(ii)", 10, 20), "click right up"},
      {"Scroll", g_variant_new("(is)", 120, "vertical"), nullptr},
  };
  for (const auto& c : calls) {
    events.clear();
    std::string error;
    GVariant* reply = host.call(name, FreedesktopTray::item_path(), "org.kde.StatusNotifierItem",
                                c.method, c.params, &error);
    ASSERT_NE(reply, nullptr) << c.method << ": " << error;
    g_variant_unref(reply);
    if (c.event) {
      ASSERT_EQ(events.size(), 1u) << c.method;
      EXPECT_EQ(button_name(events[0]), c.event) << c.method;
    } else {
      EXPECT_TRUE(events.empty()) << c.method;
    }
  }

  // The menu: the items in order, one separator between them (none at the
  // end), no standard items, the key hints, a label's own underscore doubled.
  std::vector<MenuRow> rows;
  ASSERT_TRUE(spin_until([&] {
    rows = menu_rows(host, name);
    return !rows.empty();
  }));
  std::vector<std::string> printed;
  for (const MenuRow& r : rows) printed.push_back(r.type + "|" + r.label + "|" + r.shortcut);
  EXPECT_EQ(printed,
            (std::vector<std::string>{"|Show Vemo|[['Control', 'Shift', 's']]", "separator||",
                                      "|New__Chat|[['Control', 'n']]", "|Settings...|"}));

  // A click on an item reports its id.
  ASSERT_EQ(rows.size(), 4u);
  for (int row : {2, 0}) {
    GVariant* reply =
        host.call(name, FreedesktopTray::menu_path(), "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", rows[row].id, "clicked", g_variant_new_int32(0), 0u));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
  }
  ASSERT_TRUE(spin_until([&] { return clicked.size() == 2; }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"new_chat", "show_hide"}));

  // The desktop's tray stops and starts again: the new watcher is told too.
  watcher.reset();
  auto again = std::make_unique<FakeStatusNotifierWatcher>();
  ASSERT_TRUE(again->start());
  ASSERT_TRUE(spin_until([&] { return !again->registrations().empty(); }));
  EXPECT_EQ(again->registrations()[0].sender, name);
  EXPECT_EQ(again->registrations()[0].argument, FreedesktopTray::item_path());
}

TEST(FreedesktopTrayTest, AWatcherThatComesLaterIsToldAndTheMenuSettingIsKept) {
  if (!on_private_bus()) GTEST_SKIP() << "needs a private session bus (session_bus_test.sh)";
  TraySpec spec;
  spec.id = "later";
  spec.tooltip = "Tip";
  spec.menu_on_left_click = false;
  spec.menu.items = {MenuItem::custom("quit", "Quit")};
  auto made = FreedesktopTray::create(spec, {}, [](const std::string&) {});
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<FreedesktopTray> tray = std::move(*made);
  // Some time with no watcher on the bus.
  spin_for(std::chrono::milliseconds(300));
  auto watcher = std::make_unique<FakeStatusNotifierWatcher>();
  ASSERT_TRUE(watcher->start());
  ASSERT_TRUE(spin_until([&] { return !watcher->registrations().empty(); }));
  Host host;
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.property(tray->bus_name(), "ItemIsMenu"), "false");
  // Without a title of its own the tooltip names it.
  EXPECT_EQ(host.property(tray->bus_name(), "Title"), "'Tip'");
  EXPECT_EQ(host.property(tray->bus_name(), "IconPixmap"), "@a(iiay) []");
}

// GLib's warnings while the object lives, counted (from any thread).
class WarningCount {
 public:
  WarningCount() {
    previous_ = g_log_set_default_handler(
        [](const gchar*, GLogLevelFlags level, const gchar*, gpointer data) {
          if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
            static_cast<WarningCount*>(data)->count_.fetch_add(1);
          }
        },
        this);
  }
  ~WarningCount() { g_log_set_default_handler(previous_, nullptr); }
  int take() { return count_.exchange(0); }

 private:
  GLogFunc previous_;
  std::atomic<int> count_{0};
};

GVariant* ids(std::size_t n, int id) {
  std::vector<gint32> v(n, id);
  return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, v.data(), v.size(), sizeof(gint32));
}

GVariant* events(std::size_t n, int id) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(isvu)"));
  for (std::size_t i = 0; i < n; ++i) {
    g_variant_builder_add(&b, "(isvu)", id, "clicked", g_variant_new_int32(0), 0u);
  }
  return g_variant_builder_end(&b);
}

GVariant* names(std::size_t n) {
  std::vector<const gchar*> v(n, "label");
  return g_variant_new_strv(v.data(), static_cast<gssize>(v.size()));
}

// Another client on the bus sends the menu calls that carry too much: each is
// refused whole, with a D-Bus error and one warning, before the menu sees it;
// a call within the bounds is carried out.
TEST(FreedesktopTrayTest, OneMenuCallCarriesABoundedLoad) {
  if (!on_private_bus()) GTEST_SKIP() << "needs a private session bus (session_bus_test.sh)";
  TraySpec spec;
  spec.id = "bounded";
  spec.menu.items = {MenuItem::custom("new_chat", "New Chat"), MenuItem::custom("quit", "Quit")};
  int clicks = 0;
  auto made = FreedesktopTray::create(spec, {}, [&](const std::string&) { ++clicks; });
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<FreedesktopTray> tray = std::move(*made);
  Host host;
  ASSERT_TRUE(host.ok());
  std::vector<MenuRow> rows;
  ASSERT_TRUE(spin_until([&] {
    rows = menu_rows(host, tray->bus_name());
    return rows.size() == 2;
  }));
  const int item = rows[0].id;
  const int unknown = 4242;
  const std::size_t max_events = FreedesktopTray::kMaxEventsPerCall;
  const std::size_t max_ids = FreedesktopTray::kMaxIdsPerCall;

  // What becomes of the call: refused for its size, answered, or refused by
  // the menu's server (ids it does not hold).
  enum Outcome { kRefused, kAnswered, kUnknownIds };
  struct Row {
    std::string name;
    const char* method;
    GVariant* params;
    Outcome outcome;
    int clicks;
  };
  const std::vector<Row> table = {
      {"100,000 clicks in one group", "EventGroup",
       g_variant_new("(@a(isvu))", events(100000, item)), kRefused, 0},
      {"one more event than the bound", "EventGroup",
       g_variant_new("(@a(isvu))", events(max_events + 1, item)), kRefused, 0},
      {"as many events as the bound", "EventGroup",
       g_variant_new("(@a(isvu))", events(max_events, item)), kAnswered,
       static_cast<int>(max_events)},
      {"events on an unknown id", "EventGroup",
       g_variant_new("(@a(isvu))", events(max_events, unknown)), kUnknownIds, 0},
      {"a million ids' properties", "GetGroupProperties",
       g_variant_new("(@ai@as)", ids(1000000, unknown), names(0)), kRefused, 0},
      {"100,000 property names", "GetGroupProperties",
       g_variant_new("(@ai@as)", ids(1, item), names(100000)), kRefused, 0},
      {"as many unknown ids' properties as the bound", "GetGroupProperties",
       g_variant_new("(@ai@as)", ids(max_ids, unknown), names(0)), kAnswered, 0},
      {"as many ids of an item as the bound", "GetGroupProperties",
       g_variant_new("(@ai@as)", ids(max_ids, item), names(0)), kAnswered, 0},
      {"as many ids of an item about to be shown as the bound", "AboutToShowGroup",
       g_variant_new("(@ai)", ids(max_ids, item)), kAnswered, 0},
      {"a million ids of an item about to be shown", "AboutToShowGroup",
       g_variant_new("(@ai)", ids(1000000, item)), kRefused, 0},
      {"as many ids of the menu about to be shown as the bound", "AboutToShowGroup",
       g_variant_new("(@ai)", ids(max_ids, 0)), kAnswered, 0},
      {"a million ids about to be shown", "AboutToShowGroup",
       g_variant_new("(@ai)", ids(1000000, unknown)), kRefused, 0},
      {"as many unknown ids about to be shown as the bound", "AboutToShowGroup",
       g_variant_new("(@ai)", ids(max_ids, unknown)), kUnknownIds, 0},
      {"a layout with 100,000 property names", "GetLayout",
       g_variant_new("(ii@as)", 0, -1, names(100000)), kRefused, 0},
  };
  WarningCount warnings;
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    clicks = 0;
    warnings.take();
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    GVariant* reply = host.call(tray->bus_name(), FreedesktopTray::menu_path(),
                                "com.canonical.dbusmenu", row.method, row.params, &error, 30000);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // The clicks an answered call made arrive on the main loop.
    spin_for(std::chrono::milliseconds(100));
    const int warned = warnings.take();
    const bool limited = error.find("LimitsExceeded") != std::string::npos;
    switch (row.outcome) {
      case kRefused:
        EXPECT_EQ(reply, nullptr);
        EXPECT_TRUE(limited) << error;
        EXPECT_NE(error.find("at most"), std::string::npos) << error;
        EXPECT_EQ(warned, 1) << "one warning for a refused call";
        break;
      case kAnswered:
        EXPECT_NE(reply, nullptr) << error;
        EXPECT_LE(warned, 1);
        break;
      case kUnknownIds:
        EXPECT_EQ(reply, nullptr);
        EXPECT_FALSE(limited) << error;
        EXPECT_LE(warned, 1);
        break;
    }
    if (reply) g_variant_unref(reply);
    EXPECT_EQ(clicks, row.clicks);
    std::cout << row.method << " (" << row.name << "): " << took.count() << " ms, " << clicks
              << " clicks, " << warned << " warnings, "
              << (reply ? std::string("answered") : error.substr(0, 120)) << "\n";
  }
  // The menu still answers.
  EXPECT_EQ(menu_rows(host, tray->bus_name()).size(), 2u);
}

// What one client's flood of calls came to.
struct Flood {
  int answered = 0;
  int limited = 0;  // refused with LimitsExceeded
  int failed = 0;   // any other error
  double seconds = 0;
};

// Sends `calls` calls from a client of its own, spread evenly over `over`,
// from a thread with its own main context (so that only the tray's work runs
// on the default one), and waits for every answer.
Flood flood(const std::string& dest, const char* path, const char* iface, const char* method,
            const std::function<GVariant*()>& params, int calls, std::chrono::milliseconds over) {
  Flood out;
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (conn != nullptr) {
    struct Counts {
      Flood* out;
      int done = 0;
    } counts{&out};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) {
      const auto due = start + over * i / calls;
      while (std::chrono::steady_clock::now() < due) {
        if (!g_main_context_iteration(context, FALSE)) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      g_dbus_connection_call(
          conn, dest.c_str(), path, iface, method, params(), nullptr, G_DBUS_CALL_FLAGS_NONE, 60000,
          nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* c = static_cast<Counts*>(data);
            GError* e = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
            if (reply) {
              ++c->out->answered;
              g_variant_unref(reply);
            } else if (e && std::string(e->message).find("LimitsExceeded") != std::string::npos) {
              ++c->out->limited;
            } else {
              ++c->out->failed;
            }
            if (e) g_error_free(e);
            ++c->done;
          },
          &counts);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (counts.done < calls && std::chrono::steady_clock::now() < end) {
      g_main_context_iteration(context, TRUE);
    }
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_object_unref(conn);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return out;
}

// One client of the bus that clicks the menu or the icon thousands of times
// a second gets at most the bound's clicks a second carried out; the rest are
// refused on the bus's own thread, so the main loop (where the clicks are
// carried out) is never held, and another client's click still goes through.
TEST(FreedesktopTrayTest, OneClientsClicksAreBoundedPerSecond) {
  if (!on_private_bus()) GTEST_SKIP() << "needs a private session bus (session_bus_test.sh)";
  TraySpec spec;
  spec.id = "flooded";
  spec.menu.items = {MenuItem::custom("new_chat", "New Chat"), MenuItem::custom("quit", "Quit")};
  int clicks = 0;
  spec.on_icon_event = [&](const TrayIconEvent&) { ++clicks; };
  auto made = FreedesktopTray::create(spec, {}, [&](const std::string&) { ++clicks; });
  ASSERT_TRUE(made.ok()) << made.error();
  std::unique_ptr<FreedesktopTray> tray = std::move(*made);
  Host host;
  ASSERT_TRUE(host.ok());
  std::vector<MenuRow> rows;
  ASSERT_TRUE(spin_until([&] {
    rows = menu_rows(host, tray->bus_name());
    return rows.size() == 2;
  }));
  const int item = rows[0].id;
  const std::string dest = tray->bus_name();
  const std::size_t per_second = FreedesktopTray::kMaxEventsPerPeerPerSecond;

  struct Row {
    std::string name;
    const char* path;
    const char* iface;
    const char* method;
    std::function<GVariant*()> params;
    int calls;
  };
  const std::vector<Row> table = {
      {"6,250 groups of 16 clicks in 4 s", FreedesktopTray::menu_path(), "com.canonical.dbusmenu",
       "EventGroup",
       [&] {
         return g_variant_new("(@a(isvu))", events(FreedesktopTray::kMaxEventsPerCall, item));
       },
       6250},
      {"20,000 clicks of the icon in 4 s", FreedesktopTray::item_path(),
       "org.kde.StatusNotifierItem", "Activate", [] { return g_variant_new("(ii)", 0, 0); }, 20000},
  };
  WarningCount warnings;
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    clicks = 0;
    warnings.take();
    std::atomic<bool> done{false};
    Flood result;
    std::thread client([&] {
      result = flood(dest, row.path, row.iface, row.method, row.params, row.calls,
                     std::chrono::milliseconds(4000));
      done = true;
    });
    // The longest stretch of the tray's own work on the main loop, counted in
    // the thread's CPU time: on a loaded machine the wall time of one turn
    // also holds the time the thread waited for a core.
    const auto thread_time = [] {
      timespec ts{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
      return std::chrono::duration<double, std::milli>(std::chrono::seconds(ts.tv_sec) +
                                                       std::chrono::nanoseconds(ts.tv_nsec));
    };
    std::chrono::duration<double, std::milli> busy{0};
    while (!done) {
      const auto start = thread_time();
      const bool worked = g_main_context_iteration(nullptr, FALSE);
      busy = std::max(busy, thread_time() - start);
      if (!worked) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    client.join();
    spin_for(std::chrono::milliseconds(100));
    const int flood_clicks = clicks;
    const int warned = warnings.take();
    // Another client's click is its own: the flood's bound leaves it alone.
    clicks = 0;
    std::string error;
    GVariant* reply = host.call(dest, row.path, row.iface, row.method, row.params(), &error);
    EXPECT_NE(reply, nullptr) << error;
    if (reply) g_variant_unref(reply);
    spin_for(std::chrono::milliseconds(100));
    EXPECT_GE(clicks, 1) << "another client's click was not carried out";

    std::cout << row.name << ": " << result.answered << " calls answered, " << result.limited
              << " refused, " << result.failed << " failed in " << result.seconds << " s; "
              << flood_clicks << " clicks carried out, the main loop busy at most " << busy.count()
              << " ms at a stretch, " << warned << " warnings\n";
    EXPECT_EQ(result.failed, 0);
    EXPECT_GT(result.limited, 0);
    const double allowed = per_second * (std::ceil(result.seconds) + 1);
    EXPECT_GT(flood_clicks, 0);
    EXPECT_LE(flood_clicks, allowed);
    EXPECT_LT(busy.count(), 16.0);
    // One warning for the run of refusals, not one a call.
    EXPECT_GE(warned, 1);
    EXPECT_LE(warned, 2);
  }
}

}  // namespace
}  // namespace vemo::platform
