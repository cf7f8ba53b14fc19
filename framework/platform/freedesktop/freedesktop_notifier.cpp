/*
 * Sends desktop notifications over the session bus to the freedesktop notification service, from a
 * thread of its own that runs a GLib main loop. show() checks a caller's list against the queue
 * limit and the count still held, queues it as a batch and wakes the thread, starting the thread
 * on first use. On the thread each batch is sent one notification at a time. The thread connects
 * when needed, asks for the capabilities when there is a body, then calls Notify, with each step
 * bounded by the batch's deadline. finish reports through the batch's callback on that thread. The
 * destructor posts a stop that cancels everything under way and joins the thread once no batch is
 * live.
 */
#include "framework/platform/freedesktop/freedesktop_notifier.h"

#include <gio/gio.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "framework/platform/freedesktop/session_bus.h"

namespace vemo::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The bus name, object path and interface of the freedesktop notification specification; the
// methods called on them below are GetCapabilities and Notify.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Whole seconds print as seconds: 20000 ms gives "20 s" and 1500 ms gives "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// This works on a copy because the error is const and stripping rewrites the message. The strip
// removes the remote error name that GDBus puts in front, leaving the service's own words.
std::string bus_error_text(const GError* error) {
  if (!error) return "unknown error";
  GError* copy = g_error_copy(error);
  g_dbus_error_strip_remote_error(copy);
  std::string out = copy->message;
  g_error_free(copy);
  return out;
}

}  // namespace

// The queue is shared by the callers' threads and the notifier's thread; the
// connection, the calls under way and everything below "thread only" belong
// to the notifier's thread, which runs `context`.
struct FreedesktopNotifier::Service {
  // A Batch holds one show() call's list and is owned by the thread from take() until finish()
  // deletes it. The back pointer lets the static GDBus callbacks, which receive only the batch,
  // reach the service.
  struct Batch {
    Service* service = nullptr;
    std::vector<Notification> list;
    std::size_t next = 0;  // the one being sent
    Done done;
    Clock::time_point deadline;  // of the one being sent
  };

  explicit Service(Limits l) : limits(l) {}

  // Limits are fixed at construction, so both sides read them without the mutex.
  const Limits limits;

  std::mutex mutex;      // guards the members up to "thread only"
  // show raises held. It drops by one for each notification answered and by the rest of a batch
  // when that batch finishes, which lets show refuse anything past the queue limit.
  std::size_t held = 0;  // notifications handed over and not yet answered
  // Raw pointers from show wait here for take_incoming, and ownership passes to the thread with
  // them.
  std::deque<Batch*> incoming;
  // The destructor sets this once, and show then refuses every later call.
  bool stopping = false;
  std::thread thread;
  GMainContext* context = nullptr;  // set with the thread, freed after it ends
  GMainLoop* loop = nullptr;

  // Thread only.
  GDBusConnection* conn = nullptr;
  GCancellable* calls = nullptr;       // every call under way; cancelled at the stop
  GCancellable* connecting = nullptr;  // the connection being made, if any
  // A borrowed pointer to the connect timeout. It is set to null when the timeout fires or is
  // destroyed, so it is only destroyed while still attached.
  GSource* connect_timer = nullptr;
  std::vector<Batch*> waiting;  // for the connection
  // Counts each batch from take() to finish(); the loop may quit only when it is zero.
  std::size_t live = 0;         // batches taken in and not finished
  // Set by stop_on_thread; batches taken after it are refused rather than sent.
  bool stop_requested = false;

  std::string timed_out() const {
    return "the desktop notification service did not answer within " +
           duration_text(limits.time_limit);
  }

  // Runs `fn(this)` on the notifier's thread. Called with `mutex` held.
  void post(gboolean (*fn)(gpointer)) {
    // An idle source on the notifier's context runs fn once there. show writes context under the
    // mutex, which is why the lock is held here.
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, fn, this, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }

  void run() {
    // Making the context the thread default makes the GDBus async calls below deliver their
    // callbacks to this loop.
    g_main_context_push_thread_default(context);
    calls = g_cancellable_new();
    g_main_loop_run(loop);
    // The connection is closed only after the loop has quit, which quit_when_idle allows once no
    // batch is live and no connection is pending.
    if (conn) {
      g_dbus_connection_close(conn, nullptr, nullptr, nullptr);
      g_object_unref(conn);
      conn = nullptr;
    }
    // What the close left behind.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_object_unref(calls);
    g_main_context_pop_thread_default(context);
  }

  // The source is removed after one run. Each post adds a source of its own, and a run that finds
  // the queue empty does nothing.
  static gboolean take_incoming(gpointer data) {
    static_cast<Service*>(data)->take();
    return G_SOURCE_REMOVE;
  }

  static gboolean stop_on_thread(gpointer data) {
    auto* self = static_cast<Service*>(data);
    self->stop_requested = true;
    // Cancelling the shared cancellable ends every call under way; their callbacks then see
    // stop_requested and report that the program is closing.
    g_cancellable_cancel(self->calls);
    if (self->connecting) g_cancellable_cancel(self->connecting);
    // Batches posted before the stop are finished with the closing error instead of being left in
    // the queue.
    self->take();
    // This quits at once only if nothing is live; otherwise the last finish or on_connected quits.
    self->quit_when_idle();
    return G_SOURCE_REMOVE;
  }

  void quit_when_idle() {
    if (stop_requested && live == 0 && !connecting) g_main_loop_quit(loop);
  }

  void take() {
    std::deque<Batch*> taken;
    {
      std::lock_guard lock(mutex);
      // The queue is swapped out under the lock, and the lock is released before the loop, because
      // begin and finish lock the mutex themselves.
      taken.swap(incoming);
    }
    for (Batch* b : taken) {
      ++live;
      if (stop_requested) {
        finish(b, make_error("the desktop notification service is no longer used: the program is "
                             "closing"));
      } else {
        begin(b);
      }
    }
  }

  void connect() {
    // Only one attempt runs at a time: a batch that arrives while one is pending just waits, and
    // on_connected resumes every waiting batch.
    if (connecting) return;
    // A connection still held here is a closed one, and it is dropped before a new one is made.
    if (conn) {
      g_object_unref(conn);
      conn = nullptr;
    }
    GError* error = nullptr;
    // Only the address lookup is synchronous, and its failure fails every waiting batch at once.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
      const std::string why = bus_error_text(error);
      if (error) g_error_free(error);
      fail_waiting("no desktop notification service: the session bus cannot be reached: " + why);
      return;
    }
    connecting = g_cancellable_new();
    // The timer cancels the attempt after time_limit. on_connected then sees CANCELLED without a
    // stop and reports that the bus did not answer.
    connect_timer = g_timeout_source_new(static_cast<guint>(limits.time_limit.count()));
    g_source_set_callback(
        connect_timer,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Service*>(data);
          self->connect_timer = nullptr;
          g_cancellable_cancel(self->connecting);
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(connect_timer, context);
    // The context keeps the source alive. connect_timer stays a borrowed pointer, which the
    // callback clears because the source is gone once it returns G_SOURCE_REMOVE.
    g_source_unref(connect_timer);
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, connecting, on_connected, this);
    g_free(address);
  }

  static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Service*>(data);
    // The timer is still attached only when the connection finished first.
    if (self->connect_timer) {
      g_source_destroy(self->connect_timer);
      self->connect_timer = nullptr;
    }
    g_object_unref(self->connecting);
    self->connecting = nullptr;
    GError* error = nullptr;
    self->conn = g_dbus_connection_new_for_address_finish(result, &error);
    if (!self->conn) {
      std::string why;
      // A stop also cancels the attempt, so stop_requested is tested before CANCELLED; without a
      // stop, CANCELLED only comes from the timer.
      if (self->stop_requested) {
        why = "the desktop notification service is no longer used: the program is closing";
      } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        why = "no desktop notification service: the session bus did not answer within " +
              duration_text(self->limits.time_limit);
      } else {
        why = "no desktop notification service: the session bus cannot be reached: " +
              bus_error_text(error);
      }
      if (error) g_error_free(error);
      self->fail_waiting(why);
      // Clearing connecting may be the last thing a stop was waiting for.
      self->quit_when_idle();
      return;
    }
    std::vector<Batch*> ready;
    // The list is moved out first because begin may push a batch back onto waiting.
    ready.swap(self->waiting);
    for (Batch* b : ready) self->begin(b);
    self->quit_when_idle();
  }

  void fail_waiting(const std::string& why) {
    std::vector<Batch*> failed;
    // waiting is emptied before any batch is finished and deleted, so it never holds a pointer to
    // a deleted batch.
    failed.swap(waiting);
    for (Batch* b : failed) finish(b, make_error(why));
  }

  // Milliseconds left to the batch's deadline; 0 when it has passed.
  static int left_ms(const Batch& b) {
    // A deadline 250 ms ahead gives 250. The clamp to G_MAXINT keeps the value within the int
    // timeout that GDBus takes.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(b.deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, G_MAXINT));
  }

  // Sends the batch's next notification: first the question whether the
  // service reads the body as markup, when there is a body.
  void begin(Batch* b) {
    // When every notification has been sent, the batch succeeds.
    if (b->next == b->list.size()) return finish(b, ok_status());
    // A missing or bus-closed connection parks the batch and starts connecting; connect does
    // nothing if an attempt is already under way.
    if (!conn || g_dbus_connection_is_closed(conn)) {
      waiting.push_back(b);
      return connect();
    }
    // The time left becomes the call's own timeout, so the call cannot outlast the deadline.
    const int left = left_ms(*b);
    if (left == 0) return finish(b, make_error(timed_out()));
    // With no body, markup cannot matter, so the question is skipped.
    if (b->list[b->next].body.empty()) return send(b, false);
    g_dbus_connection_call(conn, kName, kPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, left, calls,
                           on_capabilities, b);
  }

  // A failed question is no answer only when the service is slow or gone;
  // a service that cannot answer it is asked to show the text as it is.
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    auto* b = static_cast<Batch*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    bool markup = false;
    if (!reply) {
      // Timeouts, cancellation and a closed connection fail the batch. Any other error, such as a
      // service without the method, only means no markup.
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
          g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
          g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
        return b->service->fail_call(b, error);
      }
      g_error_free(error);
    } else {
      GVariantIter* caps = nullptr;
      const gchar* cap = nullptr;
      g_variant_get(reply, "(as)", &caps);
      // The &s format borrows each string from the reply, so the reply is released only after the
      // loop.
      while (g_variant_iter_loop(caps, "&s", &cap)) {
        if (std::string_view(cap) == "body-markup") markup = true;
      }
      g_variant_iter_free(caps);
      g_variant_unref(reply);
    }
    b->service->send(b, markup);
  }

  // Servers that announce "body-markup" read the body as markup; the body is
  // text, so its markup characters go as entities to them and as they are to
  // every other server.
  void send(Batch* b, bool markup) {
    const int left = left_ms(*b);
    // The deadline is checked again, as the capabilities question may have used up the time.
    if (left == 0) return finish(b, make_error(timed_out()));
    const Notification& n = b->list[b->next];
    std::string body = n.body;
    if (markup) {
      // The markup characters become entities so that a markup-reading server shows them as text.
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (n.sound) {
      g_variant_builder_add(&hints, "{sv}", "sound-name",
                            g_variant_new_string("message-new-instant"));
    }
    // Notify's arguments are the app name, 0 to ask for a new notification rather than replace
    // one, the icon, the summary, the body, no actions, the hints, and -1 to leave the expiry to
    // the server. The call consumes the floating tuple.
    GVariant* params = g_variant_new("(susss@as@a{sv}i)", n.app_name.c_str(), 0u, n.icon.c_str(),
                                     n.title.c_str(), body.c_str(), g_variant_new_strv(nullptr, 0),
                                     g_variant_builder_end(&hints), -1);
    g_dbus_connection_call(conn, kName, kPath, kInterface, "Notify", params, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, left, calls, on_notified, b);
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    auto* b = static_cast<Batch*>(data);
    Service* self = b->service;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) return self->fail_call(b, error);
    g_variant_unref(reply);
    {
      std::lock_guard lock(self->mutex);
      // One notification has been answered, so held drops by one.
      --self->held;
    }
    ++b->next;
    // Each later notification gets a full time_limit from the answer before it; show set the first
    // deadline, so the first notification's wait in the queue counts against it.
    b->deadline = Clock::now() + self->limits.time_limit;
    self->begin(b);
  }

  void fail_call(Batch* b, GError* error) {
    std::string why;
    if (stop_requested) {
      why = "the desktop notification service is no longer used: the program is closing";
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      why = timed_out();
    } else {
      why = "no desktop notification service: " + bus_error_text(error);
    }
    g_error_free(error);
    // A connection the bus closed is made anew for the next notification.
    if (conn && g_dbus_connection_is_closed(conn)) {
      g_object_unref(conn);
      conn = nullptr;
    }
    finish(b, make_error(why));
  }

  void finish(Batch* b, Status outcome) {
    {
      std::lock_guard lock(mutex);
      // Subtracts what was never answered. For a batch of 3 failing on its second notification,
      // next is 1, so 2 come off; the first already came off in on_notified. On success next
      // equals the list size, so nothing comes off.
      held -= b->list.size() - b->next;
    }
    --live;
    Done done = std::move(b->done);
    // The batch is deleted before done runs, and done runs on the notifier's thread.
    delete b;
    done(std::move(outcome));
    // This may have been the last live batch that a stop was waiting for.
    quit_when_idle();
  }
};

FreedesktopNotifier::FreedesktopNotifier() : FreedesktopNotifier(Limits{}) {}

FreedesktopNotifier::FreedesktopNotifier(Limits limits)
    : service_(std::make_unique<Service>(limits)) {}

FreedesktopNotifier::~FreedesktopNotifier() {
  Service& s = *service_;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    // No thread was ever started, so there is nothing to stop or free.
    if (!s.thread.joinable()) return;
    // The stop is posted under the lock with stopping already set, so no later show can add a
    // batch after it.
    s.post(Service::stop_on_thread);
  }
  // The join happens outside the lock because the thread locks the mutex in take and finish.
  s.thread.join();
  g_main_loop_unref(s.loop);
  g_main_context_unref(s.context);
}

void FreedesktopNotifier::show(std::vector<Notification> notifications, Done done) {
  // An empty list succeeds at once, on the caller's thread.
  if (notifications.empty()) return done(ok_status());
  if (!session_bus_configured()) {
    return done(make_error("no desktop notification service: the session bus is not available"));
  }
  Service& s = *service_;
  const std::size_t count = notifications.size();
  std::string refused;
  {
    std::lock_guard lock(s.mutex);
    // The refusals run from final to passing. The first comes after a stop. The next is a list
    // larger than the whole queue, which can never fit. The last is a list that would fit once
    // held notifications are answered. With a queue of 10 and 8 held, 3 more are refused with both
    // counts and "try again later".
    if (s.stopping) {
      refused = "the desktop notification service is no longer used: the program is closing";
    } else if (count > s.limits.queue) {
      refused = std::to_string(count) + " notifications at once are more than the " +
                std::to_string(s.limits.queue) +
                " that may wait for the desktop notification service";
    } else if (s.held + count > s.limits.queue) {
      refused = "the desktop notification service is not keeping up: " + std::to_string(s.held) +
                " notifications are already waiting for it";
      if (count > 1) {
        refused += ", and " + std::to_string(count) + " more would pass the " +
                   std::to_string(s.limits.queue) + " that may";
      }
      refused += "; try again later";
    } else {
      s.held += count;
      // The first deadline starts now, so time spent in the queue and while connecting counts
      // against it.
      s.incoming.push_back(new Service::Batch{&s, std::move(notifications), 0, std::move(done),
                                              Clock::now() + s.limits.time_limit});
      if (!s.thread.joinable()) {
        s.context = g_main_context_new();
        s.loop = g_main_loop_new(s.context, FALSE);
        // The thread is started on first use under the lock, so one thread and one context are
        // made. s outlives the thread because the destructor joins it.
        s.thread = std::thread([&s] { s.run(); });
      }
      // Posted only after the context exists, which the check above ensures.
      s.post(Service::take_incoming);
      return;
    }
  }
  // Refusals call done after the lock is released, so done may call show again.
  done(make_error(refused));
}

}  // namespace vemo::platform
