// The text road: a pull reader that reads records in place from JSON text, and a compact
// writer. Used for the files whose records keep their keys in field order (agent.json,
// usage.json, own.json, the device secrets) and by the record tables in record.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/fwd.hpp"

namespace wexa_core::json {

class Reader {
 public:
  explicit Reader(std::string_view text, int max_depth = 128);

  // Skips white space (space, tab, line feed, carriage return) and returns the next byte
  // without taking it; '\0' at the end of the text.
  char peek();
  bool at_end();  // only white space left

  // Literals and scalars. Each skips leading white space.
  Result<std::string> string();
  Result<bool> boolean();
  Result<std::uint64_t> u64();  // integer form only, 0..2^64-1
  Result<std::int64_t> i64();   // integer form only
  Result<std::uint8_t> u8();    // integer form only, 0..255
  Result<double> number();      // any JSON number
  // Takes a null literal when one stands next; false (and nothing taken) otherwise.
  bool null();

  // Objects: begin_object() takes '{'; then key() gives the next key (taking the ':') or
  // nullopt after taking the closing '}'. Commas are handled here.
  Result<void> begin_object();
  Result<std::optional<std::string>> key();
  // Arrays: begin_array() takes '['; more() is true when another element follows (taking
  // a ',' between elements) and false after taking the closing ']'.
  Result<void> begin_array();
  Result<bool> more();

  // Reads through one well-formed value of any type and depth, checking it.
  Result<void> skip();
  // Reads one value into a JSON value (numbers keep their kind).
  Result<Value> value();

  // "<what> at line L column C" for the current position.
  Error error(std::string_view what) const;

  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }
  std::size_t offset() const { return pos_; }

 private:
  struct NumberToken {
    std::string_view text;
    bool negative = false;
    bool integral = true;
  };
  void skip_ws();
  char take();
  Result<NumberToken> number_token();
  Result<void> expect_literal(std::string_view word);
  Result<void> enter();
  void leave() { ++depth_; }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t column_ = 1;
  int depth_;
  // Per open container: whether an element has been read (so a ',' is due).
  std::string started_;
};

// Compact writer: appends to a caller's buffer. No white space anywhere.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);     // writes the separator when needed, the key and ':'
  void string(std::string_view s);  // escaped; invalid UTF-8 becomes U+FFFD
  void boolean(bool b);
  void u64(std::uint64_t n);
  void i64(std::int64_t n);
  void null();
  void raw_value(const Value& v);  // a JSON value in compact form
  // For a writer of its own (a record's to_json_text): writes the separator due before the
  // next element and returns the buffer, to which the caller appends exactly one JSON value.
  std::string& raw();

  std::string& out() { return out_; }

 private:
  void element();  // writes ',' before a second or later element

  std::string& out_;
  // Per open container: whether an element has been written. A key marks the value next.
  std::string started_;
  bool after_key_ = false;
};

// Appends s as a JSON string literal (quotes, escapes; invalid UTF-8 becomes U+FFFD).
void append_string(std::string& out, std::string_view s);

}  // namespace wexa_core::json
