/*
 * Turns an answer of the service into its content or into an EngineError, and gives that error its
 * JSON, text and stream forms. answer() parses the body, settles which status counts as the
 * failure, and only then looks for the content. The errors built here start from
 * EngineError::make, so fields not set afterwards keep their empty or zero defaults. No state is
 * kept between calls.
 */
#include "app/engine/error.hpp"

#include "app/diag/diag.hpp"
#include "core/json/value.hpp"

namespace wexa_app::engine {

namespace json = wexa_core::json;

EngineError EngineError::make(std::uint16_t status, std::string key) {
  EngineError e;
  e.status = status;
  e.key = std::move(key);
  return e;
}

EngineError EngineError::uncertain() {
  EngineError e = make(409, std::string(keys::uncertain));
  e.code = "40005";
  return e;
}

json::Value EngineError::to_value() const {
  json::Value v = json::Value::object();
  v["code"] = "engine";
  v["errorCode"] = json::valid_utf8(code);
  v["key"] = json::valid_utf8(key);
  v["message"] = json::valid_utf8(message);
  v["retryAfter"] = retry_after;
  v["status"] = status;
  return v;
}

std::string EngineError::to_json() const { return json::dump(to_value()); }

std::string EngineError::key_json(std::string_view key) { return make(0, std::string(key)).to_json(); }

std::string EngineError::text() const { return "engine answer " + std::to_string(status) + " " + key; }

std::ostream& operator<<(std::ostream& out, const EngineError& e) {
  return out << "EngineError { status: " << e.status << ", key: " << json::dump(json::Value(json::valid_utf8(e.key)))
             << ", message: " << json::dump(json::Value(json::valid_utf8(e.message)))
             << ", code: " << json::dump(json::Value(json::valid_utf8(e.code))) << ", retry_after: " << e.retry_after
             << " }";
}

namespace {

// An absent member and one that is not text both give an empty string, so a malformed error object
// still yields an EngineError.
std::string text_member(const json::Value* v) {
  if (!v) return {};
  auto t = json::as_text(*v);
  return t ? std::string(*t) : std::string();
}

}  // namespace

Outcome<json::Value> answer(std::uint16_t http_status, std::string_view body, std::uint64_t retry_delay) {
  auto parsed = json::parse(body);
  if (!parsed) {
    // A 200 with an unreadable body gets status 0, since 200 would look like success in an error;
    // a 502 with an HTML page keeps its 502.
    EngineError e = EngineError::make(http_status == 200 ? 0 : http_status, std::string(keys::reply));
    e.message = "Unexpected answer from the server.";
    e.retry_after = retry_delay;
    return std::unexpected(e);
  }
  const json::Value& doc = *parsed;
  const json::Value* code_member = json::find(doc, "code");
  std::optional<std::uint64_t> code_number;
  if (code_member) code_number = json::as_u64(*code_member);
  std::uint16_t code = code_number ? static_cast<std::uint16_t>(*code_number) : http_status;

  // The HTTP status is judged first: HTTP 500 with code 404 fails as 500, HTTP 200 with code 404
  // fails as 404.
  std::optional<std::uint16_t> failure;
  if (http_status != 200)
    failure = http_status;
  else if (code != 200)
    failure = code;

  if (failure) {
    EngineError e = EngineError::make(*failure, {});
    e.retry_after = retry_delay;
    if (doc.is_object()) {
      const json::Value* errors = json::find(doc, "errors");
      if (errors && errors->is_object()) {
        e.key = text_member(json::find(*errors, "messageKey"));
        e.code = text_member(json::find(*errors, "errorCode"));
      }
      e.message = text_member(json::find(doc, "message"));
    }
    return std::unexpected(e);
  }

  const json::Value* content = json::find(doc, "content");
  // Compares the number before narrowing: a code of 65736 becomes 200 in 16 bits and passes the
  // test above, yet is refused here, as is an answer without a numeric code.
  const bool exactly_200 = code_number.has_value() && *code_number == 200;
  if (!exactly_200 || !content) {
    EngineError e = EngineError::make(0, std::string(keys::reply));
    e.retry_after = retry_delay;
    return std::unexpected(e);
  }
  return *content;
}

EngineError report_vault_error(std::string_view store_error) {
  diag::report_error(diag::AppError("saving the device vault", diag::AppError(std::string(store_error))), false,
                     "shell");
  return EngineError::make(0, std::string(keys::vault));
}

}  // namespace wexa_app::engine
