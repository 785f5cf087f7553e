#include "app/text/text.hpp"

#include "core/json/value.hpp"

namespace wexa_app {

std::string clip(std::string_view text, std::size_t max) {
  std::string fixed;
  if (!wexa_core::json::is_valid_utf8(text)) {
    fixed = wexa_core::json::valid_utf8(text);
    text = fixed;
  }
  std::size_t i = 0;
  for (std::size_t count = 0; count < max && i < text.size(); ++count) {
    i += wexa_core::json::detail::utf8_len(text, i);
  }
  return std::string(text.substr(0, i));
}

std::string printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Bytes of multi-byte characters are all 0x80 or above, so a byte filter drops whole
    // characters and keeps exactly the printable ASCII ones.
    if (c >= 32 && c <= 126) out += c;
  }
  return out;
}

std::string path_chars(std::string_view text) {
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
              c == '-' || c == '_';
    if (!ok) break;
  }
  return std::string(text.substr(0, i));
}

}  // namespace wexa_app
