#include "platform/os/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/os/error.h"

namespace varlo::os {

namespace {

// An open descriptor, closed once.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes now and reports the close's own failure, which for a written file
  // can be the first sign of a failed write.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

Status<> write_all(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return err(last_os_error());
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
  return ok_unit;
}

// Copies what is left of `in` into `out`: in the kernel where it can, else
// through a buffer.
Result<uint64_t> copy_bytes(int in, int out) {
  uint64_t copied = 0;
  bool kernel = true;
  for (;;) {
    if (kernel) {
      ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) {
        copied += static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) {
        if (copied > 0) return copied;
        // Some file systems report 0 at once for files they cannot copy this
        // way (procfs and the like); the plain reads decide.
        kernel = false;
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
          errno == EPERM || errno == EBADF) {
        kernel = false;
        continue;
      }
      return err(last_os_error());
    }
    static constexpr size_t kBuf = 256 * 1024;
    auto buf = std::make_unique<char[]>(kBuf);
    for (;;) {
      ssize_t r = ::read(in, buf.get(), kBuf);
      if (r < 0) {
        if (errno == EINTR) continue;
        return err(last_os_error());
      }
      if (r == 0) return copied;
      if (auto w = write_all(out, buf.get(), static_cast<size_t>(r)); !w) return err(w.error());
      copied += static_cast<uint64_t>(r);
    }
  }
}

}  // namespace

bool FileMetadata::is_dir() const { return S_ISDIR(mode); }
bool FileMetadata::is_regular() const { return S_ISREG(mode); }

Result<FileMetadata> file_metadata(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(last_os_error());
  return FileMetadata{static_cast<uint64_t>(st.st_size), st.st_mode};
}

Result<uint64_t> copy_file(const std::string& from, const std::string& to) {
  Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.ok()) return err(last_os_error());
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return err(last_os_error());
  if (!S_ISREG(st.st_mode)) return err(os_error_text(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const mode_t perms = st.st_mode & 07777;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, perms));
  if (!out.ok()) return err(last_os_error());
  // An existing file keeps its old mode through open, and a new one loses the
  // bits the umask takes away: set them as the source has them.
  if (::fchmod(out.get(), perms) != 0) return err(last_os_error());
  auto copied = copy_bytes(in.get(), out.get());
  if (!copied) return copied;
  if (!out.close()) return err(last_os_error());
  return copied;
}

Status<> set_file_mode(const std::string& path, mode_t mode) {
  if (::chmod(path.c_str(), mode) != 0) return err(last_os_error());
  return ok_unit;
}

Result<DirListing> list_dir(const std::string& path, size_t max_names) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return err(last_os_error());
  DirListing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      listing.complete = errno == 0;
      return listing;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (listing.names.size() == max_names) {
      listing.complete = false;
      return listing;
    }
    listing.names.push_back(std::move(name));
  }
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace varlo::os
