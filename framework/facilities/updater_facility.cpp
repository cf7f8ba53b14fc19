/*
 * Runs the updater's commands over a shared Core that the command bodies and the worker tasks both
 * hold through shared pointers. A check tries the configured endpoints in order, reads one
 * manifest and, when it offers a newer version for this platform, stores an Offer under a new
 * handle in a mutex-guarded table. A download, install or both for that handle first marks the
 * offer busy under the lock, then runs on a spawned worker. The worker checks the signature's
 * trusted comment before fetching, checks the digest after fetching, and checks it again over the
 * copied bytes during the install. Afterwards it clears busy and keeps the verified package for a
 * later install.
 */
#include "framework/facilities/updater_facility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/parent_folder.h"
#include "framework/context/semver.h"
#include "framework/facilities/https_fetch.h"
#include "framework/facilities/minisign.h"
#include "framework/facilities/update_package.h"
#include "framework/ipc/json_parse.h"

namespace vemo::facilities {
namespace {

using ipc::Json;

// Upper bound on a package download, passed to download() as max_bytes: 1 << 30 is 1,073,741,824
// bytes.
constexpr uint64_t kMaxPackageBytes = 1ull << 30;
// Size above which check_endpoint prunes the offer table; only idle offers with no download are
// dropped, so the table can stay above it.
constexpr size_t kMaxOffers = 16;
// A manifest is a few hundred bytes of three levels; what passes these bounds
// is refused whole rather than read in part.
constexpr uint64_t kMaxManifestBytes = 1 << 20;
// Nesting bound handed to parse_json; a manifest deeper than this is refused with an error that
// names this number.
constexpr size_t kMaxManifestDepth = 32;

// Drops one leading 'v' or 'V' before parsing, so "v0.6.0" parses as 0.6.0. The error message
// quotes the text as given, prefix included.
Result<context::SemVer> parse_version(const std::string& text) {
  std::string_view v = text;
  if (v.starts_with('v') || v.starts_with('V')) v.remove_prefix(1);
  auto parsed = context::SemVer::parse(v);
  if (!parsed) return make_error(fmt::format("the version {} is not a semantic version", text));
  return parsed;
}

// Copied out of the table by start(), so a worker never reads the table without the lock. version
// keeps the manifest's text unchanged, and the signed trusted comment is compared against that
// text.
struct Offer {
  std::string version;
  std::string url;
  std::string signature;
  // The verified package, awaiting install; shared with the worker that
  // installs it, never used by two at a time (busy).
  std::shared_ptr<PackageFile> downloaded;
  bool busy = false;  // a download or install of this offer is running
};

}  // namespace

std::string default_update_platform() {
  struct utsname u {};
  ::uname(&u);
  return std::string("linux-") + u.machine;
}

// A null or non-object value leaves endpoints and pubkey empty, and endpoint entries that are not
// strings are skipped. The platform always comes from default_update_platform(). target and
// ca_file change here only through the test hooks.
UpdaterSettings UpdaterSettings::from_config(const Json* value, std::string current_version) {
  UpdaterSettings s;
  s.current_version = std::move(current_version);
  s.platform = default_update_platform();
  if (value && value->is_object()) {
    if (value->contains("endpoints") && (*value)["endpoints"].is_array()) {
      for (const auto& e : (*value)["endpoints"]) {
        if (e.is_string()) s.endpoints.push_back(e.get<std::string>());
      }
    }
    if (value->contains("pubkey") && (*value)["pubkey"].is_string()) {
      s.pubkey = (*value)["pubkey"].get<std::string>();
    }
  }
#ifdef VEMO_TEST_HOOKS
  // A non-empty hook value replaces the configured list with that single endpoint; an empty one is
  // ignored like an unset one.
  if (const char* e = std::getenv("VEMO_TEST_UPDATER_ENDPOINT"); e && *e) s.endpoints = {e};
  if (const char* c = std::getenv("VEMO_TEST_UPDATER_CA"); c && *c) s.ca_file = c;
  if (const char* t = std::getenv("VEMO_TEST_UPDATER_TARGET"); t && *t) s.target = t;
  if (const char* k = std::getenv("VEMO_TEST_UPDATER_PUBKEY"); k && *k) s.pubkey = k;
#endif
  return s;
}

// Held by shared pointer from the facility, from every command body and from each running worker
// (shared_from_this), so a worker still in flight keeps it alive.
struct UpdaterFacility::Core : std::enable_shared_from_this<UpdaterFacility::Core> {
  Core(UpdaterSettings s, ipc::EventSink& e, Spawner sp)
      : settings(std::move(s)), events(e), spawn(std::move(sp)) {}

  UpdaterSettings settings;
  ipc::EventSink& events;
  Spawner spawn;

  std::mutex mutex;  // guards offers and next_rid
  // Keyed by rid. Entries are erased only by the pruning in check_endpoint, which skips busy ones,
  // so a running worker always finds its own entry again.
  std::map<int64_t, Offer> offers;
  // Handles grow from 1 and are never reused, so the map's lowest keys are the oldest offers; the
  // pruning loop relies on that order.
  int64_t next_rid = 1;

  // With an empty user_agent the FetchOptions default agent is left in place; otherwise the agent
  // is sent as "<agent>/<current version>".
  FetchOptions fetch_options() const {
    FetchOptions o;
    o.ca_file = settings.ca_file;
    if (!settings.user_agent.empty())
      o.user_agent = settings.user_agent + "/" + settings.current_version;
    return o;
  }

  // Starts a download, an install or both of the offer `rid` on a worker;
  // `command` is one of the three names, `channel` empty for an install.
  void start(ipc::CommandCall& call, const std::string& command, int64_t rid, std::string channel);
  Result<Json> check();
  Result<Json> check_endpoint(const std::string& endpoint);
  // Removes the temporary files of interrupted downloads and installs beside
  // the target, unless a download or install is running now.
  void remove_stale_files();
  Result<std::shared_ptr<PackageFile>> fetch_package(const Offer& offer,
                                                     const std::string& channel);
  Status install(const Offer& offer, const PackageFile& package);
  // The installed program, as resolved when the program started: after an
  // install /proc/self/exe names the replaced, deleted image.
  Result<std::string> target_path() const {
    // Empty unless the settings were filled with a target; every download, install and stale-file
    // sweep fails or returns early without it.
    if (settings.target.empty()) return make_error("cannot find the installed program");
    return settings.target;
  }
};

// Answers an offer object, or null when the endpoint offers nothing newer. Errors cover a
// non-HTTPS endpoint, a failed fetch, a too-deep or non-object manifest, a bad version, a missing
// platform, and a package lacking its url or signature or not served over HTTPS.
Result<Json> UpdaterFacility::Core::check_endpoint(const std::string& endpoint) {
  if (!is_https_url(endpoint)) {
    return make_error("the update endpoint must be an HTTPS address: " + endpoint);
  }
  FetchOptions options = fetch_options();
  options.max_bytes = kMaxManifestBytes;
  auto text = fetch_text(endpoint, options);
  if (!text) return make_error(text.error());
  // An empty answer (such as "204 No Content") offers nothing.
  if (text->find_first_not_of(" \t\r\n") == std::string::npos) return Json(nullptr);
  // Whoever answers at the endpoint writes this text, so it is read with the
  // nesting bound: a value nested without limit would overflow the stack of
  // whatever copies, compares or writes it next.
  ipc::ParsedJson parsed = ipc::parse_json(*text, kMaxManifestDepth);
  if (parsed.too_deep) {
    return make_error(fmt::format("the update manifest at {} is nested deeper than {} levels",
                                  endpoint, kMaxManifestDepth));
  }
  Json manifest = std::move(parsed.value);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return make_error("the update manifest at " + endpoint + " is not a JSON object");
  }
  if (!manifest.contains("version") || !manifest["version"].is_string()) {
    return make_error("the update manifest has no version");
  }
  std::string offered_text = manifest["version"].get<std::string>();
  auto offered = parse_version(offered_text);
  if (!offered) return make_error(offered.error());
  auto current = parse_version(settings.current_version);
  if (!current) return make_error(current.error());
  // Anything not strictly newer gives null, not an error. With 0.5.417 running, 0.5.9 is older
  // because 9 < 417, and 0.5.417-beta is older because a prerelease precedes its release.
  // 1.0.0-rc.1 is newer because its major version is higher.
  if (offered->precedence(*current) != std::strong_ordering::greater) return Json(nullptr);

  const Json& platforms = manifest.contains("platforms") ? manifest["platforms"] : Json(nullptr);
  // The platform key must map to an object; a manifest that offers only other platforms is an
  // error, not a null answer.
  if (!platforms.is_object() || !platforms.contains(settings.platform) ||
      !platforms[settings.platform].is_object()) {
    return make_error("the update manifest offers no package for " + settings.platform);
  }
  const Json& package = platforms[settings.platform];
  if (!package.contains("url") || !package["url"].is_string() || !package.contains("signature") ||
      !package["signature"].is_string()) {
    return make_error("the update manifest's package for " + settings.platform +
                      " lacks its url or signature");
  }
  Offer offer;
  offer.version = offered_text;
  offer.url = package["url"].get<std::string>();
  offer.signature = package["signature"].get<std::string>();
  // The package address is checked only after the platform lookup, so a plain-HTTP package URL
  // fails the check itself and nothing is fetched.
  if (!is_https_url(offer.url))
    return make_error("the update package must be an HTTPS address: " + offer.url);

  // Absent or non-string notes and dates become null in the reply instead of failing the check.
  Json notes = manifest.contains("notes") && manifest["notes"].is_string() ? manifest["notes"]
                                                                           : Json(nullptr);
  Json date = manifest.contains("pub_date") && manifest["pub_date"].is_string()
                  ? manifest["pub_date"]
                  : Json(nullptr);
  int64_t rid;
  {
    std::lock_guard lock(mutex);
    rid = next_rid++;
    offers[rid] = offer;
    // Keep the table small: forget the oldest offers that are idle.
    for (auto it = offers.begin(); offers.size() > kMaxOffers && it != offers.end();) {
      if (it->first == rid || it->second.busy || it->second.downloaded) {
        ++it;
      } else {
        it = offers.erase(it);
      }
    }
  }
  // The notes go out under both "body" and "notes". The whole manifest is moved in last, because
  // nothing reads it after this point.
  Json reply{{"rid", rid},
             {"currentVersion", settings.current_version},
             {"version", offer.version},
             {"date", date},
             {"body", notes},
             {"notes", notes}};
  reply["rawJson"] = std::move(manifest);
  return reply;
}

// Holds the lock for the whole sweep: a busy offer means a download or install may own a temporary
// name right now, so the sweep is skipped entirely.
void UpdaterFacility::Core::remove_stale_files() {
  auto target = target_path();
  if (!target) return;
  // Under the lock: a download or install starts only by marking its offer
  // busy under it, so no file of a running one is taken for a stale one.
  std::lock_guard lock(mutex);
  for (const auto& [rid, offer] : offers) {
    if (offer.busy) return;
  }
  // Sweeps the target's folder, the same folder where fetch_package and install_to create their
  // temporary files.
  if (int n = remove_stale_update_files(posix::parent_folder(*target)); n > 0) {
    spdlog::info("removed {} temporary update file(s) of an interrupted update", n);
  }
}

// The stale sweep runs first, even when no endpoint is configured. The first endpoint that answers
// without error wins, and a null "nothing newer" counts as an answer. If every endpoint fails,
// their errors are joined with "; ".
Result<Json> UpdaterFacility::Core::check() {
  remove_stale_files();
  if (settings.endpoints.empty()) return make_error("no update endpoint is configured");
  std::string errors;
  for (const auto& endpoint : settings.endpoints) {
    auto result = check_endpoint(endpoint);
    if (result) return result;
    if (!errors.empty()) errors += "; ";
    errors += result.error();
  }
  return make_error(errors);
}

// Every check that needs no network (key, signature format, trusted comment, signed version) runs
// before anything is fetched. The package is then streamed into an anonymous file beside the
// target and its whole digest is verified. Finished is emitted only after that verification, so a
// refused package never reports it.
Result<std::shared_ptr<PackageFile>> UpdaterFacility::Core::fetch_package(
    const Offer& offer, const std::string& channel) {
  auto key = MinisignPublicKey::parse(settings.pubkey);
  if (!key) return make_error(key.error());
  auto sig = MinisignSignature::parse(offer.signature);
  if (!sig) return make_error(sig.error());
  // Refuse a package signed by another key, or signed as another version,
  // before fetching anything.
  if (auto st = verify_trusted_comment(*key, *sig); !st) return make_error(st.error());
  if (auto st = check_signed_version(sig->trusted_comment, offer.version, settings.current_version);
      !st) {
    return make_error(st.error());
  }
  auto target = target_path();
  if (!target) return make_error(target.error());
  auto file = PackageFile::create(posix::parent_folder(*target));
  if (!file) return make_error(file.error());
  auto package = std::make_shared<PackageFile>(std::move(*file));
  DownloadSink sink;
  // The lambdas capture locals by reference, so the sink must not be used after this function
  // returns. contentLength is present only when the server gave a total.
  sink.started = [&](std::optional<uint64_t> total) {
    Json data = Json::object();
    if (total) data["contentLength"] = *total;
    events.emit(channel, Json{{"event", "Started"}, {"data", data}});
  };
  sink.chunk = [&](const char* data, size_t size) -> Status {
    // A failed append returns its error, which ends the download; download()'s failure is then
    // turned into this function's error.
    if (auto st = package->append(data, size); !st) return st;
    events.emit(channel, Json{{"event", "Progress"}, {"data", {{"chunkLength", size}}}});
    return ok_status();
  };
  FetchOptions options = fetch_options();
  options.max_bytes = kMaxPackageBytes;
  if (Status st = download(offer.url, options, sink); !st) return make_error(st.error());
  auto digest = package->finish();
  if (!digest) return make_error(digest.error());
  if (Status st = verify_minisign(*key, *sig, *digest); !st) return make_error(st.error());
  events.emit(channel, Json{{"event", "Finished"}});
  return package;
}

// Key and signature are parsed again because an Offer keeps only their text. The new file takes
// the target's permission bits (masked with 07777, so a 0751 target stays 0751). It falls back to
// 0755 when the target cannot be stat'ed.
Status UpdaterFacility::Core::install(const Offer& offer, const PackageFile& package) {
  auto target = target_path();
  if (!target) return make_error(target.error());
  auto key = MinisignPublicKey::parse(settings.pubkey);
  if (!key) return make_error(key.error());
  auto sig = MinisignSignature::parse(offer.signature);
  if (!sig) return make_error(sig.error());
  struct stat st {};
  unsigned mode = 0755;
  if (::stat(target->c_str(), &st) == 0) mode = st.st_mode & 07777;
  // The signature is checked once more over the very bytes that go into place.
  return package.install_to(*target, mode, [&](const PackageDigest& digest) -> Status {
    if (!verify_minisign(*key, *sig, digest)) {
      return make_error("the downloaded update has changed since its signature was checked");
    }
    // The version rule is also applied at install time, inside the same callback as the digest
    // check.
    return check_signed_version(sig->trusted_comment, offer.version, settings.current_version);
  });
}

UpdaterFacility::UpdaterFacility(UpdaterSettings settings, ipc::EventSink& events, Spawner spawn)
    : core_(std::make_shared<Core>(std::move(settings), events, std::move(spawn))) {}

// A downloaded package has no name: it goes with its last descriptor.
UpdaterFacility::~UpdaterFacility() = default;

// Four commands: check, download, install and download_and_install. Each body captures the Core
// pointer by value.
ipc::CommandTable UpdaterFacility::commands() {
  using ipc::ArgKind;
  auto core = core_;
  // The download commands name the event channel of their progress.
  auto with_channel = [core](std::string command) -> ipc::CommandEntry {
    return {.name = command,
            .args = {{"rid", ArgKind::kInteger}, {"onEvent", ArgKind::kText}},
            .body = [core, command](ipc::CommandCall& call, ipc::Args& args) {
              std::string& channel = args.text("onEvent");
              if (!channel.starts_with(kUpdaterChannelPrefix) ||
                  channel.size() == kUpdaterChannelPrefix.size()) {
                return call.reply.reject(fmt::format(
                    "invalid args `onEvent` for command `{}`: the channel must begin with {}",
                    command, kUpdaterChannelPrefix));
              }
              core->start(call, command, args.integer("rid"), std::move(channel));
            }};
  };
  return {
      {.name = "check",
       .args = {},
       .body =
           [core](ipc::CommandCall& call, ipc::Args&) {
             // The reply is shared so the worker can answer it after this body returns; a failed
             // check is logged as a warning and rejected with the same text.
             auto reply = ipc::share_reply(call);
             core->spawn([core, reply] {
               auto result = core->check();
               if (!result) {
                 spdlog::warn("update check failed: {}", result.error());
                 return reply->reject(result.error());
               }
               reply->resolve(std::move(*result));
             });
           }},
      with_channel("download"),
      {.name = "install",
       .args = {{"rid", ArgKind::kInteger}},
       .body =
           [core](ipc::CommandCall& call, ipc::Args& args) {
             // An install takes an empty channel and never calls fetch_package, so it emits no
             // events.
             core->start(call, "install", args.integer("rid"), std::string());
           }},
      with_channel("download_and_install"),
  };
}

// Validation and the busy mark happen together under the lock. A second command for the same
// handle is refused until the worker clears busy, and the stale sweep cannot remove this offer's
// files meanwhile.
void UpdaterFacility::Core::start(ipc::CommandCall& call, const std::string& command, int64_t rid,
                                  std::string channel) {
  Offer offer;
  {
    std::lock_guard lock(mutex);
    auto it = offers.find(rid);
    if (it == offers.end()) {
      return call.reply.reject(
          fmt::format("the update handle {} is unknown; check for updates first", rid));
    }
    if (it->second.busy)
      return call.reply.reject("this update is already being downloaded or installed");
    if (command == "install" && !it->second.downloaded) {
      return call.reply.reject("this update has not been downloaded yet");
    }
    it->second.busy = true;
    offer = it->second;
  }
  auto reply = ipc::share_reply(call);
  spawn([core = shared_from_this(), reply, offer, channel = std::move(channel), command,
         id = rid]() mutable {
    Status st = ok_status();
    // For a plain install this is the package kept by an earlier download, which start() has
    // already checked is present.
    std::shared_ptr<PackageFile> package = offer.downloaded;
    if (command != "install") {
      package.reset();  // a fresh download replaces an older one
      auto fetched = core->fetch_package(offer, channel);
      if (fetched) {
        package = std::move(*fetched);
      } else {
        st = make_error(fetched.error());
      }
    }
    // The install runs only after a successful fetch (or with the kept package). The package is
    // dropped afterwards whether the install succeeded or not, so a failed install also needs a
    // fresh download.
    if (st && command != "download") {
      st = core->install(offer, *package);
      package.reset();
    }
    {
      std::lock_guard lock(core->mutex);
      // busy is cleared and the package is stored before the reply goes out, so a caller retrying
      // right after the answer finds the offer idle.
      auto& kept = core->offers[id];
      kept.busy = false;
      kept.downloaded = package;
    }
    if (!st) {
      spdlog::error("update {} failed: {}", command, st.error());
      return reply->reject(st.error());
    }
    // Only commands that installed log the new version; a plain download resolves silently.
    if (command != "download") spdlog::info("update {} installed", offer.version);
    reply->resolve(nullptr);
  });
}

}  // namespace vemo::facilities
