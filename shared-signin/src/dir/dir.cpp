#include "shared-signin/src/dir/dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "platform/os/env.h"
#include "platform/os/error.h"
#include "platform/os/private_dir.h"
#include "platform/text/text.h"

namespace varlo::signin {

namespace {

constexpr const char* kStampName = "signed-out-at";

// FNV-1a in 32-bit arithmetic with the low halves of the 64-bit constants. The
// other apps of the platform name the directory the same way, so these exact
// constants matter.
uint32_t home_hash(std::string_view bytes) {
  uint32_t h = 0x84222325u;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x1b3u;
  }
  return h;
}

std::string join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

int64_t parse_stamp(std::string_view s) {
  if (s.empty()) return 0;
  size_t digits_from = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (digits_from == s.size()) return 0;
  for (size_t i = digits_from; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
  }
  // from_chars takes a leading "-" but not a "+".
  std::string_view number = s[0] == '+' ? s.substr(1) : s;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

}  // namespace

std::string shared_dir() {
  if (auto dir = os::env_get_raw("VARLO_SIGNIN_DIR"); dir && !dir->empty()) return *dir;
  std::string base;
  if (auto xdg = os::env_get_raw("XDG_RUNTIME_DIR"); xdg && !xdg->empty()) {
    base = *xdg;
  } else if (auto tmp = os::env_get_raw("TMPDIR")) {
    base = *tmp;
  } else {
    base = "/tmp";
  }
  uint32_t h = home_hash(os::env_get("HOME").value_or(""));
  char name[32];
  std::snprintf(name, sizeof name, "varlo-signin-%08x", h);
  return join(base, name);
}

int64_t now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Status<> make_dirs(const std::string& dir) { return os::make_dirs(dir); }

Result<UniqueFd> open_private_dir(const std::string& dir, bool tighten) {
  return os::open_private_dir(dir, tighten, "the shared directory");
}

int64_t read_signed_out_at(const std::string& dir) {
  auto dfd = open_private_dir(dir, false);
  if (!dfd) return 0;
  UniqueFd fd(::openat(dfd->get(), kStampName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return 0;
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!text::is_utf8(text)) return 0;
  return parse_stamp(text::trim_white_space(text));
}

// The stamp goes to a file of its own first and then replaces the old one in one
// rename, so that a reader or a failed write never sees a truncated stamp: a
// stamp that went backwards would hide the next sign-out from every app.
Status<> write_signed_out_at(const std::string& dir, int64_t stamp) {
  auto dfd = open_private_dir(dir, false);
  if (!dfd) return err(dfd.error());
  const std::string temp = std::string(kStampName) + "." + std::to_string(::getpid()) + ".new";
  // A file of its own, created here: whatever stands at the name (a leftover,
  // or a link planted to have the stamp written through it) is removed, never
  // written to.
  UniqueFd fd;
  for (int tries = 0; tries < 3 && !fd.valid(); ++tries) {
    (void)::unlinkat(dfd->get(), temp.c_str(), 0);
    fd = UniqueFd(::openat(dfd->get(), temp.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid() && errno != EEXIST) break;
  }
  if (!fd.valid()) return err(os::last_os_error());
  std::string text = std::to_string(stamp) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string e = os::last_os_error();
      ::unlinkat(dfd->get(), temp.c_str(), 0);
      return err(e);
    }
    done += static_cast<size_t>(n);
  }
  if (::renameat(dfd->get(), temp.c_str(), dfd->get(), kStampName) != 0) {
    std::string e = os::last_os_error();
    ::unlinkat(dfd->get(), temp.c_str(), 0);
    return err(e);
  }
  return ok_unit;
}

}  // namespace varlo::signin
