// Result<T, E>: a value or an error, passed by value instead of thrown.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace varlo {

// Marks a value as an error, so that a Result whose T and E are both std::string can still tell
// which one it is given.
template <class E>
struct Err {
  E error;
};

// Decaying the type makes an lvalue argument a stored copy instead of a reference that could
// dangle.
template <class E>
Err<std::decay_t<E>> err(E&& e) {
  return {std::forward<E>(e)};
}
// Preferred over the template for string literals, so the error owns its text.
inline Err<std::string> err(const char* e) { return {std::string(e)}; }

struct Unit {
  bool operator==(const Unit&) const = default;
};

template <class T, class E = std::string>
class Result {
 public:
  // The alternative is chosen by index because T and E may be the same type.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class F>
  Result(Err<F> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Check ok() first: asking for the alternative not held throws std::bad_variant_access, here and
  // in error().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success without a value.
template <class E = std::string>
using Status = Result<Unit, E>;
inline constexpr Unit ok_unit{};

}  // namespace varlo
