// The facilities over the desktop services of freedesktop desktops: the
// token key in the Secret Service and notifications through the notification
// service, each against a real service or a stand-in on a private session bus
// (the tests facilities_session_bus and facilities_fake_keyring), and
// without a session bus.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/read_file.h"
#include "framework/facilities/facility_test_support.h"
#include "framework/facilities/notification_facility.h"
#include "framework/facilities/store_facility.h"
#include "framework/facilities/token_key_store.h"
#include "framework/ipc/task_runtime.h"
#include "framework/platform/freedesktop/freedesktop_key_store.h"
#include "framework/platform/freedesktop/freedesktop_notifier.h"
#include "framework/platform/testing/fake_notification_service.h"
#include "framework/platform/testing/fake_secret_service.h"

namespace vemo::facilities {
namespace {

using testing::call;

const TokenKeyItem kItem = {"app.vemo.desktop.TokenKey", "VEMO Desktop token protection key"};

std::shared_ptr<platform::KeyStore> secret_service() {
  return std::make_shared<platform::FreedesktopKeyStore>();
}
std::shared_ptr<platform::Notifier> desktop_notifier() {
  return std::make_shared<platform::FreedesktopNotifier>();
}

TEST(TokenKeyFileTest, WithoutASecretServiceTheKeyFileIsUsed) {
  testing::TempFolder tmp;
  testing::PrivateHome home(tmp.path());
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string saved = bus ? bus : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", tmp.sub("run").c_str(), 1);
  UserTokenKeySource keys(default_token_key_file("app.vemo.desktop"), kItem, secret_service());
  auto key = keys.key();
  if (bus) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(keys.origin(), "key-file");
  EXPECT_EQ(default_token_key_file("app.vemo.desktop"),
            tmp.sub("config/app.vemo.desktop/token.key"));
  EXPECT_TRUE(std::filesystem::exists(default_token_key_file("app.vemo.desktop")));
}

TEST(SessionBusSecretServiceTest, TheKeyLivesInTheSecretServiceAndAdoptsAnOldKeyFile) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("VEMO_TEST_KEYRING")) {
    GTEST_SKIP() << "needs a session bus with an unlocked test keyring (see session_bus_test.sh)";
  }
  testing::TempFolder tmp;
  // A key file from a start without the service.
  std::string old_file = tmp.sub("old/token.key");
  auto old_key = FileTokenKeySource(old_file).key();
  ASSERT_TRUE(old_key);

  UserTokenKeySource first(old_file, kItem, secret_service());
  auto key = first.key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(first.origin(), "secret-service");
  EXPECT_EQ(*key, *old_key) << "the old key is carried into the service";

  std::string unused_file = tmp.sub("new/token.key");
  UserTokenKeySource second(unused_file, kItem, secret_service());
  auto again = second.key();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *key);
  EXPECT_EQ(second.origin(), "secret-service");
  EXPECT_FALSE(std::filesystem::exists(unused_file))
      << "no key file while the service holds the key";

  // A key file made during a later start without the service still opens
  // what was sealed then, once the service is back.
  std::string later_file = tmp.sub("later/token.key");
  TokenSeal offline(std::make_shared<FileTokenKeySource>(later_file));
  auto sealed_offline = offline.seal("w.example", "sealed-offline");
  ASSERT_TRUE(sealed_offline);
  TokenSeal online(std::make_shared<UserTokenKeySource>(later_file, kItem, secret_service()));
  EXPECT_EQ(online.unseal("w.example", *sealed_offline), "sealed-offline");

  // The store seals with it end to end.
  std::string folder = tmp.sub("data");
  {
    StoreFacility store(StoreSettings{folder},
                        std::make_shared<TokenSeal>(std::make_shared<UserTokenKeySource>(
                            unused_file, kItem, secret_service())),
                        testing::spawn_detached);
    auto rid = call(store, "load", {{"path", "workspaces.json"}}).value;
    ASSERT_TRUE(call(store, "set",
                     {{"rid", rid}, {"key", "tokens"}, {"value", {{"w.example", "bearer-xyz"}}}})
                    .ok);
    ASSERT_TRUE(call(store, "save", {{"rid", rid}}).ok);
  }
  auto file = posix::read_file(folder + "/workspaces.json");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->find("bearer-xyz"), std::string::npos);
  StoreFacility reopened(StoreSettings{folder},
                         std::make_shared<TokenSeal>(std::make_shared<UserTokenKeySource>(
                             unused_file, kItem, secret_service())),
                         testing::spawn_detached);
  auto rid = call(reopened, "load", {{"path", "workspaces.json"}}).value;
  EXPECT_EQ(call(reopened, "get", {{"rid", rid}, {"key", "tokens"}}).value,
            testing::Json::array({{{"w.example", "bearer-xyz"}}, true}));
}

// The keyring rule against a fake Secret Service: the service may prompt
// only while no key file exists. A dismissed (or refused) prompt leaves the
// key in the key file, and later starts do not ask again; the key moves into
// the service at the first start that the service answers without a prompt.
TEST(FakeSecretServiceTest, ADismissedPromptIsNotShownAgain) {
  if (!std::getenv("VEMO_TEST_FAKE_SECRET_SERVICE")) {
    GTEST_SKIP()
        << "needs a private session bus for the fake service (the test facilities_fake_keyring)";
  }
  using Fake = platform::testing::FakeSecretService;
  Fake service;
  ASSERT_TRUE(service.start()) << "org.freedesktop.secrets is taken on this bus";
  const std::string purpose = "workspace-token-protection";
  const std::string service_key = base64_encode(std::string(TokenSeal::kKeyBytes, 'k'));

  struct Start {
    bool open_keyring_first;  // the user unlocked the keyring by other means
    std::string origin;
    int prompts_so_far;
    bool key_of_the_service;  // else the key file's
  };
  struct Row {
    std::string name;
    Fake::Keyring keyring;
    Fake::Prompt prompt;
    bool item_in_service;
    std::vector<Start> starts;
    bool prompt_on_create = false;  // every new item needs a prompt too
  };
  const std::vector<Row> rows = {
      {"no keyring, the user dismisses making one",
       Fake::Keyring::kMissing,
       Fake::Prompt::kDismissed,
       false,
       {{false, "key-file", 1, false},
        {false, "key-file", 1, false},
        {true, "secret-service", 1, false},
        {false, "secret-service", 1, false}}},
      {"a locked keyring, the user dismisses unlocking it",
       Fake::Keyring::kLocked,
       Fake::Prompt::kDismissed,
       false,
       {{false, "key-file", 1, false},
        {false, "key-file", 1, false},
        {true, "secret-service", 1, false}}},
      {"a locked keyring the service refuses to unlock, with no prompt",
       Fake::Keyring::kLocked,
       Fake::Prompt::kRefused,
       false,
       {{false, "key-file", 0, false},
        {false, "key-file", 0, false},
        {true, "secret-service", 0, false}}},
      {"the key locked away in the service, its prompt dismissed",
       Fake::Keyring::kLocked,
       Fake::Prompt::kDismissed,
       true,
       {{false, "key-file", 1, false},
        {false, "key-file", 1, false},
        {true, "secret-service", 1, true}}},
      {"the user unlocks the keyring at the prompt",
       Fake::Keyring::kLocked,
       Fake::Prompt::kAccepted,
       false,
       {{false, "secret-service", 1, false}, {false, "secret-service", 1, false}}},
      {"an open keyring never prompts",
       Fake::Keyring::kOpen,
       Fake::Prompt::kDismissed,
       true,
       {{false, "secret-service", 0, true}}},
      // A dismissed creation prompt leaves no item, though the store may
      // count as done: the key goes to the key file and stays there.
      {"an item creation that prompts, the prompt dismissed",
       Fake::Keyring::kOpen,
       Fake::Prompt::kDismissed,
       false,
       {{false, "key-file", 1, false}, {false, "key-file", 1, false}},
       true},
      {"an item creation that prompts, the user accepts",
       Fake::Keyring::kOpen,
       Fake::Prompt::kAccepted,
       false,
       {{false, "secret-service", 1, false}, {false, "secret-service", 1, false}},
       true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempFolder tmp;
    const std::string key_file = tmp.sub("config/app.vemo.desktop/token.key");
    std::map<std::string, std::string> items;
    if (row.item_in_service) items[purpose] = service_key;
    service.reset(row.keyring, row.prompt, items);
    if (row.prompt_on_create) service.prompt_on_create();
    std::optional<std::string> first;
    for (std::size_t i = 0; i < row.starts.size(); ++i) {
      const Start& start = row.starts[i];
      SCOPED_TRACE("start " + std::to_string(i + 1));
      if (start.open_keyring_first) service.open_keyring();
      UserTokenKeySource keys(key_file, kItem, secret_service());
      auto key = keys.key();
      ASSERT_TRUE(key) << key.error();
      EXPECT_EQ(keys.origin(), start.origin);
      EXPECT_EQ(service.prompts_shown(), start.prompts_so_far);
      if (start.key_of_the_service) {
        EXPECT_EQ(base64_encode(*key), service_key);
      } else {
        // The first key stays the key, wherever it is kept.
        if (!first) first = *key;
        EXPECT_EQ(*key, *first);
      }
      if (start.origin == "key-file") {
        struct stat st {};
        ASSERT_EQ(::stat(key_file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
      if (start.origin == "secret-service") {
        EXPECT_EQ(service.items()[purpose], base64_encode(*key)) << "the service holds the key";
      }
    }
  }
}

// Hides the session bus from the facility for the life of the object.
class NoSessionBus {
 public:
  NoSessionBus() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
      ::unsetenv(name);
    }
  }
  ~NoSessionBus() {
    for (auto& [name, v] : saved_) {
      if (v) ::setenv(name.c_str(), v->c_str(), 1);
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(NotificationFacilityTest, WithoutASessionBusNotifyIsAnError) {
  NoSessionBus hidden;
  NotificationFacility f("Vemo", desktop_notifier());
  auto out = call(f, "notify", {{"options", {{"title", "Hello"}, {"body", "World"}}}});
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error().find("notification service"), std::string::npos) << out.error();
}

TEST(SessionBusNotificationTest, NotifyReachesTheServiceAndItsAbsenceIsAnError) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
  NotificationFacility f("Vemo", desktop_notifier());
  auto missing = call(f, "notify", {{"options", {{"title", "Nobody"}, {"body", "listens"}}}});
  EXPECT_FALSE(missing.ok) << "no service owns the name yet";

  platform::testing::FakeNotificationService service;
  ASSERT_TRUE(service.start());
  auto out =
      call(f, "notify", {{"options", {{"title", "Reminder"}, {"body", "Standup in 5 minutes"}}}});
  ASSERT_TRUE(out.ok) << out.error();
  auto sound =
      call(f, "notify", {{"options", {{"title", "Ping"}, {"body", ""}, {"sound", "default"}}}});
  ASSERT_TRUE(sound.ok) << sound.error();
  auto got = service.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].summary, "Reminder");
  EXPECT_EQ(got[0].body, "Standup in 5 minutes");
  EXPECT_EQ(got[0].app_name, "Vemo");
  EXPECT_FALSE(got[0].has_sound);
  EXPECT_EQ(got[1].summary, "Ping");
  EXPECT_TRUE(got[1].has_sound);
}

// The body is text: a server that reads the body as markup gets the markup
// characters as entities, any other server gets the text as it is.
TEST(SessionBusNotificationTest, TheBodyReachesMarkupServersEscaped) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
  const std::string body =
      R"(<a href="https://x.test">open</a> <img src="file:///etc/hostname"> & 1<2)";
  struct Case {
    std::vector<std::string> capabilities;
    std::string received;
  } cases[] = {
      {{"body"}, body},
      {{"body", "body-markup", "body-hyperlinks", "body-images"},
       "&lt;a href=&quot;https://x.test&quot;&gt;open&lt;/a&gt; &lt;img "
       "src=&quot;file:///etc/hostname&quot;&gt; &amp; 1&lt;2"},
  };
  NotificationFacility f("Vemo", desktop_notifier());
  for (const auto& c : cases) {
    platform::testing::FakeNotificationService service(c.capabilities);
    ASSERT_TRUE(service.start());
    auto out = call(f, "notify", {{"options", {{"title", "<b>Title</b>"}, {"body", body}}}});
    ASSERT_TRUE(out.ok) << out.error();
    auto got = service.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, c.received) << c.capabilities.size() << " capabilities";
    EXPECT_EQ(got[0].summary, "<b>Title</b>") << "the summary is never read as markup";
  }
}

// A notification service that never answers: each notification waits on the
// notifier's own thread for its time limit and then fails; the shared
// workers stay free, so the file commands answer at once; past the queue's
// bound a notification is refused at once; and once the waiting ones have
// failed, the queue takes notifications again.
TEST(SessionBusNotificationTest, AServiceThatNeverAnswersHoldsNoWorker) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
  using Clock = std::chrono::steady_clock;
  using platform::FreedesktopNotifier;
  using Fake = platform::testing::FakeNotificationService;
  Fake service({"body", "body-markup"}, Fake::Answers::kNever);
  ASSERT_TRUE(service.start());
  FreedesktopNotifier::Limits limits;
  limits.time_limit = std::chrono::seconds(2);
  const std::size_t bound = limits.queue;
  auto facility =
      std::make_unique<NotificationFacility>("Vemo", std::make_shared<FreedesktopNotifier>(limits));
  ipc::CommandRunner runner(facility->commands(), nullptr);

  // The host's shared workers, as many as it has.
  ipc::TaskRuntime workers;
  const std::size_t in_flight = std::max<std::size_t>(24, workers.worker_count() + bound);

  // Each call's reply, as the page would wait for it.
  struct Pending {
    testing::Capture capture;
    Clock::time_point sent;
  };
  std::vector<std::unique_ptr<Pending>> notes;
  auto notify = [&](int i) {
    auto p = std::make_unique<Pending>();
    ipc::CommandCall c;
    c.name = "notify";
    // Every other one with a body: the question for the service's
    // capabilities goes first and is not answered either.
    c.args = testing::Json{
        {"options", {{"title", "Reminder " + std::to_string(i)}, {"body", i % 2 ? "soon" : ""}}}};
    c.reply = p->capture.reply();
    p->sent = Clock::now();
    EXPECT_TRUE(runner.invoke(c));
    return p;
  };
  const auto start = Clock::now();
  for (std::size_t i = 0; i < in_flight; ++i) notes.push_back(notify(static_cast<int>(i)));
  const auto handed_over = Clock::now() - start;
  EXPECT_LT(handed_over, std::chrono::milliseconds(500)) << "show() only queues";

  // File commands on the shared workers while the notifications wait.
  testing::TempFolder tmp;
  const std::string folder = tmp.sub("files");
  std::filesystem::create_directories(folder);
  std::vector<std::unique_ptr<testing::Capture>> files;
  const auto files_sent = Clock::now();
  for (std::size_t i = 0; i < workers.worker_count() * 2; ++i) {
    auto capture = std::make_unique<testing::Capture>();
    workers.spawn([reply = std::make_shared<ipc::Reply>(capture->reply()), folder, i] {
      std::error_code ec;
      if (i % 2) {
        reply->resolve(std::filesystem::exists(folder, ec));
      } else {
        reply->resolve(std::filesystem::is_empty(folder, ec));
      }
    });
    files.push_back(std::move(capture));
  }
  for (auto& f : files) {
    auto out = f->wait(std::chrono::seconds(1));
    ASSERT_TRUE(out.done) << "a file command waited over 1 s behind the notifications";
    EXPECT_TRUE(out.ok);
  }
  const auto files_took = Clock::now() - files_sent;

  // Past the bound: refused at once, with a text that says why.
  for (std::size_t i = bound; i < in_flight; ++i) {
    auto out = notes[i]->capture.wait(std::chrono::milliseconds(500));
    ASSERT_TRUE(out.done) << "notification " << i << " past the bound was not refused at once";
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error().find("not keeping up: " + std::to_string(bound) +
                               " notifications are already waiting for it; try again later"),
              std::string::npos)
        << out.error();
  }
  // Within it: each fails once its time limit has passed.
  for (std::size_t i = 0; i < bound; ++i) {
    auto out = notes[i]->capture.wait(std::chrono::seconds(15));
    ASSERT_TRUE(out.done) << "notification " << i << " never ended";
    const auto waited = Clock::now() - notes[i]->sent;
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error(), "the desktop notification service did not answer within 2 s") << i;
    EXPECT_GE(waited, std::chrono::milliseconds(1900)) << i;
  }
  EXPECT_EQ(service.unanswered(), bound) << "each notification's one call reached the service";
  std::cout << "handed " << in_flight << " notifications over in "
            << std::chrono::duration_cast<std::chrono::microseconds>(handed_over).count()
            << " us; file commands answered in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(files_took).count() << " ms\n";

  // The queue has room again; a notification still waiting when the notifier
  // goes is answered then.
  auto again = notify(99);
  EXPECT_FALSE(again->capture.wait(std::chrono::milliseconds(300)).done);
  runner = ipc::CommandRunner({}, nullptr);
  facility.reset();
  auto last = again->capture.wait(std::chrono::seconds(1));
  ASSERT_TRUE(last.done) << "the notifier went without answering what it held";
  EXPECT_FALSE(last.ok);
  EXPECT_NE(last.error().find("closing"), std::string::npos) << last.error();
}

}  // namespace
}  // namespace vemo::facilities
