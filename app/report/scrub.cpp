// Scrubbing of texts that leave the machine in error reports and log batches.
#include <unicode/uchar.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/report/report.hpp"
#include "core/text/text.hpp"

namespace wexa_app::diag {

namespace {

constexpr std::string_view kMask = "***";
constexpr std::string_view kRedacted = "<redacted>";

bool token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '=' || c == '_';
}

using wexa_core::text::ascii_lower;

// 1. Runs of token characters of 32 or more, or of 8 or more right after "Basic" or
// "Bearer" and blanks.
std::string long_tokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_scheme = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (token_char(text[i])) {
      std::size_t j = i;
      while (j < text.size() && token_char(text[j])) ++j;
      std::string_view run = text.substr(i, j - i);
      if (run.size() >= 32 || (run.size() >= 8 && after_scheme)) {
        out.append(kMask);
      } else {
        out.append(run);
      }
      std::string lower = ascii_lower(run);
      after_scheme = lower == "basic" || lower == "bearer";
      i = j;
    } else {
      if (text[i] != ' ') after_scheme = false;
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

// Code points and back. The input is valid UTF-8 (made so at the start of scrub).
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = wexa_core::text::utf8_len(s, i);
    if (len == 0) len = 1;
    char32_t cp = c;
    if (len == 2) cp = c & 0x1F;
    if (len == 3) cp = c & 0x0F;
    if (len == 4) cp = c & 0x07;
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t cp : s) wexa_core::text::append_utf8(out, cp);
  return out;
}

// Letters and digits of any script (alphabetic or numeric), as a character class.
bool alnum(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  auto t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool email_char(char32_t c) { return c == '%' || c == '+' || c == '-' || c == '.' || c == '_' || alnum(c); }

bool white(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// 2. local@domain.tld -> <email>
std::u32string emails(const std::u32string& s) {
  std::u32string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != U'@') {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (start > copied && email_char(s[start - 1])) --start;
    std::size_t end = i + 1;
    while (end < s.size() && email_char(s[end])) ++end;
    std::size_t dend = end;
    while (dend > i + 1 && s[dend - 1] == U'.') --dend;
    std::u32string_view domain(s.data() + i + 1, dend - (i + 1));
    if (start < i && !domain.empty() && domain.find(U'.') != std::u32string_view::npos && domain.front() != U'.') {
      out.append(s, copied, start - copied);
      out.append(U"<email>");
      copied = dend;
      i = dend;
    } else {
      ++i;
    }
  }
  out.append(s, copied, std::u32string::npos);
  return out;
}

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = text.find(what, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out.append(with);
    pos = at + what.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// 5. "..." '...' ‘...’ “...” -> <redacted>
std::u32string quoted(const std::u32string& s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = s[i];
    char32_t close = 0;
    if (c == U'"' || c == U'\'') close = c;
    if (c == U'\u2018') close = U'\u2019';
    if (c == U'\u201C') close = U'\u201D';
    if (close) {
      std::size_t k = s.find(close, i + 1);
      if (k != std::u32string::npos && k > i + 1) {
        out.append(U"<redacted>");
        i = k + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

bool is_label(std::u32string_view word) {
  std::string w = ascii_lower(encode(word));
  while (!w.empty() && w.back() == ':') w.pop_back();
  return w == "code" || w == "token" || w == "bearer" || w == "secret" || w == "password";
}

// 6. Words after labels, and words that look like paths, addresses or key=value pairs.
std::string words(const std::u32string& s) {
  std::string out;
  bool after_label = false;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && white(s[i])) ++i;
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size() && !white(s[j])) ++j;
    std::u32string_view word(s.data() + i, j - i);
    bool redact = after_label || word.find_first_of(U"/\\@=") != std::u32string_view::npos || word.starts_with(U"eyJ");
    if (!out.empty()) out.push_back(' ');
    if (redact) {
      out.append(kRedacted);
    } else {
      out.append(encode(word));
    }
    after_label = is_label(word);
    i = j;
  }
  return out;
}

}  // namespace

std::string scrub(std::string_view input) {
  std::string text = long_tokens(wexa_core::text::valid_utf8(input));
  text = encode(emails(decode(text)));
  if (const char* home = std::getenv("HOME"); home && std::strlen(home) > 1) {
    replace_all(text, home, "~<user>");
  }
  if (const char* user = std::getenv("USER"); user && decode(user).size() > 2) {
    replace_all(text, user, "<user>");
  }
  return words(quoted(decode(text)));
}

}  // namespace wexa_app::diag
