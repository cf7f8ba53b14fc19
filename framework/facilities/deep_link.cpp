#include "framework/facilities/deep_link.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/log.h"

extern char** environ;

namespace vemo::facilities {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// Code points that may not appear in a host of a URL.
bool forbidden_in_host(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7F) return true;
  return std::strchr("#/:<>?@[\\]^|", c) != nullptr;
}

bool valid_ipv6_literal(std::string_view inner) {
  if (inner.empty()) return false;
  return std::all_of(inner.begin(), inner.end(), [](char c) {
    return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f') || c == ':' || c == '.';
  });
}

// Host and port of an authority (after any user info); false when invalid.
bool parse_authority(std::string_view authority, bool special, std::string& host) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (!valid_ipv6_literal(authority.substr(1, close - 1))) return false;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port = after.substr(1);
    }
    authority = authority.substr(0, close + 1);
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return false;
  if (!port.empty() && std::strtol(std::string(port).c_str(), nullptr, 10) > 65535) return false;
  if (!authority.empty() && authority.front() != '[') {
    for (char c : authority) {
      if (forbidden_in_host(c)) return false;
    }
  }
  if (special && authority.empty()) return false;
  host.clear();
  for (char c : authority) host.push_back(special ? lower(c) : c);
  return true;
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The desktop entry's quoting of one Exec argument, then the escaping of the
// entry's string values (a literal backslash becomes four).
std::string quote_exec_arg(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    quoted.push_back(c);
    if (c == '\\') quoted += "\\";
  }
  quoted += "\"";
  return quoted;
}

Status write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path tmp = path.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return make_error(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(errno)));
  std::string_view rest(text);
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return make_error(fmt::format("cannot write {}: {}", tmp.string(), std::strerror(err)));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return make_error(fmt::format("cannot write {}: {}", path.string(), std::strerror(err)));
  }
  return ok_status();
}

// Runs argv[0] from PATH with the given arguments, no shell, all output
// discarded; waits at most `timeout`, then kills it.
Status run_quietly(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return make_error(fmt::format("cannot run {}: {}", argv[0], std::strerror(rc)));

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return make_error(fmt::format("lost track of {}", argv[0]));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return make_error(fmt::format("{} did not finish in time", argv[0]));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
  return make_error(fmt::format("{} failed", argv[0]));
}

}  // namespace

std::optional<ParsedLink> parse_link(std::string_view text) {
  // Leading and trailing controls and spaces are dropped, tabs and newlines removed.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  }
  if (input.empty() || !is_alpha(input.front())) return std::nullopt;
  std::size_t i = 1;
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' ||
                              input[i] == '-' || input[i] == '.')) {
    ++i;
  }
  if (i >= input.size() || input[i] != ':') return std::nullopt;

  ParsedLink link;
  for (std::size_t k = 0; k < i; ++k) link.scheme.push_back(lower(input[k]));
  const bool special = is_special(link.scheme);
  std::string_view rest = std::string_view(input).substr(i + 1);
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of(special ? "/?#\\" : "/?#"));
    if (link.scheme != "file" && !parse_authority(authority, special, link.host)) return std::nullopt;
  } else if (special && link.scheme != "file") {
    return std::nullopt;  // no host where one is required
  }
  link.href = link.scheme + ":" + std::string(rest);
  return link;
}

std::optional<std::string> link_from_args(const std::vector<std::string>& args,
                                          const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  auto link = parse_link(args[1]);
  if (!link) return std::nullopt;
  for (const auto& scheme : schemes) {
    std::string wanted;
    for (char c : scheme) wanted.push_back(lower(c));
    if (link->scheme == wanted) return link->href;
  }
  return std::nullopt;
}

std::string redact_link(std::string_view text) {
  auto link = parse_link(text);
  if (!link) return "<invalid url>";
  return link->host.empty() ? link->scheme + ":" : link->scheme + "://" + link->host;
}

std::string desktop_entry_text(const std::filesystem::path& exe, std::string_view app_name,
                               const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& scheme : schemes) mime += "x-scheme-handler/" + scheme + ";";
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name={}\n"
      "Exec={} %u\n"
      "Terminal=false\n"
      "NoDisplay=true\n"
      "MimeType={}\n",
      app_name, quote_exec_arg(exe.string()), mime);
}

DeepLinkFacility::DeepLinkFacility(std::vector<std::string> schemes, DesktopEntryNames entry,
                                   ipc::EventSink& events)
    : schemes_(std::move(schemes)), entry_(std::move(entry)), events_(events) {}

bool DeepLinkFacility::handle(const std::string& command, ipc::CommandCall& call) {
  if (command != "get_current") return false;
  auto link = current();
  call.reply.resolve(link ? ipc::Json(*link) : ipc::Json(nullptr));
  return true;
}

std::optional<std::string> DeepLinkFacility::handle_args(const std::vector<std::string>& args) {
  auto link = link_from_args(args, schemes_);
  if (!link) return std::nullopt;
  {
    std::lock_guard lock(mu_);
    current_ = *link;
  }
  logger_for("app_lib::deep_link")->info("deep link received: {}", redact_link(*link));
  events_.emit(std::string(kDeepLinkEvent), ipc::Json::array({*link}));
  return link;
}

std::optional<std::string> DeepLinkFacility::current() const {
  std::lock_guard lock(mu_);
  return current_;
}

Status DeepLinkFacility::register_schemes(std::chrono::milliseconds timeout) {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return make_error("cannot find the running executable");
  std::filesystem::path data_home = env_or_empty("XDG_DATA_HOME");
  if (data_home.empty() || !data_home.is_absolute()) {
    const std::string home = env_or_empty("HOME");
    if (home.empty()) return make_error("no home folder to register the URL scheme in");
    data_home = std::filesystem::path(home) / ".local" / "share";
  }
  return register_schemes_for(std::string(buffer.data(), static_cast<std::size_t>(n)), data_home,
                              timeout);
}

Status DeepLinkFacility::register_schemes_for(const std::filesystem::path& exe,
                                              const std::filesystem::path& data_home,
                                              std::chrono::milliseconds timeout) {
  const std::string exe_text = exe.string();
  if (exe_text.find_first_of("\n\r") != std::string::npos) {
    return make_error("the executable path cannot be written into a desktop entry");
  }
  const std::filesystem::path folder = data_home / "applications";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return make_error(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  if (auto written = write_file_atomically(folder / entry_.file_name,
                                           desktop_entry_text(exe, entry_.app_name, schemes_));
      !written) {
    return written;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto& scheme : schemes_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto ran = run_quietly({"xdg-mime", "default", entry_.file_name,
                            "x-scheme-handler/" + scheme},
                           std::max(left, std::chrono::milliseconds(0)));
    if (!ran) return ran;
  }
  return ok_status();
}

}  // namespace vemo::facilities
