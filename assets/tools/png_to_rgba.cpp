// Build-time tool: writes a PNG's pixels as raw RGBA, 8 bits per channel, not
// premultiplied, rows from top to bottom without padding.
// Usage: png_to_rgba IN.png WIDTH HEIGHT OUT.rgba
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: png_to_rgba IN.png WIDTH HEIGHT OUT.rgba\n");
    return 2;
  }
  const int want_w = std::atoi(argv[2]);
  const int want_h = std::atoi(argv[3]);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GdkPixbuf) loaded = gdk_pixbuf_new_from_file(argv[1], &error);
  if (loaded == nullptr) {
    std::fprintf(stderr, "png_to_rgba: %s: %s\n", argv[1], error->message);
    return 1;
  }
  // GdkPixbuf keeps straight (not premultiplied) alpha; make sure there is a channel.
  g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  if (w != want_w || h != want_h || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
      gdk_pixbuf_get_n_channels(pixbuf) != 4) {
    std::fprintf(stderr, "png_to_rgba: %s: %d x %d, expected %d x %d RGBA\n", argv[1], w, h, want_w,
                 want_h);
    return 1;
  }
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::ofstream out(argv[4], std::ios::binary | std::ios::trunc);
  for (int y = 0; y < h; ++y) {
    out.write(reinterpret_cast<const char*>(pixels + static_cast<size_t>(y) * stride),
              static_cast<std::streamsize>(w) * 4);
  }
  out.close();
  if (!out) {
    std::fprintf(stderr, "png_to_rgba: cannot write %s\n", argv[4]);
    return 1;
  }
  return 0;
}
