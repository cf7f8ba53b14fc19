// The updater's package on disk and the rules it must meet before it
// installs.
//
// A downloaded package lives in an anonymous file beside the installed
// program: it has no name, so nothing can swap it between the check of its
// signature and its install. The install copies it from that same descriptor
// into a fresh anonymous file beside the target, hashing exactly the bytes it
// copies, names the copy only when that hash still verifies, and renames the
// name over the target while it still names the verified copy. A PackageFile belongs to one thread
// at a time; the free functions are safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "framework/base/posix/unique_fd.h"
#include "framework/base/result.h"
#include "framework/facilities/minisign.h"

namespace vemo::facilities {

using PackageDigest = std::array<unsigned char, Blake2bStream::kDigestBytes>;

// The version that a package's signed trusted comment names: the field
// "version:<semantic version>" among the comment's fields, which are
// separated by spaces or tabs, for example
// "timestamp:1765900000 version:0.6.0 file:vemo-desktop". Exactly one such
// field must be there.
Result<std::string> signed_version(std::string_view trusted_comment);

// A package installs only when its (verified) trusted comment names the
// offered version and that version is newer than the running one, so a
// manifest cannot announce an old, correctly signed package as a new one.
Status check_signed_version(std::string_view trusted_comment, const std::string& offered,
                            const std::string& running);

// The names of the updater's temporary files beside the installed program.
inline constexpr std::string_view kUpdateTempPrefix = ".vemo-update-";

class PackageFile {
 public:
  // An anonymous file in `folder`: O_TMPFILE where the file system has it,
  // else a temporary file that is unlinked at once.
  static Result<PackageFile> create(const std::string& folder);

  // Appends a chunk of the download and adds it to the running hash.
  Status append(const char* data, size_t size);
  // Flushes the file and answers the hash of everything appended.
  Result<PackageDigest> finish();

  // Replaces `target` with the file's content, atomically and with `mode`:
  // the content is copied into a new anonymous file beside `target` while it
  // is hashed, `verify` is asked about that hash, and only then is the copy
  // given a temporary name and renamed over `target`. On any failure `target` is left as it was and
  // the copy is removed.
  Status install_to(const std::string& target, unsigned mode,
                    const std::function<Status(const PackageDigest&)>& verify) const;

  int fd() const { return fd_.get(); }

 private:
  explicit PackageFile(posix::UniqueFd fd) : fd_(std::move(fd)) {}
  posix::UniqueFd fd_;
  Blake2bStream hash_;
};

// Removes what interrupted downloads and installs left in `folder`: regular
// files of this user whose names begin with kUpdateTempPrefix. Answers how
// many it removed.
int remove_stale_update_files(const std::string& folder);

}  // namespace vemo::facilities
