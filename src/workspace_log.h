// The log lines of the workspace sessions, for support: what the page's
// changes to the workspaces file mean (a sign-in, a connect, a switch, a
// refreshed token, a sign-out, a removed workspace), and the page's requests
// refused on a certificate or answered with 401 (a refused token). Only
// workspace addresses and request paths reach the log, never a token.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/facilities/store_facility.h"
#include "framework/host/host.h"

namespace vemo::app {

// The store file the page keeps its workspaces and tokens in.
inline constexpr const char* kWorkspacesFile = "workspaces.json";
// The event that tells the page a request was refused on the server's
// certificate: {"host", "port" (null when the address named none), "reason"}.
inline constexpr const char* kTlsFailureEvent = "shell:tls-failure";
// The page's token refresh: a 401 there is the workspace refusing the token.
inline constexpr const char* kRefreshPath = "/api/auth/desktop-refresh";

// Turns successive versions of the workspaces file's data into log lines.
// It remembers the workspaces that the last change saved, so that their token,
// stored by the next change, reads as a sign-in rather than a refresh, and
// the workspace a sign-in named the one to reconnect, so that the connect
// that follows gives the one line of it.
class WorkspaceLog {
 public:
  // The lines for one change of `key` ("" the whole data); nothing for keys
  // it does not know.
  std::vector<std::string> describe(const std::string& key, const nlohmann::json& before,
                                    const nlohmann::json& after);
  // describe() written to the log at info level.
  void on_change(const std::string& key, const nlohmann::json& before, const nlohmann::json& after);

 private:
  struct PendingConnect {
    std::string id;
    std::optional<std::string> from;  // the workspace it replaced, if any
  };
  std::set<std::string> just_saved_;
  std::set<std::string> just_signed_in_;
  std::optional<PendingConnect> pending_connect_;
};

// Installs `log` as the store's listener of the workspaces file; `log`
// outlives the store.
void watch_workspaces(facilities::StoreFacility& store, WorkspaceLog& log);

// Requests of the pages refused on a certificate: a warning in the log and
// the event to the page of that window. Requests answered with 401: a line in
// the log ("token refused by <server> ..."). `host` outlives the platform's
// handlers or clears them (forget_page_requests).
void watch_page_requests(host::Host& host);
void forget_page_requests(platform::Platform& platform);

}  // namespace vemo::app
