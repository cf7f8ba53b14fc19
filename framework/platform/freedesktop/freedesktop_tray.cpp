#include "framework/platform/freedesktop/freedesktop_tray.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/platform/accelerator.h"
#include "framework/platform/freedesktop/session_bus.h"

namespace vemo::platform {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char kItemXml[] =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconThemePath' type='s' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionMovieName' type='s' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'>"
    "<arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'>"
    "<arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'>"
    "<arg name='x' type='i' direction='in'/><arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/>"
    "<signal name='NewIcon'/>"
    "<signal name='NewAttentionIcon'/>"
    "<signal name='NewOverlayIcon'/>"
    "<signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

}  // namespace

struct FreedesktopTray::State {
  std::string id;
  std::string title;
  std::string tooltip;
  IconFile icon_file;
  int icon_width = 0;
  int icon_height = 0;
  std::vector<std::uint8_t> argb;  // the pixels as ARGB32 in network byte order; empty: none
  bool item_is_menu = true;
  std::function<void(const std::string&)> on_item;
  std::function<void(const TrayIconEvent&)> on_icon_event;

  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  guint registration = 0;
  guint watch = 0;
  GCancellable* cancellable = nullptr;  // the registrations with the watcher under way
  DbusmenuServer* server = nullptr;
  DbusmenuMenuitem* root = nullptr;
  guint menu_filter = 0;

  ~State() {
    if (menu_filter) g_dbus_connection_remove_filter(bus, menu_filter);
    if (watch) g_bus_unwatch_name(watch);
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_object_unref(cancellable);
    }
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (server) g_object_unref(server);
    if (root) g_object_unref(root);
    if (info) g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
  }
};

namespace {

using State = FreedesktopTray::State;
using Weak = std::weak_ptr<State>;

void free_weak(gpointer data) { delete static_cast<Weak*>(data); }

GVariant* pixmaps(const State& s) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  if (!s.argb.empty()) {
    g_variant_builder_add(&b, "(ii@ay)", s.icon_width, s.icon_height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, s.argb.data(),
                                                    s.argb.size(), sizeof(std::uint8_t)));
  }
  return g_variant_builder_end(&b);
}

GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* property, GError** error, gpointer data) {
  const auto state = static_cast<Weak*>(data)->lock();
  if (!state) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the tray icon is gone");
    return nullptr;
  }
  const State& s = *state;
  const std::string_view p = property;
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string(s.id.c_str());
  if (p == "Title") return g_variant_new_string(s.title.c_str());
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "WindowId") return g_variant_new_int32(0);
  if (p == "IconThemePath") return g_variant_new_string(s.icon_file.theme_path.c_str());
  if (p == "IconName") return g_variant_new_string(s.icon_file.name.c_str());
  if (p == "IconPixmap") return pixmaps(s);
  if (p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName") {
    return g_variant_new_string("");
  }
  if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmaps();
  // Icon name, icon pixels, title, description: only the title is shown.
  if (p == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), s.tooltip.c_str(), "");
  }
  if (p == "ItemIsMenu") return g_variant_new_boolean(s.item_is_menu);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

// The tray host's calls on the icon arrive as the clicks they stand for, the
// button already released: Activate is the primary (left) click,
// SecondaryActivate the middle one, ContextMenu the right one. Scrolling has
// no event of its own. The reply follows the handler, so a host (or a test)
// that waits for it sees what the click did.
void call_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  const auto state = static_cast<Weak*>(data)->lock();
  const std::string_view m = method;
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::kClick;
  event.state = TrayIconEvent::ButtonState::kUp;
  bool click = true;
  if (m == "Activate") {
    event.button = TrayIconEvent::Button::kLeft;
  } else if (m == "SecondaryActivate") {
    event.button = TrayIconEvent::Button::kMiddle;
  } else if (m == "ContextMenu") {
    event.button = TrayIconEvent::Button::kRight;
  } else {
    click = false;
  }
  if (click && state && state->on_icon_event) {
    // A copy: the handler may end the tray.
    const auto handler = state->on_icon_event;
    handler(event);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kItemVtable = {call_method, get_property, nullptr, {nullptr}};

void on_registered(GObject* source, GAsyncResult* result, gpointer) {
  // Nothing to do either way: without a watcher that takes the item there is
  // no tray host, and the next watcher to appear is asked again.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply) g_variant_unref(reply);
  if (error) g_error_free(error);
}

// Each time a watcher takes the name (the first one found at start, a
// restarted desktop's later) it is told where the item is; it knows the
// sender's bus name from the call.
void on_watcher_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
  const auto state = static_cast<Weak*>(data)->lock();
  if (!state) return;
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.kde.StatusNotifierWatcher",
                         "RegisterStatusNotifierItem", g_variant_new("(s)", kItemPath), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, state->cancellable, on_registered, nullptr);
}

struct ItemClick {
  Weak state;
  std::string id;
};

void free_item_click(gpointer data, GClosure*) { delete static_cast<ItemClick*>(data); }

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  const auto& click = *static_cast<ItemClick*>(data);
  const auto state = click.state.lock();
  if (!state || !state->on_item) return;
  const auto handler = state->on_item;
  const std::string id = click.id;
  handler(id);
}

// The menu's underscores mark an item's access key; a label's own
// underscores are doubled.
std::string menu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// The accelerator as a key hint: the modifiers, then the key's keysym name.
void set_shortcut(DbusmenuMenuitem* item, const std::string& text) {
  auto accel = parse_accelerator(text);
  if (!accel) return;
  GVariantBuilder keys;
  g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
  if (accel->control) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_CONTROL);
  if (accel->alt) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_ALT);
  if (accel->shift) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SHIFT);
  if (accel->super) g_variant_builder_add(&keys, "s", DBUSMENU_MENUITEM_SHORTCUT_SUPER);
  g_variant_builder_add(&keys, "s", accel->key.c_str());
  GVariantBuilder all;
  g_variant_builder_init(&all, G_VARIANT_TYPE("aas"));
  g_variant_builder_add_value(&all, g_variant_builder_end(&keys));
  dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                         g_variant_builder_end(&all));
}

bool is_separator(const MenuItem& item) {
  return item.kind == MenuItem::Kind::kStandard && item.standard == StandardItem::kSeparator;
}

// Appends `items` to `parent`. The tray carries out none of the platform's
// standard items, so they are left out; separators never stand first, last
// or twice in a row.
void add_items(const std::shared_ptr<State>& state, DbusmenuMenuitem* parent,
               const std::vector<MenuItem>& items) {
  bool pending_separator = false;
  bool any = false;
  for (const MenuItem& item : items) {
    if (is_separator(item)) {
      pending_separator = any;
      continue;
    }
    if (item.kind == MenuItem::Kind::kStandard) continue;
    if (pending_separator) {
      DbusmenuMenuitem* separator = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(separator, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      dbusmenu_menuitem_child_append(parent, separator);
      g_object_unref(separator);
    }
    pending_separator = false;
    any = true;
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL,
                                   menu_label(item.text).c_str());
    dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
    if (item.kind == MenuItem::Kind::kSubmenu) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                     DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
      add_items(state, entry, item.items);
    } else {
      if (item.accelerator) set_shortcut(entry, *item.accelerator);
      g_signal_connect_data(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                            G_CALLBACK(on_item_activated), new ItemClick{state, item.id},
                            free_item_click, GConnectFlags(0));
    }
    dbusmenu_menuitem_child_append(parent, entry);
    g_object_unref(entry);
  }
}

// What one call on the menu may carry. A tray host asks for the few items of
// a menu at a time and reports one event per gesture (or a handful at once);
// another client on the bus could send a hundred thousand in one call, each
// a click that the program would carry out on its main thread. Past these
// bounds the whole call is refused before it reaches the menu's server.
constexpr std::size_t kMaxEventsPerCall = FreedesktopTray::kMaxEventsPerCall;
constexpr std::size_t kMaxIdsPerCall = FreedesktopTray::kMaxIdsPerCall;
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// How many entries the call's argument `index` holds, when the body has the
// call's own signature (anything else is the server's to refuse).
std::size_t entries(GDBusMessage* message, const char* signature, std::size_t index) {
  GVariant* body = g_dbus_message_get_body(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE(signature))) return 0;
  GVariant* list = g_variant_get_child_value(body, index);
  const std::size_t n = g_variant_n_children(list);
  g_variant_unref(list);
  return n;
}

// What the filter keeps. It runs on the connection's worker thread and
// touches nothing of the tray's: the menu's items without children, by id
// (sorted, fixed once the menu is built), and each client's events of its
// current second.
struct MenuFilter {
  using Clock = std::chrono::steady_clock;
  struct Peer {
    Clock::time_point since;  // the start of its current second
    std::size_t events = 0;   // carried out since then
    bool refused = false;     // a call of it refused in this second
    bool warned = false;      // its run of refusals was logged
  };
  std::vector<gint32> leaves;
  std::mutex mutex;  // guards peers
  std::map<std::string, Peer, std::less<>> peers;
};

constexpr std::size_t kMaxEventsPerPeerPerSecond = FreedesktopTray::kMaxEventsPerPeerPerSecond;
// Clients quiet for longer than this are forgotten once many are known.
constexpr auto kPeerMemory = std::chrono::seconds(2);
constexpr std::size_t kPeersKept = 64;

// Whether `sender` may send `n` more events now. A refusal sets `warn` when
// it starts a run: after a second without refusals, or a quiet spell.
bool take_events(MenuFilter& filter, std::string_view sender, std::size_t n, bool& warn) {
  const auto now = MenuFilter::Clock::now();
  std::lock_guard lock(filter.mutex);
  if (filter.peers.size() > kPeersKept) {
    std::erase_if(filter.peers, [&](const auto& p) { return now - p.second.since >= kPeerMemory; });
  }
  auto it = filter.peers.find(sender);
  if (it == filter.peers.end())
    it = filter.peers.emplace(std::string(sender), MenuFilter::Peer{now}).first;
  MenuFilter::Peer& peer = it->second;
  if (now - peer.since >= std::chrono::seconds(1)) {
    if (!peer.refused || now - peer.since >= kPeerMemory) peer.warned = false;
    peer.since = now;
    peer.events = 0;
    peer.refused = false;
  }
  if (n <= kMaxEventsPerPeerPerSecond - peer.events) {
    peer.events += n;
    return true;
  }
  peer.refused = true;
  warn = !peer.warned;
  peer.warned = true;
  return false;
}

void collect_leaves(DbusmenuMenuitem* item, std::vector<gint32>& out) {
  GList* children = dbusmenu_menuitem_get_children(item);
  if (!children) out.push_back(dbusmenu_menuitem_get_id(item));
  for (GList* c = children; c != nullptr; c = c->next) {
    collect_leaves(DBUSMENU_MENUITEM(c->data), out);
  }
}

// The menu's server writes a warning for each id of AboutToShowGroup that
// names an item without children (which has nothing to show): those ids
// are taken out of the call, with one warning for all of them.
GDBusMessage* without_leaves(GDBusConnection* connection, GDBusMessage* message,
                             const std::vector<gint32>& leaves) {
  GVariant* body = g_dbus_message_get_body(message);
  if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE("(ai)"))) return message;
  GVariant* list = g_variant_get_child_value(body, 0);
  gsize n = 0;
  const auto* ids = static_cast<const gint32*>(g_variant_get_fixed_array(list, &n, sizeof(gint32)));
  std::vector<gint32> kept;
  kept.reserve(n);
  for (gsize i = 0; i < n; ++i) {
    if (!std::binary_search(leaves.begin(), leaves.end(), ids[i])) kept.push_back(ids[i]);
  }
  g_variant_unref(list);
  if (kept.size() == n) return message;
  const gchar* sender = g_dbus_message_get_sender(message);
  g_warning("tray menu: AboutToShowGroup from %s names %zu items without children; ignored",
            sender ? sender : "(unknown)", static_cast<std::size_t>(n - kept.size()));
  auto int_list = [](const std::vector<gint32>& v) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, v.data(), v.size(), sizeof(gint32));
  };
  // Nothing left to show: the answer the server gives to ids it holds that
  // need no update.
  if (kept.empty()) {
    GDBusMessage* reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(@ai@ai)", int_list({}), int_list({})));
    g_dbus_connection_send_message(connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                   nullptr);
    g_object_unref(reply);
    g_object_unref(message);
    return nullptr;
  }
  GDBusMessage* copy = g_dbus_message_copy(message, nullptr);
  if (!copy) return message;
  g_dbus_message_set_body(copy, g_variant_new("(@ai)", int_list(kept)));
  g_object_unref(message);
  return copy;
}

// Answers `message` with the D-Bus error for a call that carries too much.
void refuse(GDBusConnection* connection, GDBusMessage* message, const std::string& why) {
  GDBusMessage* error = g_dbus_message_new_method_error_literal(
      message, "org.freedesktop.DBus.Error.LimitsExceeded", why.c_str());
  g_dbus_connection_send_message(connection, error, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
  g_object_unref(error);
  g_object_unref(message);
}

// Runs on the connection's worker thread for every message it receives, so
// it touches nothing of the tray's but the filter's own state: the menu's
// calls that carry too much, and the events of a client past its second's
// bound, are answered with an error there and never dispatched.
GDBusMessage* filter_menu_calls(GDBusConnection* connection, GDBusMessage* message,
                                gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  const gchar* path = g_dbus_message_get_path(message);
  const gchar* iface = g_dbus_message_get_interface(message);
  const gchar* member = g_dbus_message_get_member(message);
  if (!path || !member) return message;
  const std::string_view p = path;
  const std::string_view m = member;
  auto& filter = *static_cast<MenuFilter*>(data);
  const gchar* sender = g_dbus_message_get_sender(message);
  const char* who = sender ? sender : "(unknown)";
  std::size_t events = 0;
  if (p == kItemPath && (!iface || std::string_view(iface) == kItemInterface)) {
    if (m != "Activate" && m != "SecondaryActivate" && m != "ContextMenu" && m != "Scroll") {
      return message;
    }
    events = 1;
  } else if (p == kMenuPath && (!iface || std::string_view(iface) == kMenuInterface)) {
    std::size_t count = 0;
    std::size_t bound = 0;
    const char* what = "";
    if (m == "EventGroup") {
      count = entries(message, "(a(isvu))", 0);
      bound = kMaxEventsPerCall;
      what = "events";
      events = count;
    } else if (m == "Event") {
      events = 1;
    } else if (m == "GetGroupProperties") {
      count = std::max(entries(message, "(aias)", 0), entries(message, "(aias)", 1));
      bound = kMaxIdsPerCall;
      what = "ids or property names";
    } else if (m == "AboutToShowGroup") {
      count = entries(message, "(ai)", 0);
      bound = kMaxIdsPerCall;
      what = "ids";
    } else if (m == "GetLayout") {
      count = entries(message, "(iias)", 2);
      bound = kMaxIdsPerCall;
      what = "property names";
    } else {
      return message;
    }
    if (count > bound) {
      g_warning("tray menu: refused %s from %s: %zu %s, at most %zu in one call", member, who,
                count, what, bound);
      refuse(connection, message,
             std::string(member) + " carries " + std::to_string(count) + " " + what + "; at most " +
                 std::to_string(bound));
      return nullptr;
    }
    if (m == "AboutToShowGroup") return without_leaves(connection, message, filter.leaves);
  } else {
    return message;
  }
  if (events == 0) return message;
  bool warn = false;
  if (take_events(filter, sender ? sender : "", events, warn)) return message;
  // One warning for a run: a client that keeps sending would fill the log.
  if (warn) {
    g_warning(
        "tray: refused %s from %s: more than %zu events in one second; its further "
        "refusals in a row are not logged",
        member, who, kMaxEventsPerPeerPerSecond);
  }
  refuse(connection, message,
         std::string(member) + " takes " + std::to_string(events) +
             " more events from this client; at most " +
             std::to_string(kMaxEventsPerPeerPerSecond) + " in one second");
  return nullptr;
}

}  // namespace

FreedesktopTray::FreedesktopTray(std::shared_ptr<State> state) : state_(std::move(state)) {}
FreedesktopTray::~FreedesktopTray() = default;

const char* FreedesktopTray::item_path() { return kItemPath; }
const char* FreedesktopTray::menu_path() { return kMenuPath; }

std::string FreedesktopTray::bus_name() const {
  if (!state_->bus) return {};
  const gchar* name = g_dbus_connection_get_unique_name(state_->bus);
  return name ? name : "";
}

Result<std::unique_ptr<FreedesktopTray>> FreedesktopTray::create(
    const TraySpec& spec, IconFile icon_file, std::function<void(const std::string&)> on_item) {
  auto state = std::make_shared<State>();
  state->id = spec.id;
  state->title = spec.title.empty() ? spec.tooltip : spec.title;
  state->tooltip = spec.tooltip;
  state->icon_file = std::move(icon_file);
  if (spec.icon && is_whole_image(*spec.icon)) {
    const RgbaImage& image = *spec.icon;
    state->icon_width = image.width;
    state->icon_height = image.height;
    state->argb.resize(image.pixels.size());
    for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
      state->argb[i] = image.pixels[i + 3];
      state->argb[i + 1] = image.pixels[i];
      state->argb[i + 2] = image.pixels[i + 1];
      state->argb[i + 3] = image.pixels[i + 2];
    }
  }
  // The menu that opens on a left click: the item says it is a menu, so a
  // tray host opens the menu on the primary click instead of calling
  // Activate. Hosts that call Activate all the same (or on another gesture of
  // theirs) still reach the icon handler as a left click.
  state->item_is_menu = spec.menu_on_left_click;
  state->on_item = std::move(on_item);
  state->on_icon_event = spec.on_icon_event;
  state->root = dbusmenu_menuitem_new();
  add_items(state, state->root, spec.menu.items);

  if (!session_bus_configured()) {
    return std::unique_ptr<FreedesktopTray>(new FreedesktopTray(std::move(state)));
  }
  GError* error = nullptr;
  state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (state->bus == nullptr) {
    if (error) g_error_free(error);
    return std::unique_ptr<FreedesktopTray>(new FreedesktopTray(std::move(state)));
  }
  state->info = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  state->registration =
      g_dbus_connection_register_object(state->bus, kItemPath, state->info->interfaces[0],
                                        &kItemVtable, new Weak(state), free_weak, &error);
  if (state->registration == 0) {
    std::string why = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return make_error("the tray icon could not be served on the session bus: " + why);
  }
  // Before the menu is served, so that no call reaches it unchecked.
  auto* filter = new MenuFilter;
  collect_leaves(state->root, filter->leaves);
  std::sort(filter->leaves.begin(), filter->leaves.end());
  state->menu_filter =
      g_dbus_connection_add_filter(state->bus, filter_menu_calls, filter,
                                   [](gpointer data) { delete static_cast<MenuFilter*>(data); });
  // The server takes the same (shared) session connection.
  state->server = dbusmenu_server_new(kMenuPath);
  dbusmenu_server_set_root(state->server, state->root);
  state->cancellable = g_cancellable_new();
  state->watch =
      g_bus_watch_name_on_connection(state->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                     on_watcher_appeared, nullptr, new Weak(state), free_weak);
  return std::unique_ptr<FreedesktopTray>(new FreedesktopTray(std::move(state)));
}

}  // namespace vemo::platform
