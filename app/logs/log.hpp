// The structured log: every module reports what it does through here. An event has a level,
// a target (the emitting module's path, such as "wexa_app::engine"; "window" for lines from
// the user interface), a message and named fields. Logging never fails and never blocks on
// the network; before wexa_app::logs::init runs, events go nowhere.
//
//   using wexa_app::logs::Level;
//   WEXA_LOG(Level::Warn, "wexa_app::engine", "request failed",
//            {"error", text}, {"reached", false});
//   wexa_app::logs::info("wexa_app::agent", "synced", {{"version", 7}});
//
// WEXA_LOG evaluates the message and the fields only when the event will be recorded, so a
// message built with fmt::format costs nothing at filtered levels.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace wexa_app::logs {

// 128-bit integers (durations in nanoseconds and the like).
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

// From the most verbose to the most severe.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error };

// "trace", "debug", "info", "warn", "error".
std::string_view level_text(Level level) noexcept;

// One field's value as the emitting code gives it. It only points at the caller's data
// (texts and bytes are views), which is read before the logging call returns.
class FieldValue {
 public:
  enum class Kind : std::uint8_t {
    I64,    // JSON number
    U64,    // JSON number
    Bool,   // JSON boolean
    Text,   // JSON string, as given
    Debug,  // JSON string of a value's debug or display text (floats, 128-bit numbers, ...)
    Bytes,  // JSON string "[0a ff ...]"
  };

  FieldValue(bool v) noexcept : kind_(Kind::Bool), b_(v) {}
  template <std::signed_integral T>
  requires(!std::same_as<T, char>) FieldValue(T v)
  noexcept : kind_(Kind::I64), i64_(v) {}
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) FieldValue(T v)
  noexcept : kind_(Kind::U64), u64_(v) {}
  FieldValue(double v) noexcept;  // written as a string of its shortest form, e.g. "1.5"
  FieldValue(float v) noexcept : FieldValue(static_cast<double>(v)) {}
  FieldValue(i128 v) noexcept;
  FieldValue(u128 v) noexcept;
  FieldValue(std::string_view v) noexcept : kind_(Kind::Text), text_(v) {}
  FieldValue(const char* v) noexcept : kind_(Kind::Text), text_(v ? v : "") {}
  FieldValue(const std::string& v) noexcept : kind_(Kind::Text), text_(v) {}
  // An error value: its display text (what()).
  FieldValue(const std::exception& e) noexcept : kind_(Kind::Debug), text_(e.what()) {}

  // A value given for its debug or display text rather than as a plain string.
  static FieldValue debug(std::string_view text) noexcept {
    FieldValue v(text);
    v.kind_ = Kind::Debug;
    return v;
  }
  static FieldValue bytes(std::span<const std::uint8_t> data) noexcept {
    FieldValue v(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    v.kind_ = Kind::Bytes;
    return v;
  }

  Kind kind() const noexcept { return kind_; }
  std::int64_t i64() const noexcept { return i64_; }
  std::uint64_t u64() const noexcept { return u64_; }
  bool boolean() const noexcept { return b_; }
  // Text, Debug and Bytes: the text or the raw bytes.
  std::string_view text() const noexcept { return buf_len_ ? std::string_view(buf_, buf_len_) : text_; }

 private:
  Kind kind_;
  union {
    std::int64_t i64_;
    std::uint64_t u64_;
    bool b_;
  };
  std::string_view text_;
  // Debug text of numbers that have no integer or string form of their own (kept inside the
  // value so that copies stay valid).
  std::uint8_t buf_len_ = 0;
  char buf_[47];
};

struct Field {
  std::string_view name;
  FieldValue value;
};

// Whether an event of this level and target would be recorded (the per-target filter).
bool enabled(Level level, std::string_view target) noexcept;

// Records one event. A field named "message" replaces the message; a field given twice keeps
// the later value.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {}) noexcept;

inline void trace(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
  event(Level::Trace, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
  event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) noexcept {
  event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message, std::initializer_list<Field> fields = {}) noexcept {
  event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) noexcept {
  event(Level::Error, target, message, fields);
}

}  // namespace wexa_app::logs

// WEXA_LOG(level, target, message, {"name", value}...): the message and the fields are
// evaluated only when the event passes the filter.
#define WEXA_LOG(level, target, message, ...)                                               \
  do {                                                                                      \
    const ::wexa_app::logs::Level wexa_log_level_ = (level);                                \
    const ::std::string_view wexa_log_target_ = (target);                                   \
    if (::wexa_app::logs::enabled(wexa_log_level_, wexa_log_target_))                       \
      ::wexa_app::logs::event(wexa_log_level_, wexa_log_target_, (message), {__VA_ARGS__}); \
  } while (0)
