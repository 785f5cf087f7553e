/*
 * Reports one HTTP exchange as up to two events: a summary with the names of the headers that
 * aren't sensitive, and a Debug event under "wexa_body" with masked headers and bodies. Both share
 * the masked path and the same line of text. The switch and both filter checks come first, so an
 * exchange nobody would record costs no masking or formatting.
 */
#include <fmt/format.h>

#include "app/logs/logs.hpp"

#ifndef WEXA_LOG_HTTP
#define WEXA_LOG_HTTP ""
#endif

namespace wexa_app::logs {

void http(std::string_view method, std::string_view path, std::uint16_t status, std::uint64_t duration_ms,
          std::span<const Header> headers, std::string_view request_body, std::string_view response_body) noexcept {
  try {
    if (!switch_on(WEXA_LOG_HTTP)) return;
    constexpr std::string_view kTarget = "wexa_app::logs";
    // Status 0 falls outside the range and is logged at Warn like 500 and above; a 404 stays at
    // Info.
    const Level level = (status >= 1 && status <= 499) ? Level::Info : Level::Warn;
    const bool summary = enabled(level, kTarget);
    const bool bodies = enabled(Level::Debug, "wexa_body");
    if (!summary && !bodies) return;

    const std::string path_text = masked_path(path);
    const std::string line = fmt::format("{} {} -> {} in {} ms", method, path_text, status, duration_ms);
    if (summary) {
      // Joined by position, not by what came before: an empty name still takes its place.
      std::string names;
      bool first = true;
      for (const auto& [name, value] : headers) {
        if (is_sensitive(name)) continue;
        if (!first) names.push_back(',');
        first = false;
        names += name;
      }
      event(level, kTarget, line,
            {{"http.method", method},
             {"http.path", path_text},
             {"http.status", status},
             {"http.duration_ms", duration_ms},
             {"http.headers", names}});
    }
    if (bodies) {
      std::string masked;
      for (const auto& [name, value] : headers) {
        // Testing the text is enough here: after the first header it holds at least ": ".
        if (!masked.empty()) masked += ", ";
        masked += fmt::format("{}: {}", name, masked_header(name, value));
      }
      event(Level::Debug, "wexa_body", line,
            {{"http.path", path_text},
             {"http.request.headers", masked},
             {"http.request.body", mask_body(request_body)},
             {"http.response.body", mask_body(response_body)}});
    }
  } catch (...) {
  }
}

}  // namespace wexa_app::logs
