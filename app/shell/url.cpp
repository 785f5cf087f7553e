/*
 * Turns address text into a Url with normalised parts and a serialised href, and compares origins
 * and reads form values on top of that. parse_url trims the text, repairs slashes for special
 * schemes, lets GLib split it, then checks and rewrites the host. Path, query and fragment are cut
 * from the repaired text by raw_parts, not taken from GLib, and are percent-encoded before href is
 * put together. default_port decides which schemes are special, and so which of these steps apply.
 * The functions share no state.
 */
#include "app/shell/url.hpp"

#include <glib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/json/value.hpp"

namespace wexa_app::shell {
namespace {

// g_uri_parse hands over one reference; this deleter drops it on every return path of parse_url.
struct UriFree {
  void operator()(GUri* u) const { g_uri_unref(u); }
};

// The -1 also means "not special" to is_special, so a scheme added here gains the slash repair,
// the host checks and a comparable origin as well as a port.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

// The parameter is unsigned because a plain char may be signed, and bytes from 0x80 up would then
// be negative and count as white space.
bool is_c0_or_space(unsigned char c) { return c <= 0x20; }

// White space at either end goes; tabs and line breaks anywhere go.
std::string trim_text(std::string_view text) {
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass through
// untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// For special schemes a browser reads "\" as "/" before the query, and any run of slashes
// after the scheme as the start of the host.
std::string special_form(const std::string& text, std::size_t colon) {
  std::string out = text.substr(0, colon + 1);
  std::size_t end = text.find_first_of("?#", colon + 1);
  if (end == std::string::npos) end = text.size();
  std::size_t i = colon + 1;
  while (i < end && (text[i] == '/' || text[i] == '\\')) ++i;
  out += "//";
  for (; i < end; ++i) out += text[i] == '\\' ? '/' : text[i];
  out += text.substr(end);
  return out;
}

// One part of a numeric IPv4 host (decimal, "0x" hexadecimal or "0" octal); nothing when
// it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  // "10" is ten, "010" is eight and "0x10" is sixteen. A lone "0" stays decimal, and a bare "0x"
  // has no digits left and counts as 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Holding the value at 2^32 keeps a long run of digits from wrapping round to a small number.
    // One more step from there still fits 64 bits, and 2^32 is over the largest limit in
    // ipv4_host, so it is refused there.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  auto dot = host.rfind('.');
  std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits &= c >= '0' && c <= '9';
  if (digits) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

// The dotted form of a host that ends in a number, or nothing when it is no IPv4 address.
std::optional<std::string> ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, so "1.2.3.4." has four parts; an empty part anywhere else fails
  // in ipv4_number.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 255) + "." + std::to_string((address >> 16) & 255) + "." +
         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
}

// "%" is on the list, so a host that still carries an escape is refused.
bool forbidden_host_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Percent-encodes what a browser encodes in that part of an address.
std::string encode(std::string_view part, std::string_view extra) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : part) {
    auto c = static_cast<unsigned char>(ch);
    // A "%" is left alone unless `extra` names it, and no caller does, so escapes already in the
    // text are not encoded twice. A space listed in `extra` becomes "%20".
    if (c < 0x20 || c > 0x7E || extra.find(ch) != std::string_view::npos) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  // The UTF-8 check waits until the end because one character may be spread over several escapes.
  return wexa_core::json::valid_utf8(out);
}

bool dot(std::string_view seg) { return seg == "." || seg == "%2e" || seg == "%2E"; }

bool dot_dot(std::string_view seg) {
  // The shortest spelling is ".." and the longest "%2e%2e", so other lengths are turned away
  // before a copy is made.
  if (seg.size() < 2 || seg.size() > 6) return false;
  std::string low = lower(seg);
  return low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

// A hierarchical path with "." and ".." segments resolved as a browser does (also when they
// are written "%2e").
std::string resolve_dots(std::string_view path) {
  // These are views into the caller's text, so they are joined into a new string before returning.
  std::vector<std::string_view> out;
  if (path.starts_with('/')) path.remove_prefix(1);
  for (;;) {
    auto slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    bool last = slash == std::string_view::npos;
    if (dot_dot(seg)) {
      if (!out.empty()) out.pop_back();
      // A final ".." or "." names a folder, so an empty segment is added to keep the closing
      // slash: "/a/b/.." gives "/a/". Going above the root has no effect: "/../x" gives "/x".
      if (last) out.emplace_back();
    } else if (dot(seg)) {
      if (last) out.emplace_back();
    } else {
      out.push_back(seg);
    }
    if (last) break;
    path.remove_prefix(slash + 1);
  }
  std::string joined;
  for (auto seg : out) {
    joined += '/';
    joined += seg;
  }
  return joined.empty() ? "/" : joined;
}

// The path, query and fragment exactly as written: GLib would decode escaped letters.
struct Parts {
  std::string path;
  std::optional<std::string> query, fragment;
};

Parts raw_parts(std::string_view text, bool has_authority, std::size_t colon) {
  std::string_view rest = text.substr(colon + 1);
  Parts p;
  // The fragment has to be cut off first, since a "?" after the "#" belongs to the fragment and
  // does not start a query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    p.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // Skips the authority up to the next slash. With no slash the path is empty, and parse_url makes
  // that "/" for special schemes.
  if (has_authority && rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  p.path = std::string(rest);
  return p;
}

}  // namespace

bool is_special(std::string_view scheme) { return default_port(scheme) != -1; }

std::optional<Url> parse_url(std::string_view input) {
  std::string text = trim_text(input);
  auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme = lower(std::string_view(text).substr(0, colon));
  // A scheme starts with a letter; digits, "+", "-" and "." may only follow. The text is already
  // lower case here.
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = scheme[i];
    bool ok = (c >= 'a' && c <= 'z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  bool special = is_special(scheme);
  if (special) text = special_form(text, colon);

  GError* error = nullptr;
  std::unique_ptr<GUri, UriFree> uri(g_uri_parse(
      text.c_str(),
      static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE | G_URI_FLAGS_PARSE_RELAXED), &error));
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Url url;
  url.scheme = scheme;
  if (const char* h = g_uri_get_host(uri.get())) {
    std::string host = h;
    // GLib gives an IPv6 host without its brackets, so a colon marks one. The brackets are put
    // back when href is built.
    bool ipv6 = host.find(':') != std::string::npos;
    if (special) {
      host = lower(host);
      if (host.empty()) return std::nullopt;
      if (!ipv6) {
        for (char c : host) {
          if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
        }
        if (ends_in_number(host)) {
          auto v4 = ipv4_host(host);
          if (!v4) return std::nullopt;
          host = *v4;
        }
      }
    }
    url.host = host;
  } else if (special) {
    return std::nullopt;
  }
  int port = g_uri_get_port(uri.get());
  int fallback = default_port(scheme);
  // GLib reports -1 when no port is written. The default then stands in, and for a scheme that is
  // not special the port stays -1.
  url.port = port >= 0 ? port : fallback;
  if (port > 65535) return std::nullopt;
  Parts parts = raw_parts(text, url.host.has_value(), colon);
  // Dots are resolved only under a host; without one, as in "mailto:a/../b", the path keeps its
  // segments.
  url.path = encode(url.host && !parts.path.empty() ? resolve_dots(parts.path) : parts.path, " \"<>`{}");
  if (special && url.path.empty()) url.path = "/";
  // The single quote is encoded only for special schemes.
  if (parts.query) url.query = encode(*parts.query, special ? " \"#<>'" : " \"#<>");
  if (parts.fragment) url.fragment = encode(*parts.fragment, " \"<>`");

  std::string href = url.scheme + ":";
  if (url.host) {
    href += "//";
    if (const char* user = g_uri_get_userinfo(uri.get()); user && *user) {
      // The Url keeps the user information as GLib returned it, while href gets it encoded. An
      // empty one is left out together with its "@".
      url.userinfo = user;
      href += encode(user, " \"<>`{}@/;=[]^|") + "@";
    }
    href += url.host->find(':') != std::string::npos ? "[" + *url.host + "]" : *url.host;
    if (url.port >= 0 && url.port != fallback) href += ":" + std::to_string(url.port);
  }
  href += url.path;
  if (url.query) href += "?" + *url.query;
  if (url.fragment) href += "#" + *url.fragment;
  url.href = std::move(href);
  return url;
}

bool same_origin(const Url& a, const Url& b) {
  return is_special(a.scheme) && a.host && b.host && a.scheme == b.scheme && *a.host == *b.host && a.port == b.port;
}

std::optional<std::string> form_value(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    // Names are decoded after the split, so "%61=1" matches "a", while an escaped "&" or "=" does
    // not divide a pair.
    std::string key = form_decode(pair.substr(0, eq));
    if (key != name) continue;
    // A name without "=" is found with an empty value, which differs from the nothing returned for
    // a missing name. In "a=1&a=2" the answer for "a" is "1".
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace wexa_app::shell
