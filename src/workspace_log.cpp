#include "src/workspace_log.h"

#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "framework/facilities/log.h"

namespace vemo::app {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxAddress = 253;

// A value from the page as one short line: control characters become "?".
std::string printable(std::string text) {
  if (text.size() > kMaxAddress) text.resize(kMaxAddress);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The saved workspaces by id.
std::map<std::string, json> records_of(const json& data) {
  std::map<std::string, json> out;
  const json* list = member(data, "workspaces");
  if (list == nullptr || !list->is_array()) return out;
  for (const json& record : *list) {
    const json* id = member(record, "id");
    if (id != nullptr && id->is_string()) out.emplace(id->get<std::string>(), record);
  }
  return out;
}

// The ids that hold a token (the tokens themselves are never read here).
std::set<std::string> token_ids(const json& data) {
  std::set<std::string> out;
  const json* tokens = member(data, "tokens");
  if (tokens == nullptr || !tokens->is_object()) return out;
  for (const auto& [id, value] : tokens->items()) {
    if (value.is_string() && !value.get_ref<const std::string&>().empty()) out.insert(id);
  }
  return out;
}

// Whether the token of `id` differs between the two versions.
bool token_changed(const json& before, const json& after, const std::string& id) {
  const json* a = member(before, "tokens");
  const json* b = member(after, "tokens");
  return a != nullptr && b != nullptr && a->is_object() && b->is_object() && a->contains(id) &&
         b->contains(id) && (*a)[id] != (*b)[id];
}

std::optional<std::string> last_active(const json& data) {
  const json* last = member(data, "lastActiveWorkspace");
  if (last == nullptr || !last->is_string()) return std::nullopt;
  return last->get<std::string>();
}

// How the log names a workspace: its address when either version has its record.
std::string address_of(const std::string& id, const json& before, const json& after) {
  for (const json* data : {&after, &before}) {
    auto records = records_of(*data);
    if (auto it = records.find(id); it != records.end()) {
      const json* domain = member(it->second, "domain");
      if (domain != nullptr && domain->is_string() && !domain->get<std::string>().empty()) {
        return printable(domain->get<std::string>());
      }
    }
  }
  return printable(id);
}

}  // namespace

std::vector<std::string> WorkspaceLog::describe(const std::string& key, const json& before,
                                                const json& after) {
  std::vector<std::string> lines;
  auto name = [&](const std::string& id) { return address_of(id, before, after); };
  const bool whole = key.empty();
  const auto new_records = records_of(after);
  std::set<std::string> saved;

  // Saved and removed workspaces. A saved record (new, or written anew) waits
  // for its token in the next change: that is a sign-in.
  if (whole || key == "workspaces") {
    const auto old_records = records_of(before);
    for (const auto& [id, record] : new_records) {
      auto it = old_records.find(id);
      if (it == old_records.end() || it->second != record) saved.insert(id);
    }
    for (const auto& [id, record] : old_records) {
      if (new_records.count(id) == 0) {
        lines.push_back(fmt::format("workspace removed: {}", name(id)));
      }
    }
  }

  std::set<std::string> signed_in;

  // Tokens: stored, replaced, forgotten.
  if (whole || key == "tokens") {
    const auto old_tokens = token_ids(before);
    const auto new_tokens = token_ids(after);
    for (const std::string& id : new_tokens) {
      if (old_tokens.count(id) != 0 && !token_changed(before, after, id)) continue;
      if (just_saved_.count(id) != 0 || saved.count(id) != 0) {
        lines.push_back(fmt::format("signed in to {}", name(id)));
        signed_in.insert(id);
      } else if (old_tokens.count(id) == 0) {
        lines.push_back(fmt::format("token stored for {}", name(id)));
      } else {
        lines.push_back(fmt::format("token refreshed for {}", name(id)));
      }
    }
    for (const std::string& id : old_tokens) {
      // Removing a workspace takes its token with it; that was said above.
      if (new_tokens.count(id) == 0 && new_records.count(id) != 0) {
        lines.push_back(fmt::format("signed out of {}", name(id)));
      }
    }
  }

  // The workspace to reconnect: every connect writes it, even unchanged. The
  // sign-in's own save names it too, right after its token, while the
  // keyring may still be asking; the connect that follows is the one told
  // (as the switch, when the sign-in's save changed it).
  std::optional<PendingConnect> pending = std::move(pending_connect_);
  pending_connect_.reset();
  if (whole || key == "lastActiveWorkspace") {
    auto old_last = last_active(before);
    const auto new_last = last_active(after);
    if (!whole && new_last && just_signed_in_.count(*new_last) != 0) {
      pending_connect_ = PendingConnect{*new_last, old_last};
    } else if (new_last && !(whole && old_last == new_last)) {
      if (pending && pending->id == *new_last && old_last == new_last) old_last = pending->from;
      if (old_last && *old_last != *new_last) {
        lines.push_back(
            fmt::format("workspace switched: {} -> {}", name(*old_last), name(*new_last)));
      } else {
        lines.push_back(fmt::format("workspace connected: {}", name(*new_last)));
      }
    } else if (old_last && !new_last && token_ids(after).count(*old_last) != 0) {
      // Forgotten while its token stays (a sign-out forgets the token first).
      lines.push_back(fmt::format("no workspace to reconnect at start (was {})", name(*old_last)));
    }
  }

  // Changes of other keys in between (its record saved again) keep it waiting.
  if (!whole && key != "lastActiveWorkspace" && pending) pending_connect_ = std::move(pending);
  just_saved_ = std::move(saved);
  just_signed_in_ = std::move(signed_in);
  return lines;
}

void WorkspaceLog::on_change(const std::string& key, const json& before, const json& after) {
  auto log = facilities::logger_for("app_lib::workspaces");
  for (const std::string& line : describe(key, before, after)) log->info("{}", line);
}

void watch_workspaces(facilities::StoreFacility& store, WorkspaceLog& log) {
  store.set_change_listener(kWorkspacesFile,
                            [&log](const std::string& key, const json& before, const json& after) {
                              log.on_change(key, before, after);
                            });
}

namespace {

// "host" or "host:port", as the page writes workspace addresses.
std::string where(const std::string& host, int port) {
  return port >= 0 ? fmt::format("{}:{}", printable(host), port) : printable(host);
}

}  // namespace

void watch_page_requests(host::Host& host) {
  host.platform().set_tls_failure_handler([&host](const platform::TlsFailure& failure) {
    facilities::logger_for("app_lib::workspaces")
        ->warn("the certificate of {} was not accepted ({})", where(failure.host, failure.port),
               failure.reason);
    json payload = {{"host", failure.host},
                    {"port", failure.port >= 0 ? json(failure.port) : json(nullptr)},
                    {"reason", failure.reason}};
    host.emit_to(failure.window_label, kTlsFailureEvent, payload);
  });
  host.platform().set_refused_credentials_handler([](const platform::RefusedCredentials& refusal) {
    auto log = facilities::logger_for("app_lib::workspaces");
    const std::string server = where(refusal.host, refusal.port);
    if (refusal.path == kRefreshPath) {
      log->info("token refused by {}: its refresh was refused", server);
    } else {
      log->info("token refused by {} for {}", server, printable(refusal.path));
    }
  });
}

void forget_page_requests(platform::Platform& platform) {
  platform.set_tls_failure_handler(nullptr);
  platform.set_refused_credentials_handler(nullptr);
}

}  // namespace vemo::app
