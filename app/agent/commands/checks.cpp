#include "app/agent/commands/checks.hpp"

#include <algorithm>
#include <cmath>

#include "core/web/web.hpp"

namespace wexa_app::commands {

namespace {

bool graphic_ascii(std::string_view text, std::size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (unsigned char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace

bool captcha_token_ok(std::string_view token) { return graphic_ascii(token, CAPTCHA_MAX); }

bool own_text_ok(std::string_view text, std::size_t max) {
  return !wexa_core::web::trim(text).empty() && wexa_core::web::char_count(text) <= max &&
         !wexa_core::web::has_control(text);
}

bool own_remove_id_ok(std::string_view id) { return !id.empty() && id.size() <= OWN_ID_MAX; }

bool request_minutes_ok(std::uint32_t minutes) {
  return minutes >= REQUEST_MINUTES_MIN && minutes <= REQUEST_MINUTES_MAX;
}

std::expected<std::optional<std::string>, std::string_view> request_reason(std::optional<std::string_view> reason) {
  if (!reason) return std::optional<std::string>();
  std::string_view trimmed = wexa_core::web::trim(*reason);
  if (trimmed.empty()) return std::optional<std::string>();
  if (wexa_core::web::char_count(trimmed) > REASON_MAX || wexa_core::web::has_control(trimmed)) {
    return std::unexpected(keys::request_reason);
  }
  return std::optional<std::string>(std::string(trimmed));
}

bool request_id_ok(std::string_view id) { return !id.empty() && id.size() <= REQUEST_ID_MAX; }

bool locale_ok(std::string_view language, std::string_view zone, std::optional<std::uint64_t> break_min) {
  return graphic_ascii(language, LANGUAGE_MAX) && graphic_ascii(zone, ZONE_MAX) &&
         (!break_min || *break_min <= BREAK_MAX);
}

std::string language_tag(std::string_view language) {
  std::string out(language);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

int pixels(double value) {
  if (std::isnan(value)) return 0;
  if (value >= PIXEL_MAX) return PIXEL_MAX;
  if (value <= -PIXEL_MAX) return -PIXEL_MAX;
  return static_cast<int>(std::lround(value));
}

Slot pixels(const Slot& r) {
  return Slot{static_cast<double>(pixels(r.x)), static_cast<double>(pixels(r.y)),
              static_cast<double>(std::max(0, pixels(r.width))), static_cast<double>(std::max(0, pixels(r.height)))};
}

}  // namespace wexa_app::commands

namespace wexa_app::agent {

std::optional<std::string> pairing_code(std::string_view text) {
  std::string code;
  for (char c : text) {
    if (c == ' ' || c == '-') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    code += c;
  }
  if (code.size() != 8) return std::nullopt;
  for (char c : code) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  }
  return code;
}

}  // namespace wexa_app::agent
