/*
 * Turns JSON text into typed values or a Value tree, and builds compact JSON text in a caller's
 * buffer. Reading moves one cursor forward: peek() skips white space, a typed method tests the
 * byte it finds, and take() consumes bytes while counting lines and columns for error(). Reader
 * and Writer both keep a stack with one flag per open container, which decides where a comma
 * belongs. A reading caller therefore loops on key() or more() until the container closes, and a
 * writing caller pairs each begin with its end. A failed read does not rewind the cursor.
 */
#include "core/json/text.hpp"

#include <locale.h>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/json/value.hpp"

namespace wexa_core::json {
namespace {

// Plain range test, so it depends on no locale and accepts a negative char, which std::isdigit
// does not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

using text::append_utf8;

// Value of one hex digit in either case ('b' and 'B' give 11), or -1 for a byte that is not one.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Only a view is kept, so the caller's text must outlive the Reader. max_depth becomes the count
// of containers that may still be opened.
Reader::Reader(std::string_view text, int max_depth) : text_(text), depth_(max_depth) {}

// Goes through take() instead of moving pos_ directly, so that line feeds between tokens are
// counted for error positions.
void Reader::skip_ws() {
  while (pos_ < text_.size()) {
    char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    take();
  }
}

// The one place where pos_ advances. The caller must have checked that pos_ is inside the text.
// Columns count bytes, so a two-byte UTF-8 character moves the column by 2.
char Reader::take() {
  char c = text_[pos_++];
  if (c == '\n') {
    ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  return c;
}

// Leaves pos_ on the returned byte, so a caller may use pos_ directly afterwards without skipping
// white space again.
char Reader::peek() {
  skip_ws();
  return pos_ < text_.size() ? text_[pos_] : '\0';
}

// value() stops right after the value it read, so a caller that wants a single document checks
// here that nothing else follows.
bool Reader::at_end() {
  skip_ws();
  return pos_ >= text_.size();
}

Error Reader::error(std::string_view what) const {
  return std::string(what) + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

// Spends one level of depth, which leave() gives back at the closing bracket. With max_depth 1,
// the first '[' of "[[" brings depth_ to 0 and passes; the second would make it -1 and is refused.
Result<void> Reader::enter() {
  if (--depth_ < 0) {
    // Undo the decrement, since no container was opened and no leave() will match it.
    ++depth_;
    return std::unexpected(error("recursion limit exceeded"));
  }
  return {};
}

// Compares the whole word before taking a byte, so a mismatch leaves the cursor at its start.
// Bytes after the word are not looked at; they are left to the next call.
Result<void> Reader::expect_literal(std::string_view word) {
  if (text_.substr(pos_, word.size()) != word) {
    return std::unexpected(error("expected value"));
  }
  for (std::size_t i = 0; i < word.size(); ++i) take();
  return {};
}

// Decodes into a new string, so the result does not depend on the source text. The closing quote
// is the only successful way out of the loop.
Result<std::string> Reader::string() {
  char c = peek();
  if (c != '"') {
    if (c == '\0') return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(error("invalid type: expected a string"));
  }
  take();
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    auto u = static_cast<unsigned char>(text_[pos_]);
    if (u == '"') {
      take();
      return out;
    }
    // JSON requires control bytes to be escaped, so a raw line feed or tab inside the quotes is an
    // error.
    if (u < 0x20) return std::unexpected(error("control character while parsing a string"));
    if (u == '\\') {
      take();
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
      char e = take();
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          // Reads four hex digits as one 16-bit unit. A bad digit is tested before it is taken, so
          // the error position points at it.
          auto hex4 = [&]() -> std::optional<std::uint32_t> {
            if (pos_ + 4 > text_.size()) return std::nullopt;
            std::uint32_t v = 0;
            for (int i = 0; i < 4; ++i) {
              int h = hex_value(text_[pos_]);
              if (h < 0) return std::nullopt;
              take();
              v = (v << 4) | static_cast<std::uint32_t>(h);
            }
            return v;
          };
          auto cp = hex4();
          if (!cp) return std::unexpected(error("invalid escape"));
          // A low surrogate is valid only as the second half of a pair, which is read below. Met
          // here it has no first half.
          if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
            return std::unexpected(error("lone trailing surrogate in hex escape"));
          }
          if (*cp >= 0xD800 && *cp <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") {
              return std::unexpected(error("unexpected end of hex escape"));
            }
            take();
            take();
            auto lo = hex4();
            if (!lo) return std::unexpected(error("invalid escape"));
            if (*lo < 0xDC00 || *lo > 0xDFFF) {
              return std::unexpected(error("lone leading surrogate in hex escape"));
            }
            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          append_utf8(out, *cp);
          break;
        }
        default:
          return std::unexpected(error("invalid escape"));
      }
      continue;
    }
    // Copy a whole UTF-8 sequence at once; a length of 0 marks bytes that form none. Unlike the
    // writer, which substitutes U+FFFD, the reader refuses them.
    std::size_t n = detail::utf8_len(text_, pos_);
    if (n == 0) return std::unexpected(error("invalid unicode code point"));
    out.append(text_.substr(pos_, n));
    for (std::size_t i = 0; i < n; ++i) take();
  }
}

// The word is matched before it is taken, so on failure the cursor still stands at its first byte.
// value() relies on this when it replaces the error text.
Result<bool> Reader::boolean() {
  char c = peek();
  if (c == 't' && text_.substr(pos_, 4) == "true") {
    (void)expect_literal("true");
    return true;
  }
  if (c == 'f' && text_.substr(pos_, 5) == "false") {
    (void)expect_literal("false");
    return false;
  }
  if (c == '\0') return std::unexpected(error("EOF while parsing a value"));
  return std::unexpected(error("invalid type: expected a boolean"));
}

bool Reader::null() {
  if (peek() == 'n' && text_.substr(pos_, 4) == "null") {
    (void)expect_literal("null");
    return true;
  }
  return false;
}

// Checks the JSON number grammar and returns the matching slice of the source, sign included,
// without converting it. A fraction or an exponent clears integral, even for 1.0 or 1e2. Callers
// choose the conversion.
Result<Reader::NumberToken> Reader::number_token() {
  char c = peek();
  // Taken after peek(), so the token starts at the number and not at the white space before it.
  std::size_t start = pos_;
  NumberToken tok;
  if (c == '-') {
    tok.negative = true;
    take();
  }
  if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
    if (c == '\0') return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(error(tok.negative ? "invalid number" : "expected value"));
  }
  // A leading zero must stand alone before the fraction or exponent: 0 and 0.5 pass, 01 is
  // refused.
  if (text_[pos_] == '0') {
    take();
    if (pos_ < text_.size() && is_digit(text_[pos_])) {
      return std::unexpected(error("invalid number"));
    }
  } else {
    while (pos_ < text_.size() && is_digit(text_[pos_])) take();
  }
  if (pos_ < text_.size() && text_[pos_] == '.') {
    tok.integral = false;
    take();
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
      return std::unexpected(error("invalid number"));
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) take();
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    tok.integral = false;
    take();
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) take();
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) {
      return std::unexpected(error("invalid number"));
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) take();
  }
  tok.text = text_.substr(start, pos_ - start);
  return tok;
}

namespace {
bool starts_number(char c) { return c == '-' || is_digit(c); }

// The double of a JSON number token, by the value road's rule: a number too small for a
// double is its nearest double (0 at the end, the sign kept); one too large has none.
std::optional<double> to_double(std::string_view token) {
  // from_chars reports the same range error for too small and too large, so only that case goes on
  // to strtod_l, which tells them apart: 1e-400 gives 0, while 1e400 gives infinity and is
  // rejected by isfinite.
  double v = 0;
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  if (ec == std::errc() && p == token.data() + token.size()) return v;
  if (ec != std::errc::result_out_of_range) return std::nullopt;
  // Created once and kept for the life of the process. The fixed "C" locale makes '.' the decimal
  // point whatever locale the process has set.
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
  if (!c_locale) return std::nullopt;
  // strtod_l needs a terminating NUL, which a slice of the source text does not have.
  std::string text(token);
  char* end = nullptr;
  v = ::strtod_l(text.c_str(), &end, c_locale);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}
}  // namespace

// Rejects other types from the first byte, then lets number_token() check the grammar before
// converting.
Result<std::uint64_t> Reader::u64() {
  char c = peek();
  if (!starts_number(c)) {
    if (c == '\0') return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(error("invalid type: expected an unsigned integer"));
  }
  auto tok = number_token();
  if (!tok) return std::unexpected(tok.error());
  if (!tok->integral) {
    return std::unexpected(
        error("invalid type: floating point `" + std::string(tok->text) + "`, expected an unsigned integer"));
  }
  // from_chars takes no minus sign for an unsigned type, so the digits are converted alone and the
  // sign is judged afterwards.
  std::string_view digits = tok->text.substr(tok->negative ? 1 : 0);
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) {
    return std::unexpected(error("number out of range"));
  }
  // -0 is accepted as 0. For -5 the digits give 5, which is not zero, so the value is refused.
  if (tok->negative && v != 0) {
    return std::unexpected(
        error("invalid value: integer `" + std::string(tok->text) + "`, expected an unsigned integer"));
  }
  return v;
}

Result<std::int64_t> Reader::i64() {
  char c = peek();
  if (!starts_number(c)) {
    if (c == '\0') return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(error("invalid type: expected an integer"));
  }
  auto tok = number_token();
  if (!tok) return std::unexpected(tok.error());
  if (!tok->integral) {
    return std::unexpected(error("invalid type: floating point `" + std::string(tok->text) + "`, expected an integer"));
  }
  std::int64_t v = 0;
  // from_chars reads the minus sign itself here, so -9223372036854775808 fits while
  // 9223372036854775808 is out of range.
  auto [p, ec] = std::from_chars(tok->text.data(), tok->text.data() + tok->text.size(), v);
  if (ec != std::errc() || p != tok->text.data() + tok->text.size()) {
    return std::unexpected(error("number out of range"));
  }
  return v;
}

// Narrows the result of u64(), so 255 passes and 256 is refused. The number has been taken by
// then, and the error position is just after it.
Result<std::uint8_t> Reader::u8() {
  auto v = u64();
  if (!v) return std::unexpected(v.error());
  if (*v > 255) {
    return std::unexpected(
        error("invalid value: integer `" + std::to_string(*v) + "`, expected an integer from 0 to 255"));
  }
  return static_cast<std::uint8_t>(*v);
}

// Integer tokens are converted too, so 9007199254740993 is rounded to the nearest double.
Result<double> Reader::number() {
  char c = peek();
  if (!starts_number(c)) {
    if (c == '\0') return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(error("invalid type: expected a number"));
  }
  auto tok = number_token();
  if (!tok) return std::unexpected(tok.error());
  auto v = to_double(tok->text);
  if (!v) return std::unexpected(error("number out of range"));
  return *v;
}

Result<void> Reader::begin_object() {
  char c = peek();
  if (c != '{') {
    if (c == '\0') return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(error("invalid type: expected an object"));
  }
  // Depth is claimed before the brace is taken and the flag pushed, so a refusal leaves the cursor
  // on '{' and started_ unchanged.
  if (auto e = enter(); !e) return e;
  take();
  started_.push_back('0');
  return {};
}

// Call it in a loop, reading or skipping the value after each returned key. An empty optional is a
// success that means the object has closed; a malformed object comes back as an error.
Result<std::optional<std::string>> Reader::key() {
  if (started_.empty()) return std::unexpected(error("key outside an object"));
  char c = peek();
  // Tested before the comma logic, so '}' closes both an empty object and one whose last value has
  // just been read.
  if (c == '}') {
    take();
    started_.pop_back();
    leave();
    return std::optional<std::string>{};
  }
  if (started_.back() == '1') {
    if (c != ',') {
      if (c == '\0') return std::unexpected(error("EOF while parsing an object"));
      return std::unexpected(error("expected `,` or `}`"));
    }
    take();
    // The comma is gone, so a key must follow. Without this test, {"a":1,} would get the vaguer
    // "key must be a string" message.
    c = peek();
    if (c == '}') return std::unexpected(error("trailing comma"));
  }
  if (c != '"') {
    if (c == '\0') return std::unexpected(error("EOF while parsing an object"));
    return std::unexpected(error("key must be a string"));
  }
  auto k = string();
  if (!k) return std::unexpected(k.error());
  if (peek() != ':') return std::unexpected(error("expected `:`"));
  take();
  started_.back() = '1';
  return std::optional<std::string>(std::move(*k));
}

Result<void> Reader::begin_array() {
  char c = peek();
  if (c != '[') {
    if (c == '\0') return std::unexpected(error("EOF while parsing a value"));
    return std::unexpected(error("invalid type: expected an array"));
  }
  if (auto e = enter(); !e) return e;
  take();
  started_.push_back('0');
  return {};
}

// Consumes only the separator or the closing bracket; on true the caller must read one element
// before calling again. In "[," the flag is still '0', so this returns true and value() then
// reports the stray comma.
Result<bool> Reader::more() {
  if (started_.empty()) return std::unexpected(error("element outside an array"));
  char c = peek();
  if (c == ']') {
    take();
    started_.pop_back();
    leave();
    return false;
  }
  if (started_.back() == '1') {
    if (c != ',') {
      if (c == '\0') return std::unexpected(error("EOF while parsing a list"));
      return std::unexpected(error("expected `,` or `]`"));
    }
    take();
    if (peek() == ']') return std::unexpected(error("trailing comma"));
  } else if (c == '\0') {
    return std::unexpected(error("EOF while parsing a list"));
  }
  started_.back() = '1';
  return true;
}

// Builds the value and drops it, so a skipped value passes the same checks and depth limit as a
// wanted one, and costs the same memory while it is read.
Result<void> Reader::skip() {
  auto v = value();
  if (!v) return std::unexpected(v.error());
  return {};
}

// Chooses the reader from the first byte and calls itself for nested values. The recursion is
// bounded because begin_object() and begin_array() fail once the depth is spent.
Result<Value> Reader::value() {
  char c = peek();
  switch (c) {
    case '{': {
      if (auto b = begin_object(); !b) return std::unexpected(b.error());
      Value obj = Value::object();
      for (;;) {
        auto k = key();
        if (!k) return std::unexpected(k.error());
        if (!*k) return obj;
        auto v = value();
        if (!v) return std::unexpected(v.error());
        // Assignment through operator[] lets the last of several equal keys win: {"a":1,"a":2}
        // gives a = 2.
        obj[std::move(**k)] = std::move(*v);
      }
    }
    case '[': {
      if (auto b = begin_array(); !b) return std::unexpected(b.error());
      Value arr = Value::array();
      for (;;) {
        auto m = more();
        if (!m) return std::unexpected(m.error());
        if (!*m) return arr;
        auto v = value();
        if (!v) return std::unexpected(v.error());
        arr.push_back(std::move(*v));
      }
    }
    case '"': {
      auto s = string();
      if (!s) return std::unexpected(s.error());
      return Value(std::move(*s));
    }
    case 't':
    case 'f': {
      auto b = boolean();
      if (!b) return std::unexpected(error("expected value"));
      return Value(*b);
    }
    case 'n':
      if (null()) return Value(nullptr);
      return std::unexpected(error("expected value"));
    case '\0':
      return std::unexpected(error("EOF while parsing a value"));
    default:
      break;
  }
  if (!starts_number(c)) return std::unexpected(error("expected value"));
  auto tok = number_token();
  if (!tok) return std::unexpected(tok.error());
  const char* b = tok->text.data();
  const char* e = b + tok->text.size();
  // Integers without a minus sign are stored unsigned, negative ones signed. One that fits neither
  // falls through to a double: 18446744073709551616, one above the 64-bit maximum, becomes about
  // 1.8446744073709552e19.
  if (tok->integral) {
    if (tok->negative) {
      std::int64_t v = 0;
      if (auto [p, ec] = std::from_chars(b, e, v); ec == std::errc() && p == e) return Value(v);
    } else {
      std::uint64_t v = 0;
      if (auto [p, ec] = std::from_chars(b, e, v); ec == std::errc() && p == e) return Value(v);
    }
  }
  auto d = to_double(tok->text);
  if (!d) return std::unexpected(error("number out of range"));
  return Value(*d);
}

// ---- Writer ----

void append_string(std::string& out, std::string_view s) {
  // One pass: runs of plain bytes are copied whole; an escape is written for '"', '\\' and
  // the control bytes; a byte that starts no valid UTF-8 sequence becomes U+FFFD. (The
  // escaped bytes are all ASCII, so they never sit inside a multi-byte sequence.)
  static constexpr char kHex[] = "0123456789abcdef";
  // Trace for a"b: at the quote the run "a" is copied, run moves past the quote and the escape is
  // written; the final append after the loop adds "b".
  out += '"';
  const char* data = s.data();
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      std::size_t n = text::utf8_len(s, i);
      // A valid sequence stays in the current run and is copied with it later.
      if (n != 0) {
        i += n;
        continue;
      }
      out.append(data + run, i - run);
      out += "\xEF\xBF\xBD";
      // Steps over one byte only, so the bytes FF FE give two replacement characters.
      run = ++i;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    // Copy the pending run before the escape so the output keeps its order, then start the next
    // run after the escaped byte.
    out.append(data + run, i - run);
    run = ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
  }
  out.append(data + run, s.size() - run);
  out += '"';
}

// Called before each key, value or opening bracket. A value after a key needs no comma because
// key() already wrote the one due: in {"a":1,"b":2} the comma comes from key("b"). Outside a
// container nothing is written between values.
void Writer::element() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (started_.empty()) return;
  if (started_.back() == '1')
    out_ += ',';
  else
    started_.back() = '1';
}

// element() must run before the push, so that the comma and the flag it sets belong to the
// enclosing container.
void Writer::begin_object() {
  element();
  out_ += '{';
  started_.push_back('0');
}

// Needs an open container, because pop_back on an empty string is undefined. The stack does not
// record the container's kind, so the caller must match object with object and array with array.
void Writer::end_object() {
  started_.pop_back();
  out_ += '}';
}

void Writer::begin_array() {
  element();
  out_ += '[';
  started_.push_back('0');
}

void Writer::end_array() {
  started_.pop_back();
  out_ += ']';
}

void Writer::key(std::string_view k) {
  element();
  append_string(out_, k);
  out_ += ':';
  // Set last, because element() above would otherwise take the key itself for a value and leave
  // out its comma.
  after_key_ = true;
}

void Writer::string(std::string_view s) {
  element();
  append_string(out_, s);
}

void Writer::boolean(bool b) {
  element();
  out_ += b ? "true" : "false";
}

void Writer::u64(std::uint64_t n) {
  element();
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room. It writes no NUL,
  // so the text is appended up to p.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, p);
}

void Writer::i64(std::int64_t n) {
  element();
  // The longest case is -9223372036854775808, 20 characters with its sign.
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out_.append(buf, p);
}

void Writer::null() {
  element();
  out_ += "null";
}

std::string& Writer::raw() {
  element();
  return out_;
}

// dump() answers "null" if it fails, so a key or comma already written is still followed by a
// value.
void Writer::raw_value(const Value& v) {
  element();
  out_ += dump(v);
}

}  // namespace wexa_core::json
