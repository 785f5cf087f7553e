// Inside the structured log: what becomes of each event (the file line and the upload
// record), the upload channel and the batching of the log upload.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/logs/file.hpp"
#include "app/logs/log.hpp"
#include "core/json/value.hpp"

namespace wexa_app::logs {

// What the log upload gets of an event: message and fields unmasked (the upload cleans them
// with its own rules), the level's text and the moment in seconds since 1970. No target.
struct Record {
  std::string message;
  std::string level;
  double ts = 0;
  wexa_core::json::Value fields = wexa_core::json::Value::object();
};

// Collects an event's fields: a field named "message" sets the message, every other field
// becomes a JSON value by its kind; a field met twice keeps the later value.
struct Fields {
  std::string message;
  wexa_core::json::Value fields = wexa_core::json::Value::object();

  void visit(const Field& field);
  void record_i64(std::string_view name, std::int64_t v);
  void record_u64(std::string_view name, std::uint64_t v);
  void record_bool(std::string_view name, bool v);
  void record_str(std::string_view name, std::string_view v);
  void record_debug(std::string_view name, std::string_view debug_text);
};

// A bounded queue with many producers that never wait and one consumer.
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}
  // False (and the record dropped) when the channel is full or closed.
  bool try_send(Record record);
  // Waits for a record until the deadline (without a deadline: for ever). None when the wait
  // timed out or the channel is closed and empty.
  std::optional<Record> receive(std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  void close();
  std::size_t size();

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<Record> queue_;
  std::size_t capacity_;
  bool closed_ = false;
};

inline constexpr std::size_t kUploadCapacity = 1000;
inline constexpr std::size_t kBatchMax = 100;
inline constexpr std::chrono::milliseconds kBatchWindow{5000};

// The process's sinks, set once by init.
struct Sinks {
  std::mutex file_lock;  // innermost lock of the process
  std::unique_ptr<RotatingFile> file;
  std::shared_ptr<Channel> upload;
  Level file_level = Level::Debug;
  Level upload_level = Level::Info;

  void on_event(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields);
};

// The sinks of the process, or null before init.
Sinks* sinks() noexcept;

// iso() for whole seconds and milliseconds, written into out (at least kIsoChars bytes).
// Async-signal-safe: the crash path formats its time with it.
inline constexpr std::size_t kIsoChars = 64;
std::size_t iso_chars(std::int64_t whole, std::uint64_t ms, char* out) noexcept;

// Seconds since 1970 now, with fraction; 0 for a clock before 1970.
double now_seconds() noexcept;

// Upload: one batch of 1 to max records (waits without limit for the first, then until the
// window after it has passed or the batch is full); none when the channel is closed.
std::optional<std::vector<Record>> next_batch(Channel& channel, std::size_t max, std::chrono::milliseconds window);
// One log item of the error-report protocol.
wexa_core::json::Value log_item(const Record& record, std::string_view trace_id);
// The envelope of one batch: header, item header, {"items": [...]}, each on its own line.
std::string log_envelope(std::string_view dsn, std::string_view trace_id, const std::vector<Record>& records);
// The body of the upload thread: batches, and posts them while the user allows it.
void start_sender(std::shared_ptr<Channel> channel);

}  // namespace wexa_app::logs
