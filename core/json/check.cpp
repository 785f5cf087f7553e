#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json/value.hpp"
#include "core/text/text.hpp"

namespace wexa_core::json {
namespace {

// Whether a JSON number is too large for a double (parse refuses it; one too small
// reads as 0).
bool too_large(std::string_view number) {
  double v = 0;
  if (std::from_chars(number.data(), number.data() + number.size(), v).ec != std::errc::result_out_of_range)
    return false;
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  std::string text(number);
  return !c_locale || std::isinf(::strtod_l(text.c_str(), nullptr, c_locale));
}

}  // namespace

bool one_value(std::string_view t) {
  const std::size_t n = t.size();
  std::size_t i = 0;
  std::string open;  // the containers open, innermost last: '{' or '['
  auto space = [&] {
    while (i < n && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  };
  auto digits = [&] {
    std::size_t from = i;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i;
    return i > from;
  };
  auto hex4 = [&](std::uint32_t& v) {
    if (n - i < 4) return false;
    v = 0;
    for (std::size_t k = 0; k < 4; ++k, ++i) {
      char c = t[i];
      int h = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (h < 0) return false;
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    return true;
  };
  // A string, from its opening quote through its closing one.
  auto string = [&] {
    if (i >= n || t[i] != '"') return false;
    ++i;
    while (i < n) {
      auto c = static_cast<unsigned char>(t[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t len = wexa_core::text::utf8_len(t, i);
        if (len == 0) return false;
        i += len;
        continue;
      }
      ++i;
      if (c != '\\') continue;
      if (i >= n) return false;
      switch (t[i++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          std::uint32_t u = 0, low = 0;
          if (!hex4(u) || (u >= 0xDC00 && u <= 0xDFFF)) return false;
          if (u >= 0xD800 && u <= 0xDBFF) {
            if (n - i < 2 || t[i] != '\\' || t[i + 1] != 'u') return false;
            i += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  };
  // A key and its colon, after an object's '{' or a ',' in it.
  auto key = [&] {
    space();
    if (!string()) return false;
    space();
    if (i >= n || t[i] != ':') return false;
    ++i;
    return true;
  };
  auto word = [&](std::string_view w) {
    if (t.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  };
  for (;;) {
    // A value is due.
    space();
    if (i >= n) return false;
    char c = t[i];
    bool ended = true;  // the value is whole (a scalar, or a container closed at once)
    if (c == '{' || c == '[') {
      if (open.size() == static_cast<std::size_t>(kMaxDepth)) return false;
      ++i;
      space();
      if (i < n && t[i] == (c == '{' ? '}' : ']')) {
        ++i;
      } else {
        open.push_back(c);
        if (c == '{' && !key()) return false;
        ended = false;
      }
    } else if (c == '"') {
      if (!string()) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!word(c == 't' ? "true" : c == 'f' ? "false" : "null")) return false;
    } else {
      std::size_t from = i;
      bool exponent = false;
      if (c == '-') ++i;
      if (i < n && t[i] == '0')
        ++i;
      else if (!digits())
        return false;
      if (i < n && t[i] == '.' && (++i, !digits())) return false;
      if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
      }
      // Only a number with an exponent or of more than 300 characters can be that large.
      if ((exponent || i - from > 300) && too_large(t.substr(from, i - from))) return false;
    }
    if (!ended) continue;
    // After a whole value: the containers it closes, then a separator or the end.
    for (;;) {
      space();
      if (open.empty()) return i == n;
      if (i >= n) return false;
      if (t[i] == (open.back() == '{' ? '}' : ']')) {
        ++i;
        open.pop_back();
        continue;
      }
      if (t[i] != ',') return false;
      ++i;
      if (open.back() == '{' && !key()) return false;
      break;
    }
  }
}

}  // namespace wexa_core::json
