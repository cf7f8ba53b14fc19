/*
 * Exercises TokenSeal with fixed in-test key sources, FileTokenKeySource over a temporary folder,
 * and UserTokenKeySource over platform::HeadlessKeyStore, whose availability, lock state and
 * prompt answer each test sets before asking for a key. In the table tests each "start" builds a
 * fresh UserTokenKeySource over the same key file and the same store, so a run of starts plays out
 * successive launches of the program. The store's prompt count carries across those starts, while
 * the source's own state, such as origin(), does not.
 */
#include "framework/facilities/token_key_store.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/parent_folder.h"
#include "framework/facilities/facility_test_support.h"
#include "framework/platform/headless/headless_key_store.h"

namespace vemo::facilities {
namespace {

const TokenKeyItem kItem = {"app.vemo.desktop.TokenKey", "VEMO Desktop token protection key"};

TEST(TokenSealTest, SealsPerKeyAndWorkspace) {
  // Each Fixed draws its own random key at construction, so a and b seal under different keys.
  struct Fixed : TokenKeySource {
    std::string k = random_token_key();
    Result<std::string> key() override { return k; }
  };
  auto a = std::make_shared<Fixed>();
  auto b = std::make_shared<Fixed>();
  TokenSeal seal_a(a), seal_b(b);
  auto sealed = seal_a.seal("acme.example", "tok-123");
  ASSERT_TRUE(sealed);
  EXPECT_TRUE(TokenSeal::is_sealed(*sealed));
  EXPECT_EQ(sealed->find("tok-123"), std::string::npos);
  EXPECT_NE(*sealed, *seal_a.seal("acme.example", "tok-123")) << "a fresh nonce every time";
  // "damaged" rewrites the tail of the box, where the authentication tag lies, so decryption
  // fails; "cut short" decodes to 3 bytes, below the 40-byte nonce-plus-tag minimum, so unseal
  // refuses it before fetching any key; "not Base64" fails decoding; "plain" lacks the prefix.
  struct Case {
    const char* name;
    TokenSeal* seal;
    std::string id;
    std::string value;
    std::optional<std::string> expected;
  } cases[] = {
      {"same key and id", &seal_a, "acme.example", *sealed, "tok-123"},
      {"another key", &seal_b, "acme.example", *sealed, std::nullopt},
      {"another workspace", &seal_a, "other.example", *sealed, std::nullopt},
      {"damaged", &seal_a, "acme.example", sealed->substr(0, sealed->size() - 4) + "AAAA",
       std::nullopt},
      {"cut short", &seal_a, "acme.example", std::string(TokenSeal::kPrefix).append("AAAA"),
       std::nullopt},
      {"not Base64", &seal_a, "acme.example", std::string(TokenSeal::kPrefix).append("*!*"),
       std::nullopt},
      {"plain", &seal_a, "acme.example", "tok-123", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(c.seal->unseal(c.id, c.value), c.expected) << c.name;

  // A source that moved to a new key still opens what the old one sealed.
  struct Moved : Fixed {
    std::string old_key;
    std::vector<std::string> older_keys() override { return {old_key}; }
  };
  auto moved = std::make_shared<Moved>();
  // The moved source's current key is its own fresh one; the key that sealed `sealed` is reachable
  // only through older_keys(), which TokenSeal tries after the current key.
  moved->old_key = a->k;
  TokenSeal seal_moved(moved);
  EXPECT_EQ(seal_moved.unseal("acme.example", *sealed), "tok-123");
  // Older keys still check the workspace id, which is bound into the seal as associated data.
  EXPECT_EQ(seal_moved.unseal("other.example", *sealed), std::nullopt);
}

TEST(TokenKeyFileTest, KeyFileIsCreatedPrivateAndReused) {
  testing::TempFolder tmp;
  // The folder does not exist yet, so key() must create it with mode 0700 before it creates the
  // file.
  std::string path = tmp.sub("config/app.vemo.desktop/token.key");
  FileTokenKeySource first(path);
  auto key = first.key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->size(), TokenSeal::kKeyBytes);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(posix::parent_folder(path).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // A second source over the same path reads the stored key instead of making a new one.
  EXPECT_EQ(*FileTokenKeySource(path).key(), *key);
}

// A damaged key file would fail every later sign-in: it is kept aside and a
// new key made, which later starts find.
TEST(TokenKeyFileTest, ADamagedKeyFileIsMovedAsideForANewKey) {
  testing::TempFolder tmp;
  const std::string path = tmp.sub("token.key");
  // Text that is not Base64 of 32 bytes makes existing_key() report the file as damaged.
  std::ofstream(path) << "not a key\n";
  auto key = FileTokenKeySource(path).key();
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->size(), TokenSeal::kKeyBytes);
  // The replacement is a valid key file, so a later instance reuses it instead of moving it aside
  // again.
  EXPECT_EQ(*FileTokenKeySource(path).key(), *key);
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    const std::string name = entry.path().filename();
    if (name != "token.key") aside.push_back(name);
  }
  // Exactly one other entry may sit in the folder: the moved-aside original with its timestamp
  // suffix.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(aside[0].starts_with("token.key.damaged-")) << aside[0];
  std::ifstream in(tmp.sub(aside[0]));
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "not a key");
}

// The rule over an in-memory store: the store may prompt only while no key
// file exists, and once per start; a key file stays the key's home until the
// store answers without a prompt, and then moves into it (still opening what
// it sealed). A damaged item is an error, never replaced.
TEST(UserTokenKeySourceTest, TheKeyMovesIntoTheStoreOnlyWhenItAnswersWithoutAsking) {
  using Store = platform::HeadlessKeyStore;
  const std::string store_key = base64_encode(std::string(TokenSeal::kKeyBytes, 's'));
  // Mirrors the item the source builds from kItem, with the same purpose attribute, so put() and
  // secret() address the very item the source reads and writes.
  const platform::KeyStoreItem item{
      kItem.schema, kItem.label, {{"purpose", "workspace-token-protection"}}};
  // prompts_so_far counts prompts since the row's store was made, not per start, because the store
  // outlives each start's source.
  struct Start {
    bool available;
    bool locked;
    std::string origin;  // "" when key() fails
    int prompts_so_far;
    bool key_of_the_store;  // else the first key, wherever it is kept
  };
  struct Row {
    std::string name;
    Store::Prompt answer;
    std::optional<std::string> item_in_store;
    std::vector<Start> starts;
  };
  // In the dismissed-prompt row, start 1 finds no key file, may prompt once, is dismissed and
  // falls back to a new key file; start 2 sees that file, so it shows no prompt and the count
  // stays 1; start 3 finds the store unlocked and moves the file's key into it, so the key is
  // still the first one.
  const std::vector<Row> rows = {
      {"no store answers, then one does",
       Store::Prompt::kDismissed,
       std::nullopt,
       {{false, false, "key-file", 0, false},
        {false, false, "key-file", 0, false},
        {true, false, "secret-service", 0, false},
        {true, false, "secret-service", 0, false}}},
      {"a locked store, the user dismisses the prompt",
       Store::Prompt::kDismissed,
       std::nullopt,
       {{true, true, "key-file", 1, false},
        {true, true, "key-file", 1, false},
        {true, false, "secret-service", 1, false}}},
      {"a locked store, the user accepts the prompt",
       Store::Prompt::kAccepted,
       std::nullopt,
       {{true, true, "secret-service", 1, false}, {true, false, "secret-service", 1, false}}},
      {"the key already in an open store",
       Store::Prompt::kDismissed,
       store_key,
       {{true, false, "secret-service", 0, true}}},
      {"the key locked away, its prompt dismissed",
       Store::Prompt::kDismissed,
       store_key,
       {{true, true, "key-file", 1, false}, {true, false, "secret-service", 1, true}}},
      {"a damaged item",
       Store::Prompt::kDismissed,
       "not a key",
       {{true, false, "", 0, false}, {false, false, "key-file", 0, false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempFolder tmp;
    const std::string key_file = tmp.sub("config/app.vemo.desktop/token.key");
    auto store = std::make_shared<Store>();
    // A row's preset item goes into the store before any start, as if an earlier run had left it.
    if (row.item_in_store) store->put(item, *row.item_in_store);
    std::optional<std::string> first;
    for (std::size_t i = 0; i < row.starts.size(); ++i) {
      const Start& start = row.starts[i];
      SCOPED_TRACE("start " + std::to_string(i + 1));
      // Store settings change between starts while the key file and the stored item persist.
      store->set_available(start.available);
      store->set_locked(start.locked, row.answer);
      // No listener is passed, so only the store's own count records prompts.
      UserTokenKeySource keys(key_file, kItem, store);
      auto key = keys.key();
      EXPECT_EQ(store->prompts_shown(), start.prompts_so_far);
      // A damaged item fails before the key file is touched, so in that row the next start, with
      // no store answering, creates a fresh key file.
      if (start.origin.empty()) {
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error(), "the key item in the Secret Service is damaged");
        EXPECT_EQ(store->secret(item), row.item_in_store) << "the item is left as it is";
        continue;
      }
      ASSERT_TRUE(key) << key.error();
      EXPECT_EQ(keys.origin(), start.origin);
      // A key the store held before any start wins over any key file; otherwise every start must
      // return the first key, wherever it is kept, so nothing sealed earlier is lost.
      if (start.key_of_the_store) {
        EXPECT_EQ(base64_encode(*key), store_key);
      } else {
        if (!first) first = *key;
        EXPECT_EQ(*key, *first);
      }
      if (start.origin == "secret-service") {
        EXPECT_EQ(store->secret(item), base64_encode(*key)) << "the store holds the key";
        // A key file from an earlier start still opens what was sealed then.
        auto from_file = FileTokenKeySource(key_file).existing_key();
        // older_keys() returns the key file's key when one is readable, and nothing otherwise.
        EXPECT_EQ(keys.older_keys(),
                  from_file ? std::vector<std::string>{*from_file} : std::vector<std::string>{});
      } else {
        EXPECT_TRUE(std::filesystem::exists(key_file));
      }
    }
  }
  // Without a store only the key file is used.
  testing::TempFolder tmp;
  // A null store skips the Secret Service path entirely, so no lookup or prompt can happen.
  UserTokenKeySource keys(tmp.sub("token.key"), kItem, nullptr);
  ASSERT_TRUE(keys.key());
  EXPECT_EQ(keys.origin(), "key-file");
}

TEST(UserTokenKeySourceTest, ListenersHearWhileTheKeyWaitsForAPrompt) {
  using Store = platform::HeadlessKeyStore;
  struct Row {
    std::string name;
    bool locked;
    Store::Prompt answer;
    std::vector<bool> heard;
  };
  const std::vector<Row> rows = {
      {"an open store asks nothing", false, Store::Prompt::kDismissed, {}},
      {"a locked store, its prompt accepted", true, Store::Prompt::kAccepted, {true, false}},
      {"a locked store, its prompt dismissed", true, Store::Prompt::kDismissed, {true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::TempFolder tmp;
    auto store = std::make_shared<Store>();
    store->set_locked(row.locked, row.answer);
    std::vector<bool> heard;
    int prompts_when_heard = -1;
    // The listener records the store's prompt count at the moment it hears true.
    UserTokenKeySource keys(tmp.sub("token.key"), kItem, store, [&](bool waiting) {
      heard.push_back(waiting);
      if (waiting) prompts_when_heard = store->prompts_shown();
    });
    ASSERT_TRUE(keys.key());
    // Both answers end with false, because the end notice fires from a scope guard as key()
    // leaves, whatever the prompt's outcome.
    EXPECT_EQ(heard, row.heard);
    // Told before the prompt shows, not after.
    if (!row.heard.empty()) {
      // A count of zero at that moment shows the listener ran before the store displayed its
      // prompt.
      EXPECT_EQ(prompts_when_heard, 0);
    }
  }
}
}  // namespace
}  // namespace vemo::facilities
