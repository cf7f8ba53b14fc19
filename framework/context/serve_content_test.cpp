/*
 * Drives serve_content and resolve_content against two fixture tables, one with an entry page and
 * one without. Each case compares status, MIME type, body bytes, exact header order and the log
 * lines the request emits. Expected bodies are read from the fixture site directory on disk, so
 * the table and those files must agree. LogCapture redirects spdlog's default logger for one case
 * at a time, isolating each request's debug and error lines.
 */
#include "framework/context/serve_content.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "content_fixture_noindex.h"
#include "content_fixture_site.h"

namespace vemo::context {
namespace {

namespace fs = std::filesystem;

// The origin string that responses for kContent must name; only the no-entry-page test compares
// against it directly.
constexpr std::string_view kOrigin = "vemo-app://localhost";
// Built from the scheme alone; the tests expect its origin header to read as kOrigin.
const ContentOrigin kContent{"vemo-app"};

std::string fixture_text(const std::string& rel) {
  // VEMO_CONTENT_FIXTURE_DIR is a compile-time path; files sit under its "site" directory, named
  // as a request path would name them.
  const fs::path p = fs::path(VEMO_CONTENT_FIXTURE_DIR) / "site" / rel;
  std::ifstream in(p, std::ios::binary);
  // Sized from the file and read in binary, so image bytes compare exactly; a missing file makes
  // file_size throw.
  std::string s(fs::file_size(p), '\0');
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// Bodies become strings byte for byte, so NULs and non-UTF-8 bytes take part in the comparison.
std::string body_text(const ContentResponse& r) { return {r.body.begin(), r.body.end()}; }

// Captures what serving logs, as "<level> <message>" lines.
class LogCapture {
 public:
  // Keeps the current default logger so the destructor can put it back.
  LogCapture() : previous_(spdlog::default_logger()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    // The "%l %v" pattern writes "<level> <message>", the form of the expected "debug ..." and
    // "error ..." lines.
    sink->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("content-test", sink);
    // Debug level is required because the fallback notes are logged at debug.
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  // The destructor body runs before members are destroyed, so the default logger stops writing
  // into out_ before that stream goes away.
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  // Not copyable: the sink holds a reference to this object's out_.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

TEST(ServeContentTest, RequestsAgainstTheFixtureSite) {
  const PackagedContent content(fixture::site_content_table());
  const std::string index = fixture_text("index.html");
  // One URL per case, with the MIME type, body and exact debug output it must produce; an empty
  // log means the first key matched.
  struct Case {
    std::string url;
    std::string mime;
    std::string body;
    std::string log;  // debug lines expected, in order
  } cases[] = {
      {"vemo-app://localhost/", "text/html", index, ""},
      {"vemo-app://localhost", "text/html", index, ""},
      {"vemo-app://localhost/index.html", "text/html", index, ""},
      {"vemo-app://localhost/index.html?x=1#top", "text/html", index, ""},
      {"vemo-app://localhost/index.html#top?x=1", "text/html", index, ""},
      {"vemo-app://localhost/?next=/foo", "text/html", index, ""},
      {"vemo-app://localhost/workspace/abc", "text/html", index,
       "debug Asset `workspace/abc` not found; fallback to workspace/abc.html\n"
       "debug Asset `workspace/abc` not found; fallback to workspace/abc/index.html\n"
       "debug Asset `workspace/abc` not found; fallback to index.html\n"},
      {"vemo-app://localhost/foo", "text/html", fixture_text("foo.html"),
       "debug Asset `foo` not found; fallback to foo.html\n"},
      {"vemo-app://localhost/bar", "text/html", fixture_text("bar/index.html"),
       "debug Asset `bar` not found; fallback to bar.html\n"
       "debug Asset `bar` not found; fallback to bar/index.html\n"},
      {"vemo-app://localhost/bar/", "text/html", fixture_text("bar/index.html"),
       "debug Asset `bar` not found; fallback to bar.html\n"
       "debug Asset `bar` not found; fallback to bar/index.html\n"},
      {"vemo-app://localhost/assets/a.js", "text/javascript", fixture_text("assets/a.js"), ""},
      {"vemo-app://localhost/assets\\a.js", "text/javascript", fixture_text("assets/a.js"), ""},
      {"vemo-app://localhost//assets//a.js", "text/javascript", fixture_text("assets/a.js"), ""},
      {"vemo-app://localhost/./assets/./a.js", "text/javascript", fixture_text("assets/a.js"), ""},
      {"vemo-app://localhost/assets%2Fa.js", "text/javascript", fixture_text("assets/a.js"), ""},
      {"vemo-app://localhost/assets/mod.mjs", "text/javascript", fixture_text("assets/mod.mjs"),
       ""},
      {"vemo-app://localhost/assets/style.css", "text/css", fixture_text("assets/style.css"), ""},
      {"vemo-app://localhost/assets/empty.css", "text/css", "", ""},
      {"vemo-app://localhost/data/info.json", "application/json", fixture_text("data/info.json"),
       ""},
      {"vemo-app://localhost/a+b.txt", "text/plain", "plus sign\n", ""},
      {"vemo-app://localhost/with%20space.txt", "text/plain", "with a space\n", ""},
      {"vemo-app://localhost/img/icon.svg", "image/svg+xml", fixture_text("img/icon.svg"), ""},
      {"vemo-app://localhost/img/dot.png", "image/png", fixture_text("img/dot.png"), ""},
      {"vemo-app://localhost/favicon.ico", "image/png", fixture_text("favicon.ico"), ""},
      // The page's own signature wins over a script path; SVG paths skip sniffing.
      {"vemo-app://localhost/x.js", "text/html", index,
       "debug Asset `x.js` not found; fallback to x.js.html\n"
       "debug Asset `x.js` not found; fallback to x.js/index.html\n"
       "debug Asset `x.js` not found; fallback to index.html\n"},
      {"vemo-app://localhost/x.svg", "image/svg+xml", index,
       "debug Asset `x.svg` not found; fallback to x.svg.html\n"
       "debug Asset `x.svg` not found; fallback to x.svg/index.html\n"
       "debug Asset `x.svg` not found; fallback to index.html\n"},
      // Nothing is resolved: ".." reaches the entry page through the fallbacks.
      {"vemo-app://localhost/a/../index.html", "text/html", index,
       "debug Asset `a/../index.html` not found; fallback to a/../index.html.html\n"
       "debug Asset `a/../index.html` not found; fallback to a/../index.html/index.html\n"
       "debug Asset `a/../index.html` not found; fallback to index.html\n"},
      {"vemo-app://localhost/INDEX.HTML", "text/html", index,
       "debug Asset `INDEX.HTML` not found; fallback to INDEX.HTML.html\n"
       "debug Asset `INDEX.HTML` not found; fallback to INDEX.HTML/index.html\n"
       "debug Asset `INDEX.HTML` not found; fallback to index.html\n"},
      // Other URLs give the empty path, and so the entry page.
      {"https://example.com/assets/a.js", "text/html", index, ""},
      {"vemo-app://other/assets/a.js", "text/html", index, ""},
      // Invalid UTF-8 in a page is replaced, never an error.
      {"vemo-app://localhost/bad.html", "text/html",
       "<p>broken \xEF\xBF\xBD\xEF\xBF\xBD text \xEF\xBF\xBD</p>\n", ""},
  };
  for (const Case& c : cases) {
    // A fresh capture per case keeps each request's log lines apart.
    LogCapture log;
    const ContentResponse r = serve_content(kContent, c.url, "", content);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(r.mime_type, c.mime) << c.url;
    EXPECT_EQ(body_text(r), c.body) << c.url;
    // With an empty policy, a success carries exactly these two headers, origin first.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Access-Control-Allow-Origin", "vemo-app://localhost"}, {"Content-Type", c.mime}};
    EXPECT_EQ(r.headers, headers) << c.url;
    EXPECT_EQ(log.text(), c.log) << c.url;
  }
}

// The cross-origin header names the content origin only, and the policy goes
// with every file served, never with an error text.
TEST(ServeContentTest, OriginAndPolicyHeaders) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const PackagedContent site(fixture::site_content_table());
  // This table has no entry page, so its misses end in errors.
  const PackagedContent noindex(fixture::noindex_content_table());
  const std::string policy = "script-src 'self'; object-src 'none'";
  // served is the origin passed to serve_content, and the origin header must echo it whatever URL
  // is asked.
  struct Case {
    const PackagedContent* content;
    ContentOrigin served;
    std::string url;
    std::string policy;
    Headers headers;
  } cases[] = {
      {&site,
       kContent,
       "vemo-app://localhost/index.html",
       policy,
       {{"Access-Control-Allow-Origin", "vemo-app://localhost"},
        {"Content-Type", "text/html"},
        {"Content-Security-Policy", policy}}},
      {&site,
       kContent,
       "vemo-app://localhost/assets/a.js",
       policy,
       {{"Access-Control-Allow-Origin", "vemo-app://localhost"},
        {"Content-Type", "text/javascript"},
        {"Content-Security-Policy", policy}}},
      // A history route falls back to the entry page, policy included.
      {&site,
       kContent,
       "vemo-app://localhost/workspace/abc",
       policy,
       {{"Access-Control-Allow-Origin", "vemo-app://localhost"},
        {"Content-Type", "text/html"},
        {"Content-Security-Policy", policy}}},
      {&site,
       kContent,
       "vemo-app://localhost/index.html",
       "",
       {{"Access-Control-Allow-Origin", "vemo-app://localhost"}, {"Content-Type", "text/html"}}},
      {&site,
       ContentOrigin("other-app"),
       "other-app://localhost/data/info.json",
       "",
       {{"Access-Control-Allow-Origin", "other-app://localhost"},
        {"Content-Type", "application/json"}}},
      {&noindex,
       kContent,
       "vemo-app://localhost/missing",
       policy,
       {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "vemo-app://localhost"}}},
  };
  // Headers are compared as an ordered vector, so both order and the absence of a policy header
  // count.
  for (const Case& c : cases) {
    const ContentResponse r = serve_content(c.served, c.url, c.policy, *c.content);
    EXPECT_EQ(r.headers, c.headers) << c.url << " policy " << c.policy;
  }
}

// Each "%00" decodes to a NUL inside the path; no URL may match "assets/a.js" with the rest cut
// off, so each lands on index.html through the fallbacks.
TEST(ServeContentTest, NulBytesInAPathNeverMatchAShorterKey) {
  const PackagedContent content(fixture::site_content_table());
  const std::string urls[] = {
      "vemo-app://localhost/assets/a.js%00",
      "vemo-app://localhost/assets/a.js%00.png",
      "vemo-app://localhost/%00/assets/a.js",
  };
  for (const std::string& url : urls) {
    const ContentResponse r = serve_content(kContent, url, "", content);
    EXPECT_EQ(r.status, 200) << url;
    EXPECT_EQ(body_text(r), fixture_text("index.html")) << url;
  }
}

TEST(ServeContentTest, WithoutAnEntryPageMissesAreErrors) {
  const PackagedContent content(fixture::noindex_content_table());
  // Without index.html the last fallback misses too; "a%20b/" shows the message names the decoded
  // path without its trailing slash, "a b", and the root names "index.html".
  struct Case {
    std::string url;
    int status;
    std::string body;
  } cases[] = {
      {"vemo-app://localhost/missing", 500, "asset not found: missing"},
      {"vemo-app://localhost/", 500, "asset not found: index.html"},
      {"vemo-app://localhost/a%20b/", 500, "asset not found: a b"},
      {"vemo-app://localhost/page", 200, "<html><body>only page</body></html>\n"},
      {"vemo-app://localhost/app.js", 200, "console.log(1);\n"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const ContentResponse r = serve_content(kContent, c.url, "", content);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(body_text(r), c.body) << c.url;
    // Only failures are checked for headers, type and an "error <message>" log line.
    if (c.status == 500) {
      const std::vector<std::pair<std::string, std::string>> headers = {
          {"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(kOrigin)}};
      EXPECT_EQ(r.headers, headers) << c.url;
      EXPECT_EQ(r.mime_type, "text/plain");
      // The error line repeats the body text, written through the capture's "%l %v" pattern.
      EXPECT_NE(log.text().find("error " + c.body + "\n"), std::string::npos) << log.text();
    }
  }
  // A failure changes nothing: the next request is served normally.
  EXPECT_EQ(serve_content(kContent, "vemo-app://localhost/page", "", content).status, 200);
}

// resolve_content takes a path, not a URL: "/foo" loses its slash, misses "foo" and is served as
// foo.html typed text/html.
TEST(ServeContentTest, ResolveReportsTheRequestedPathsType) {
  const PackagedContent content(fixture::site_content_table());
  const Result<ResolvedContent> r = resolve_content("/foo", content);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->mime_type, "text/html");
  // An empty table and an empty path: the path becomes index.html, every fallback misses, and the
  // message names index.html.
  const Result<ResolvedContent> missing = resolve_content("", PackagedContent());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "asset not found: index.html");
}

}  // namespace
}  // namespace vemo::context
