// Owning references to GObjects.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace varlo::shell {

// Holds one reference to a GObject and drops it on destruction.
template <class T>
class GRef {
 public:
  GRef() = default;
  // Takes over a reference the caller owns (a "transfer full" return value).
  static GRef adopt(T* p) {
    GRef r;
    r.p_ = p;
    return r;
  }
  // Adds a reference of its own.
  static GRef retain(T* p) { return adopt(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }

  GRef(const GRef& o) : p_(o.p_ ? static_cast<T*>(g_object_ref(o.p_)) : nullptr) {}
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~GRef() {
    if (p_) g_object_unref(p_);
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() { GRef().swap(*this); }
  void swap(GRef& o) noexcept { std::swap(p_, o.p_); }

 private:
  T* p_ = nullptr;
};

// A stream over `bytes`, which it takes over without copying.
inline GRef<GInputStream> string_stream(std::string bytes) {
  auto owned = std::make_unique<std::string>(std::move(bytes));
  const void* data = owned->data();
  gsize size = owned->size();
  GBytes* gbytes = g_bytes_new_with_free_func(
      data, size,
      [](gpointer p) { std::unique_ptr<std::string> drop(static_cast<std::string*>(p)); },
      owned.release());
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(gbytes));
  g_bytes_unref(gbytes);
  return stream;
}

}  // namespace varlo::shell
