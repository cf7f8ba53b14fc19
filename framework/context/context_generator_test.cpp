// `ctxgen context` run on copies of config/: same input gives the same bytes,
// and a faulty configuration, icon or script folder stops the build with a
// message that names the fault.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Reads the whole file in binary mode through its stream buffer.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent folders are created first so files can be written to new paths under the copied tree; any
// existing content is truncated.
void spit(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// status stays -1 when the process could not be started or did not exit normally.
struct GenRun {
  int status = -1;
  std::string output;
};

class ContextGeneratorTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Each test works on its own copy of config/, icons/ and framework/scripts/ under a
    // per-process, per-test folder, so faults written into the copy never touch the source tree.
    dir_ = fs::temp_directory_path() /
           ("ctxgen-context-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    const fs::path src = VEMO_SOURCE_DIR;
    fs::create_directories(dir_ / "root");
    fs::copy(src / "config", dir_ / "root" / "config", fs::copy_options::recursive);
    fs::copy(src / "icons", dir_ / "root" / "icons", fs::copy_options::recursive);
    fs::copy(src / "framework" / "scripts", dir_ / "root" / "scripts", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path root() const { return dir_ / "root"; }

  GenRun generate(const fs::path& out) {
    // The trailing 2>&1 sends error messages into the captured output, where the fault cases look
    // for them.
    const std::string cmd = std::string("'") + VEMO_CTXGEN + "' context --config '" +
                            (root() / "config" / "app.json").string() + "' --root '" +
                            root().string() + "' --scripts '" + (root() / "scripts").string() +
                            "' --out '" + out.string() + "' 2>&1";
    GenRun run;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return run;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) run.output += buf;
    const int st = ::pclose(p);
    // pclose returns a wait status; only a normal exit yields its exit code, and termination by a
    // signal is reported as -1.
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
  }

  // ordered_json keeps key order, so the rewritten file differs from the original only by the edit
  // itself.
  void edit_config(const std::function<void(Json&)>& change) {
    const fs::path p = root() / "config" / "app.json";
    Json j = Json::parse(slurp(p));
    change(j);
    spit(p, j.dump(2));
  }

  fs::path dir_;
};

TEST_F(ContextGeneratorTest, SameInputGivesTheSameBytes) {
  ASSERT_EQ(generate(dir_ / "a").status, 0);
  ASSERT_EQ(generate(dir_ / "b").status, 0);
  // Two runs into separate folders must produce the three outputs non-empty and byte-identical.
  for (const char* name :
       {"app_context_assets.h", "app_context_assets.cpp", "app_context_gen.cpp"}) {
    SCOPED_TRACE(name);
    const std::string a = slurp(dir_ / "a" / name);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, slurp(dir_ / "b" / name));
  }
}

TEST_F(ContextGeneratorTest, ScriptBytesAreEmbeddedExactly) {
  // Quotes, backslashes, NUL, non-ASCII and a digit right after an escape.
  const std::string tricky = std::string(
      "a\"b\\c\0d\xE2\x80\x94"
      "1?"
      "?=\n",
      15);
  spit(root() / "scripts" / "os.js", tricky);
  ASSERT_EQ(generate(dir_ / "out").status, 0);
  const std::string cpp = slurp(dir_ / "out" / "app_context_assets.cpp");
  EXPECT_NE(cpp.find(R"("a\"b\\c\000d\342\200\2241?\?=\012")"), std::string::npos);
}

TEST_F(ContextGeneratorTest, AWindowThatNamesNoTitleGetsTheDefaultTitle) {
  // With the first window's title removed, the generated code must assign kDefaultWindowTitle and
  // contain no literal title string.
  edit_config([](Json& j) { j["application"]["windows"][0].erase("title"); });
  ASSERT_EQ(generate(dir_ / "out").status, 0);
  const std::string cpp = slurp(dir_ / "out" / "app_context_gen.cpp");
  EXPECT_NE(cpp.find(R"(constexpr char kDefaultWindowTitle[] = "Vemo Desktop";)"),
            std::string::npos);
  EXPECT_NE(cpp.find("    WindowConfig w;\n    w.title = kDefaultWindowTitle;\n"),
            std::string::npos)
      << cpp;
  EXPECT_EQ(cpp.find("w.title = std::string("), std::string::npos) << cpp;
}

TEST_F(ContextGeneratorTest, FaultsStopGenerationWithTheirMessage) {
  struct Case {
    const char* name;
    std::function<void(ContextGeneratorTest&)> fault;
    const char* message;
  };
  // Each case applies one fault to the fresh copy and names a piece of text the tool's output must
  // contain.
  const Case cases[] = {
      {"unknown window setting",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["application"]["windows"][0]["widht"] = 5; });
       },
       "unknown window setting \"widht\""},
      {"window setting of the wrong type",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["application"]["windows"][0]["center"] = "yes"; });
       },
       "windows[0].center: expected true or false"},
      {"unknown enum value",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["application"]["windows"][0]["theme"] = "sepia"; });
       },
       "unknown value \"sepia\""},
      {"identifier not ending in .desktop",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["identifier"] = "app.vemo"; });
       },
       "must end with \".desktop\""},
      {"no names section",
       [](ContextGeneratorTest& t) { t.edit_config([](Json& j) { j.erase("names"); }); },
       "missing \"names\""},
      {"unknown name",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["names"]["appName"] = "Vemo"; });
       },
       "unknown setting \"appName\""},
      {"content scheme that is no scheme",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["names"]["contentScheme"] = "Vemo App"; });
       },
       "is not a lower-case URL scheme"},
      {"content scheme that is the deep-link scheme",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["names"]["contentScheme"] = "vemo"; });
       },
       "\"vemo\" is also a deep-link scheme"},
      {"event scheme starting with a digit",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["names"]["eventScheme"] = "1vemo"; });
       },
       "names.eventScheme"},
      {"empty user agent",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["names"]["userAgent"] = ""; });
       },
       "names.userAgent: must not be empty"},
      {"token key label that is no text",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["names"]["tokenKeyLabel"] = 7; });
       },
       "names.tokenKeyLabel: expected text"},
      {"unknown top-level section",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["plugins"] = Json::object(); });
       },
       "unknown setting \"plugins\""},
      {"no icon file",
       [](ContextGeneratorTest& t) {
         t.edit_config([](Json& j) { j["packaging"]["icons"] = Json::array(); });
       },
       "no .ico file listed"},
      {"missing facility script",
       [](ContextGeneratorTest& t) { fs::remove(t.root() / "scripts" / "updater.js"); },
       "updater.js"},
      {"missing bridge script",
       [](ContextGeneratorTest& t) { fs::remove(t.root() / "scripts" / "bridge.js"); },
       "bridge.js"},
      {"icon file that is not an icon",
       [](ContextGeneratorTest& t) { spit(t.root() / "icons" / "icon.ico", "not an icon"); },
       "not an icon file"},
      {"first image not 32 x 32",
       [](ContextGeneratorTest& t) {
         // Swap the first two directory entries: the 16 x 16 image comes first.
         std::string ico = slurp(t.root() / "icons" / "icon.ico");
         // An icon file starts with a 6-byte header followed by 16-byte directory entries, so the
         // first entry spans bytes 6 to 21 and the second 22 to 37; swapping them puts the 16 x 16
         // image first.
         std::string first = ico.substr(6, 16);
         ico.replace(6, 16, ico.substr(22, 16));
         ico.replace(22, 16, first);
         spit(t.root() / "icons" / "icon.ico", ico);
       },
       "first image is not 32 x 32"},
      {"first image not opaque",
       [](ContextGeneratorTest& t) {
         // A one-image icon file around a half-transparent 32 x 32 PNG.
         const fs::path png = t.root() / "half.png";
         // ImageMagick's convert draws a 32 x 32 PNG with alpha 0.5 in every pixel.
         const std::string cmd =
             "convert -size 32x32 'xc:rgba(10,20,30,0.5)' 'PNG32:" + png.string() + "'";
         // Without convert the icon stays valid, generation succeeds and the nonzero-status
         // expectation fails.
         if (std::system(cmd.c_str()) != 0)
           return;  // no ImageMagick: the case then fails loudly below
         const std::string data = slurp(png);
         // The header is three little-endian 16-bit words: reserved 0, type 1 for an icon, and an
         // image count of 1.
         std::string ico("\0\0\1\0\1\0", 6);
         const auto size = static_cast<std::uint32_t>(data.size());
         const std::uint32_t offset = 22;
         // The entry holds width 32, height 32, no palette, a reserved byte, 1 plane, 32 bits per
         // pixel, the PNG's size in four little-endian bytes, and the offset 22 (6 header bytes
         // plus one 16-byte entry), where the PNG data begins.
         const char entry[16] = {32,
                                 32,
                                 0,
                                 0,
                                 1,
                                 0,
                                 32,
                                 0,
                                 static_cast<char>(size & 0xff),
                                 static_cast<char>(size >> 8 & 0xff),
                                 static_cast<char>(size >> 16 & 0xff),
                                 static_cast<char>(size >> 24),
                                 static_cast<char>(offset),
                                 0,
                                 0,
                                 0};
         ico.append(entry, 16);
         ico += data;
         spit(t.root() / "icons" / "icon.ico", ico);
       },
       "first image is not fully opaque"},
      {"malformed JSON",
       [](ContextGeneratorTest& t) { spit(t.root() / "config" / "app.json", "{\"product\": "); },
       "app.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding the folder before each case keeps faults from piling up; the folder name stays
    // the same because the test name does.
    TearDown();
    SetUp();
    c.fault(*this);
    const GenRun run = generate(dir_ / "out");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    // A failed run must leave no generated source file behind for the build to pick up.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "app_context_gen.cpp"));
  }
}

}  // namespace
