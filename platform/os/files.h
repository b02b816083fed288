// Files and folders by path: metadata, copies, modes and listings.
// Every failure is the operating system's error text (os_error_text).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace varlo::os {

struct FileMetadata {
  uint64_t size = 0;
  mode_t mode = 0;  // type and permission bits, as stat gives them
  bool is_dir() const;
  bool is_regular() const;
};

// The metadata of the file a path names, following symbolic links.
Result<FileMetadata> file_metadata(const std::string& path);

// Copies the bytes of `from`, which must be a regular file or a symbolic link
// to one, to `to`: created, or an existing file cut to length 0 and
// overwritten. `to` ends with the source's permission bits. Returns the number
// of bytes copied.
Result<uint64_t> copy_file(const std::string& from, const std::string& to);

// Sets the permission bits of the file a path names (links followed).
Status<> set_file_mode(const std::string& path, mode_t mode);

// The names in a folder, in the order the file system gives them, without "."
// and "..", at most `max_names` of them. Failing to open the folder is an
// error; a failure while reading the next entry, or the limit, ends the
// listing with the names read so far, and `complete` says whether it reached
// the end.
struct DirListing {
  std::vector<std::string> names;
  bool complete = true;
};
Result<DirListing> list_dir(const std::string& path, size_t max_names = SIZE_MAX);

// `dir` and `name` joined by one "/".
std::string join_path(const std::string& dir, const std::string& name);

}  // namespace varlo::os
