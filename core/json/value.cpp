#include "core/json/value.hpp"

#include <limits>
#include <vector>

namespace wexa_core::json {
namespace {

// Builds a DOM through nlohmann's own SAX DOM builder, refusing to nest deeper than the
// limit. The parser is iterative, so deep input cannot overflow the stack before we stop it.
class DepthLimitedSax {
 public:
  DepthLimitedSax(Value& root, int max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Value::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Value::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Value::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(Value::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return ++depth_ <= max_depth_ && dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return ++depth_ <= max_depth_ && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  nlohmann::detail::json_sax_dom_parser<Value> dom_;
  int depth_ = 0;
  int max_depth_;
  bool failed_ = false;
};

}  // namespace

std::optional<Value> parse(std::string_view text, int max_depth) {
  // nlohmann's lexer skips a leading byte-order mark and takes a NUL byte for the end of
  // the input ("{}\0garbage" would read as {}); neither belongs to one JSON document.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  Value root;
  DepthLimitedSax sax(root, max_depth);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
  } catch (...) {
    return std::nullopt;
  }
  if (!ok || sax.failed() || root.is_discarded()) return std::nullopt;
  return root;
}

std::string dump(const Value& v) {
  try {
    return v.dump(-1, ' ', false, Value::error_handler_t::replace);
  } catch (...) {
    // Only allocation can fail here; an empty document is the one safe answer.
    return "null";
  }
}

std::optional<std::uint64_t> as_u64(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_i64(const Value& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

template <class T>
static std::optional<T> narrow(const Value& v) {
  auto n = as_u64(v);
  if (!n || *n > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*n);
}

std::optional<std::uint32_t> as_u32(const Value& v) { return narrow<std::uint32_t>(v); }
std::optional<std::uint16_t> as_u16(const Value& v) { return narrow<std::uint16_t>(v); }
std::optional<std::uint8_t> as_u8(const Value& v) { return narrow<std::uint8_t>(v); }

std::optional<double> as_f64(const Value& v) {
  if (v.is_number()) return v.get<double>();
  return std::nullopt;
}

std::optional<bool> as_bool(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  return std::nullopt;
}

std::optional<std::string_view> as_text(const Value& v) {
  if (v.is_string()) return std::string_view(v.get_ref<const std::string&>());
  return std::nullopt;
}

const Value* find(const Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  if (it == v.end()) return nullptr;
  return &*it;
}

}  // namespace wexa_core::json
