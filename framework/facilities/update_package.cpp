/*
 * Checks and installs signed update packages. signed_version and check_signed_version read the
 * version named in the signature's comment and require it to equal the offered version and to
 * exceed the running one. A PackageFile is filled by append, which writes each block to a nameless
 * temporary file and hashes it, and is closed off by finish. install_to then copies that file
 * beside the target, hashing the copy, lets the caller verify the digest, and only then moves it
 * into place over the target. remove_stale_update_files deletes leftovers that bear
 * kUpdateTempPrefix.
 */
#include "framework/facilities/update_package.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "framework/base/posix/atomic_write.h"
#include "framework/base/posix/os_error.h"
#include "framework/base/posix/parent_folder.h"
#include "framework/base/posix/write_all.h"
#include "framework/context/semver.h"

namespace vemo::facilities {
namespace {

constexpr std::string_view kVersionField = "version:";

Result<context::SemVer> parse_version(std::string_view text) {
  std::string_view v = text;
  // A leading v or V is dropped, so "v1.4.0" and "1.4.0" parse alike.
  if (v.starts_with('v') || v.starts_with('V')) v.remove_prefix(1);
  auto parsed = context::SemVer::parse(v);
  if (!parsed) return make_error(fmt::format("the version {} is not a semantic version", text));
  return parsed;
}

// Reads the whole of `fd` from its start, handing each block to `use`.
Status read_blocks(int fd, const std::function<Status(const char*, size_t)>& use) {
  // Reads in 64 KiB blocks; pread at an explicit offset reads from the start whatever the
  // descriptor's own position, which append left at the end.
  std::vector<char> block(1 << 16);
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, block.data(), block.size(), offset);
    if (n < 0) {
      // An interrupted read is retried at the same offset.
      if (errno == EINTR) continue;
      return make_error(posix::last_os_error_text());
    }
    if (n == 0) return ok_status();
    if (auto st = use(block.data(), static_cast<size_t>(n)); !st) return st;
    offset += n;
  }
}

// Six letters or digits for a temporary file's name, as mkstemp makes them.
std::string random_suffix() {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string suffix(6, 'x');
  for (char& c : suffix) c = kLetters[random() % kLetters.size()];
  return suffix;
}

}  // namespace

Result<std::string> signed_version(std::string_view comment) {
  std::string found;
  int count = 0;
  size_t pos = 0;
  while (pos < comment.size()) {
    // Fields split on single spaces or tabs; "file:a version:1.4.0" yields "file:a" and
    // "version:1.4.0", and the latter gives 1.4.0.
    size_t end = comment.find_first_of(" \t", pos);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(pos, end - pos);
    if (field.starts_with(kVersionField)) {
      found = std::string(field.substr(kVersionField.size()));
      ++count;
    }
    pos = end + 1;
  }
  if (count == 0) {
    return make_error(
        "the update's signature names no version (its trusted comment has no version: field)");
  }
  // Two version fields are refused instead of letting the last one win.
  if (count > 1) return make_error("the update's signature names more than one version");
  if (found.empty()) return make_error("the update's signature names an empty version");
  return found;
}

Status check_signed_version(std::string_view comment, const std::string& offered,
                            const std::string& running) {
  auto named = signed_version(comment);
  if (!named) return make_error(named.error());
  auto signed_semver = parse_version(*named);
  if (!signed_semver) {
    return make_error("the update's signature names a version that is not a semantic version: " +
                      *named);
  }
  auto offered_semver = parse_version(offered);
  if (!offered_semver) return make_error(offered_semver.error());
  auto running_semver = parse_version(running);
  if (!running_semver) return make_error(running_semver.error());
  // Precedence compares parsed versions, so a signed 1.4.0 matches an offered "v1.4.0"; then a
  // running 1.3.9 passes, while a running 1.4.0 is refused as not newer.
  if (signed_semver->precedence(*offered_semver) != std::strong_ordering::equal) {
    return make_error(fmt::format(
        "the update package is signed as version {}, not as the offered version {}; it is refused",
        *named, offered));
  }
  if (signed_semver->precedence(*running_semver) != std::strong_ordering::greater) {
    return make_error(fmt::format(
        "the update package is signed as version {}, which is not newer than the running "
        "version {}; it is refused",
        *named, running));
  }
  return ok_status();
}

Result<PackageFile> PackageFile::create(const std::string& folder) {
  posix::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    // Not every file system has anonymous files: a named one, unlinked at once.
    std::string temp = folder + "/" + std::string(kUpdateTempPrefix) + "XXXXXX";
    // mkostemp fills in the XXXXXX and creates the file exclusively; unlinking it right after
    // leaves only the descriptor.
    fd = posix::UniqueFd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
      return make_error(fmt::format("cannot write the update beside the program in {}: {}", folder,
                                    posix::last_os_error_text()));
    }
    ::unlink(temp.c_str());
  }
  return PackageFile(std::move(fd));
}

Status PackageFile::append(const char* data, size_t size) {
  if (auto written = posix::write_all(fd_.get(), std::string_view(data, size)); !written) {
    return make_error("cannot write the update: " + written.error());
  }
  // The hash advances only after a write succeeds, so the digest covers exactly the bytes written.
  hash_.update(data, size);
  return ok_status();
}

Result<PackageDigest> PackageFile::finish() {
  if (::fsync(fd_.get()) != 0)
    return make_error("cannot write the update: " + posix::last_os_error_text());
  // The digest is returned only after fsync has flushed the written bytes.
  return hash_.finish();
}

Status PackageFile::install_to(const std::string& target, unsigned mode,
                               const std::function<Status(const PackageDigest&)>& verify) const {
  const std::string folder = posix::parent_folder(target);
  // The copy is written into a file without a name, so nothing can take its
  // place while it is written and checked; it gets a name only once its hash
  // verifies. Where the file system has no such files, it is a named file
  // from the start, and only the inode check below stands between its name
  // and another file.
  posix::UniqueFd out(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  std::string temp;
  if (!out.valid()) {
    temp = folder + "/" + std::string(kUpdateTempPrefix) + "XXXXXX";
    out = posix::UniqueFd(::mkostemp(temp.data(), O_CLOEXEC));
  }
  if (!out.valid()) {
    return make_error(
        fmt::format("cannot write the update beside {}: {}", target, posix::last_os_error_text()));
  }
  // Cleanup removes only a named temporary file; a nameless one goes away when out closes.
  auto fail = [&temp](std::string text) {
    if (!temp.empty()) ::unlink(temp.c_str());
    return make_error(std::move(text));
  };
  Blake2bStream hash;
  // Reads the package through its own descriptor from offset 0 and writes each block into out.
  Status copied = read_blocks(fd_.get(), [&](const char* data, size_t size) -> Status {
    hash.update(data, size);
    return posix::write_all(out.get(), std::string_view(data, size));
  });
  if (!copied) return fail("cannot copy the update into place: " + copied.error());
  // Mode and fsync come before verification, so the copy is complete and durable by the time it
  // gets its final name.
  if (::fchmod(out.get(), static_cast<mode_t>(mode)) != 0 || ::fsync(out.get()) != 0) {
    return fail("cannot prepare the update: " + posix::last_os_error_text());
  }
  // The hash covers exactly the bytes that the copy holds.
  if (auto st = verify(hash.finish()); !st) return fail(st.error());
  if (temp.empty()) {
    // Linking /proc/self/fd/N with AT_SYMLINK_FOLLOW gives the nameless file a name in the folder.
    const std::string self = "/proc/self/fd/" + std::to_string(out.get());
    // A taken name (EEXIST) draws a new suffix; any other error, or EEXIST at attempt 16, gives
    // up, so at most 17 names are tried.
    for (int attempt = 0; temp.empty(); ++attempt) {
      std::string name = folder + "/" + std::string(kUpdateTempPrefix) + random_suffix();
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp = std::move(name);
      } else if (errno != EEXIST || attempt >= 16) {
        return make_error(fmt::format("cannot name the update beside {}: {}", target,
                                      posix::last_os_error_text()));
      }
    }
  }
  // The name is renamed over the target only while it still names the copy
  // that was verified.
  struct stat ours {
  }, named{};
  // lstat does not follow a symlink, so a link put in place of the name fails the device and inode
  // comparison.
  if (::fstat(out.get(), &ours) != 0 || ::lstat(temp.c_str(), &named) != 0 ||
      ours.st_dev != named.st_dev || ours.st_ino != named.st_ino) {
    return make_error(fmt::format(
        "cannot replace {}: the verified update was replaced before its install", target));
  }
  if (auto moved = posix::move_into_place(temp, target); !moved) {
    return make_error(fmt::format("cannot replace {}: {}", target, moved.error()));
  }
  return ok_status();
}

int remove_stale_update_files(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened counts as nothing removed.
  if (!dir) return 0;
  const int dfd = ::dirfd(dir);
  const uid_t uid = ::getuid();
  int removed = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(kUpdateTempPrefix)) continue;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW plus the regular-file and owner checks leave symlinks, folders and other
    // users' files in place.
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != uid) continue;
    if (::unlinkat(dfd, e->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  // The count of entries actually unlinked.
  return removed;
}

}  // namespace vemo::facilities
