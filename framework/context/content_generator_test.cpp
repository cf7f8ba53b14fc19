// Runs the build-time generator (ctxgen content) on the fixture folders.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#if __has_include("packaged_content_table.h")
#include "packaged_content_table.h"
// Defined only when the generated table header can be included; the two RealContentTableTest cases
// check it and skip without it.
#define VEMO_HAVE_REAL_CONTENT_TABLE 1
#endif

#include "framework/context/packaged_content.h"
#include "framework/context/serve_content.h"

namespace vemo::context {
namespace {

namespace fs = std::filesystem;

class ContentGeneratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so parallel test processes and
    // separate tests never share a folder; removing it first clears anything an aborted earlier
    // run left behind.
    dir_ = fs::temp_directory_path() /
           ("vemo-ctxgen-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  int run_ctxgen(const fs::path& input, const fs::path& out, const std::string& extra = "") {
    // The generator's standard output and error both go to log.txt in the test folder, which the
    // assertions print on failure. The table name "table" is why the outputs are table.cpp,
    // table.h, table.S and table.bin. The result is std::system's status, zero when the tool exits
    // with 0.
    const std::string cmd = std::string("'") + VEMO_CTXGEN_PATH + "' content --input '" +
                            input.string() + "' --out-dir '" + out.string() +
                            "' --name table --quality 5 " + extra + " > '" +
                            (dir_ / "log.txt").string() + "' 2>&1";
    return std::system(cmd.c_str());
  }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // The string is sized from the file's size and filled by one binary read, so every byte, NUL
    // included, comes back untranslated.
    std::string s(fs::file_size(p), '\0');
    in.read(s.data(), static_cast<std::streamsize>(s.size()));
    return s;
  }

  fs::path dir_;
};

TEST_F(ContentGeneratorTest, TwoRunsGiveIdenticalOutput) {
  const fs::path site = fs::path(VEMO_CONTENT_FIXTURE_DIR) / "site";
  const fs::path out = dir_ / "out";
  const char* kFiles[] = {"table.cpp", "table.h", "table.S", "table.bin"};

  // The first run is single-threaded and its four outputs are kept; the folder is removed so the
  // four-thread run must write each file anew, and every file must then match byte for byte.
  ASSERT_EQ(run_ctxgen(site, out, "--threads 1"), 0) << slurp(dir_ / "log.txt");
  std::vector<std::string> first;
  for (const char* f : kFiles) first.push_back(slurp(out / f));
  fs::remove_all(out);

  ASSERT_EQ(run_ctxgen(site, out, "--threads 4"), 0) << slurp(dir_ / "log.txt");
  for (std::size_t i = 0; i < std::size(kFiles); ++i) {
    EXPECT_EQ(slurp(out / kFiles[i]), first[i]) << kFiles[i];
  }
  // These counts are those of the fixture folder. Its 18 entries give 4 displacement pairs,
  // because one pair is kept per five entries, rounded up: (18 + 4) / 5 = 4.
  EXPECT_NE(slurp(dir_ / "log.txt")
                .find("18 files, 4 displacement pairs, 16 distinct streams, "
                      "4 script hashes"),
            std::string::npos)
      << slurp(dir_ / "log.txt");
}

TEST_F(ContentGeneratorTest, EmptyFolderGivesAnEmptyTable) {
  fs::create_directories(dir_ / "empty");
  ASSERT_EQ(run_ctxgen(dir_ / "empty", dir_ / "out"), 0) << slurp(dir_ / "log.txt");
  const std::string cpp = slurp(dir_ / "out" / "table.cpp");
  // An empty folder yields no entry array at all, only empty spans written as "{}, {}", and an
  // empty table.bin.
  EXPECT_EQ(cpp.find("kEntries"), std::string::npos);
  EXPECT_NE(cpp.find("{}, {}"), std::string::npos);
  EXPECT_TRUE(slurp(dir_ / "out" / "table.bin").empty());
  EXPECT_NE(slurp(dir_ / "log.txt").find("0 files"), std::string::npos);
}

TEST_F(ContentGeneratorTest, BadArgumentsFail) {
  // A missing input folder and an out-of-range quality must both make the tool exit with a nonzero
  // status.
  EXPECT_NE(run_ctxgen(dir_ / "does-not-exist", dir_ / "out"), 0);
  EXPECT_NE(run_ctxgen(fs::path(VEMO_CONTENT_FIXTURE_DIR) / "site", dir_ / "out", "--quality 12"),
            0);
}

TEST(RealContentTableTest, HoldsTheWebBuildOutput) {
#ifdef VEMO_HAVE_REAL_CONTENT_TABLE
  const PackagedContent content(generated::content_table());
  // An empty table means the build packed no web output, so the test is skipped instead of failed.
  if (content.list_files().empty())
    GTEST_SKIP() << "built without the web build (VEMO_BUILD_WEB=OFF)";
  const auto index = content.get_file("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_FALSE(index->empty());
  // A request for the bare root URL must be answered with the entry page's bytes and the text/html
  // type.
  const ContentResponse r =
      serve_content(ContentOrigin("vemo-app"), "vemo-app://localhost/", "", content);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.mime_type, "text/html");
  EXPECT_EQ(r.body, *index);
  const ContentTable& t = generated::content_table();
  // One displacement pair per five entries, rounded up; 18 entries, for example, give (18 + 4) / 5
  // = 4 pairs.
  EXPECT_EQ(t.files.displacements.size(), (t.files.entries.size() + 4) / 5);
#else
  GTEST_SKIP() << "the generated content table is not part of this build";
#endif
}

// Every file of the folder the build packed is served with exactly its bytes
// under its own URL, each the size its entry records (the largest script,
// style sheet and font among them).
TEST(RealContentTableTest, ServesEveryPackedFileByteForByte) {
#ifdef VEMO_HAVE_REAL_CONTENT_TABLE
  const PackagedContent content(generated::content_table());
  if (content.list_files().empty())
    GTEST_SKIP() << "built without the web build (VEMO_BUILD_WEB=OFF)";
  const fs::path folder = VEMO_PACKED_WEB_FOLDER;
  const ContentOrigin origin("vemo-app");
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // The table key is "/" plus the path relative to the packed folder with forward slashes, so
    // "<folder>/assets/app.js" becomes "/assets/app.js".
    const std::string path = "/" + fs::relative(e.path(), folder).generic_string();
    std::string source(static_cast<std::size_t>(e.file_size()), '\0');
    std::ifstream(e.path(), std::ios::binary)
        .read(source.data(), static_cast<std::streamsize>(source.size()));
    // The decoded length recorded in the table must equal the size of the source file on disk.
    EXPECT_EQ(content.decoded_size(path), source.size()) << path;
    const ContentResponse r = serve_content(origin, origin.url_of(path), "", content);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_TRUE(r.body.text() == source)
        << path << ": " << r.body.size() << " bytes served, " << source.size() << " in the file";
  }
  // The table must list exactly as many files as the folder holds regular files.
  EXPECT_EQ(files, content.list_files().size());
#else
  GTEST_SKIP() << "the generated content table is not part of this build";
#endif
}

}  // namespace
}  // namespace vemo::context
