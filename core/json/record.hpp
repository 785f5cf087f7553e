// One field table per record drives both roads: reading from JSON text (the pull reader),
// reading from a JSON value, writing compact text in field order, and building a JSON
// value. Include this only in .cpp files; record headers need just fwd.hpp.
//
// A record R declares its table next to its type, found by argument-dependent lookup:
//
//   constexpr auto fields(std::type_identity<Target>) {
//     using namespace wexa_core::json;
//     return std::tuple{required("kind", &Target::kind), optional("until", &Pause::until), ...};
//   }
//
// A record whose header others include (so that it can sit inside their records) declares
// the four operations of a self-coded record as members instead, and defines them in its .cpp
// with the table there (see SelfCoded and TableCodec below):
//
//   static Result<R> from_json_text(Reader&);   static Result<R> from_json_value(Value);
//   void to_json_text(std::string& out) const;  Value to_json_value() const;
//
// The common reading rules:
//  - a record is an object or an array (the array form: the fields in declaration order;
//    only Default and NullAsEmpty fields may be left off at the end; surplus elements fail);
//  - keys compare exactly; unknown keys are skipped with their value (still checked in text);
//  - in text a repeated key fails at once; a JSON value holds each key once;
//  - after the object, missing fields settle in declaration order: Required fails naming the
//    first such key, Optional becomes none, Default keeps the value of R{}, NullAsEmpty is [];
//  - null is accepted for Optional (none) and NullAsEmpty (the empty list) only;
//  - the first failure ends the whole read; nothing of a partly read record escapes.
#pragma once

#include <bitset>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/text.hpp"
#include "core/json/value.hpp"

namespace wexa_core::json {

enum class Presence { Required, Optional, Default, NullAsEmpty };

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view key;
  T R::*member;
  Presence presence;
};

template <class R, class T>
constexpr Field<R, T> required(std::string_view key, T R::*member) {
  return {key, member, Presence::Required};
}
template <class R, class T>
constexpr Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
  return {key, member, Presence::Optional};
}
template <class R, class T>
constexpr Field<R, T> defaulted(std::string_view key, T R::*member) {
  return {key, member, Presence::Default};
}
template <class R>
constexpr Field<R, std::vector<std::string>> null_as_empty(std::string_view key, std::vector<std::string> R::*member) {
  return {key, member, Presence::NullAsEmpty};
}

template <class T>
concept Recordlike = requires {
  fields(std::type_identity<T>{});
};

// A record that reads and writes itself (its table lives in its own .cpp). Such a record is
// coded through its members everywhere, also where its table is visible, so that every
// translation unit sees the same Codec<R>.
template <class T>
concept SelfCoded = requires(Reader& r, Value v, const T& t, std::string& out) {
  { T::from_json_text(r) } -> std::same_as<Result<T>>;
  { T::from_json_value(std::move(v)) } -> std::same_as<Result<T>>;
  t.to_json_text(out);
  { t.to_json_value() } -> std::same_as<Value>;
};

template <class T, class = void>
struct Codec;

template <class R>
struct TableCodec;

namespace detail {

template <std::size_t N, class F>
constexpr void each(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (f(std::integral_constant<std::size_t, I>{}), ...); }
  (std::make_index_sequence<N>{});
}

inline Error value_error(std::string_view what) { return Error(what); }

template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, std::string>)
    return "a string";
  else if constexpr (std::is_same_v<T, bool>)
    return "a boolean";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "an unsigned 64-bit integer";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "a signed 64-bit integer";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "an integer from 0 to 255";
  else
    return "a value";
}

template <class T>
Result<T> scalar_from_value(const Value& v) {
  std::optional<T> got;
  if constexpr (std::is_same_v<T, bool>)
    got = as_bool(v);
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    got = as_u64(v);
  else if constexpr (std::is_same_v<T, std::int64_t>)
    got = as_i64(v);
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    got = as_u8(v);
  if (!got) return std::unexpected(value_error(std::string("invalid type: expected ") + std::string(type_name<T>())));
  return *got;
}

}  // namespace detail

template <>
struct Codec<std::string> {
  static Result<std::string> read(Reader& r) { return r.string(); }
  static Result<std::string> from(Value& v) {
    if (!v.is_string()) return std::unexpected(Error("invalid type: expected a string"));
    return std::move(v.get_ref<std::string&>());
  }
  static void write(Writer& w, const std::string& s) { w.string(s); }
  static Value to_value(const std::string& s) { return Value(valid_utf8(s)); }
};

template <>
struct Codec<bool> {
  static Result<bool> read(Reader& r) { return r.boolean(); }
  static Result<bool> from(Value& v) { return detail::scalar_from_value<bool>(v); }
  static void write(Writer& w, bool b) { w.boolean(b); }
  static Value to_value(bool b) { return Value(b); }
};

template <>
struct Codec<std::uint64_t> {
  static Result<std::uint64_t> read(Reader& r) { return r.u64(); }
  static Result<std::uint64_t> from(Value& v) { return detail::scalar_from_value<std::uint64_t>(v); }
  static void write(Writer& w, std::uint64_t n) { w.u64(n); }
  static Value to_value(std::uint64_t n) { return Value(n); }
};

template <>
struct Codec<std::int64_t> {
  static Result<std::int64_t> read(Reader& r) { return r.i64(); }
  static Result<std::int64_t> from(Value& v) { return detail::scalar_from_value<std::int64_t>(v); }
  static void write(Writer& w, std::int64_t n) { w.i64(n); }
  static Value to_value(std::int64_t n) { return Value(n); }
};

template <>
struct Codec<std::uint8_t> {
  static Result<std::uint8_t> read(Reader& r) { return r.u8(); }
  static Result<std::uint8_t> from(Value& v) { return detail::scalar_from_value<std::uint8_t>(v); }
  static void write(Writer& w, std::uint8_t n) { w.u64(n); }
  static Value to_value(std::uint8_t n) { return Value(static_cast<std::uint64_t>(n)); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(Reader& r) {
    if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
    std::vector<T> out;
    for (;;) {
      auto more = r.more();
      if (!more) return std::unexpected(more.error());
      if (!*more) return out;
      auto item = Codec<T>::read(r);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
  }
  static Result<std::vector<T>> from(Value& v) {
    if (!v.is_array()) return std::unexpected(Error("invalid type: expected an array"));
    std::vector<T> out;
    out.reserve(v.size());
    for (auto& e : v) {
      auto item = Codec<T>::from(e);
      if (!item) return std::unexpected(item.error());
      out.push_back(std::move(*item));
    }
    return out;
  }
  static void write(Writer& w, const std::vector<T>& list) {
    w.begin_array();
    for (const auto& e : list) Codec<T>::write(w, e);
    w.end_array();
  }
  static Value to_value(const std::vector<T>& list) {
    Value out = Value::array();
    for (const auto& e : list) out.push_back(Codec<T>::to_value(e));
    return out;
  }
};

// Any JSON value, kept as it came (null included).
template <>
struct Codec<Value> {
  static Result<Value> read(Reader& r) { return r.value(); }
  static Result<Value> from(Value& v) { return std::move(v); }
  static void write(Writer& w, const Value& v) { w.raw_value(v); }
  static Value to_value(const Value& v) { return v; }
};

// An object whose members all have one type: text keys to values.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(Reader& r) {
    if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
    std::map<std::string, T> out;
    for (;;) {
      auto k = r.key();
      if (!k) return std::unexpected(k.error());
      if (!*k) return out;
      if (out.contains(**k)) return std::unexpected(r.error("duplicate field `" + **k + "`"));
      auto item = Codec<T>::read(r);
      if (!item) return std::unexpected(item.error());
      out.emplace(std::move(**k), std::move(*item));
    }
  }
  static Result<std::map<std::string, T>> from(Value& v) {
    if (!v.is_object()) return std::unexpected(Error("invalid type: expected an object"));
    std::map<std::string, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto item = Codec<T>::from(it.value());
      if (!item) return std::unexpected(item.error());
      out.emplace(it.key(), std::move(*item));
    }
    return out;
  }
  static void write(Writer& w, const std::map<std::string, T>& map) {
    w.begin_object();
    for (const auto& [k, e] : map) {
      w.key(k);
      Codec<T>::write(w, e);
    }
    w.end_object();
  }
  static Value to_value(const std::map<std::string, T>& map) {
    Value out = Value::object();
    for (const auto& [k, e] : map) out[valid_utf8(k)] = Codec<T>::to_value(e);
    return out;
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(Reader& r) {
    if (r.null()) return std::optional<T>{};
    auto v = Codec<T>::read(r);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>(std::move(*v));
  }
  static Result<std::optional<T>> from(Value& v) {
    if (v.is_null()) return std::optional<T>{};
    auto got = Codec<T>::from(v);
    if (!got) return std::unexpected(got.error());
    return std::optional<T>(std::move(*got));
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o)
      Codec<T>::write(w, *o);
    else
      w.null();
  }
  static Value to_value(const std::optional<T>& o) { return o ? Codec<T>::to_value(*o) : Value(); }
};

// A self-coded record inside another record or list.
template <class R>
struct Codec<R, std::enable_if_t<SelfCoded<R>>> {
  static Result<R> read(Reader& r) { return R::from_json_text(r); }
  static Result<R> from(Value& v) { return R::from_json_value(std::move(v)); }
  static void write(Writer& w, const R& rec) { rec.to_json_text(w.raw()); }
  static Value to_value(const R& rec) { return rec.to_json_value(); }
};

// A record with a visible table that does not code itself.
template <class R>
struct Codec<R, std::enable_if_t<Recordlike<R> && !SelfCoded<R>>> : TableCodec<R> {};

// The table-driven codec of a record; a self-coded record's members call it by name.
template <class R>
struct TableCodec {
  static constexpr auto table() { return fields(std::type_identity<R>{}); }
  static constexpr std::size_t N = std::tuple_size_v<decltype(table())>;

  template <class F>
  static Result<void> field_from_text(Reader& r, const F& f, R& rec) {
    using T = typename F::Type;
    if (f.presence == Presence::NullAsEmpty && r.null()) {
      rec.*(f.member) = T{};
      return {};
    }
    auto v = Codec<T>::read(r);
    if (!v) return std::unexpected(v.error());
    rec.*(f.member) = std::move(*v);
    return {};
  }

  template <class F>
  static Result<void> field_from_value(Value& v, const F& f, R& rec) {
    using T = typename F::Type;
    if (f.presence == Presence::NullAsEmpty && v.is_null()) {
      rec.*(f.member) = T{};
      return {};
    }
    auto got = Codec<T>::from(v);
    if (!got) {
      return std::unexpected(got.error() + " for field `" + std::string(f.key) + "`");
    }
    rec.*(f.member) = std::move(*got);
    return {};
  }

  // The first missing Required field in declaration order, if any.
  static std::optional<std::string_view> first_missing(const std::bitset<N>& seen) {
    std::optional<std::string_view> missing;
    constexpr auto fs = table();
    detail::each<N>([&](auto I) {
      const auto& f = std::get<I>(fs);
      if (!missing && !seen[I] && f.presence == Presence::Required) missing = f.key;
    });
    return missing;
  }

  // Whether every field from index `from` on may be left off the end of the array form.
  static bool rest_defaulted(std::size_t from) {
    bool ok = true;
    constexpr auto fs = table();
    detail::each<N>([&](auto I) {
      const auto& f = std::get<I>(fs);
      if (I >= from && f.presence != Presence::Default && f.presence != Presence::NullAsEmpty) ok = false;
    });
    return ok;
  }

  static Result<R> read(Reader& r) {
    constexpr auto fs = table();
    R rec{};
    char c = r.peek();
    if (c == '{') {
      if (auto b = r.begin_object(); !b) return std::unexpected(b.error());
      std::bitset<N> seen;
      for (;;) {
        auto k = r.key();
        if (!k) return std::unexpected(k.error());
        if (!*k) break;
        const std::string& key = **k;
        bool matched = false;
        Result<void> res;
        detail::each<N>([&](auto I) {
          const auto& f = std::get<I>(fs);
          if (matched || f.key != key) return;
          matched = true;
          if (seen[I]) {
            res = std::unexpected(r.error("duplicate field `" + key + "`"));
          } else {
            seen[I] = true;
            res = field_from_text(r, f, rec);
          }
        });
        if (!matched) res = r.skip();
        if (!res) return std::unexpected(res.error());
      }
      if (auto m = first_missing(seen)) {
        return std::unexpected(r.error("missing field `" + std::string(*m) + "`"));
      }
      return rec;
    }
    if (c == '[') {
      if (auto b = r.begin_array(); !b) return std::unexpected(b.error());
      Result<void> res;
      bool ended = false;
      detail::each<N>([&](auto I) {
        if (!res || ended) return;
        auto more = r.more();
        if (!more) {
          res = std::unexpected(more.error());
          return;
        }
        if (!*more) {
          ended = true;
          if (!rest_defaulted(I)) {
            res = std::unexpected(r.error("invalid length " + std::to_string(I) + ", expected a longer array"));
          }
          return;
        }
        res = field_from_text(r, std::get<I>(fs), rec);
      });
      if (!res) return std::unexpected(res.error());
      if (!ended) {
        auto more = r.more();
        if (!more) return std::unexpected(more.error());
        if (*more) return std::unexpected(r.error("trailing element in array form"));
      }
      return rec;
    }
    if (c == '\0') return std::unexpected(r.error("EOF while parsing a value"));
    // Report the kind of value found, then fail.
    return std::unexpected(r.error("invalid type: expected a record (object or array)"));
  }

  static Result<R> from(Value& v) {
    constexpr auto fs = table();
    R rec{};
    if (v.is_object()) {
      std::bitset<N> seen;
      for (auto it = v.begin(); it != v.end(); ++it) {
        const std::string& key = it.key();
        Result<void> res;
        detail::each<N>([&](auto I) {
          const auto& f = std::get<I>(fs);
          if (!res || seen[I] || f.key != key) return;
          seen[I] = true;
          res = field_from_value(it.value(), f, rec);
        });
        if (!res) return std::unexpected(res.error());
      }
      if (auto m = first_missing(seen)) {
        return std::unexpected(Error("missing field `" + std::string(*m) + "`"));
      }
      return rec;
    }
    if (v.is_array()) {
      std::size_t size = v.size();
      if (size > N) return std::unexpected(Error("trailing element in array form"));
      if (!rest_defaulted(size)) {
        return std::unexpected(Error("invalid length " + std::to_string(size) + ", expected a longer array"));
      }
      Result<void> res;
      detail::each<N>([&](auto I) {
        if (!res || I >= size) return;
        res = field_from_value(v[I], std::get<I>(fs), rec);
      });
      if (!res) return std::unexpected(res.error());
      return rec;
    }
    return std::unexpected(Error("invalid type: expected a record (object or array)"));
  }

  static void write(Writer& w, const R& rec) {
    constexpr auto fs = table();
    w.begin_object();
    detail::each<N>([&](auto I) {
      const auto& f = std::get<I>(fs);
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      w.key(f.key);
      Codec<T>::write(w, rec.*(f.member));
    });
    w.end_object();
  }

  static Value to_value(const R& rec) {
    constexpr auto fs = table();
    Value out = Value::object();
    detail::each<N>([&](auto I) {
      const auto& f = std::get<I>(fs);
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      out[std::string(f.key)] = Codec<T>::to_value(rec.*(f.member));
    });
    return out;
  }
};

// Entry points for one record type.
template <class R>
Result<R> read_text(Reader& r) {
  return Codec<R>::read(r);
}
// A whole document: the record, then nothing but white space.
template <class R>
Result<R> read_document(std::string_view text) {
  Reader r(text);
  auto rec = Codec<R>::read(r);
  if (!rec) return rec;
  if (!r.at_end()) return std::unexpected(r.error("trailing characters"));
  return rec;
}
template <class R>
Result<R> read_value(Value v) {
  return Codec<R>::from(v);
}
template <class R>
void write_text(const R& rec, std::string& out) {
  Writer w(out);
  Codec<R>::write(w, rec);
}
template <class R>
std::string to_text(const R& rec) {
  std::string out;
  write_text(rec, out);
  return out;
}
template <class R>
Value to_value(const R& rec) {
  return Codec<R>::to_value(rec);
}

}  // namespace wexa_core::json
