// clang 14 cannot use libstdc++ 12's std::expected (its concepts level is too old), so the
// fuzz build, and only it, gets this small stand-in with the members the code uses. It is
// force-included before everything else and stays out of the way where <expected> works.
#pragma once

#include <expected>

#if !defined(__cpp_lib_expected)
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace std {

// The wrapper marks a result as a failure. Because it is a type of its own, expected's
// constructors can tell an error from a value even when both are, say, strings.
template <class E>
class unexpected {
 public:
  // The first condition leaves copies and moves to the implicit constructors; otherwise this
  // template would be the better match for a non-const unexpected.
  template <class G = E>
  requires(!is_same_v<remove_cvref_t<G>, unexpected> && is_constructible_v<E, G>) constexpr explicit unexpected(G&& e)
      : e_(std::forward<G>(e)) {}
  constexpr E& error() & { return e_; }
  constexpr const E& error() const& { return e_; }
  constexpr E&& error() && { return std::move(e_); }

 private:
  E e_;
};
// The argument is taken by value, so a string literal deduces const char* rather than an array;
// expected then converts that to its own E.
template <class E>
unexpected(E) -> unexpected<E>;

// The variant's index, not the held type, tells success (0) from failure (1), so T and E may be
// the same type.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected() : v_(in_place_index<0>) {}
  // Implicit, so a function can return a plain T. Without the first condition, copying a non-const
  // expected<bool, E> would come here and store the result of operator bool.
  template <class U = T>
  requires(!is_same_v<remove_cvref_t<U>, expected> && is_constructible_v<T, U>) constexpr expected(U&& v)
      : v_(in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  constexpr expected(const unexpected<G>& u) : v_(in_place_index<1>, u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : v_(in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const { return v_.index() == 0; }
  constexpr explicit operator bool() const { return has_value(); }
  // Reading the side that is not held throws std::bad_variant_access, from here, value() and
  // error() alike.
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr T& value() & { return std::get<0>(v_); }
  constexpr const T& value() const& { return std::get<0>(v_); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  variant<T, E> v_;
};

// With no value to keep, an empty optional means success and a default-constructed object has
// succeeded. Here error() is an unchecked dereference, so has_value() must be false before it is
// called.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() = default;
  template <class G>
  constexpr expected(const unexpected<G>& u) : e_(u.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& u) : e_(std::move(u).error()) {}

  constexpr bool has_value() const { return !e_.has_value(); }
  constexpr explicit operator bool() const { return has_value(); }
  constexpr E& error() & { return *e_; }
  constexpr const E& error() const& { return *e_; }
  constexpr E&& error() && { return std::move(*e_); }

 private:
  optional<E> e_;
};

}  // namespace std
#endif
