/*
 * Exercises the updater end to end against an HTTPS fixture that serves manifests and
 * minisign-signed packages, prepared once per suite. Each UpdaterTest gets a fresh temporary
 * folder whose target "vemo" holds "old build" with mode 0751. Tests drive the commands through
 * call(). They then check the answer, the target's bytes, mode and inode, any stray files beside
 * it, and the recorded events. Separate tests drive PackageFile::install_to and
 * check_signed_version directly.
 */
#include "framework/facilities/updater_facility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/minisign.h"
#include "framework/facilities/update_package.h"
#include "framework/facilities/updater_fixture.h"

namespace vemo::facilities {
namespace {

using testing::call;
using testing::Json;

class UpdaterTest : public ::testing::Test {
 protected:
  // When the fixture cannot start, skip_ holds the reason and SetUp skips every UpdaterTest. Keys
  // "good" and "other" are created so that a package can be signed by a key the updater does not
  // hold.
  static void SetUpTestSuite() {
    fixture_ = new testing::HttpsFixture();
    skip_ = fixture_->start();
    if (!skip_.empty()) return;
    pubkey_ = fixture_->make_key("good");
    fixture_->make_key("other");
    // The package is large enough that the per-chunk Progress events are summed and compared with
    // its size.
    package_ = std::string(
                   "\x7f"
                   "ELF new build ") +
               std::string(300000, 'x') + "end";
    fixture_->serve("vemo-0.6.0", package_);
    good_sig_ = fixture_->sign("vemo-0.6.0", "good", "timestamp:1 version:0.6.0 file:vemo-0.6.0");
    fixture_->serve("signed-by-other", package_);
    other_sig_ = fixture_->sign("signed-by-other", "other", "timestamp:1 version:0.6.0");
    fixture_->serve("legacy", package_);
    // Signed with the extra flag set; the verification test expects this signature to be refused
    // with an error that mentions "legacy".
    legacy_sig_ = fixture_->sign("legacy", "good", "timestamp:1 version:0.6.0", true);
    fixture_->serve("tampered", package_);
    tampered_sig_ = fixture_->sign("tampered", "good", "timestamp:1 version:0.6.0");
    // Served again after signing, with one byte appended, so the signature covers content the
    // server no longer sends.
    fixture_->serve("tampered", package_ + "!");
    // An old release, correctly signed as what it is.
    fixture_->serve("vemo-0.5.0",
                    "\x7f"
                    "ELF old build");
    old_sig_ = fixture_->sign("vemo-0.5.0", "good", "timestamp:1 version:0.5.0 file:vemo-0.5.0");
    fixture_->serve("no-version", package_);
    no_version_sig_ = fixture_->sign("no-version", "good", "timestamp:1 file:no-version");
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  // The unusual mode 0751 lets the tests tell a kept mode from the 0755 fallback in install().
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << "updater tests need their HTTPS fixture: " << skip_;
    target_ = tmp_.sub("vemo");
    testing::write_text(target_, "old build");
    ::chmod(target_.c_str(), 0751);
  }

  // Serves a manifest offering `version` with a package and signature text.
  std::string manifest(const std::string& name, const std::string& version,
                       const std::string& package_url, const std::string& signature) {
    // The signature goes into the manifest Base64-encoded. The platform key is
    // default_update_platform(), the same value make() puts in the settings.
    Json m = {{"version", version},
              {"notes", "Faster start"},
              {"pub_date", "2026-12-01T10:00:00Z"},
              {"platforms",
               {{default_update_platform(),
                 {{"url", package_url}, {"signature", base64_encode(signature)}}}}}};
    fixture_->serve(name, m.dump());
    return fixture_->url(name);
  }

  // Workers run on detached threads. The fixture's CA file is given so its certificate is trusted,
  // and current_version stays at the settings default 0.5.417.
  std::unique_ptr<UpdaterFacility> make(const std::string& endpoint) {
    UpdaterSettings s;
    s.endpoints = {endpoint};
    s.pubkey = pubkey_;
    s.platform = default_update_platform();
    s.target = target_;
    s.ca_file = fixture_->ca_file();
    return std::make_unique<UpdaterFacility>(s, sink_, testing::spawn_detached);
  }

  // Lists every name in the folder except the target; any leftover temporary name shows a download
  // or install that did not clean up.
  std::vector<std::string> stray_files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tmp_.path())) {
      if (e.path().filename() != "vemo") out.push_back(e.path().filename().string());
    }
    return out;
  }

  static testing::HttpsFixture* fixture_;
  static std::string skip_, pubkey_, package_, good_sig_, other_sig_, legacy_sig_, tampered_sig_,
      old_sig_, no_version_sig_;
  testing::TempFolder tmp_;
  testing::RecordingSink sink_;
  std::string target_;
};

testing::HttpsFixture* UpdaterTest::fixture_ = nullptr;
std::string UpdaterTest::skip_, UpdaterTest::pubkey_, UpdaterTest::package_, UpdaterTest::good_sig_,
    UpdaterTest::other_sig_, UpdaterTest::legacy_sig_, UpdaterTest::tampered_sig_,
    UpdaterTest::old_sig_, UpdaterTest::no_version_sig_;

// With 0.5.417 running, a version that is not newer gives a successful check answering null, not
// an error. 1.0.0-rc.1 is newer because its major version is higher, though it is a prerelease.
TEST_F(UpdaterTest, OffersOnlyNewerVersions) {
  struct Case {
    const char* version;
    bool offered;
  } cases[] = {{"0.6.0", true},    {"0.5.418", true}, {"1.0.0-rc.1", true},
               {"0.5.417", false}, {"0.5.9", false},  {"0.5.417-beta", false}};
  int n = 0;
  for (const auto& c : cases) {
    auto endpoint = manifest("m" + std::to_string(n++) + ".json", c.version,
                             fixture_->url("vemo-0.6.0"), good_sig_);
    auto updater = make(endpoint);
    auto out = call(*updater, "check");
    ASSERT_TRUE(out.ok) << c.version << ": " << out.error();
    if (!c.offered) {
      EXPECT_TRUE(out.value.is_null()) << c.version;
      continue;
    }
    ASSERT_TRUE(out.value.is_object()) << c.version;
    EXPECT_EQ(out.value["version"], c.version);
    EXPECT_EQ(out.value["notes"], "Faster start");
    EXPECT_EQ(out.value["body"], "Faster start");
    EXPECT_EQ(out.value["date"], "2026-12-01T10:00:00Z");
    EXPECT_EQ(out.value["currentVersion"], "0.5.417");
    EXPECT_TRUE(out.value["rid"].is_number_integer());
  }
}

TEST_F(UpdaterTest, AnEmptyAnswerOffersNothing) {
  fixture_->serve("empty.json", "");
  auto out = call(*make(fixture_->url("empty.json")), "check");
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_TRUE(out.value.is_null());
}

// The not-newer and no-platform cases fail inside check_endpoint. The 404 and size cases fail in
// the fetch, and the plain-HTTP endpoint is refused before any request.
TEST_F(UpdaterTest, BadManifestsAndEndpointsAreErrors) {
  fixture_->serve("not-json.json", "<html>");
  manifest("plain-good.json", "0.6.0", fixture_->url("vemo-0.6.0"), good_sig_);
  Json no_platform = {
      {"version", "0.6.0"},
      {"platforms", {{"windows-x86_64", {{"url", "https://x/y"}, {"signature", "s"}}}}}};
  fixture_->serve("no-platform.json", no_platform.dump());
  Json bad_version = {{"version", "six"}};
  fixture_->serve("bad-version.json", bad_version.dump());
  // A good offer with one more field nested 100,000 deep (200 KB), and one
  // padded past the size bound: refused whole, the client keeps running.
  std::string good =
      Json::parse(testing::read_text(fixture_->folder("www/plain-good.json"))).dump();
  // Removing the closing brace lets one more field be appended to an otherwise valid offer.
  good.pop_back();
  fixture_->serve("deep.json",
                  good + ",\"extra\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
  // 2 << 20 is 2,097,152 bytes of padding, past the 1,048,576-byte manifest bound.
  fixture_->serve("large.json", good + ",\"extra\":\"" + std::string(2 << 20, 'x') + "\"}");
  struct Case {
    std::string endpoint;
    const char* fragment;
  } cases[] = {
      {fixture_->url("not-json.json"), "not a JSON object"},
      {fixture_->url("no-platform.json"), "offers no package"},
      {fixture_->url("bad-version.json"), "not a semantic version"},
      {fixture_->url("missing.json"), "404"},
      {fixture_->url("deep.json"), "is nested deeper than 32 levels"},
      {fixture_->url("large.json"), "larger than 1048576 bytes"},
      {manifest("plain-package.json", "0.6.0", "http://127.0.0.1:1/vemo", good_sig_),
       "must be an HTTPS address"},
      {"http://127.0.0.1:1/latest.json", "must be an HTTPS address"},
  };
  for (const auto& c : cases) {
    auto out = call(*make(c.endpoint), "check");
    EXPECT_FALSE(out.ok) << c.endpoint;
    EXPECT_NE(out.error().find(c.fragment), std::string::npos) << out.error();
  }
  // A certificate the updater does not trust is refused.
  UpdaterSettings s;
  s.endpoints = {manifest("untrusted.json", "0.6.0", fixture_->url("vemo-0.6.0"), good_sig_)};
  s.pubkey = pubkey_;
  s.platform = default_update_platform();
  UpdaterFacility untrusted(s, sink_, testing::spawn_detached);
  EXPECT_FALSE(call(untrusted, "check").ok);
}

// A different inode after the install shows the target was replaced by rename, and mode 0751 shows
// the permission bits were kept. The events must be Started first with the full content length,
// Finished last and Progress in between.
TEST_F(UpdaterTest, AGoodPackageReplacesTheTargetWithEventsInOrder) {
  auto updater = make(manifest("good.json", "0.6.0", fixture_->url("vemo-0.6.0"), good_sig_));
  auto offer = call(*updater, "check");
  ASSERT_TRUE(offer.ok && offer.value.is_object()) << offer.error();
  struct stat before {};
  ::stat(target_.c_str(), &before);
  auto out = call(*updater, "download_and_install",
                  {{"rid", offer.value["rid"]}, {"onEvent", "updater://progress/7"}});
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_TRUE(testing::read_text(target_) == package_) << "the target holds the new build";
  struct stat after {};
  ::stat(target_.c_str(), &after);
  EXPECT_EQ(after.st_mode & 07777, 0751u) << "the mode of the executable is kept";
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";
  EXPECT_TRUE(stray_files().empty());

  auto events = sink_.events();
  ASSERT_GE(events.size(), 3u);
  uint64_t sum = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].name, "updater://progress/7");
    const Json& e = events[i].payload;
    if (i == 0) {
      EXPECT_EQ(e["event"], "Started");
      EXPECT_EQ(e["data"]["contentLength"], package_.size());
    } else if (i + 1 == events.size()) {
      EXPECT_EQ(e["event"], "Finished");
    } else {
      EXPECT_EQ(e["event"], "Progress");
      sum += e["data"]["chunkLength"].get<uint64_t>();
    }
  }
  EXPECT_EQ(sum, package_.size());
}

// The first install is refused because no download is kept yet. The download leaves the target
// unchanged, and the later install uses the kept package.
TEST_F(UpdaterTest, DownloadThenInstallAsTwoSteps) {
  auto updater = make(manifest("two-step.json", "0.6.0", fixture_->url("vemo-0.6.0"), good_sig_));
  auto offer = call(*updater, "check");
  ASSERT_TRUE(offer.ok && offer.value.is_object()) << offer.error();
  Json rid = offer.value["rid"];
  EXPECT_FALSE(call(*updater, "install", {{"rid", rid}}).ok) << "nothing downloaded yet";
  ASSERT_TRUE(call(*updater, "download", {{"rid", rid}, {"onEvent", "updater://progress/1"}}).ok);
  EXPECT_EQ(testing::read_text(target_), "old build") << "download alone does not install";
  auto out = call(*updater, "install", {{"rid", rid}});
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_TRUE(testing::read_text(target_) == package_) << "the target holds the new build";
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(UpdaterTest, PackagesThatDoNotVerifyReplaceNothing) {
  std::string altered_comment = good_sig_;
  // pos is the index where "trusted comment: " begins, and that prefix is 17 characters long. The
  // "x" therefore lands before the comment's first character, turning "timestamp:1 ..." into
  // "xtimestamp:1 ...".
  auto pos = altered_comment.find("\ntrusted comment: ") + 1;
  altered_comment.insert(pos + 17, "x");
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    const char* fragment;
    // Cases that do not name a different offered version announce 0.6.0 in their manifest.
    const char* offered = "0.6.0";
  } cases[] = {
      {"tampered file", "tampered", tampered_sig_, "does not match"},
      {"wrong key", "signed-by-other", other_sig_, "signed with key"},
      {"altered trusted comment", "vemo-0.6.0", altered_comment, "trusted comment"},
      {"legacy signature", "legacy", legacy_sig_, "legacy"},
      {"no signature", "vemo-0.6.0", "", "not a minisign signature"},
      {"old release announced as new", "vemo-0.5.0", old_sig_,
       "signed as version 0.5.0, not as the offered version 9.9.9", "9.9.9"},
      {"signature naming no version", "no-version", no_version_sig_, "names no version"},
      {"offered version not the signed one", "vemo-0.6.0", good_sig_,
       "signed as version 0.6.0, not as the offered version 0.6.1", "0.6.1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own manifest, and every check must succeed. Every refusal therefore
    // happens in download_and_install: before fetching for key, format and version problems, and
    // after the digest for the tampered file.
    auto updater = make(manifest("bad" + std::to_string(n++) + ".json", c.offered,
                                 fixture_->url(c.package), c.signature));
    auto offer = call(*updater, "check");
    ASSERT_TRUE(offer.ok && offer.value.is_object()) << c.name << ": " << offer.error();
    auto out = call(*updater, "download_and_install",
                    {{"rid", offer.value["rid"]}, {"onEvent", "updater://progress/2"}});
    EXPECT_FALSE(out.ok) << c.name;
    EXPECT_NE(out.error().find(c.fragment), std::string::npos) << c.name << ": " << out.error();
    EXPECT_TRUE(testing::read_text(target_) == "old build") << c.name;
    EXPECT_TRUE(stray_files().empty()) << c.name;
  }
  // Covers every case: Started and Progress may appear, but the Finished event must never do so.
  for (const auto& [event, payload] : sink_.events()) {
    EXPECT_NE(payload["event"], "Finished") << "no refused package reports Finished";
  }
}

// The downloaded package has no name beside the program, so nothing can be
// swapped in for it; and whatever reaches its bytes through the descriptor
// itself is caught, because the install checks the signature again over
// exactly what it copies into place.
TEST_F(UpdaterTest, InstallsOnlyTheBytesItVerified) {
  auto updater = make(manifest("swap.json", "0.6.0", fixture_->url("vemo-0.6.0"), good_sig_));
  auto offer = call(*updater, "check");
  ASSERT_TRUE(offer.ok && offer.value.is_object()) << offer.error();
  Json rid = offer.value["rid"];
  ASSERT_TRUE(call(*updater, "download", {{"rid", rid}, {"onEvent", "updater://progress/3"}}).ok);
  EXPECT_TRUE(stray_files().empty()) << "the downloaded package has a name beside the program";

  // Find the package's descriptor (an unlinked file in the target's folder)
  // and change one byte of it.
  int changed = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string link = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || !link.starts_with(tmp_.path() + "/") || !link.ends_with(" (deleted)")) continue;
    int fd = ::open(e.path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "y", 1, 20), 1);
    ::close(fd);
    ++changed;
  }
  ASSERT_EQ(changed, 1) << "one downloaded package is held open";
  auto out = call(*updater, "install", {{"rid", rid}});
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.error(), "the downloaded update has changed since its signature was checked");
  EXPECT_EQ(testing::read_text(target_), "old build");
  EXPECT_TRUE(stray_files().empty());

  // A fresh download installs.
  ASSERT_TRUE(call(*updater, "download", {{"rid", rid}, {"onEvent", "updater://progress/3"}}).ok);
  out = call(*updater, "install", {{"rid", rid}});
  ASSERT_TRUE(out.ok) << out.error();
  EXPECT_TRUE(testing::read_text(target_) == package_);
  EXPECT_TRUE(stray_files().empty());
}

// Whatever is renamed over the updater's temporary files while the copy is
// written and checked never becomes the program: the copy has no name until
// it verified, and its name is renamed over the target only while it still
// names that copy.
TEST(UpdatePackageTest, AFileSwappedInDuringTheInstallIsNeverInstalled) {
  // swap_in renames a new "intruder" file over every name with the updater's temporary prefix. It
  // runs inside the verify callback, after the copy and before the copy is named. Where anonymous
  // files exist there is nothing to swap, so swapped stays 0 and the install must succeed with
  // mode 0755. Otherwise the swap must make the install fail. Five attempts repeat the race.
  testing::TempFolder tmp;
  const std::string target = tmp.sub("vemo"), intruder = tmp.sub("intruder");
  testing::write_text(target, "old build");
  const std::string package =
      "\x7f"
      "ELF new build " +
      std::string(200000, 'n');
  auto swap_in = [&] {
    int swapped = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
      if (!e.path().filename().string().starts_with(kUpdateTempPrefix)) continue;
      testing::write_text(intruder, "intruder");
      if (::rename(intruder.c_str(), e.path().c_str()) == 0) ++swapped;
    }
    return swapped;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto file = PackageFile::create(tmp.path());
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->append(package.data(), package.size()));
    auto digest = file->finish();
    ASSERT_TRUE(digest);
    int swapped = 0;
    Status st = file->install_to(target, 0755, [&](const PackageDigest& d) -> Status {
      swapped += swap_in();  // after the copy, before it is named and renamed
      return d == *digest ? ok_status() : make_error("changed");
    });
    ASSERT_NE(testing::read_text(target), "intruder") << "attempt " << attempt;
    if (swapped > 0) {
      // A file system without anonymous files: the swap is noticed and
      // nothing is installed.
      EXPECT_FALSE(st);
      EXPECT_EQ(testing::read_text(target), "old build");
      continue;
    }
    ASSERT_TRUE(st) << st.error();
    EXPECT_EQ(testing::read_text(target), package) << "attempt " << attempt;
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    // Restores the old content so the next attempt installs over "old build" again.
    testing::write_text(target, "old build");
  }
}

// What an interrupted download or install left beside the program goes at
// the next check; other files, folders and links stay.
TEST_F(UpdaterTest, ACheckRemovesWhatAnInterruptedUpdateLeft) {
  testing::write_text(tmp_.sub(".vemo-update-a1B2c3"), "half a download");
  testing::write_text(tmp_.sub(".vemo-update-Zz9Yy8"), "");
  testing::write_text(tmp_.sub("notes.txt"), "kept");
  std::filesystem::create_directory(tmp_.sub(".vemo-update-folder"));
  std::filesystem::create_symlink(tmp_.sub("notes.txt"), tmp_.sub(".vemo-update-link"));
  auto updater =
      make(manifest("leftovers.json", "0.5.417", fixture_->url("vemo-0.6.0"), good_sig_));
  auto out = call(*updater, "check");
  ASSERT_TRUE(out.ok) << out.error();
  auto left = stray_files();
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{".vemo-update-folder", ".vemo-update-link", "notes.txt"}));
}

// Runs the rules with 0.5.417 as the running version. Tabs separate fields like spaces, a leading
// "v" on the offered text and build metadata on the signed one still match, and "myversion:" is
// not a version field. A version must be both the offered one and newer.
TEST(UpdatePackageRulesTest, TheSignedVersionIsTheOfferedOneAndNewer) {
  struct Case {
    const char* comment;
    const char* offered;
    const char* error;  // a fragment of the refusal; nullptr: accepted
  } cases[] = {
      {"timestamp:1765900000 version:0.6.0 file:vemo-desktop", "0.6.0", nullptr},
      {"version:0.6.0", "v0.6.0", nullptr},
      {"timestamp:1\tversion:1.0.0-rc.1\tfile:x", "1.0.0-rc.1", nullptr},
      {"version:0.6.0+build.7", "0.6.0", nullptr},
      {"timestamp:1 file:vemo-desktop", "0.6.0", "names no version"},
      {"", "0.6.0", "names no version"},
      {"timestamp:1 myversion:0.6.0", "0.6.0", "names no version"},
      {"version:0.6.0 version:0.7.0", "0.6.0", "more than one version"},
      {"version:", "0.6.0", "an empty version"},
      {"version:six", "0.6.0", "not a semantic version: six"},
      {"version:0.5.0", "9.9.9", "signed as version 0.5.0, not as the offered version 9.9.9"},
      {"version:0.6.0", "0.6.1", "not as the offered version 0.6.1"},
      {"version:0.5.417", "0.5.417", "not newer than the running version 0.5.417"},
      {"version:0.5.9", "0.5.9", "not newer than the running version 0.5.417"},
      {"version:0.5.417-beta", "0.5.417-beta", "not newer"},
  };
  for (const auto& c : cases) {
    Status st = check_signed_version(c.comment, c.offered, "0.5.417");
    if (c.error == nullptr) {
      EXPECT_TRUE(st) << c.comment << ": " << st.error();
    } else {
      ASSERT_FALSE(st) << c.comment;
      EXPECT_NE(st.error().find(c.error), std::string::npos) << c.comment << ": " << st.error();
    }
  }
}

// Covers an unknown handle, a channel with the wrong prefix, a missing channel, a handle of the
// wrong type and an install of an unknown handle. None of them may emit an event or touch the
// target.
TEST_F(UpdaterTest, CallsWithBadHandlesOrChannelsAreRefused) {
  auto updater = make(manifest("args.json", "0.6.0", fixture_->url("vemo-0.6.0"), good_sig_));
  auto offer = call(*updater, "check");
  ASSERT_TRUE(offer.ok && offer.value.is_object());
  Json rid = offer.value["rid"];
  struct Case {
    const char* command;
    Json args;
  } cases[] = {
      {"download_and_install", {{"rid", 999}, {"onEvent", "updater://progress/1"}}},
      {"download_and_install", {{"rid", rid}, {"onEvent", "deep-link://new-url"}}},
      {"download_and_install", {{"rid", rid}}},
      {"download", {{"rid", "1"}, {"onEvent", "updater://progress/1"}}},
      {"install", {{"rid", 999}}},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(call(*updater, c.command, c.args).ok) << c.args.dump();
  }
  EXPECT_TRUE(sink_.events().empty());
  EXPECT_EQ(testing::read_text(target_), "old build");
}

TEST(UpdaterSettingsTest, ReadsEndpointsAndKey) {
  Json config = {{"endpoints", {"https://downloads.example/apps/downloads/latest.json"}},
                 {"pubkey", "abc"}};
  auto s = UpdaterSettings::from_config(&config, "0.5.417");
  // The endpoint is compared only when the test hook is unset, because the hook replaces the
  // configured list.
  if (std::getenv("VEMO_TEST_UPDATER_ENDPOINT") == nullptr) {
    EXPECT_EQ(s.endpoints,
              std::vector<std::string>{"https://downloads.example/apps/downloads/latest.json"});
  }
  EXPECT_EQ(s.pubkey, "abc");
  EXPECT_EQ(s.current_version, "0.5.417");
  EXPECT_TRUE(s.platform.starts_with("linux-"));
}

}  // namespace
}  // namespace vemo::facilities
