// Set-up of the structured log, the HTTP exchange log and the masking rules of the log file.
// The call site of logging is app/logs/log.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "app/logs/log.hpp"

namespace wexa_app::logs {

// Installs logging for the process: the masked JSON-lines file "wexa.log" in dir (created
// 0700 with its missing parents) and the hand-off to the log upload. Only the first call in a
// process has an effect; it reports no failure (without a usable folder the process simply
// runs without a log file).
void init(const std::filesystem::path& dir) noexcept;

// Who is told, once, that init has made the log file's folder usable: the crash hook keeps its
// record there and reports one left by an earlier run. It registers itself as the program
// loads; a later registration replaces an earlier one.
using FolderListener = void (*)(const std::filesystem::path& dir) noexcept;
void on_folder_ready(FolderListener listener) noexcept;

// The log folder of this platform: ${XDG_STATE_HOME:-$HOME/.local/state}/tarnilo.app.wexa on
// Linux, ~/Library/Logs/tarnilo.app.wexa on macOS. Empty when neither variable is usable.
std::filesystem::path folder();

// One request header as the service client sent it.
using Header = std::pair<std::string, std::string>;

// Logs one exchange with the family service: an INFO event (WARN for status 0 and 500 and
// above) with target "wexa_app::logs" and the masked path and the names of the headers whose
// values are not secret; and, only when DEBUG lines of target "wexa_body" are recorded, a
// second event with every header value and both bodies masked and cut to 4096 characters.
void http(std::string_view method, std::string_view path, std::uint16_t status, std::uint64_t duration_ms,
          std::span<const Header> headers, std::string_view request_body, std::string_view response_body) noexcept;

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC; milliseconds cut, not rounded).
std::string iso(double seconds);

// A build-time switch: off only when, trimmed and lower-cased, it reads "0", "no", "off" or
// "false"; anything else (the empty text included) is on.
bool switch_on(std::string_view text);

// Masking of log texts.
// True when the key, lower-cased, contains one of the sensitive words ("password", "token",
// "secret", "code", "key", "authorization", "ticket", "refresh", "access", "email", "name",
// "phone", "cookie", "captcha").
bool is_sensitive(std::string_view key);
// Replaces by "***" every blank-separated word that carries a secret: key=value or key:value
// pairs with a sensitive key, the word after a label ("Bearer", "token:", ...), words that
// begin with "eyJ" and words holding "@". Blanks are kept as they were.
std::string mask_text(std::string_view text);
// One URL path segment: identifiers become "[id]", long opaque segments "[token]".
std::string mask_path(std::string_view segment);
// A request path for the log: the query and anything after the first unusual character is
// dropped, then every segment goes through mask_path.
std::string masked_path(std::string_view path);
// A header value for the log: "***" when the header's name is sensitive, else the value.
std::string_view masked_header(std::string_view name, std::string_view value);
// A request or response body for the log: JSON bodies with the values of sensitive keys and
// of location coordinates replaced by "***", other bodies through mask_text; cut to 4096
// characters with the body's original byte length noted.
std::string mask_body(std::string_view bytes);

}  // namespace wexa_app::logs
