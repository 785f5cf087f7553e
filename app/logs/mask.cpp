#include <array>
#include <string>

#include <fmt/format.h>

#include "app/logs/logs.hpp"
#include "app/text/text.hpp"
#include "core/json/value.hpp"
#include "core/text/text.hpp"

namespace wexa_app::logs {

namespace {

constexpr std::array<std::string_view, 14> kSensitive = {"password",      "token",  "secret",  "code",   "key",
                                                         "authorization", "ticket", "refresh", "access", "email",
                                                         "name",          "phone",  "cookie",  "captcha"};
constexpr std::array<std::string_view, 5> kLabels = {"code", "token", "bearer", "secret", "password"};
// Keys of body members that hold where the computer is. Matched whole (a substring rule
// would catch "platform" and "translate").
constexpr std::array<std::string_view, 2> kPlace = {"lat", "lng"};
constexpr std::string_view kMask = "***";
constexpr std::size_t kBodyChars = 4096;

using wexa_core::text::ascii_lower;

bool is_label(std::string_view word) {
  std::string w = ascii_lower(word);
  while (!w.empty() && w.back() == ':') w.pop_back();
  for (auto label : kLabels) {
    if (w == label) return true;
  }
  return false;
}

// A label written as a bare word (not a quoted string, object or array).
bool is_bare_label(std::string_view value) {
  return !value.empty() && value.front() != '"' && value.front() != '{' && value.front() != '[' && is_label(value);
}

bool is_place(std::string_view key) {
  std::string k = ascii_lower(key);
  for (auto p : kPlace) {
    if (k == p) return true;
  }
  return false;
}

bool masks_word(std::string_view word, bool after_label) {
  if (after_label) return true;
  if (word.starts_with("eyJ")) return true;
  if (word.find('@') != std::string_view::npos) return true;
  std::size_t sep = word.find_first_of(":=");
  if (sep != std::string_view::npos && sep + 1 < word.size() && is_sensitive(word.substr(0, sep))) return true;
  return false;
}

bool all_of(std::string_view s, bool (*pred)(char)) {
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

void mask_value(wexa_core::json::Value& v) {
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!it.value().is_null() && (is_sensitive(it.key()) || is_place(it.key()))) {
        it.value() = std::string(kMask);
      } else {
        mask_value(it.value());
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) mask_value(e);
  }
}

// End of the JSON value that starts at text[i] (or the end of the text when it is cut off):
// a string to its closing quote, an object or array to its matching bracket, anything else
// to the next ",", "}", "]" or white space.
std::size_t value_end(std::string_view text, std::size_t i) {
  if (i >= text.size()) return i;
  if (text[i] == '"') {
    for (std::size_t k = i + 1; k < text.size(); ++k) {
      if (text[k] == '\\') {
        ++k;
      } else if (text[k] == '"') {
        return k + 1;
      }
    }
    return text.size();
  }
  if (text[i] == '{' || text[i] == '[') {
    int depth = 0;
    bool in_string = false;
    for (std::size_t k = i; k < text.size(); ++k) {
      char c = text[k];
      if (in_string) {
        if (c == '\\')
          ++k;
        else if (c == '"')
          in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return k + 1;
      }
    }
    return text.size();
  }
  std::size_t k = i;
  while (k < text.size() && text[k] != ',' && text[k] != '}' && text[k] != ']' && text[k] != ' ' && text[k] != '\n' &&
         text[k] != '\r' && text[k] != '\t')
    ++k;
  return k;
}

// A body that does not parse as JSON may still be JSON cut short (a capped or dropped answer)
// or otherwise damaged. Its members are found by their quoted keys: the value of every
// sensitive key (but null) becomes "***", as it would in a whole document.
std::string mask_fragment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t open = text.find('"', i);
    if (open == std::string_view::npos) break;
    std::size_t close = open + 1;
    while (close < text.size() && text[close] != '"') {
      if (text[close] == '\\') ++close;
      ++close;
    }
    if (close >= text.size()) break;
    std::size_t colon = close + 1;
    while (colon < text.size() &&
           (text[colon] == ' ' || text[colon] == '\t' || text[colon] == '\n' || text[colon] == '\r'))
      ++colon;
    if (colon >= text.size() || text[colon] != ':') {
      i = close + 1;  // a string value, not a key
      continue;
    }
    std::size_t start = colon + 1;
    while (start < text.size() &&
           (text[start] == ' ' || text[start] == '\t' || text[start] == '\n' || text[start] == '\r'))
      ++start;
    std::string_view key = text.substr(open + 1, close - open - 1);
    if ((is_sensitive(key) || is_place(key)) && !text.substr(start).starts_with("null")) {
      std::size_t end = value_end(text, start);
      out.append(text, copied, start - copied);
      out.append("\"***\"");
      // A bare label ("Bearer") in place of the value names the secret that follows it, and
      // once masked the word rule could no longer see the label: the word after it goes too.
      if (is_bare_label(text.substr(start, end - start))) {
        std::size_t next = end;
        while (next < text.size() && text[next] == ' ') ++next;
        std::size_t after = value_end(text, next);
        if (after > next) {
          out.append(text, end, next - end);
          out.append(kMask);
          end = after;
        }
      }
      copied = end;
      i = end;
    } else {
      i = colon + 1;
    }
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

}  // namespace

bool is_sensitive(std::string_view key) {
  if (key.empty()) return false;
  std::string k = ascii_lower(key);
  for (auto word : kSensitive) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string mask_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_label = false;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(' ', start);
    std::string_view word = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!word.empty()) {
      if (masks_word(word, after_label)) {
        out.append(kMask);
      } else {
        out.append(word);
      }
      after_label = is_label(word);
    }
    if (end == std::string_view::npos) break;
    out.push_back(' ');
    start = end + 1;
  }
  return out;
}

std::string mask_path(std::string_view segment) {
  if (segment.size() == 36 && all_of(segment, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
      }))
    return "[id]";
  if (segment.size() > 5 && all_of(segment, [](char c) { return c >= '0' && c <= '9'; })) return "[id]";
  if (segment.size() >= 24) return "[token]";
  return std::string(segment);
}

std::string masked_path(std::string_view path) {
  std::string kept = path_chars(path);
  std::string out;
  out.reserve(kept.size());
  std::string_view rest = kept;
  while (true) {
    std::size_t slash = rest.find('/');
    out += mask_path(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    out.push_back('/');
    rest.remove_prefix(slash + 1);
  }
  return out;
}

std::string_view masked_header(std::string_view name, std::string_view value) {
  return is_sensitive(name) ? kMask : value;
}

std::string mask_body(std::string_view bytes) {
  std::string out;
  if (auto v = wexa_core::json::parse(bytes)) {
    mask_value(*v);
    out = wexa_core::json::dump(*v);
  } else {
    out = mask_text(mask_fragment(wexa_core::json::valid_utf8(bytes)));
  }
  if (wexa_core::text::utf8_chars(out) > kBodyChars) {
    return fmt::format("{}\u2026[{} bytes]", clip(out, kBodyChars), bytes.size());
  }
  return out;
}

}  // namespace wexa_app::logs
