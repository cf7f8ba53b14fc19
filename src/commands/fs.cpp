#include "src/commands/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/atomic_write.h"
#include "framework/base/posix/home_folder.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/os_error.h"
#include "framework/base/posix/read_file.h"
#include "framework/base/utf8_text.h"
#include "src/commands/name_order.h"

namespace vemo::app {
namespace {

using posix::last_os_error_text;
using posix::os_error_text;

constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

// The user's files are written as an editor writes them: through links, with
// their mode, and in place where a folder the user cannot write to or a file
// with other names rules out a replacement.
const posix::AtomicWriteOptions kLocalFileWrite{
    .mode = std::nullopt, .follow_links = true, .in_place_fallback = true};

// A NUL would cut the path short and act on another file.
// Out of line: GCC 12 misreads the inlined scan as reading an unset string.
[[gnu::noinline]] bool has_nul(const std::string& path) {
  return std::memchr(path.data(), 0, path.size()) != nullptr;
}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or 0.
std::size_t utf8_sequence(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  const std::size_t n = lead < 0x80   ? 1
                        : lead < 0xC2 ? 0
                        : lead < 0xE0 ? 2
                        : lead < 0xF0 ? 3
                        : lead < 0xF5 ? 4
                                      : 0;
  return n != 0 && n <= bytes.size() && is_valid_utf8(bytes.substr(0, n)) ? n : 0;
}

// A path as text that the commands read back byte for byte. Well-formed
// UTF-8 stays as it is; each byte of an ill-formed sequence is written as NUL
// and two lower-case hex digits. No real path holds a NUL, so no path is
// read as another.
std::string raw_path_text(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t n = utf8_sequence(bytes.substr(i)); n != 0) {
      text.append(bytes.substr(i, n));
      i += n;
    } else {
      text += fmt::format("{}{:02x}", '\0', static_cast<unsigned char>(bytes[i]));
      ++i;
    }
  }
  return text;
}

// The path's bytes: the path itself, or the bytes a raw_path text stands for.
// A NUL that is not such an escape (or stands for a NUL) would cut the path
// short and act on another file: nullopt.
std::optional<std::string> path_bytes(const std::string& path) {
  if (!has_nul(path)) return path;
  std::string bytes;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '\0') {
      bytes += path[i];
      continue;
    }
    unsigned value = 0;
    const auto digits = path.substr(i + 1, 2);
    if (digits.size() != 2 || std::sscanf(digits.c_str(), "%2x", &value) != 1 || value == 0 ||
        !std::isxdigit(static_cast<unsigned char>(digits[0])) ||
        !std::isxdigit(static_cast<unsigned char>(digits[1]))) {
      return std::nullopt;
    }
    bytes += static_cast<char>(value);
    i += 2;
  }
  return bytes;
}

// The path as a rejection text shows it: a raw_path text as its entry's path.
std::string shown_path(const std::string& path) {
  if (!has_nul(path)) return path;
  const auto bytes = path_bytes(path);
  return bytes ? utf8_lossy(*bytes) : utf8_lossy(path);
}

// The whole content of a regular file of at most kLocalFileReadLimit bytes, or the
// cause of the failure.
Result<std::string> read_regular_file(const std::string& path) {
  const auto bytes = path_bytes(path);
  if (!bytes) return make_error(os_error_text(EINVAL));
  return posix::read_file(*bytes, kLocalFileReadLimit);
}

// The first `max_bytes` of a file as text: a character cut at the end is
// left out; anything else that is not UTF-8 is refused as for a whole file.
Result<Json> read_local_file_start(const std::string& path, std::uint64_t max_bytes) {
  const auto bytes = path_bytes(path);
  if (!bytes) {
    return make_error(
        fmt::format("Failed to read {}: {}", shown_path(path), os_error_text(EINVAL)));
  }
  auto content = posix::read_file_start(
      *bytes, static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, kLocalFileReadLimit)));
  if (!content)
    return make_error(fmt::format("Failed to read {}: {}", shown_path(path), content.error()));
  if (content->size() == max_bytes) {
    // The read may have stopped inside a character: leave out its start.
    content->resize(utf8_cut(*content, content->size()));
  }
  if (!is_valid_utf8(*content))
    return make_error(fmt::format("Failed to read {}: {}", shown_path(path), kNotUtf8));
  return Json(std::move(*content));
}

Result<Json> read_local_file(const std::string& path) {
  auto content = read_regular_file(path);
  if (!content)
    return make_error(fmt::format("Failed to read {}: {}", shown_path(path), content.error()));
  if (!is_valid_utf8(*content))
    return make_error(fmt::format("Failed to read {}: {}", shown_path(path), kNotUtf8));
  return Json(std::move(*content));
}

Result<Json> write_local_file(const std::string& given, const std::string& content) {
  const auto bytes = path_bytes(given);
  if (!bytes) {
    return make_error(
        fmt::format("Failed to write {}: {}", shown_path(given), os_error_text(EINVAL)));
  }
  const std::string& path = *bytes;
  const std::string parent = std::filesystem::path(path).parent_path().string();
  if (!parent.empty()) {
    if (auto made = posix::make_directories(parent); !made) {
      return make_error(fmt::format("Failed to create directory: {}", made.error()));
    }
  }
  if (auto written = posix::write_file_atomically(path, content, kLocalFileWrite); !written) {
    return make_error(fmt::format("Failed to write {}: {}", shown_path(given), written.error()));
  }
  return Json(nullptr);
}

std::string join_entry_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<Json> list_directory(const std::string& path, std::size_t max_entries) {
  const auto folder = path_bytes(path);
  if (!folder) {
    return make_error(
        fmt::format("Failed to read directory {}: {}", shown_path(path), os_error_text(EINVAL)));
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder->c_str()));  // close-on-exec in glibc
  if (!dir) {
    return make_error(
        fmt::format("Failed to read directory {}: {}", shown_path(path), last_os_error_text()));
  }

  struct Keyed {
    std::string key;
    LocalFileEntry entry;
  };
  std::vector<Keyed> entries;
  for (;;) {
    errno = 0;
    const dirent* item = ::readdir(dir.get());
    if (item == nullptr) {
      if (errno != 0) return make_error(last_os_error_text());
      break;
    }
    const std::string raw = item->d_name;
    if (raw == "." || raw == "..") continue;
    if (entries.size() == max_entries) {
      return make_error(
          fmt::format("Failed to read directory {}: the folder holds more than {} entries",
                      shown_path(path), max_entries));
    }
    struct stat st {};
    if (::fstatat(::dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return make_error(last_os_error_text());
    }
    LocalFileEntry entry;
    entry.name = utf8_lossy(raw);
    const std::string joined = join_entry_path(*folder, raw);
    entry.path = utf8_lossy(joined);
    // A path that is not UTF-8 loses bytes in `path`; this one opens it.
    if (!is_valid_utf8(joined)) entry.raw_path = raw_path_text(joined);
    entry.is_dir = S_ISDIR(st.st_mode);  // a link is never a folder here
    entry.size = static_cast<std::uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) entry.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    std::string key = local::name_sort_key(entry.name);
    entries.push_back({std::move(key), std::move(entry)});
  }
  // Stable: names equal but for case keep the order the folder gave them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  Json reply = Json::array();
  for (const auto& keyed : entries) reply.push_back(to_json(keyed.entry));
  return reply;
}

namespace {

bool exists_at(const std::string& path) {
  const auto bytes = path_bytes(path);
  if (!bytes) return false;
  struct stat st {};
  return ::stat(bytes->c_str(), &st) == 0;
}

Result<Json> get_home_dir() {
  const auto home = posix::user_home_folder();
  if (!home) return make_error("Could not determine home directory");
  return Json(utf8_lossy(*home));
}

}  // namespace

Json to_json(const LocalFileEntry& entry) {
  Json json = Json::object();
  json["name"] = entry.name;
  json["path"] = entry.path;
  json["is_dir"] = entry.is_dir;
  json["size"] = entry.size;
  json["modified"] = entry.modified ? Json(*entry.modified) : Json(nullptr);
  if (entry.raw_path) json["raw_path"] = *entry.raw_path;
  return json;
}

ipc::CommandTable fs_commands() {
  using ipc::answer_with;
  using ipc::ArgKind;
  using ipc::Args;
  constexpr auto kTask = ipc::CommandPlace::kTask;
  const ipc::ArgSpec path_arg{"path", ArgKind::kText, kLocalPathLimit};
  const std::vector<ipc::ArgSpec> path_only = {path_arg};
  return {
      {"read_local_file",
       kTask,
       {path_arg, {"maxBytes", ArgKind::kOptionalUint}},
       answer_with([](Args& a) {
         // With maxBytes (as the file browser's preview of a large file asks):
         // only the file's first part.
         const auto max_bytes = a.optional_uint("maxBytes");
         return max_bytes ? read_local_file_start(a.text("path"), *max_bytes)
                          : read_local_file(a.text("path"));
       })},
      {"write_local_file",
       kTask,
       {path_arg, {"content", ArgKind::kText, kLocalFileWriteLimit}},
       answer_with([](Args& a) { return write_local_file(a.text("path"), a.text("content")); })},
      {"list_directory", kTask, path_only,
       answer_with([](Args& a) { return list_directory(a.text("path"), kListDirectoryLimit); })},
      {"file_exists", kTask, path_only,
       answer_with([](Args& a) -> Result<Json> { return Json(exists_at(a.text("path"))); })},
      {"watch_directory", kTask, path_only, answer_with([](Args& a) -> Result<Json> {
         const std::string& path = a.text("path");
         if (!exists_at(path))
           return make_error(fmt::format("Directory does not exist: {}", shown_path(path)));
         return Json(fmt::format("Watching: {}", shown_path(path)));
       })},
      {"get_home_dir", ipc::CommandPlace::kMainThread, {}, answer_with([](Args&) {
         return get_home_dir();
       })},
  };
}

}  // namespace vemo::app
