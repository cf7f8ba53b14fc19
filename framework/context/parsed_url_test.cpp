#include "framework/context/parsed_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vemo::context {
namespace {

TEST(ParsedUrlTest, ParsesTheOriginParts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    std::optional<std::uint16_t> port;
    const char* rest;
  };
  const Case cases[] = {
      {"http://localhost:5173", "http", "localhost", 5173, ""},
      {"https://Downloads.Vemo.App/apps/downloads/latest.json", "https", "downloads.vemo.app",
       std::nullopt, "/apps/downloads/latest.json"},
      {"http://[::1]:8080/x?y#z", "http", "[::1]", 8080, "/x?y#z"},
      {"mailto:a@b", "mailto", "", std::nullopt, "a@b"},
      {"vemo-app://localhost/index.html", "vemo-app", "localhost", std::nullopt, "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = ParsedUrl::parse(c.url);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->rest, c.rest);
  }
  const char* bad[] = {"",
                       "://x",
                       "http://",
                       "https:///path",
                       "http://h:99999/",
                       "http://h:-1/",
                       "http://a b/",
                       "1http://x/",
                       "http://[::1/"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParsedUrl::parse(text).ok());
  }
}

TEST(ParsedUrlTest, WebSchemesFollowTheirOwnRules) {
  struct Case {
    const char* url;
    std::optional<std::string> host;  // nullopt: refused
    std::string rest;
  };
  const std::vector<Case> cases = {
      // A backslash ends the authority of a web URL as a slash does, and
      // nowhere else.
      {"http://a.example\\@b.example/", "a.example", "\\@b.example/"},
      {"vemo-app://a.example\\@localhost/", "localhost", "/"},
      // Every web scheme but file needs a host.
      {"ws:///socket", std::nullopt, ""},
      {"ftp:files", std::nullopt, ""},
      {"file:///home/user/a.txt", "", "/home/user/a.txt"},
      {"file://server/share", "server", "/share"},
      // What a host may hold.
      {"https://a^b.example/", std::nullopt, ""},
      {"vemo://a|b/", std::nullopt, ""},
      {"http://[::1]/", "[::1]", "/"},
      {"http://[::g]/", std::nullopt, ""},
      {"http://[]/", std::nullopt, ""},
      {"http://[::1]x/", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = ParsedUrl::parse(c.url);
    ASSERT_EQ(url.ok(), c.host.has_value()) << (url.ok() ? url->host : url.error());
    if (!url.ok()) continue;
    EXPECT_EQ(url->host, *c.host);
    EXPECT_EQ(url->rest, c.rest);
  }
}

TEST(ParsedUrlTest, TypedTextIsCleanedExactTextIsNot) {
  struct Case {
    std::string text;
    std::optional<std::string> typed_href;  // nullopt: refused
    bool exact_ok;
  };
  const std::vector<Case> cases = {
      {"vemo://x", "vemo://x", true},
      {"VEMO://X/Path", "vemo://X/Path", true},  // only the scheme is lowered
      {"  vemo://x\n", "vemo://x", false},
      {"\tvemo://a\tb/c\r\nd ", "vemo://ab/cd", false},
      {"vemo://x/a b", "vemo://x/a b", false},  // inside the path a space stays
      {"vemo://bad host/", std::nullopt, false},
      {"vemo:x", "vemo:x", true},
      {"  ", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    auto typed = ParsedUrl::parse(c.text, UrlText::kTyped);
    ASSERT_EQ(typed.ok(), c.typed_href.has_value()) << (typed.ok() ? typed->href() : typed.error());
    if (typed.ok()) {
      EXPECT_EQ(typed->href(), *c.typed_href);
    }
    EXPECT_EQ(ParsedUrl::parse(c.text).ok(), c.exact_ok);
  }
}

TEST(ParsedUrlTest, OriginIsSchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"vemo-app://localhost/index.html", "vemo-app://localhost"},
      {"HTTP://127.0.0.1:8443/a?b#c", "http://127.0.0.1:8443"},
      {"https://user:secret@Example.COM/x", "https://example.com"},
      {"http://[::1]:80", "http://[::1]:80"},
      {"about:blank", ""},
      {"data:text/plain,http://x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = ParsedUrl::parse(c.url);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->origin(), c.origin);
  }
}

}  // namespace
}  // namespace vemo::context
