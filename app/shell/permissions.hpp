// Which commands a web view may call. The program's own commands pass from pages of the
// embedded front end in any window; shell commands ("plugin:<module>|<command>") pass only
// from pages of the embedded front end in the windows "main" and "block", and only those the
// table lists. Challenge views have no bridge at all, so they never reach this check.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wexa_app::shell {

// Who calls: the label of the calling view's window, the view's own label, and whether its
// page is the embedded front end (served on the shell's own scheme).
struct Caller {
  std::string window;
  std::string view;
  bool local = false;
};

enum class Scope { None, OpenUrl };

struct Verdict {
  bool allowed = false;
  Scope scope = Scope::None;
  std::string refusal;  // "Command <name> not allowed by ACL" when refused
};

Verdict check(std::string_view command, const Caller& caller);

// Every shell command the table allows, in key order.
std::span<const std::string_view> allowed_commands();

// What the URL opener may open: https pages of the product's web domain or one of its
// sub-domains, and mail addresses. The address is parsed, never matched as text.
bool may_open(std::string_view url, std::string_view web_domain);

// The product's web domain (the host of the web site that app_config reports).
std::string_view web_domain();

}  // namespace wexa_app::shell
