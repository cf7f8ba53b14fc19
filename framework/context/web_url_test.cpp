/*
 * Checks WebUrl::parse and domain_to_ascii against fixed tables of inputs, failure texts,
 * serializations and origins, and against the web-platform-tests URL table read as JSON. The table
 * test parses each entry's base first, then parses the input against it and compares every part
 * the entry names. Each input that fails must be listed in known_failures(), and each listed input
 * must fail, so the list can neither hide a new failure nor keep a case that now passes. The table
 * test is skipped when its file cannot be opened.
 */
#include "framework/context/web_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/context/url_host.h"

namespace vemo::context {
namespace {

// Every input is parsed without a base and must fail with exactly the listed text.
TEST(WebUrlTest, ShortFailureTexts) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {"example", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"/path", "relative URL without a base"},
      {"http://", "empty host"},
      {"https://user@/x", "empty host"},
      {"http://:80/", "empty host"},
      {"http://%C2%AD/", "empty host"},
      {"http://example.com:65536/", "invalid port number"},
      {"http://example.com:8a/", "invalid port number"},
      {"http://1.2.3.256/", "invalid IPv4 address"},
      {"http://0x1.2.3.4.5/", "invalid IPv4 address"},
      {"http://[::1/", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"http://a<b/", "invalid domain character"},
      {"http://a%25b/", "invalid domain character"},
      {"sc://a b/", "invalid domain character"},
      {"http://xn--a.example/", "invalid international domain name"},
      {"http://a\xE2\x80\x8C"
       "b/",
       "invalid international domain name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = WebUrl::parse(c.input);
    // The message operand is only evaluated when the assertion fails, that is when the URL parsed,
    // so href() runs on a valid value.
    ASSERT_FALSE(url.ok()) << url->href();
    EXPECT_EQ(url.error(), c.error);
  }
}

TEST(WebUrlTest, AbsoluteAddressesOfTheAgentBrowser) {
  struct Case {
    const char* input;
    const char* href;
    const char* origin;
  };
  const Case cases[] = {
      {"about:blank", "about:blank", "null"},
      {"data:text/html,<p>hi</p>", "data:text/html,<p>hi</p>", "null"},
      // A web address without a path gets "/".
      {"HTTPS://Example.COM", "https://example.com/", "https://example.com"},
      {"http://127.0.0.1:8080?q=\"\\", "http://127.0.0.1:8080/?q=%22\\", "http://127.0.0.1:8080"},
      {"  http://a.test/x y\t\n  ", "http://a.test/x%20y", "http://a.test"},
      {"http://b\xC3\xBC"
       "cher.example/",
       "http://xn--bcher-kva.example/", "http://xn--bcher-kva.example"},
      {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
      {"http://[0:0::1]:443/", "http://[::1]:443/", "http://[::1]:443"},
      {"https://u:p@h.test:443/a/../b/./c?x#y", "https://u:p@h.test/b/c?x#y", "https://h.test"},
      {"javascript:alert(1)", "javascript:alert(1)", "null"},
      {"file:///C|/x", "file:///C:/x", "null"},
      // Invalid UTF-8 reads as U+FFFD.
      {"http://a.test/\xFF", "http://a.test/%EF%BF%BD", "http://a.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = WebUrl::parse(c.input);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(WebUrlTest, DomainToAsciiKeepsWhatTheUrlStandardAllows) {
  // Hyphen rules and DNS lengths are off; symbols outside IDNA2008 are valid.
  const std::pair<const char*, const char*> cases[] = {
      {"-x-.xn--n3h", "-x-.xn--n3h"},
      {"\xE2\x98\x83.net", "xn--n3h.net"},
      {"ab--c.\xC3\xA9", "ab--c.xn--9ca"},
      {"Fa\xC3\x9F.de", "xn--fa-hia.de"},
  };
  // Each domain must convert without error to exactly the listed ASCII text.
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    auto ascii = domain_to_ascii(in);
    ASSERT_TRUE(ascii.ok()) << ascii.error();
    EXPECT_EQ(*ascii, out);
  }
}

// Cases of the web-platform-tests table that this parser does not pass, by
// input (none of them has a base), each with the reason. Both come from the
// IDNA data: the table follows a newer UTS #46 than the ICU of Debian 12
// (ICU 72, Unicode 15.0).
const std::map<std::string, std::string>& known_failures() {
  // "pokxncvks" decodes to enclosed CJK symbols that ICU 72 maps to other
  // characters, so it refuses the A-label as not in its normal form; newer
  // UTS #46 data accepts it.
  static const std::string kMappedALabel = "A-label of characters that ICU 72 maps";
  // A bare "xn--" label: ICU 72 reports a Punycode error for the empty
  // encoding, newer UTS #46 keeps the label.
  static const std::string kEmptyALabel = "empty A-label refused by ICU 72";
  // Keys are raw inputs. They count only for table entries without a base; see the check after the
  // parse.
  static const std::map<std::string, std::string> cases = {
      {"http://a.b.c.xn--pokxncvks", kMappedALabel},
      {"http://10.0.0.xn--pokxncvks", kMappedALabel},
      {"http://a.b.c.XN--pokxncvks", kMappedALabel},
      {"http://a.b.c.Xn--pokxncvks", kMappedALabel},
      {"http://10.0.0.XN--pokxncvks", kMappedALabel},
      {"http://10.0.0.xN--pokxncvks", kMappedALabel},
      {"file://xn--/p", kEmptyALabel},
      {"https://xn--/", kEmptyALabel},
  };
  return cases;
}

// Gives "" when the key is missing or not a string, so the failure message still prints for
// entries that lack a base.
std::string field(const nlohmann::json& c, const char* name) {
  return c.contains(name) && c[name].is_string() ? c[name].get<std::string>() : std::string();
}

TEST(WebUrlTest, WebPlatformTestsUrlTable) {
  // The compile-time path is the default; the environment variable of the same name overrides it
  // at run time.
  std::filesystem::path path = VEMO_WPT_URL_DATA;
  if (const char* env = std::getenv("VEMO_WPT_URL_DATA")) path = env;
  std::ifstream file(path);
  if (!file) GTEST_SKIP() << "WPT URL table not found at " << path << "; skipping";
  const auto table = nlohmann::json::parse(file);

  int passed = 0;
  int total = 0;
  std::set<std::string> failed_inputs;
  for (const auto& c : table) {
    if (!c.is_object()) continue;  // comments
    ++total;
    const std::string input = c["input"].get<std::string>();
    const bool expect_failure = c.value("failure", false);
    std::string problem;
    // Stays empty when the entry has no base string. The base itself is parsed without a base.
    std::optional<Result<WebUrl>> base;
    if (c.contains("base") && c["base"].is_string())
      base = WebUrl::parse(c["base"].get<std::string>());
    if (base && !base->ok()) {
      // An unparsable base is a problem unless the entry expects failure, in which case it counts
      // as the expected failure.
      if (!expect_failure) problem = "base failed: " + base->error();
    } else {
      // The pointer refers to the WebUrl held inside the optional, which lives until the end of
      // this iteration.
      auto url = WebUrl::parse(input, base ? &base->value() : nullptr);
      if (expect_failure) {
        if (url.ok()) problem = "parsed as " + url->href();
      } else if (!url.ok()) {
        problem = "failed: " + url.error();
      } else {
        const std::pair<const char*, std::string> parts[] = {
            {"href", url->href()},         {"protocol", url->protocol()},
            {"username", url->username()}, {"password", url->password()},
            {"host", url->host()},         {"hostname", url->hostname()},
            {"port", url->port()},         {"pathname", url->pathname()},
            {"search", url->search()},     {"hash", url->hash()},
            {"origin", url->origin()},
        };
        for (const auto& [name, got] : parts) {
          // Parts the entry does not name are not compared.
          if (!c.contains(name)) continue;
          if (got != field(c, name)) {
            problem += std::string(name) + " \"" + got + "\" != \"" + field(c, name) + "\"; ";
          }
        }
      }
    }
    // value() yields null both for a missing "base" and a JSON null, so either counts as having no
    // base.
    const bool known =
        known_failures().contains(input) && c.value("base", nlohmann::json()).is_null();
    if (problem.empty()) {
      ++passed;
      // A listed input that now passes also fails the test, which keeps the list current.
      EXPECT_FALSE(known) << "listed as failing but passes: " << input;
    } else {
      failed_inputs.insert(input);
      EXPECT_TRUE(known) << "input \"" << input << "\" base \"" << field(c, "base")
                         << "\": " << problem;
    }
  }
  std::cout << "WPT URL table: " << passed << " of " << total << " cases pass\n";
  // The pass count is also recorded as a test property in gtest's XML output.
  RecordProperty("wpt_url_passed", passed);
}

}  // namespace
}  // namespace vemo::context
