#include "app/agent/commands/args.hpp"

#include <limits>

#include "core/json/value.hpp"

namespace wexa_app::commands {

namespace {

// The type a JSON value has, for the refusal text.
std::string_view kind_of(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "a boolean";
    case Value::value_t::string:
      return "a string";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "an integer";
    case Value::value_t::number_float:
      return "a floating point number";
    case Value::value_t::array:
      return "an array";
    case Value::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

// A whole number written as one (no fraction, no exponent) in 0..max.
std::optional<std::uint64_t> whole(const Value& v, std::uint64_t max) {
  if (v.is_number_unsigned()) {
    std::uint64_t n = v.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (v.is_number_integer()) {
    std::int64_t n = v.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= max) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

}  // namespace

Args::Refusal Args::refuse(std::string_view key, std::string_view why) const {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command_;
  out += "`: ";
  out += why;
  return out;
}

Args::Read<const Value*> Args::member(std::string_view key) const {
  if (args_ == nullptr) return std::unexpected(refuse(key, "the arguments are not JSON"));
  return wexa_core::json::find(*args_, key);
}

template <class T, class F>
Args::Read<std::optional<T>> Args::optional(std::string_view key, F read) const {
  auto m = member(key);
  if (!m) return std::unexpected(m.error());
  if (*m == nullptr || (*m)->is_null()) return std::optional<T>();
  auto got = read(**m);
  if (!got) return std::unexpected(refuse(key, got.error()));
  return std::optional<T>(std::move(*got));
}

namespace {

using Why = std::string;

std::expected<std::string, Why> read_text(const Value& v) {
  if (!v.is_string()) return std::unexpected(Why("expected a string, got ") += kind_of(v));
  return v.get<std::string>();
}

std::expected<bool, Why> read_flag(const Value& v) {
  if (!v.is_boolean()) return std::unexpected(Why("expected a boolean, got ") += kind_of(v));
  return v.get<bool>();
}

template <class T>
std::expected<T, Why> read_count(const Value& v) {
  constexpr std::uint64_t max = std::numeric_limits<T>::max();
  auto n = whole(v, max);
  if (!n) {
    Why why = "expected a whole number from 0 to " + std::to_string(max) + ", got ";
    why += kind_of(v);
    if (v.is_number()) why += " " + wexa_core::json::dump(v);
    return std::unexpected(std::move(why));
  }
  return static_cast<T>(*n);
}

std::expected<Slot, Why> read_rect(const Value& v) {
  static constexpr std::string_view names[] = {"x", "y", "width", "height"};
  double parts[4];
  if (v.is_object()) {
    for (int i = 0; i < 4; ++i) {
      const Value* p = wexa_core::json::find(v, names[i]);
      if (p == nullptr) return std::unexpected(Why("missing field `") += Why(names[i]) += "`");
      if (!p->is_number()) return std::unexpected(Why("`") += Why(names[i]) += "` is not a number");
      parts[i] = p->get<double>();
    }
  } else if (v.is_array()) {
    if (v.size() != 4) return std::unexpected(Why("expected an array of 4 numbers"));
    for (int i = 0; i < 4; ++i) {
      if (!v[i].is_number()) return std::unexpected(Why("`") += Why(names[i]) += "` is not a number");
      parts[i] = v[i].get<double>();
    }
  } else {
    return std::unexpected(Why("expected a rectangle, got ") += kind_of(v));
  }
  return Slot{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

#define WEXA_REQUIRED(reader)                                                     \
  auto m = member(key);                                                           \
  if (!m) return std::unexpected(m.error());                                      \
  if (*m == nullptr) return std::unexpected(refuse(key, "missing required key")); \
  auto got = reader(**m);                                                         \
  if (!got) return std::unexpected(refuse(key, got.error()));                     \
  return std::move(*got)

Args::Read<std::string> Args::text(std::string_view key) const { WEXA_REQUIRED(read_text); }
Args::Read<bool> Args::flag(std::string_view key) const { WEXA_REQUIRED(read_flag); }
Args::Read<std::uint32_t> Args::count32(std::string_view key) const { WEXA_REQUIRED(read_count<std::uint32_t>); }
Args::Read<std::uint64_t> Args::count64(std::string_view key) const { WEXA_REQUIRED(read_count<std::uint64_t>); }
Args::Read<Slot> Args::rect(std::string_view key) const { WEXA_REQUIRED(read_rect); }

#undef WEXA_REQUIRED

Args::Read<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  return optional<std::string>(key, read_text);
}
Args::Read<std::optional<std::uint32_t>> Args::optional_count32(std::string_view key) const {
  return optional<std::uint32_t>(key, read_count<std::uint32_t>);
}
Args::Read<std::optional<std::uint64_t>> Args::optional_count64(std::string_view key) const {
  return optional<std::uint64_t>(key, read_count<std::uint64_t>);
}
Args::Read<std::optional<Slot>> Args::optional_rect(std::string_view key) const {
  return optional<Slot>(key, read_rect);
}

}  // namespace wexa_app::commands
