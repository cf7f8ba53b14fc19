/*
 * Tests PackagedContent against a site table generated from the files under the fixture's site
 * directory, and against copies of that table with one entry altered. The tests cover exact-key
 * lookup, the table's layout, stream sharing between identical files, and script hashes recomputed
 * with libsodium. They also cover empty and malformed tables, refused sizes and streams, and
 * concurrent reads. PatchedTable stores a raw stream pointer for the entry it alters, so the bytes
 * it is given must outlive the content built from it.
 */
#include "framework/context/packaged_content.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "content_fixture_noindex.h"
#include "content_fixture_site.h"
#include "framework/context/perfect_hash.h"

namespace vemo::context {
namespace {

namespace fs = std::filesystem;

// Table keys are the paths of these files relative to this directory, each with a leading "/".
const fs::path kSiteDir = fs::path(VEMO_CONTENT_FIXTURE_DIR) / "site";

// Sizes the vector from file_size before reading, so the comparison covers every byte, including
// zero-length files.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<std::uint8_t> bytes(fs::file_size(p));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Turns each regular file into a table key with a generic (forward-slash) relative path, so
// img/dot.png becomes "/img/dot.png". Sorting only makes the list stable; callers look keys up
// rather than rely on table order.
std::vector<std::string> fixture_paths() {
  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(kSiteDir)) {
    if (e.is_regular_file())
      paths.push_back("/" + fs::relative(e.path(), kSiteDir).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A linear scan that bypasses perfect_hash_find, so tests can reach entries without going through
// the lookup they check. Returns nullptr when no path matches.
const ContentEntry* entry_for(const ContentTable& t, std::string_view path) {
  for (const ContentEntry& e : t.files.entries) {
    if (e.path_view() == path) return &e;
  }
  return nullptr;
}

// Equal counts plus every source path found means nothing is missing or extra. Each decode must
// equal the source file byte for byte, and decoded_size must agree with it.
TEST(PackagedContentTest, EveryFixtureFileIsFoundAndDecodesByteExact) {
  const PackagedContent content(fixture::site_content_table());
  const std::vector<std::string> paths = fixture_paths();
  ASSERT_EQ(content.list_files().size(), paths.size());
  for (const std::string& path : paths) {
    const auto bytes = content.get_file(path);
    const std::vector<std::uint8_t> source = read_bytes(kSiteDir / path.substr(1));
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(*bytes, source) << path;
    EXPECT_EQ(content.decoded_size(path), source.size()) << path;
  }
  EXPECT_FALSE(content.decoded_size("/INDEX.HTML").has_value());
}

// Keys differ from stored paths by case, one character, a slash, a trailing space or an embedded
// NUL, and the empty key and bare root are included. The NUL keys take explicit lengths so that
// the NUL and the text after it stay part of the key.
TEST(PackagedContentTest, KeysThatDifferFromAPathAreNotFound) {
  const PackagedContent content(fixture::site_content_table());
  const std::string misses[] = {
      "/INDEX.HTML",
      "/index.htm",
      "/index.htmlx",
      "index.html",
      "/index.html/",
      "/jndex.html",
      "/index.hmtl",
      "/assets/a.JS",
      "/assets/b.js",
      "",
      "/",
      std::string("/index.html\0", 12),
      std::string("/index\0html", 11),
      "/assets/a.js ",
  };
  for (const std::string& key : misses) {
    EXPECT_FALSE(content.get_file(key).has_value()) << key;
  }
}

// Fixes the layout: one displacement per five entries rounded up (12 entries give (12+4)/5 = 3),
// no page-hash data in this fixture, and each entry found at its own slot.
TEST(PackagedContentTest, TableShape) {
  const ContentTable& t = fixture::site_content_table();
  const std::size_t n = t.files.entries.size();
  EXPECT_EQ(n, fixture_paths().size());
  EXPECT_EQ(t.files.displacements.size(), (n + 4) / 5);
  EXPECT_TRUE(t.page_hashes.displacements.empty());
  EXPECT_TRUE(t.page_hashes.entries.empty());

  // Each entry sits at the index its own path hashes to.
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(perfect_hash_find(t.files, t.files.entries[i].path_view()), &t.files.entries[i]);
  }

  for (const ContentEntry& e : t.files.entries) {
    // Asserted first because reading stream[0] of an empty stream would go out of bounds.
    ASSERT_GT(e.stream_length, 0u) << e.path_view();
    // WBITS 22: bit 0 set, bits 1-3 hold 5.
    EXPECT_EQ(e.stream[0] & 0x0F, 0x0B) << e.path_view();
  }

  // The empty file still has a one-byte stream, and decoding it must give an empty buffer rather
  // than nothing. This exercises the zero-length target in decode_brotli_stream.
  const ContentEntry* empty = entry_for(t, "/assets/empty.css");
  ASSERT_NE(empty, nullptr);
  ASSERT_EQ(empty->stream_length, 1u);
  EXPECT_EQ(empty->stream[0], 0x3B);
  const auto decoded = PackagedContent(t).get_file("/assets/empty.css");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(decoded->empty());
}

// Two pairs in the fixture share a stream pointer, so the number of distinct pointers is the entry
// count minus two.
TEST(PackagedContentTest, IdenticalFilesShareOneStream) {
  const ContentTable& t = fixture::site_content_table();
  const std::pair<const char*, const char*> same[] = {
      {"/assets/a.js", "/assets/copy-of-a.js"},
      {"/img/dot.png", "/favicon.ico"},
  };
  for (const auto& [a, b] : same) {
    const ContentEntry* ea = entry_for(t, a);
    const ContentEntry* eb = entry_for(t, b);
    ASSERT_TRUE(ea && eb);
    EXPECT_EQ(ea->stream, eb->stream) << a << " " << b;
    EXPECT_EQ(ea->stream_length, eb->stream_length);
  }
  std::set<const std::uint8_t*> distinct;
  for (const ContentEntry& e : t.files.entries) distinct.insert(e.stream);
  EXPECT_EQ(distinct.size(), t.files.entries.size() - 2);
}

// Builds the expected hash text: quotes around "sha256-" and the standard base64 of the 32-byte
// digest. The digest encodes to 44 characters, so the text is 53 in all.
std::string sha256_hash_text(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

TEST(PackagedContentTest, ScriptHashesCoverScriptsInUpperCasePathOrder) {
  // sodium_init must succeed before the hashing helper runs. This fixture has no per-page hashes,
  // so the result is just the shared list: four kScript entries, including one for the duplicated
  // copy.
  ASSERT_GE(sodium_init(), 0);
  const PackagedContent content(fixture::site_content_table());
  // Byte order would put "B.js" before "a.js"; upper-cased order does not.
  const char* expected_order[] = {"assets/a.js", "assets/B.js", "assets/copy-of-a.js",
                                  "assets/mod.mjs"};
  const std::vector<ScriptHash> hashes = content.page_hashes("/index.html");
  ASSERT_EQ(hashes.size(), std::size(expected_order));
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    EXPECT_EQ(hashes[i].kind, ScriptHashKind::kScript);
    EXPECT_EQ(hashes[i].text.size(), 53u);
    EXPECT_EQ(hashes[i].text, sha256_hash_text(read_bytes(kSiteDir / expected_order[i])))
        << expected_order[i];
  }
}

// A default-built table holds nothing, so every query must come back empty.
TEST(PackagedContentTest, EmptyTablesAnswerNothing) {
  const PackagedContent empty;
  EXPECT_FALSE(empty.get_file("/index.html").has_value());
  EXPECT_FALSE(empty.get_file("").has_value());
  EXPECT_TRUE(empty.list_files().empty());
  EXPECT_TRUE(empty.page_hashes("/index.html").empty());

  // Displacements without entries (a malformed table) must not divide by zero either.
  static const Displacement kPairs[] = {{1, 2}};
  ContentTable odd;
  odd.files.displacements = kPairs;
  EXPECT_FALSE(PackagedContent(odd).get_file("/index.html").has_value());
}

// A copy of the fixture table whose entry for `path` points at `stream`.
struct PatchedTable {
  std::vector<ContentEntry> entries;
  ContentTable table;

  // Stores the caller's data pointer in the entry, so `stream` must outlive the table.
  PatchedTable(std::string_view path, std::span<const std::uint8_t> stream) {
    patch(path, [&](ContentEntry& e) {
      e.stream = stream.data();
      e.stream_length = stream.size();
    });
  }
  // Leaves the stream intact, so any refusal comes from the size check alone.
  PatchedTable(std::string_view path, std::uint64_t decoded_length) {
    patch(path, [&](ContentEntry& e) { e.decoded_length = decoded_length; });
  }

 private:
  template <typename Change>
  void patch(std::string_view path, Change change) {
    const ContentTable& src = fixture::site_content_table();
    entries.assign(src.files.entries.begin(), src.files.entries.end());
    for (ContentEntry& e : entries) {
      if (e.path_view() == path) change(e);
    }
    table = src;
    table.files.entries = entries;
  }
};

// The recorded size is checked, not trusted: a stream that decodes to fewer
// or more bytes than its entry says is refused whole, never answered short or
// padded, and answers like a missing file.
TEST(PackagedContentTest, DecodedSizeOtherThanRecordedIsRefused) {
  const ContentEntry* long_text = entry_for(fixture::site_content_table(), "/assets/long.txt");
  const ContentEntry* noise = entry_for(fixture::site_content_table(), "/assets/noise.bin");
  ASSERT_TRUE(long_text && noise);
  // Above one, so "one byte short" still records a non-zero size, unlike the case recorded as
  // empty.
  ASSERT_GT(long_text->decoded_length, 1u);
  struct Case {
    const char* name;
    const char* path;
    std::uint64_t recorded;
  };
  const Case cases[] = {
      {"one byte short", "/assets/long.txt", long_text->decoded_length - 1},
      {"one byte over", "/assets/long.txt", long_text->decoded_length + 1},
      {"half", "/assets/noise.bin", noise->decoded_length / 2},
      {"twice", "/assets/noise.bin", noise->decoded_length * 2},
      {"a file recorded as empty", "/assets/long.txt", 0},
      {"the empty file recorded as one byte", "/assets/empty.css", 1},
  };
  // decoded_size reports the patched number unchecked while get_file refuses the entry. The
  // untouched index page still decodes, so a bad entry does not affect the others.
  for (const Case& c : cases) {
    const PatchedTable patched(c.path, c.recorded);
    const PackagedContent content(patched.table);
    EXPECT_EQ(content.decoded_size(c.path), c.recorded) << c.name;
    EXPECT_FALSE(content.get_file(c.path).has_value()) << c.name;
    EXPECT_TRUE(content.get_file("/index.html").has_value()) << c.name;
  }
}

// Truncations (half, last byte, after 4106 bytes of the large stream), an XOR of every seventh
// byte from offset 4, a non-stream and an empty stream must all give nothing.
TEST(PackagedContentTest, BrokenStreamsAnswerLikeMissingFiles) {
  const ContentEntry* long_text = entry_for(fixture::site_content_table(), "/assets/long.txt");
  const ContentEntry* noise = entry_for(fixture::site_content_table(), "/assets/noise.bin");
  ASSERT_TRUE(long_text && noise);
  ASSERT_GT(noise->stream_length, 8192u) << "the fixture must span several input buffers";

  struct Case {
    const char* name;
    const char* path;
    std::vector<std::uint8_t> stream;
  };
  std::vector<Case> cases;
  // Copies the stream so each case damages its own bytes and the fixture's stay untouched.
  const auto whole = [](const ContentEntry* e) {
    return std::vector<std::uint8_t>(e->stream, e->stream + e->stream_length);
  };
  {
    auto s = whole(long_text);
    s.resize(s.size() / 2);
    cases.push_back({"text cut in half", "/assets/long.txt", s});
  }
  {
    auto s = whole(long_text);
    s.pop_back();
    cases.push_back({"text missing its last byte", "/assets/long.txt", s});
  }
  {
    auto s = whole(noise);
    s.resize(4096 + 10);
    cases.push_back({"noise cut after the first input buffer", "/assets/noise.bin", s});
  }
  {
    auto s = whole(long_text);
    for (std::size_t i = 4; i < s.size(); i += 7) s[i] ^= 0x5A;
    cases.push_back({"text with flipped bits", "/assets/long.txt", s});
  }
  cases.push_back({"not a stream", "/assets/long.txt", {0xFF, 0xFF, 0xFF, 0xFF}});
  cases.push_back({"empty stream", "/assets/long.txt", {}});

  for (const Case& c : cases) {
    const PatchedTable patched(c.path, c.stream);
    const PackagedContent content(patched.table);
    EXPECT_FALSE(content.get_file(c.path).has_value()) << c.name;
    EXPECT_TRUE(content.get_file("/index.html").has_value()) << c.name;
  }
}

// Decodes every file once on this thread. Then eight threads each decode all files fifty times,
// starting at offset (i + t) so they hit different entries at once. Each thread counts mismatches
// only in its own slot, so no locking is needed before join.
TEST(PackagedContentTest, ConcurrentReadersGetIdenticalBytes) {
  const PackagedContent content(fixture::site_content_table());
  const std::vector<std::string> paths = fixture_paths();
  std::vector<std::vector<std::uint8_t>> expected;
  for (const std::string& p : paths) {
    const auto bytes = content.get_file(p);
    expected.emplace_back(bytes->begin(), bytes->end());
  }

  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
          const auto got =
              content.get_file(paths[(i + static_cast<std::size_t>(t)) % paths.size()]);
          if (!got || *got != expected[(i + static_cast<std::size_t>(t)) % paths.size()])
            ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// Pointer identity shows list_files returns views into the table, not copies, and keeps entry
// order.
TEST(PackagedContentTest, ListFilesBorrowsTheTableInItsOrder) {
  const ContentTable& t = fixture::site_content_table();
  const std::vector<PackagedFile> files = PackagedContent(t).list_files();
  ASSERT_EQ(files.size(), t.files.entries.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].path.data(), t.files.entries[i].path);
    EXPECT_EQ(files[i].stream.data(), t.files.entries[i].stream);
    EXPECT_EQ(files[i].stream.size(), t.files.entries[i].stream_length);
  }
}

}  // namespace
}  // namespace vemo::context
