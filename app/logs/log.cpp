// The logging facility: the per-target filter, the one set of sinks of the process and what
// each event becomes.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/logs/logs.hpp"
#include "app/logs/sinks.hpp"
#include "app/report/report.hpp"
#include "core/sys/folders.hpp"

// Build-time settings: a level name for the file and for the upload (empty: DEBUG and INFO),
// and the switches of the file log and the log upload (empty: on).
#ifndef WEXA_LOG_FILE_LEVEL
#define WEXA_LOG_FILE_LEVEL ""
#endif
#ifndef WEXA_LOG_UPLOAD_LEVEL
#define WEXA_LOG_UPLOAD_LEVEL ""
#endif
#ifndef WEXA_LOG_FILE
#define WEXA_LOG_FILE ""
#endif
#ifndef WEXA_LOG_UPLOAD
#define WEXA_LOG_UPLOAD ""
#endif

namespace wexa_app::logs {

namespace {

// Constant-initialized, so a listener registered from another file's static initializer can't be
// overwritten by a later initialization of this variable.
constinit std::atomic<FolderListener> g_folder_listener{nullptr};

// Null until init publishes the sinks. They are set once and never freed, so readers may use the
// pointer without owning it.
std::atomic<Sinks*> g_sinks{nullptr};
// The filter: the lowest level that passes for own targets, for "wexa_body", and for every
// other target. Unset (no subscriber) until init.
std::atomic<bool> g_filter_set{false};
std::atomic<std::uint8_t> g_own_min{0};
std::atomic<std::uint8_t> g_body_min{0};
constexpr Level kOtherMin = Level::Warn;

// Set while this thread is inside on_event: an event raised from inside (a failure on the
// crash path, for one) is dropped instead of taking the file lock twice.
thread_local bool t_in_event = false;

// Drops blanks even inside the word and ignores ASCII case: " Warning" gives Warn. Empty or
// unknown text gives nullopt, which init turns into its default level.
std::optional<Level> parse_level(std::string_view text) {
  std::string t;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    t.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  if (t == "trace") return Level::Trace;
  if (t == "debug") return Level::Debug;
  if (t == "info") return Level::Info;
  if (t == "warn" || t == "warning") return Level::Warn;
  if (t == "error") return Level::Error;
  return std::nullopt;
}

// Creates dir and its missing parents 0700, and narrows dir itself to 0700.
bool make_folder(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (partial == partial.root_path()) continue;
    // EEXIST also comes back when the name belongs to something other than a directory; the stat
    // below settles that for dir itself.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Only a folder owned by the effective user is narrowed. A failed chmod doesn't fail the call.
  if ((st.st_mode & 07777) != 0700 && st.st_uid == ::geteuid()) ::chmod(dir.c_str(), 0700);
  return true;
}

std::string debug_double(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  // Keeps whole numbers recognizable as floating point: 3 becomes "3.0", while 2.5 and 1e+20 stay
  // as formatted.
  std::string s = fmt::format("{}", v);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

template <class T>
std::string int128_text(T v) {
  bool neg = false;
  u128 u;
  if constexpr (std::is_signed_v<T>) {
    neg = v < 0;
    // Negated in the unsigned type, because the lowest signed value has no positive counterpart
    // and negating it directly would overflow.
    u = neg ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v);
  } else {
    u = v;
  }
  std::string digits;
  // Digits come out lowest first: -12 gathers "21-" and is reversed at the end. The loop runs at
  // least once so that 0 gives "0".
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  if (neg) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

// Text longer than cap is cut. The length is kept in one byte, so cap must not exceed 255.
void put_text(char* buf, std::uint8_t& len, std::size_t cap, const std::string& s) {
  std::size_t n = std::min(s.size(), cap);
  std::copy_n(s.data(), n, buf);
  len = static_cast<std::uint8_t>(n);
}

}  // namespace

std::string_view level_text(Level level) noexcept {
  switch (level) {
    case Level::Trace:
      return "trace";
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators above.
  return "info";
}

// Floating-point and 128-bit numbers are turned into text at once, in the value's own buffer.
// Fields::visit passes them on as Debug text, so they end up as JSON strings, not numbers.
FieldValue::FieldValue(double v) noexcept : kind_(Kind::Debug), u64_(0) {
  try {
    put_text(buf_, buf_len_, sizeof buf_, debug_double(v));
  } catch (...) {
  }
}

FieldValue::FieldValue(i128 v) noexcept : kind_(Kind::Debug), u64_(0) {
  try {
    put_text(buf_, buf_len_, sizeof buf_, int128_text(v));
  } catch (...) {
  }
}

FieldValue::FieldValue(u128 v) noexcept : kind_(Kind::Debug), u64_(0) {
  try {
    put_text(buf_, buf_len_, sizeof buf_, int128_text(v));
  } catch (...) {
  }
}

// ---- Fields

void Fields::visit(const Field& field) {
  const FieldValue& v = field.value;
  // Text named "message" replaces the event's message and isn't kept as a field. Bytes of that
  // name do the same through record_debug, while an integer or a bool stays a field.
  if (field.name == "message" && (v.kind() == FieldValue::Kind::Text || v.kind() == FieldValue::Kind::Debug)) {
    message = std::string(v.text());
    return;
  }
  switch (v.kind()) {
    case FieldValue::Kind::I64:
      record_i64(field.name, v.i64());
      break;
    case FieldValue::Kind::U64:
      record_u64(field.name, v.u64());
      break;
    case FieldValue::Kind::Bool:
      record_bool(field.name, v.boolean());
      break;
    case FieldValue::Kind::Text:
      record_str(field.name, v.text());
      break;
    case FieldValue::Kind::Debug:
      record_debug(field.name, v.text());
      break;
    case FieldValue::Kind::Bytes: {
      static constexpr char kHex[] = "0123456789abcdef";
      std::string s = "[";
      // The bytes 0a ff become "[0a ff]". Reading them as unsigned char keeps the table index
      // between 0 and 15 for bytes from 0x80 up.
      for (unsigned char c : v.text()) {
        if (s.size() > 1) s.push_back(' ');
        s.push_back(kHex[c >> 4]);
        s.push_back(kHex[c & 15]);
      }
      s.push_back(']');
      record_debug(field.name, s);
      break;
    }
  }
}

// In all the record functions a repeated name overwrites the earlier value, so the last one wins.
void Fields::record_i64(std::string_view name, std::int64_t v) { fields[std::string(name)] = v; }
void Fields::record_u64(std::string_view name, std::uint64_t v) { fields[std::string(name)] = v; }
void Fields::record_bool(std::string_view name, bool v) { fields[std::string(name)] = v; }
void Fields::record_str(std::string_view name, std::string_view v) {
  fields[std::string(name)] = wexa_core::json::valid_utf8(v);
}
void Fields::record_debug(std::string_view name, std::string_view debug_text) {
  if (name == "message") {
    message = std::string(debug_text);
    return;
  }
  fields[std::string(name)] = wexa_core::json::valid_utf8(debug_text);
}

// ---- Sinks

double now_seconds() noexcept {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  if (ns < 0) return 0;
  // Seconds and remainder are converted separately, since today's nanosecond count is above 2^53,
  // beyond which a double can't hold every integer.
  return static_cast<double>(ns / 1000000000) + static_cast<double>(ns % 1000000000) / 1e9;
}

// Collects the fields once for both sinks, each of which applies its own level again because the
// filter passes whatever either may want. The file goes first: the upload moves the collected
// fields away.
void Sinks::on_event(Level level, std::string_view target, std::string_view message,
                     std::initializer_list<Field> fields) {
  Fields collected;
  collected.message = std::string(message);
  for (const Field& f : fields) collected.visit(f);
  const double ts = now_seconds();
  const std::string_view level_name = level_text(level);

  if (file && level >= file_level) {
    wexa_core::json::Value line = wexa_core::json::Value::object();
    for (const auto& [name, value] : collected.fields.items()) {
      if (value.is_string()) {
        line[name] = mask_text(value.get_ref<const std::string&>());
      } else {
        line[name] = value;
      }
    }
    // Set after the event's fields, so a field named "ts", "level", "target" or "message" can't
    // displace the line's own.
    line["ts"] = iso(ts);
    line["level"] = level_name;
    line["target"] = wexa_core::json::valid_utf8(target);
    line["message"] = mask_text(wexa_core::json::valid_utf8(collected.message));
    // RotatingFile has no lock of its own; this one keeps its size count and its rotation
    // consistent between threads.
    std::lock_guard lock(file_lock);
    (void)file->line(wexa_core::json::dump(line));
  }

  if (upload && diag::ENABLED.load(std::memory_order_relaxed) && diag::DECIDED.load(std::memory_order_relaxed) &&
      level >= upload_level && target != "wexa_body") {
    Record r;
    r.message = wexa_core::json::valid_utf8(collected.message);
    r.level = std::string(level_name);
    r.ts = ts;
    r.fields = std::move(collected.fields);
    (void)upload->try_send(std::move(r));
  }
}

// The acquire pairs with the exchange in init, so whoever sees the pointer also sees the levels,
// file and channel set before it.
Sinks* sinks() noexcept { return g_sinks.load(std::memory_order_acquire); }

// ---- The facility

bool enabled(Level level, std::string_view target) noexcept {
  // Before init has finished nothing passes. The acquire here is what lets the two minimums be
  // read relaxed below.
  if (!g_filter_set.load(std::memory_order_acquire)) return false;
  Level min = kOtherMin;
  if (target.starts_with("wexa_body")) {
    min = static_cast<Level>(g_body_min.load(std::memory_order_relaxed));
  } else if (target.starts_with("wexa_app") || target.starts_with("wexa_core") || target.starts_with("window")) {
    min = static_cast<Level>(g_own_min.load(std::memory_order_relaxed));
  }
  return level >= min;
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) noexcept {
  // The thread's flag is tested first, so an event raised while another is being handled ends
  // here, before any sink is touched.
  if (t_in_event || !enabled(level, target)) return;
  Sinks* s = sinks();
  if (!s) return;
  t_in_event = true;
  try {
    s->on_event(level, target, message, fields);
  } catch (...) {
    // Logging never fails the code that logs (out of memory while building a line).
  }
  // Reached after an exception too, since the catch swallows it; otherwise this thread would never
  // log again.
  t_in_event = false;
}

// Register before init: the listener is looked up once, at the end of the init call that wins, and
// one stored later isn't called.
void on_folder_ready(FolderListener listener) noexcept { g_folder_listener.store(listener, std::memory_order_release); }

// The first call to publish its sinks wins, and later calls change nothing. The file and the
// upload are set up independently, so either may be absent without stopping the other.
void init(const std::filesystem::path& dir) noexcept {
  if (sinks()) return;
  try {
    auto s = std::make_unique<Sinks>();
    s->file_level = parse_level(WEXA_LOG_FILE_LEVEL).value_or(Level::Debug);
    s->upload_level = parse_level(WEXA_LOG_UPLOAD_LEVEL).value_or(Level::Info);

    if (switch_on(WEXA_LOG_FILE) && !dir.empty() && make_folder(dir)) {
      auto file = std::make_unique<RotatingFile>(dir);
      // After a failed open the file sink stays null and on_event skips it for the whole run; the
      // retries inside RotatingFile don't apply.
      if (!file->open()) s->file = std::move(file);
    }
    if (switch_on(WEXA_LOG_UPLOAD)) {
      s->upload = std::make_shared<Channel>(kUploadCapacity);
      try {
        // The thread holds its own share of the channel, which therefore outlives the sinks if
        // this call loses the race below.
        std::thread sender([channel = s->upload] {
          // Linux allows 15 characters and a terminator for a thread name; this one has exactly
          // 15, and a longer one would be refused.
          pthread_setname_np(pthread_self(), "wexa-sentry-log");
          start_sender(channel);
        });
        sender.detach();
      } catch (...) {
        // Without a receiver the records are offered and dropped like on a full channel.
      }
    }

    Sinks* expected = nullptr;
    Sinks* mine = s.get();
    // Two threads can both pass the check at the top. The loser finds a non-null pointer here and
    // frees its own sinks on return.
    if (!g_sinks.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
      if (s->upload) s->upload->close();  // lets this call's sender thread end
      return;
    }
    s.release();  // lives for the rest of the process

    // The lower of the two levels, so an event gets through if either sink wants it: file at Warn
    // and upload at Info give Info. Bodies go by the file level alone because on_event doesn't
    // upload them.
    g_own_min.store(static_cast<std::uint8_t>(std::min(mine->file_level, mine->upload_level)));
    g_body_min.store(static_cast<std::uint8_t>(mine->file_level));
    // Set last, so that a thread that finds the filter set also finds both minimums and the sinks.
    g_filter_set.store(true, std::memory_order_release);

    if (mine->file) {
      if (FolderListener listener = g_folder_listener.load(std::memory_order_acquire)) listener(dir);
    }
  } catch (...) {
  }
}

std::filesystem::path folder() {
  auto logs = wexa_core::sys::folder(wexa_core::sys::FOLDERS.logs);
  // An empty path means no folder was found; given to init, it leaves the file log off.
  return logs ? *logs : std::filesystem::path();
}

// ---- Helpers

bool switch_on(std::string_view text) {
  std::size_t b = 0, e = text.size();
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (b < e && ws(text[b])) ++b;
  while (e > b && ws(text[e - 1])) --e;
  std::string t;
  for (char c : text.substr(b, e - b)) t.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  // Anything but these four words counts as on, including empty text. Case and outer blanks don't
  // matter, so " OFF " is off.
  return !(t == "0" || t == "no" || t == "off" || t == "false");
}

namespace {

// Writes v with at least width digits and returns the position after them: 7 at width 3 gives
// "007". A longer number is written whole.
char* put_padded(char* p, std::uint64_t v, int width) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) *p++ = '0';
  while (n > 0) *p++ = digits[--n];
  return p;
}

}  // namespace

// Writes no terminator and returns the length. The caller's buffer must have room for the longest
// result, as iso provides with kIsoChars.
std::size_t iso_chars(std::int64_t whole, std::uint64_t ms, char* out) noexcept {
  std::int64_t days = whole / 86400;
  std::int64_t secs = whole % 86400;
  // Division rounds toward zero, so times before 1970 are moved to the previous day: -1 becomes
  // day -1, second 86399, which is 23:59:59 on 1969-12-31.
  if (secs < 0) {
    secs += 86400;
    days -= 1;
  }
  // Civil date from a day count (proleptic Gregorian).
  std::int64_t z = days + 719468;
  // Days now count from 0000-03-01 and are split into eras of 400 years. Years start in March,
  // which puts the leap day last. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306, mp
  // 10, and so 1970-01-01 once January moves to the next year.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) y += 1;

  char* p = out;
  if (y < 0) {
    *p++ = '-';
    p = put_padded(p, static_cast<std::uint64_t>(-y), 3);  // the sign counts in the width
  } else {
    p = put_padded(p, static_cast<std::uint64_t>(y), 4);
  }
  *p++ = '-';
  p = put_padded(p, static_cast<std::uint64_t>(m), 2);
  *p++ = '-';
  p = put_padded(p, static_cast<std::uint64_t>(d), 2);
  *p++ = 'T';
  p = put_padded(p, static_cast<std::uint64_t>(secs / 3600), 2);
  *p++ = ':';
  p = put_padded(p, static_cast<std::uint64_t>(secs / 60 % 60), 2);
  *p++ = ':';
  p = put_padded(p, static_cast<std::uint64_t>(secs % 60), 2);
  *p++ = '.';
  p = put_padded(p, ms, 3);
  *p++ = 'Z';
  return static_cast<std::size_t>(p - out);
}

std::string iso(double seconds) {
  std::int64_t whole;
  // Rounding down keeps the fraction positive: -0.5 gives second -1 and 500 ms, printed as
  // 1969-12-31T23:59:59.500Z.
  double fl = std::floor(seconds);
  if (std::isnan(seconds)) {
    whole = 0;
  } else if (fl >= 9223372036854775807.0) {
    whole = std::numeric_limits<std::int64_t>::max();
  } else if (fl <= -9223372036854775808.0) {
    whole = std::numeric_limits<std::int64_t>::min();
  } else {
    whole = static_cast<std::int64_t>(fl);
  }
  double frac = (seconds - static_cast<double>(whole)) * 1000.0;
  std::uint64_t ms;
  // NaN ends here with whole set to 0 and prints as the start of 1970.
  if (std::isnan(frac) || frac <= 0) {
    ms = 0;
  } else if (frac >= 4294967295.0) {
    // Happens only when whole was clamped far below the given value; the milliseconds then take
    // ten digits instead of three.
    ms = 4294967295u;
  } else {
    ms = static_cast<std::uint64_t>(frac);
  }
  char buf[kIsoChars];
  return std::string(buf, iso_chars(whole, ms, buf));
}

// ---- Channel

bool Channel::try_send(Record record) {
  {
    std::lock_guard lock(lock_);
    // Never waits for room: a full or closed channel refuses the record, and on_event drops it, so
    // logging isn't held up by a slow sender.
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(record));
  }
  // Notified after the lock is released, so the woken receiver doesn't run straight into it.
  ready_.notify_one();
  return true;
}

// Without a deadline it waits until there is a record or the channel is closed.
std::optional<Record> Channel::receive(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(lock_);
  auto has = [this] { return !queue_.empty() || closed_; };
  if (deadline) {
    if (!ready_.wait_until(lock, *deadline, has)) return std::nullopt;
  } else {
    ready_.wait(lock, has);
  }
  // Closed and drained. Records queued before close are still handed out first, so nullopt means
  // either this or a passed deadline.
  if (queue_.empty()) return std::nullopt;
  Record r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

void Channel::close() {
  {
    std::lock_guard lock(lock_);
    closed_ = true;
  }
  // Wakes every waiter, since each has to notice the close for itself.
  ready_.notify_all();
}

std::size_t Channel::size() {
  // The count may be out of date as soon as the lock is released.
  std::lock_guard lock(lock_);
  return queue_.size();
}

}  // namespace wexa_app::logs
