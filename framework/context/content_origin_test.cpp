/*
 * Checks on a table of URLs that contains and classify agree, that only the exact content scheme
 * and host are local, and that classify keeps the URL as given even when it is remote. A second
 * test checks that url_of adds exactly one slash after the host and that its results count as
 * local.
 */
#include "framework/context/content_origin.h"

#include <gtest/gtest.h>

namespace vemo::context {
namespace {

// The scheme is given in lower case, as ContentOrigin expects.
const ContentOrigin kContent{"vemo-app"};

TEST(ContentOriginTest, OnlyThePackagedContentIsLocal) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"vemo-app://localhost/", true},
      {"vemo-app://localhost/index.html", true},
      {"vemo-app://localhost/workspace/42?tab=chat#top", true},
      {"vemo-app://localhost", true},
      {"VEMO-APP://LOCALHOST/index.html", true},      // scheme and host are case-insensitive
      {"vemo-app://localhost/@evil.example/", true},  // "@" in the path is just a path
      // Look-alikes and everything else are remote.
      {"https://vemo-app.attacker.example/", false},
      {"http://vemo-app.attacker.example/", false},
      {"https://vemo.attacker.example/", false},
      {"vemo-app://localhost.evil/", false},
      {"vemo-app://localhost.evil.example/index.html", false},
      {"vemo-app://evil.localhost/", false},
      {"vemo-app://localhost:8080/", false},
      {"vemo-app://user@localhost/", false},
      {"vemo-app://localhost@evil.example/", false},
      {"vemo-app://evil.example\\@localhost/", false},
      {"vemo-app:localhost/index.html", false},
      {"vemo-app:///index.html", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"http://localhost:5173/", false},
      {"vemo://connect?token=x", false},
      {"file:///home/user/index.html", false},
      {"about:blank", false},
      {"data:text/html,<script>1</script>", false},
      {"", false},
      {"not a url", false},
      {"https://app.vemo.example/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(kContent.contains(c.url), c.local);
    const CallOrigin origin = kContent.classify(c.url);
    EXPECT_EQ(origin.is_local(), c.local);
    // The URL is kept unchanged for remote origins too, since it is what remote pattern matching
    // works on.
    EXPECT_EQ(origin.url, c.url);
  }
}

TEST(ContentOriginTest, ContentUrlsAreLocal) {
  EXPECT_EQ(kContent.url_of("index.html"), "vemo-app://localhost/index.html");
  // A leading slash in the path does not produce a doubled slash after the host.
  EXPECT_EQ(kContent.url_of("/assets/app.js"), "vemo-app://localhost/assets/app.js");
  EXPECT_TRUE(kContent.contains(kContent.url_of("index.html")));
}

}  // namespace
}  // namespace vemo::context
