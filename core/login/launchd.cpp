#include "core/login/launchd.hpp"

#include "core/json/value.hpp"
#include "core/login/run.hpp"
#include "core/sys/folders.hpp"
#include "core/text/text.hpp"

namespace wexa_core::login {
namespace {

using text::trim;

}  // namespace

std::string plist(std::string_view exe) {
  std::string t;
  t += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  t += "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
       "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
  t += "<plist version=\"1.0\">\n";
  t += "<dict>\n";
  t += "  <key>Label</key><string>" + std::string(LABEL) + "</string>\n";
  t += "  <key>ProgramArguments</key>\n";
  t += "  <array><string>" + text::xml_escape(json::valid_utf8(exe)) + "</string><string>" + std::string(HIDDEN) +
       "</string></array>\n";
  t += "  <key>RunAtLoad</key><true/>\n";
  t += "  <key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>\n";
  t += "  <key>ThrottleInterval</key><integer>5</integer>\n";
  t += "  <key>ProcessType</key><string>Interactive</string>\n";
  t += "  <key>LimitLoadToSessionType</key><string>Aqua</string>\n";
  t += "</dict>\n";
  t += "</plist>\n";
  return t;
}

bool disabled_in(std::string_view print_disabled, std::string_view label) {
  std::string prefix = "\"" + std::string(label) + "\" =>";
  while (!print_disabled.empty()) {
    auto nl = print_disabled.find('\n');
    auto line = print_disabled.substr(0, nl);
    print_disabled = nl == std::string_view::npos ? std::string_view() : print_disabled.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (!line.starts_with(prefix)) continue;
    auto value = trim(line.substr(prefix.size()));
    if (value == "true" || value == "disabled") return true;
  }
  return false;
}

bool in_app_bundle(std::string_view path) {
  while (!path.empty()) {
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "app") return true;
    if (slash == std::string_view::npos) break;
    path = path.substr(0, slash);
  }
  return false;
}

Launchd::Launchd(std::string launchctl, std::string open) : launchctl_(std::move(launchctl)), open_(std::move(open)) {}

std::optional<std::filesystem::path> Launchd::file(const Process& process) const {
  const auto* home = process.var("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(*home) / sys::MACOS_FOLDERS.login.below / (std::string(LABEL) + ".plist");
}

std::string Launchd::definition(std::string_view exe) const { return plist(exe); }

std::string_view Launchd::current_mark() const { return "KeepAlive"; }

std::optional<std::string> Launchd::refusal(std::string_view exe) const {
  if (in_app_bundle(exe)) return std::nullopt;
  return "Wexa is not running from an app bundle.";
}

std::optional<bool> Launchd::disabled(const std::string& domain) {
  auto out = run_ok(launchctl_, {"print-disabled", domain});
  if (!out) return std::nullopt;
  return disabled_in(*out, LABEL);
}

void Launchd::enable(const std::string& domain) { run_ok(launchctl_, {"enable", target(domain)}); }

bool Launchd::bootstrap(const std::string& domain, const std::filesystem::path& file) {
  return run_ok(launchctl_, {"bootstrap", domain, json::valid_utf8(file.string())}).has_value();
}

void Launchd::bootout(const std::string& domain) { run_ok(launchctl_, {"bootout", target(domain)}); }

bool Launchd::loaded(const std::string& domain) { return run_ok(launchctl_, {"print", target(domain)}).has_value(); }

std::string Launchd::kickstart(const std::string& domain) const {
  return shell_word(launchctl_) + " kickstart " + shell_quote(target(domain));
}

std::string Launchd::reopen(std::string_view) const {
  return "&& sleep 1 && " + shell_word(open_) + " -b " + std::string(BUNDLE_ID);
}

// The login-item service of sandboxed builds is a system framework this build has no
// access to: the sandboxed road reports it as unavailable.
bool Launchd::service_enabled() { return false; }

std::expected<void, std::string> Launchd::service_set(bool) {
  return std::unexpected("The login item service is not available.");
}

}  // namespace wexa_core::login
