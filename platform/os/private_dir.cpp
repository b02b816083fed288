/*
 * Creates folders and opens them as descriptors after checking owner and mode. Files are then
 * opened relative to such a descriptor, so they stay tied to the folder that was checked even if
 * its path later names something else.
 */
#include "platform/os/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/error.h"

namespace varlo::os {

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Status<> make_dirs(const std::string& dir) {
  std::string path = without_trailing_slashes(dir);
  if (path.empty()) return err(os_error_text(ENOENT));
  if (::mkdir(path.c_str(), 0777) == 0) return ok_unit;
  // Saved at once, since later calls may overwrite errno.
  int e = errno;
  // A parent is missing: for "/a/b/c" this makes "/a/b" first, recursing as needed, then retries.
  // The slash > 0 test ends the recursion below the root.
  if (e == ENOENT) {
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
      if (auto parent = make_dirs(path.substr(0, slash)); !parent) return parent;
      if (::mkdir(path.c_str(), 0777) == 0) return ok_unit;
      e = errno;
    }
  }
  struct stat st {};
  // EEXIST also covers plain files, so only a directory counts as success. This includes one
  // created by another process in the meantime.
  if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_unit;
  return err(os_error_text(e));
}

Result<UniqueFd> open_private_dir(const std::string& dir, bool tighten, std::string_view what) {
  const std::string path = without_trailing_slashes(dir);
  const std::string named = std::string(what) + " " + path;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ELOOP || errno == ENOTDIR) return err(named + " is not a directory of its own");
    return err(last_os_error());
  }
  struct stat st {};
  // Examines the opened descriptor, not the path, so the checks apply to the very directory that
  // is returned.
  if (::fstat(fd.get(), &st) != 0) return err(last_os_error());
  if (st.st_uid != ::geteuid()) return err(named + " belongs to another user");
  if (tighten && (st.st_mode & 07777) != 0700) {
    (void)::fchmod(fd.get(), 0700);
    // Reads the mode again, because the check below must see the actual result of fchmod, whose
    // own return value is ignored.
    if (::fstat(fd.get(), &st) != 0) return err(last_os_error());
  }
  // Any group or other bit fails: 0750 & 077 is 050.
  if ((st.st_mode & 077) != 0) return err(named + " is open to other users");
  return fd;
}

Result<UniqueFd> open_in_dir(const UniqueFd& dir, const std::string& name, int flags,
                             unsigned mode) {
  // A "/" would let openat walk into other folders, and an embedded zero byte would cut the name
  // short in c_str().
  if (name.empty() || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
    return err(os_error_text(EINVAL));
  UniqueFd fd(::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return err(last_os_error());
  return fd;
}

}  // namespace varlo::os
