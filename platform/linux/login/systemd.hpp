// The login agent on Linux: a systemd user unit named after the agent's label. It starts
// the program with "--hidden" when the graphical session starts and again 5 s after any end
// but an ordinary one (exit status 0) or a stop by the manager itself; launchd's operations
// map onto systemctl --user. Desktops that never reach
// graphical-session.target (Xfce, MATE, LXQt, plain window managers) start the XDG autostart
// entry beside it instead, which starts the unit, or the program itself where no systemd
// user manager runs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/login/login.hpp"

namespace wexa_platform {

// The unit text for an executable path; none when systemd cannot run a program from that
// path (it refuses control characters in it).
std::optional<std::string> unit(std::string_view exe);

// The XDG autostart entry's text for an executable path (one the unit accepts), starting the
// unit through this systemctl.
std::string autostart_entry(std::string_view exe, std::string_view systemctl = "systemctl");

class SystemdUser final : public wexa_core::login::Jobs {
 public:
  explicit SystemdUser(std::string systemctl = "systemctl");

  // ${XDG_CONFIG_HOME:-$HOME/.config}/systemd/user/tarnilo.app.wexa.login.service
  std::optional<std::filesystem::path> file(const wexa_core::login::Process& process) const override;
  std::string definition(std::string_view exe) const override;
  std::string_view current_mark() const override;
  std::optional<std::string> refusal(std::string_view exe) const override;
  // ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/tarnilo.app.wexa.login.desktop
  std::optional<std::filesystem::path> autostart(const wexa_core::login::Process& process) const override;
  std::string autostart_text(std::string_view exe) const override;
  // Off when the entry is hidden (the XDG way to delete it) or switched off (GNOME's key), and
  // when its command is not the one written for this executable.
  bool autostart_on(std::string_view text, std::string_view exe) const override;
  // By inotify: the unit and the links named after it in the folders the user manager reads,
  // and the autostart entry.
  std::unique_ptr<wexa_core::login::Watch> watch(const wexa_core::login::Process& process,
                                                 std::function<void()> changed) override;
  std::optional<bool> disabled(const std::string& domain) override;
  void enable(const std::string& domain) override;
  bool bootstrap(const std::string& domain, const std::filesystem::path& file) override;
  void bootout(const std::string& domain) override;
  bool loaded(const std::string& domain) override;
  std::string kickstart(const std::string& domain) const override;
  std::string reopen(std::string_view exe) const override;
  // The manager has a job that ends the session: the graphical session's target stopping,
  // or the manager itself going down (exit.target, shutdown.target starting).
  bool session_ending() override;
  bool service_enabled() override;
  std::expected<void, std::string> service_set(bool on) override;

 private:
  std::optional<std::string> systemctl(std::vector<std::string> args, bool any_status = false);
  std::string systemctl_;
  // The last answer of is-enabled, kept until one of the files it depends on changes.
  std::mutex cache_mu_;
  std::optional<std::string> seen_;  // what those files looked like then
  std::optional<bool> off_;
};

}  // namespace wexa_platform
