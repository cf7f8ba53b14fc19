// The application context as the build generates it from config/: package,
// configuration, window icon, page scripts, the real command authority,
// and construction failures of the real builder.
#include "framework/context/app_context.h"

#include <png.h>
#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "framework/context/context_thread.h"
#include "packaged_content_table.h"

namespace vemo::context {
namespace {

// Reads a whole file as bytes. A file that fails to open records a failure naming the relative
// path and returns an empty string, so the calling test keeps running.
std::string read_file_in(const std::string& folder, const std::string& relative) {
  std::ifstream in(folder + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << relative;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Paths such as the packaging icons are taken relative to VEMO_SOURCE_DIR, which the build
// supplies.
std::string read_source_file(const std::string& relative) {
  return read_file_in(VEMO_SOURCE_DIR, relative);
}

// Built on first use and shared by every test in this file. If the builder throws, the calling
// test fails, and the next call tries the initialization again, as C++ function-local statics do.
const AppContext& context() {
  static const AppContext built =
      build_app_context(PackagedContent(vemo::generated::content_table()));
  return built;
}

// Names of the settings in which two window definitions differ.
std::vector<std::string> differing_settings(const WindowConfig& a, const WindowConfig& b) {
  // Each setting is compared with its own operator== and recorded under its stringified member
  // name. A WindowConfig member left out of this list is never compared, so the six-settings test
  // cannot notice a change to it.
  std::vector<std::string> out;
#define VEMO_CMP(member) \
  if (!(a.member == b.member)) out.push_back(#member)
  VEMO_CMP(label);
  VEMO_CMP(create);
  VEMO_CMP(url);
  VEMO_CMP(user_agent);
  VEMO_CMP(drag_drop_enabled);
  VEMO_CMP(center);
  VEMO_CMP(x);
  VEMO_CMP(y);
  VEMO_CMP(width);
  VEMO_CMP(height);
  VEMO_CMP(min_width);
  VEMO_CMP(min_height);
  VEMO_CMP(max_width);
  VEMO_CMP(max_height);
  VEMO_CMP(prevent_overflow);
  VEMO_CMP(resizable);
  VEMO_CMP(maximizable);
  VEMO_CMP(minimizable);
  VEMO_CMP(closable);
  VEMO_CMP(title);
  VEMO_CMP(fullscreen);
  VEMO_CMP(focus);
  VEMO_CMP(focusable);
  VEMO_CMP(transparent);
  VEMO_CMP(maximized);
  VEMO_CMP(visible);
  VEMO_CMP(decorations);
  VEMO_CMP(always_on_bottom);
  VEMO_CMP(always_on_top);
  VEMO_CMP(visible_on_all_workspaces);
  VEMO_CMP(content_protected);
  VEMO_CMP(skip_taskbar);
  VEMO_CMP(window_classname);
  VEMO_CMP(theme);
  VEMO_CMP(title_bar_style);
  VEMO_CMP(traffic_light_position);
  VEMO_CMP(hidden_title);
  VEMO_CMP(accept_first_mouse);
  VEMO_CMP(tabbing_identifier);
  VEMO_CMP(additional_browser_args);
  VEMO_CMP(shadow);
  VEMO_CMP(window_effects);
  VEMO_CMP(incognito);
  VEMO_CMP(parent);
  VEMO_CMP(proxy_url);
  VEMO_CMP(zoom_hotkeys_enabled);
  VEMO_CMP(browser_extensions_enabled);
  VEMO_CMP(use_https_scheme);
  VEMO_CMP(devtools);
  VEMO_CMP(background_color);
  VEMO_CMP(background_throttling);
  VEMO_CMP(javascript_disabled);
  VEMO_CMP(allow_link_preview);
  VEMO_CMP(disable_input_accessory_view);
  VEMO_CMP(data_directory);
  VEMO_CMP(data_store_identifier);
  VEMO_CMP(scroll_bar_style);
#undef VEMO_CMP
  return out;
}

// Checks the package constants against literal values. The description's size is a byte count, so
// the three escaped bytes count as three of the 53.
TEST(AppContextTest, PackageInformation) {
  const PackageInfo& p = context().package;
  EXPECT_EQ(p.name, "Vemo");
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 5u);
  EXPECT_EQ(p.version.patch, 417u);
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.version.to_string(), "0.5.417");
  EXPECT_EQ(p.authors, "VEMO");
  EXPECT_EQ(p.description, "VEMO Desktop \xE2\x80\x94 AI-powered business operating system");
  EXPECT_EQ(p.description.size(), 53u);
  EXPECT_EQ(p.package_name, "vemo-desktop");
  // The host reports a version of its own.
  EXPECT_EQ(kHostVersion, "0.5.65");
  EXPECT_NE(p.version.to_string(), kHostVersion);
  // The configuration's version has the same text as the package version, not the host's.
  EXPECT_EQ(context().configuration.version, "0.5.417");
}

// Compares the one window definition field by field with a default WindowConfig. A change to any
// listed default, or to the main window's settings, therefore changes the set of names.
TEST(AppContextTest, MainWindowDiffersFromTheDefaultsInSixSettings) {
  const auto& windows = context().configuration.app.windows;
  ASSERT_EQ(windows.size(), 1u);
  const WindowConfig& main = windows.front();
  EXPECT_THAT(differing_settings(main, WindowConfig{}),
              ::testing::UnorderedElementsAre("title", "width", "height", "min_width", "min_height",
                                              "center"));
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, (WindowUrl{WindowUrl::Kind::kApp, "index.html"}));
  EXPECT_EQ(main.title, "Vemo");
  EXPECT_EQ(main.width, 540);
  EXPECT_EQ(main.height, 700);
  EXPECT_EQ(main.min_width, 400);
  EXPECT_EQ(main.min_height, 500);
  EXPECT_FALSE(main.max_width.has_value());
  EXPECT_FALSE(main.max_height.has_value());
  EXPECT_TRUE(main.center);
  // A definition that names nothing opens at start-up, 800 x 600.
  const WindowConfig plain;
  EXPECT_TRUE(plain.create);
  EXPECT_EQ(plain.width, 800);
  EXPECT_EQ(plain.height, 600);
}

TEST(AppContextTest, ConfigurationSections) {
  const AppConfig& c = context().configuration;
  EXPECT_FALSE(c.schema.has_value());
  EXPECT_EQ(c.product_name, "Vemo");
  EXPECT_FALSE(c.main_binary_name.has_value());
  EXPECT_EQ(c.identifier, "app.vemo.desktop");
  EXPECT_EQ(c.names, (AppNames{"vemo-app", "vemo", "VEMO-Desktop",
                               "VEMO Desktop token protection key", "Vemo Desktop"}));
  // The packaged pages' content policy is the one security setting made.
  ASSERT_TRUE(c.app.security.content_security_policy.has_value());
  // Only the content policy is copied into a default SecurityConfig, so the equality below proves
  // that every other security field keeps its default.
  SecurityConfig expected;
  expected.content_security_policy = c.app.security.content_security_policy;
  EXPECT_EQ(c.app.security, expected);
  // The directives are matched as substrings, so their order and any extra directives do not
  // matter. base-uri is matched without a semicolon, so it also passes when it ends the policy.
  for (const char* directive :
       {"script-src 'self';", "object-src 'none';", "frame-src 'none';", "base-uri 'none'"}) {
    EXPECT_NE(c.app.security.content_security_policy->find(directive), std::string::npos)
        << directive;
  }
  EXPECT_FALSE(c.app.tray_icon.has_value());
  EXPECT_TRUE(c.app.private_window_apis);
  EXPECT_TRUE(c.app.global_interface);
  EXPECT_FALSE(c.app.linux_application_id);
  ASSERT_TRUE(c.build.development_url.has_value());
  EXPECT_EQ(c.build.development_url->text, "http://localhost:5173");
  EXPECT_EQ(c.build.development_url->host, "localhost");
  EXPECT_EQ(c.build.development_url->port, 5173);
  EXPECT_EQ(c.build.web_files, "../dist-desktop");
  EXPECT_EQ(c.packaging.installers, "all");
  EXPECT_THAT(c.packaging.icons,
              ::testing::ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                     "icons/icon.icns", "icons/icon.ico"));
  // Every listed icon must be a non-empty file under the source directory. A missing file also
  // fails through read_file_in's own check.
  for (const auto& icon : c.packaging.icons) {
    EXPECT_FALSE(read_source_file(icon).empty()) << icon;
  }
}

TEST(AppContextTest, FacilitySettings) {
  const AppConfig& c = context().configuration;
  // Three entries while fs has none: the three are deep-link, shell and updater, the names found
  // below.
  EXPECT_EQ(c.facilities.size(), 3u);
  ASSERT_NE(c.facility_settings("deep-link"), nullptr);
  EXPECT_EQ(*c.facility_settings("deep-link"),
            JsonValue::parse(R"({"desktop":{"schemes":["vemo"]}})"));
  ASSERT_NE(c.facility_settings("shell"), nullptr);
  EXPECT_EQ(*c.facility_settings("shell"), JsonValue::parse(R"({"open":true})"));
  EXPECT_EQ(c.facility_settings("fs"), nullptr);
  const JsonValue* updater = c.facility_settings("updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_TRUE(updater->is_object());
  EXPECT_EQ(updater->size(), 2u);
  EXPECT_EQ(updater->at("endpoints"),
            JsonValue::parse(R"(["https://downloads.vemo.app/apps/downloads/latest.json"])"));

  // The public key: Base64 of a two-line minisign public key file whose
  // comment names the key id that the key line carries.
  const std::string b64 = updater->at("pubkey").get<std::string>();
  // 152 Base64 characters decode to at most 114 bytes (152 / 4 * 3), so a buffer of the encoded
  // size is large enough. len receives the decoded length.
  EXPECT_EQ(b64.size(), 152u);
  ASSERT_GE(sodium_init(), 0);
  std::string file(b64.size(), '\0');
  std::size_t len = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), b64.data(),
                        b64.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  file.resize(len);
  const std::string prefix = "untrusted comment: minisign public key ";
  ASSERT_TRUE(file.starts_with(prefix)) << file;
  const std::size_t nl = file.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // The key id is the rest of the first line after the prefix. Its 16 characters spell 8 bytes in
  // hex.
  const std::string key_id = file.substr(prefix.size(), nl - prefix.size());
  ASSERT_EQ(key_id.size(), 16u);
  std::string key_line = file.substr(nl + 1);
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  unsigned char key[64];
  std::size_t key_len = 0;
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &key_len,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  ASSERT_EQ(key_len, 42u);  // "Ed", 8-byte key id, 32-byte Ed25519 key
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
  char id_hex[17] = {};
  // Writes the 8 id bytes in reverse order as uppercase hex. For i = 0, key[9] goes to
  // id_hex[0..1]; for i = 7, key[2] goes to id_hex[14..15]. Each call's terminating zero is
  // overwritten by the next pair, and the last one lands in id_hex[16].
  for (int i = 0; i < 8; ++i) std::snprintf(id_hex + 2 * i, 3, "%02X", key[2 + 7 - i]);
  EXPECT_EQ(key_id, id_hex);
}

// Independent reading of icons/icon.ico: the directory, and each PNG image.
struct IcoImage {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;
};

// Checks the ICO header (reserved word 0, type 1, image count at byte 4) and walks its 16-byte
// directory entries, decoding each image with libpng's simplified API. Any entry that is out of
// bounds or not decodable as PNG empties the whole result, which the caller's size assertion then
// reports.
std::vector<IcoImage> read_ico(const std::string& bytes) {
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  // Little-endian reads. u32 joins two u16 values, the lower half first.
  auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
  std::vector<IcoImage> images;
  // Fewer than six bytes cannot hold the header.
  if (bytes.size() < 6 || u16(0) != 0 || u16(2) != 1) return images;
  for (unsigned i = 0; i < u16(4); ++i) {
    // Entry i follows the 6-byte header, so entry 2 starts at byte 38. Its byte count sits at
    // offset +8 and its data offset at +12.
    const std::size_t entry = 6 + 16 * i;
    const unsigned size = u32(entry + 8);
    const unsigned offset = u32(entry + 12);
    // The sum is taken in std::size_t, so it cannot wrap around in 32 bits before being checked
    // against the file size.
    if (offset + static_cast<std::size_t>(size) > bytes.size()) return {};
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data() + offset, size)) return {};
    // Setting the format after the header is read makes png_image_finish_read convert whatever the
    // PNG stores to 4 bytes per pixel. PNG_IMAGE_SIZE then counts width * height * 4 bytes.
    image.format = PNG_FORMAT_RGBA;
    IcoImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return {};
    // The directory's size bytes agree with the image (0 stands for 256).
    const unsigned dir_w = static_cast<unsigned char>(bytes[entry]);
    EXPECT_EQ(dir_w == 0 ? 256u : dir_w, out.width);
    images.push_back(std::move(out));
  }
  return images;
}

// The six images must come in the order 32, 16, 24, 48, 64, 256. The context's window icon must
// equal the first one byte for byte: 32 * 32 pixels * 4 bytes = 4096.
TEST(AppContextTest, WindowIconIsTheFirstImageOfTheIcoFile) {
  const std::vector<IcoImage> images = read_ico(read_source_file("icons/icon.ico"));
  ASSERT_EQ(images.size(), 6u);
  const unsigned sizes[] = {32, 16, 24, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(images[i].width, sizes[i]);
    EXPECT_EQ(images[i].height, sizes[i]);
  }
  ASSERT_TRUE(context().window_icon.has_value());
  const StaticImage& icon = *context().window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_TRUE(
      std::equal(icon.rgba.begin(), icon.rgba.end(), images[0].rgba.begin(), images[0].rgba.end()));
  // Indexes 3, 7, 11 and so on are the alpha bytes of the pixels, and each must be 255.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
    ASSERT_EQ(icon.rgba[i], 255) << "pixel " << i / 4 << " is not opaque";
  }
  EXPECT_FALSE(context().application_icon.has_value());
  EXPECT_FALSE(context().tray_image.has_value());
}

// The page scripts as the build ships them (framework/scripts minified).
std::string read_shipped_script(const std::string& name) {
  // Reads from the directory named by VEMO_PAGE_SCRIPTS_DIR.
  return read_file_in(VEMO_PAGE_SCRIPTS_DIR, name);
}

// The context's facility scripts must match these files in this order, core.js first. A reordering
// fails at the first index it moves.
TEST(AppContextTest, FacilityScriptsAreEmbeddedInOrderByteForByte) {
  const char* files[] = {"core.js",         "clipboard-manager.js",
                         "deep-link.js",    "dialog.js",
                         "fs.js",           "log.js",
                         "notification.js", "os.js",
                         "process.js",      "shell.js",
                         "store.js",        "updater.js"};
  ASSERT_TRUE(context().facility_scripts.has_value());
  const auto& scripts = *context().facility_scripts;
  ASSERT_EQ(scripts.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(scripts[i], read_shipped_script(files[i]));
  }
}

TEST(AppContextTest, BridgeScriptIsEmbeddedByteForByte) {
  ASSERT_TRUE(context().bridge_script.has_value());
  EXPECT_EQ(*context().bridge_script, read_shipped_script("bridge.js"));
}

// A second provider over the same generated table must list the same paths. Equal data pointers,
// not just equal bytes, tie the context's provider to the table itself.
TEST(AppContextTest, ContentIsTheProviderPassedIn) {
  const PackagedContent direct(vemo::generated::content_table());
  ASSERT_NE(context().content, nullptr);
  const auto via_context = context().content->list_files();
  const auto via_table = direct.list_files();
  ASSERT_EQ(via_context.size(), via_table.size());
  for (std::size_t i = 0; i < via_table.size(); ++i) {
    EXPECT_EQ(via_context[i].path, via_table[i].path);
    EXPECT_EQ(via_context[i].stream.data(), via_table[i].stream.data());  // referred to, not copied
  }
  EXPECT_EQ(context().content->get_file("index.html"), direct.get_file("index.html"));
}

// Each key is tried from the local page of window main. An admitted key must carry the listed
// number of grant entries, and a refused key the exact ACL message. Matching is case-sensitive, as
// the mixed-case keys show.
TEST(AppContextTest, RealAuthorityAdmitsOnlyTheMainWindowsOwnContent) {
  const CommandAuthority& authority = context().authority;
  EXPECT_TRUE(authority.own_commands_need_grant());
  const ContentOrigin content_origin(context().configuration.names.content_scheme);
  // Only a page under the content scheme on localhost counts as local. The remote origins below
  // change the scheme or the host, or use a similar-looking host.
  const CallOrigin local = content_origin.classify("vemo-app://localhost/index.html");
  ASSERT_TRUE(local.is_local());
  struct Case {
    const char* key;
    std::size_t entries;  // 0: refused
  };
  const Case cases[] = {
      {"get_system_info", 1},
      {"open_agent_browser", 1},
      {"plugin:window|set_focus", 1},
      {"plugin:dialog|open", 2},
      {"plugin:fs|read_file", 1},
      {"plugin:app|version", 1},
      {"plugin:shell|open", 1},
      {"plugin:window|start_dragging", 0},
      {"plugin:window|close", 0},
      {"plugin:fs|write_file", 0},
      {"plugin:log|log", 0},
      {"plugin:fs", 0},
      {"foo", 0},
      {"Get_system_info", 0},
      {"GET_SYSTEM_INFO", 0},
      {"plugin:Window|set_focus", 0},
      {"plugin:window|Set_focus", 0},
  };
  const CallOrigin remotes[] = {
      content_origin.classify("https://app.vemo.example/"),
      content_origin.classify("https://vemo-app.attacker.example/"),
      content_origin.classify("vemo-app://localhost.evil/"),
      content_origin.classify("http://localhost/"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // The arguments are the key, the window label, the web-view label and the origin. The loop
    // below changes the second and the test above changes the third.
    auto call = authority.admit(c.key, "main", "main", local);
    if (c.entries == 0) {
      ASSERT_FALSE(call.ok());
      // For example, foo is refused with "Command foo not allowed by ACL".
      EXPECT_EQ(call.error(), "Command " + std::string(c.key) + " not allowed by ACL");
    } else {
      ASSERT_TRUE(call.ok()) << call.error();
      EXPECT_EQ(call->grants.size(), c.entries);
      // Any web-view label of the window "main" is admitted: the window decides.
      EXPECT_TRUE(authority.admit(c.key, "main", "agent-tab-1", local).ok());
    }
    // Refused for other windows and for every remote page.
    for (const char* window : {"Main", "main2", "MAIN", "", "agent"}) {
      EXPECT_FALSE(authority.admit(c.key, window, "main", local).ok()) << window;
    }
    for (const auto& remote : remotes) {
      EXPECT_FALSE(authority.admit(c.key, "main", "main", remote).ok()) << remote.url;
    }
  }
}

// Construction failures of the real builder (test builds carry a switch that
// breaks one stored constant; release builds do not, and the test skips).
TEST(AppContextDeathTest, BrokenConstantEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("VEMO_TEST_BREAK_CONTEXT", "version", 1);
  // Probe step: with the hooks compiled in, the switch makes the builder throw. Without them the
  // builder returns normally and the test is skipped.
  bool hooks = false;
  try {
    (void)build_app_context(PackagedContent{});
  } catch (const std::exception&) {
    hooks = true;
  }
  ::unsetenv("VEMO_TEST_BREAK_CONTEXT");
  if (!hooks) GTEST_SKIP() << "built without VEMO_TEST_HOOKS";

  // Standard error must be a single line: more than one character, ending in its only newline.
  // "x\n" passes and "a\nb\n" does not.
  auto one_line = [](const std::string& s) {
    return s.size() > 1 && s.back() == '\n' && s.find('\n') == s.size() - 1;
  };
  struct Case {
    const char* step;
    const char* message;
  };
  // Each step names the constant to break, paired with a fragment that the exit message must
  // contain.
  const Case cases[] = {
      {"version", "package version"},
      {"development-url", "development URL"},
      {"window-pattern", "pattern"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // The child sets the switch itself, so the parent's environment stays clean. Reaching
    // std::exit(0) means the context thread did not end the process, which fails the expected exit
    // code of 101.
    EXPECT_EXIT(
        {
          ::setenv("VEMO_TEST_BREAK_CONTEXT", c.step, 1);
          build_on_context_thread(PackagedContent{});
          std::exit(0);
        },
        ::testing::ExitedWithCode(101),
        ::testing::AllOf(
            ::testing::Truly(one_line),
            ::testing::HasSubstr("the generated application context panicked during its creation"),
            ::testing::HasSubstr(c.message)));
  }
}

}  // namespace
}  // namespace vemo::context
