/*
 * Turns encoded pictures, image files or raw pixels into straight RGBA images and keeps them for
 * the page under a resource id. The command dispatcher at the end reads the arguments, builds an
 * image by one of three routes and stores it; later commands bring that id back and are answered
 * with the pixels or the size. A file goes through the same decoder as bytes sent by the page.
 * Each route tests the sides and the pixel count before an image is stored, so byte counts worked
 * out from them cannot overflow.
 */
#include "platform/shell/builtins/image.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/shell/builtins/sets.h"

namespace varlo::shell::builtins {

namespace {

// The parameters are long long so that the product cannot wrap. With 41,943,040 pixels allowed,
// 16384 x 2560 just fits and 16384 x 2561 does not, although both sides are within bounds.
bool size_fits(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

// Refuses to allocate a picture larger than the bounds: the loader reports the
// size before it decodes a pixel.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer too_large) {
  if (!size_fits(width, height)) {
    *static_cast<bool*>(too_large) = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);  // the loaders then stop, as for a size query
  }
}

// Copies the picture out of gdk-pixbuf, adding an opaque alpha channel where there is none, so the
// result no longer depends on the loader. At the largest size allowed this takes 160 MiB.
Image to_rgba(GdkPixbuf* pixbuf) {
  g_autoptr(GdkPixbuf) with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  Image out;
  out.width = gdk_pixbuf_get_width(with_alpha);
  out.height = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guint8* pixels = gdk_pixbuf_read_pixels(with_alpha);
  const size_t row = static_cast<size_t>(out.width) * 4;
  out.rgba.resize(row * static_cast<size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    // Rows in a pixbuf may be padded to a stride wider than width x 4; copying row by row leaves
    // the padding out, so the result is tightly packed.
    std::memcpy(out.rgba.data() + row * static_cast<size_t>(y),
                pixels + static_cast<size_t>(stride) * static_cast<size_t>(y), row);
  }
  return out;
}

}  // namespace

Result<Image> decode_image(std::string_view bytes) {
  if (bytes.empty()) return err("no image bytes");
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new();
  bool too_large = false;
  // The handler runs inside the write and close calls below, while the flag it points to is still
  // in scope.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &too_large);
  g_autoptr(GError) error = nullptr;
  // Fed in steps, so that a picture too large is given up once its header is read.
  bool fed = true;
  constexpr size_t kStep = size_t{64} << 10;
  // For 150,000 bytes the steps are 65,536, 65,536 and 18,928. A failed write or a size over the
  // limit ends the loop.
  for (size_t at = 0; fed && !too_large && at < bytes.size(); at += kStep) {
    const size_t n = std::min(kStep, bytes.size() - at);
    fed = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n,
                                  &error);
  }
  // Closing is needed in any case, so that the loader lets go of its state.
  bool closed = gdk_pixbuf_loader_close(loader, fed && !too_large ? &error : nullptr);
  // Tested before the general failure, since a load given up for its size may fail as well and
  // would then be reported as an unknown format.
  if (too_large) {
    return err("the image is larger than " + std::to_string(kMaxImageSide) + " pixels a side or " +
               std::to_string(kMaxImagePixels) + " pixels");
  }
  if (!fed || !closed) {
    return err(std::string("not an image in a known format: ") +
               (error ? error->message : "unreadable"));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);  // owned by the loader
  if (pixbuf == nullptr) return err("not an image in a known format");
  // The earlier test used the size announced by the header; this one uses the size of the picture
  // actually decoded.
  if (!size_fits(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf))) {
    return err("the image is larger than the shell holds");
  }
  return to_rgba(pixbuf);
}

Result<Image> read_image_file(const std::string& path) {
  // A zero byte would end the path early at c_str(), so a different file than the one named would
  // be opened.
  if (path.empty() || path.find('\0') != std::string::npos) return err("no such file: " + path);
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, so that the file type test
  // below gets its turn.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return err(path + ": " + std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // Asking the open descriptor rather than the path makes the type and size those of the very file
  // that is read.
  if (::fstat(fd, &st) != 0) return err(path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return err(path + ": not a regular file");
  if (static_cast<unsigned long long>(st.st_size) > kMaxImageFile) {
    return err(path + ": larger than " + std::to_string(kMaxImageFile >> 20) + " MiB");
  }
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(path + ": " + std::strerror(errno));
    // The file became shorter after fstat; what was read is kept and the buffer is cut to it.
    // Bytes added meanwhile are not read.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return decode_image(bytes);
}

Result<Image> image_from_rgba(std::string rgba, uint64_t width, uint64_t height) {
  // The sides are tested first, so the product is at most 2^28 and cannot overflow, here or in the
  // byte count below: 2 x 3 pixels need 24 bytes.
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide ||
      width * height > static_cast<uint64_t>(kMaxImagePixels)) {
    return err("an image is 1 to " + std::to_string(kMaxImageSide) + " pixels a side and at most " +
               std::to_string(kMaxImagePixels) + " pixels");
  }
  if (rgba.size() != width * height * 4) {
    return err(std::to_string(rgba.size()) + " bytes of RGBA for " + std::to_string(width) + " x " +
               std::to_string(height) + " pixels, which need " +
               std::to_string(width * height * 4));
  }
  return Image{static_cast<int>(width), static_cast<int>(height), std::move(rgba)};
}

namespace {

Result<std::string> base64_arg(const Invocation& inv, const char* key) {
  auto text = get_command_arg<Text>(inv, key);
  if (!text) return err(std::move(text).error());
  // GLib's decoder skips what is not base64; refuse such text instead.
  for (char c : *text) {
    if (!(g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=')) {
      return err("invalid args `" + std::string(key) + "` for command `" + inv.command +
                 "`: not base64 text");
    }
  }
  std::string out;
  // Empty text gives an empty string, not an error; the callers' own checks then refuse it.
  if (!text->empty()) {
    gsize n = 0;
    g_autofree guchar* raw = g_base64_decode(text->c_str(), &n);
    out.assign(reinterpret_cast<const char*>(raw), n);
  }
  return out;
}

Result<std::shared_ptr<const Image>> image_arg(const Invocation& inv) {
  auto rid = get_command_arg<Count>(inv, "rid");
  if (!rid) return err(std::move(rid).error());
  const Resource* r = find_resource(inv.window->view, *rid);
  // An id that belongs to another kind of resource, such as a menu, is refused just like an
  // unknown one.
  const auto* image = r ? std::get_if<std::shared_ptr<const Image>>(r) : nullptr;
  if (image == nullptr) return refuse(inv, "the page holds no image " + std::to_string(*rid));
  return *image;
}

// Takes the Result itself so that callers can pass a decoder's answer straight in: a failure
// becomes a refusal, an image is stored as shared and constant.
Result<json> hold(const Invocation& inv, Result<Image> image) {
  if (!image) return refuse(inv, image.error());
  auto rid =
      add_resource(inv.window->view, std::make_shared<const Image>(std::move(image).value()));
  if (!rid) return refuse(inv, rid.error());
  return json(*rid);
}

}  // namespace

Result<json> image_set(const Invocation& inv, std::string_view name) {
  if (name == "from_bytes") {
    // A raw request body is the picture itself; otherwise the bytes come as base64 text in the
    // arguments.
    if (const auto* raw = std::get_if<RawBody>(&inv.args))
      return hold(inv, decode_image(raw->bytes));
    auto bytes = base64_arg(inv, "bytes");
    if (!bytes) return err(std::move(bytes).error());
    return hold(inv, decode_image(*bytes));
  }
  if (name == "from_path") {
    auto path = get_command_arg<Text>(inv, "path");
    if (!path) return err(std::move(path).error());
    return hold(inv, read_image_file(*path));
  }
  if (name == "new") {
    auto rgba = base64_arg(inv, "rgba");
    if (!rgba) return err(std::move(rgba).error());
    auto width = get_command_arg<Count>(inv, "width");
    if (!width) return err(std::move(width).error());
    auto height = get_command_arg<Count>(inv, "height");
    if (!height) return err(std::move(height).error());
    return hold(inv, image_from_rgba(std::move(*rgba), *width, *height));
  }
  if (name == "rgba") {
    auto image = image_arg(inv);
    if (!image) return err(std::move(image).error());
    const std::string& px = (*image)->rgba;
    g_autofree char* text = g_base64_encode(reinterpret_cast<const guchar*>(px.data()), px.size());
    return json(std::string(text));
  }
  if (name == "size") {
    auto image = image_arg(inv);
    if (!image) return err(std::move(image).error());
    return size_json((*image)->width, (*image)->height);
  }
  return not_offered(inv);
}

}  // namespace varlo::shell::builtins
