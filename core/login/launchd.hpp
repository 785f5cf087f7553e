// The login agent on macOS: a launch agent property list in ~/Library/LaunchAgents run by
// launchd, driven through launchctl.
#pragma once

#include <string>

#include "core/login/login.hpp"

namespace wexa_core::login {

// The property list text that makes launchd run the executable at login with "--hidden" and
// again whenever it exits with a failure, no sooner than 5 s after its last start.
std::string plist(std::string_view exe);
// Whether launchctl print-disabled output says the label is switched off.
bool disabled_in(std::string_view print_disabled, std::string_view label);
// Whether the path or a folder above it is an application bundle (extension "app").
bool in_app_bundle(std::string_view path);

class Launchd final : public Jobs {
 public:
  explicit Launchd(std::string launchctl = "/bin/launchctl", std::string open = "/usr/bin/open");

  std::optional<std::filesystem::path> file(const Process& process) const override;
  std::string definition(std::string_view exe) const override;
  std::string_view current_mark() const override;
  std::optional<std::string> refusal(std::string_view exe) const override;
  std::optional<bool> disabled(const std::string& domain) override;
  void enable(const std::string& domain) override;
  bool bootstrap(const std::string& domain, const std::filesystem::path& file) override;
  void bootout(const std::string& domain) override;
  bool loaded(const std::string& domain) override;
  std::string kickstart(const std::string& domain) const override;
  std::string reopen(std::string_view exe) const override;
  bool service_enabled() override;
  std::expected<void, std::string> service_set(bool on) override;

 private:
  std::string launchctl_;
  std::string open_;
};

}  // namespace wexa_core::login
