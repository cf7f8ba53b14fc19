// The workspace sessions as the log tells them, from the changes the page
// makes to the workspaces file, and the certificate refusals that reach the
// page as an event.
#include "src/workspace_log.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/log_capture_test_support.h"
#include "framework/host/host_test_support.h"
#include "framework/platform/headless/headless_platform.h"
#include "src/main_window.h"

namespace vemo::app {
namespace {

using nlohmann::json;

// Records whose id equals their domain, so the expected lines name that address; kB's carries a
// port.
const json kA = {{"id", "a.example"},
                 {"domain", "a.example"},
                 {"name", "A"},
                 {"protocol", "https"},
                 {"addedAt", 1}};
const json kB = {{"id", "b.example:8443"},
                 {"domain", "b.example:8443"},
                 {"name", "B"},
                 {"protocol", "https"},
                 {"addedAt", 2}};
// Tokens that must never reach a line.
const std::vector<std::string> kTokens = {"tok-a-1", "tok-a-2", "tok-a-3", "tok-b-1"};

// One change the page makes: the key and its new value (nullopt deletes it;
// an empty key replaces the whole data with `value`).
struct Edit {
  // The store key changed, its new value, and the lines describe must give for this edit.
  std::string key;
  std::optional<json> value;
  std::vector<std::string> lines;
};

struct Case {
  const char* name;
  json start;
  // Applied in order to one WorkspaceLog, so what an edit leaves remembered shapes the lines of
  // the next.
  std::vector<Edit> edits;
};

json apply(json data, const Edit& edit) {
  // An empty key replaces the whole data, with an empty object when no value is given.
  if (edit.key.empty()) return edit.value.value_or(json::object());
  if (edit.value) {
    data[edit.key] = *edit.value;
  } else {
    data.erase(edit.key);
  }
  return data;
}

TEST(WorkspaceLog, EachChangeOfTheWorkspacesFileReadsAsWhatTheUserDid) {
  // One workspace, its token and the workspace to reconnect, as after a finished sign-in.
  const json signed_in = {{"workspaces", {kA}},
                          {"tokens", {{"a.example", "tok-a-1"}}},
                          {"lastActiveWorkspace", "a.example"}};
  const json two = {{"workspaces", {kA, kB}},
                    {"tokens", {{"a.example", "tok-a-1"}, {"b.example:8443", "tok-b-1"}}},
                    {"lastActiveWorkspace", "a.example"}};
  // Same id but another addedAt, so the record differs from kA and counts as saved again.
  json renewed = kA;
  renewed["addedAt"] = 9;
  // A line break in the id and domain; describe must replace it with "?" so the line stays one
  // line.
  json hostile = kA;
  hostile["id"] = "evil\nwarning forged";
  hostile["domain"] = "evil\nwarning forged";
  // In the first case the saved record gives no line, the token right after it reads as a sign-in,
  // the first lastActiveWorkspace write after that sign-in is held back, and the next write,
  // unchanged, gives the single connect line. In the second case the held write remembers
  // a.example as the one replaced, so the later unchanged write reads as a switch.
  const Case cases[] = {
      {"a confirmed link: the record, its token and the workspace to reconnect in one save, "
       "then the connect",
       json::object(),
       {{"workspaces", json::array({kA}), {}},
        {"tokens", json{{"a.example", "tok-a-1"}}, {"signed in to a.example"}},
        {"lastActiveWorkspace", "a.example", {}},
        {"lastActiveWorkspace", "a.example", {"workspace connected: a.example"}}}},
      {"a confirmed link of another workspace while one is connected",
       signed_in,
       {{"workspaces", json::array({kA, kB}), {}},
        {"tokens",
         json{{"a.example", "tok-a-1"}, {"b.example:8443", "tok-b-1"}},
         {"signed in to b.example:8443"}},
        {"lastActiveWorkspace", "b.example:8443", {}},
        {"lastActiveWorkspace",
         "b.example:8443",
         {"workspace switched: a.example -> b.example:8443"}}}},
      {"the start reconnects the last workspace",
       signed_in,
       {{"lastActiveWorkspace", "a.example", {"workspace connected: a.example"}}}},
      {"a switch to another saved workspace",
       two,
       {{"lastActiveWorkspace",
         "b.example:8443",
         {"workspace switched: a.example -> b.example:8443"}}}},
      {"a refreshed token",
       signed_in,
       {{"tokens", json{{"a.example", "tok-a-2"}}, {"token refreshed for a.example"}}}},
      {"a new sign-in over a stored token",
       signed_in,
       {{"workspaces", json::array({renewed}), {}},
        {"tokens", json{{"a.example", "tok-a-3"}}, {"signed in to a.example"}}}},
      {"a token stored for a saved workspace, nothing saved before",
       json{{"workspaces", {kA}}},
       {{"tokens", json{{"a.example", "tok-a-1"}}, {"token stored for a.example"}}}},
      {"a sign-out: the token, then the last workspace",
       signed_in,
       {{"tokens", json::object(), {"signed out of a.example"}}, {"lastActiveWorkspace", {}, {}}}},
      {"a sign-out of one of two",
       two,
       {{"tokens", json{{"b.example:8443", "tok-b-1"}}, {"signed out of a.example"}},
        {"lastActiveWorkspace", {}, {}}}},
      {"a removed workspace takes its token along",
       signed_in,
       {{"workspaces", json::array(), {"workspace removed: a.example"}},
        {"tokens", json::object(), {}}}},
      {"the last workspace forgotten while its token stays",
       signed_in,
       {{"lastActiveWorkspace", {}, {"no workspace to reconnect at start (was a.example)"}}}},
      {"unrelated keys, and the same list written again",
       signed_in,
       {{"language", "de-DE", {}},
        {"tokensBackup", json{{"a.example", "tok-a-2"}}, {}},
        {"workspaces", json::array({kA}), {}},
        {"tokens", json{{"a.example", "tok-a-1"}}, {}}}},
      {"the whole file cleared",
       signed_in,
       {{"", json::object(), {"workspace removed: a.example"}}}},
      {"an address with a line break stays on its line",
       json::object(),
       {{"workspaces", json::array({hostile}), {}},
        {"lastActiveWorkspace",
         "evil\nwarning forged",
         {"workspace connected: evil?warning forged"}}}},
      {"values of the wrong type",
       signed_in,
       {{"tokens", "tok-a-2", {"signed out of a.example"}},
        {"workspaces", json{{"a.example", 1}}, {"workspace removed: a.example"}},
        {"lastActiveWorkspace", 7, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log per case, so nothing remembered leaks between cases.
    WorkspaceLog log;
    json data = c.start;
    for (const Edit& edit : c.edits) {
      SCOPED_TRACE(edit.key);
      json after = apply(data, edit);
      // before is the data prior to the edit; after becomes the data for the next edit.
      const auto lines = log.describe(edit.key, data, after);
      EXPECT_EQ(lines, edit.lines);
      // Whatever the case, no line may contain any of the tokens.
      for (const std::string& line : lines) {
        for (const std::string& token : kTokens) {
          EXPECT_EQ(line.find(token), std::string::npos) << "a token in the log: " << line;
        }
      }
      data = std::move(after);
    }
  }
}

TEST(WorkspaceLog, LinesGoToTheLogAtInfoLevel) {
  facilities::testing::TargetLogCapture capture("app_lib::workspaces");
  WorkspaceLog log;
  const json before = {{"workspaces", {kA}}, {"tokens", {{"a.example", "tok-a-1"}}}};
  json after = before;
  // Only the token's value changes, so the line reads as a refresh.
  after["tokens"]["a.example"] = "tok-a-2";
  // on_change writes describe's lines to the "app_lib::workspaces" target; the capture records
  // each as "level message".
  log.on_change("tokens", before, after);
  EXPECT_EQ(capture.lines(), std::vector<std::string>{"info token refreshed for a.example"});
}

// A request refused on its certificate: the page of that window hears the
// server and the reason, the log warns, and nothing else of the request goes
// anywhere.
TEST(WorkspaceLog, CertificateRefusalsReachThePageAndTheLog) {
  platform::HeadlessPlatform platform;
  // The host needs a task runtime; one thread is enough here.
  ipc::TaskRuntime runtime{1};
  host::Host host{host::testing::app_context(), platform, runtime};
  // The windows must be open so the event has the main window to be delivered to.
  ASSERT_TRUE(host.open_windows());
  watch_page_requests(host);
  facilities::testing::TargetLogCapture capture("app_lib::workspaces");
  struct Refusal {
    platform::TlsFailure failure;
    json payload;
    std::string line;
  };
  const Refusal cases[] = {
      {{kMainWindow, "127.0.0.1", 8443, "unknown-issuer"},
       {{"host", "127.0.0.1"}, {"port", 8443}, {"reason", "unknown-issuer"}},
       "warning the certificate of 127.0.0.1:8443 was not accepted (unknown-issuer)"},
      {{kMainWindow, "acme.example", -1, "expired"},
       {{"host", "acme.example"}, {"port", nullptr}, {"reason", "expired"}},
       "warning the certificate of acme.example was not accepted (expired)"},
  };
  for (const Refusal& c : cases) {
    // Counted before each refusal so that exactly one delivery per refusal is checked.
    const std::size_t before = platform.deliveries().size();
    platform.simulate_tls_failure(c.failure);
    // The event reaches the page only once the platform's queued work has run.
    platform.drain();
    ASSERT_EQ(platform.deliveries().size(), before + 1) << c.line;
    const auto& d = platform.deliveries().back();
    EXPECT_EQ(d.view, kMainWindow);
    EXPECT_EQ(d.event, kTlsFailureEvent);
    // A port of -1 becomes null in the payload and is left out of the log line.
    EXPECT_EQ(json::parse(d.payload_json), c.payload);
    EXPECT_EQ(capture.lines().back(), c.line);
  }
}

TEST(WorkspaceLog, RequestsAnsweredWith401ReadAsARefusedToken) {
  platform::HeadlessPlatform platform;
  ipc::TaskRuntime runtime{1};
  host::Host host{host::testing::app_context(), platform, runtime};
  ASSERT_TRUE(host.open_windows());
  watch_page_requests(host);
  facilities::testing::TargetLogCapture capture("app_lib::workspaces");
  // The log lines are checked without draining, so the 401 reports are logged as they arrive; the
  // newline in the third path comes out as "?".
  platform.simulate_refused_credentials({kMainWindow, "127.0.0.1", 8443, "/api/user"});
  // The refresh path gets its own wording, without the path.
  platform.simulate_refused_credentials({kMainWindow, "acme.example", -1, kRefreshPath});
  platform.simulate_refused_credentials({kMainWindow, "acme.example", -1, "/api/x\nforged"});
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                 "info token refused by 127.0.0.1:8443 for /api/user",
                                 "info token refused by acme.example: its refresh was refused",
                                 "info token refused by acme.example for /api/x?forged",
                             }));
  // Clearing the handlers means a later report writes nothing.
  forget_page_requests(platform);
  platform.simulate_refused_credentials({kMainWindow, "acme.example", -1, "/api/user"});
  EXPECT_EQ(capture.lines().size(), 3u) << "a report after the handlers were cleared";
  platform.drain();
  // Nothing at all was delivered to the page, neither for these reports nor for the one after
  // clearing.
  EXPECT_TRUE(platform.deliveries().empty()) << "a 401 is not the page's business";
}

}  // namespace
}  // namespace vemo::app
