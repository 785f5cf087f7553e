// The log upload: records of the program's own events at INFO and above, in batches of up
// to 100 or 5 s, as log items of the error-report protocol, while the user allows it.
#include "app/logs/sinks.hpp"
#include "app/report/report.hpp"

namespace wexa_app::logs {

using wexa_core::json::Value;

namespace {

bool allowed() {
  return diag::ENABLED.load(std::memory_order_relaxed) && diag::DECIDED.load(std::memory_order_relaxed);
}

bool kept_as_recorded(std::string_view name) {
  // Already masked by the HTTP exchange log.
  return name == "http.method" || name == "http.path" || name == "http.status" || name == "http.headers";
}

Value typed(const Value& v) {
  if (v.is_boolean()) return {{"type", "boolean"}, {"value", v}};
  if (v.is_number_integer()) return {{"type", "integer"}, {"value", v}};
  if (v.is_number_float()) return {{"type", "double"}, {"value", v}};
  if (v.is_string()) return {{"type", "string"}, {"value", v}};
  // Null, arrays and objects have no type of their own here and travel as their JSON text in a
  // string.
  return {{"type", "string"}, {"value", wexa_core::json::dump(v)}};
}

}  // namespace

Value log_item(const Record& record, std::string_view trace_id) {
  Value attributes = Value::object();
  for (const auto& [name, value] : record.fields.items()) {
    if (value.is_string() && !kept_as_recorded(name)) {
      attributes[name] = typed(diag::scrub(value.get_ref<const std::string&>()));
    } else {
      attributes[name] = typed(value);
    }
  }
  // Set after the loop, so these three win over an event field of the same name.
  attributes["sentry.release"] = typed(std::string(diag::RELEASE));
  attributes["sentry.environment"] = typed("production");
  attributes["os"] = typed("macos");
  return {{"attributes", std::move(attributes)},
          {"body", diag::scrub(record.message)},
          {"level", record.level},
          {"timestamp", record.ts},
          {"trace_id", trace_id}};
}

std::string log_envelope(std::string_view dsn, std::string_view trace_id, const std::vector<Record>& records) {
  Value items = Value::array();
  for (const auto& r : records) items.push_back(log_item(r, trace_id));
  Value header = {{"dsn", dsn}};
  // item_count has to match the items array, which gets one entry per record above.
  Value item_header = {
      {"content_type", "application/vnd.sentry.items.log+json"}, {"item_count", records.size()}, {"type", "log"}};
  Value body = {{"items", std::move(items)}};
  return wexa_core::json::dump(header) + "\n" + wexa_core::json::dump(item_header) + "\n" +
         wexa_core::json::dump(body) + "\n";
}

std::optional<std::vector<Record>> next_batch(Channel& channel, std::size_t max, std::chrono::milliseconds window) {
  auto first = channel.receive();
  if (!first) return std::nullopt;
  std::vector<Record> batch;
  batch.push_back(std::move(*first));
  // The deadline is fixed once, after the first record, so a steady trickle cannot hold the batch
  // back. With max 100 and 5 s, 3 records leave after 5 s, while 100 records within 1 s leave at
  // once.
  const auto deadline = std::chrono::steady_clock::now() + window;
  while (batch.size() < max) {
    auto next = channel.receive(deadline);
    // A channel closed in mid-batch also ends up here: the records collected so far are still
    // returned, and the next call gives none.
    if (!next) break;
    batch.push_back(std::move(*next));
  }
  return batch;
}

void start_sender(std::shared_ptr<Channel> channel) {
  while (auto batch = next_batch(*channel, kBatchMax, kBatchWindow)) {
    // The batch is taken before the check and dropped when uploading is off, so the channel keeps
    // draining and old records are not sent once it is allowed.
    if (!allowed()) continue;
    try {
      diag::post_envelope(log_envelope(diag::dsn(), diag::trace_id(), *batch));
    } catch (...) {
    }
  }
}

}  // namespace wexa_app::logs
