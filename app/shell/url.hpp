// Web addresses as a browser reads them: GLib's GUri does the parsing, and the steps it
// leaves to its callers (white space, back slashes, letter case, default ports, numeric IPv4
// hosts, percent-encoding of the serialised text) are done here, so that what the shell
// checks is the address the web view goes to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexa_app::shell {

struct Url {
  std::string scheme;               // lower case
  std::optional<std::string> host;  // lower case for http(s), ws(s), ftp; IPv6 without brackets
  int port = -1;                    // the port in effect: the scheme's default when none is given
  std::string userinfo;             // "user:password" before the host, as written
  std::string path;
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"
  std::string href;                     // the whole address in its serialised form
};

// The parsed address, or nothing when a browser would not take the text as an address.
std::optional<Url> parse_url(std::string_view text);

// http, https, ws, wss and ftp: the schemes whose addresses have a host and a tuple origin.
bool is_special(std::string_view scheme);

// Equal tuple origins: both special, the same scheme, host and port in effect.
bool same_origin(const Url& a, const Url& b);

// The value of the first pair named `name` of a form-encoded query ("+" is a space, percent
// escapes decoded, invalid UTF-8 replaced); nothing when no pair has that name.
std::optional<std::string> form_value(std::string_view query, std::string_view name);

}  // namespace wexa_app::shell
