// A job manager for tests: the definition lives under a folder the test chooses, and every
// operation is recorded and answered as the test says.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/login/login.hpp"

namespace wexa_core::login::fake {

// Public fields script the answers, but some operations also change them: bootstrap and bootout
// move is_loaded, and service_set moves service_on, so later queries see the effect of earlier
// calls.
class Jobs final : public login::Jobs {
 public:
  std::optional<std::filesystem::path> folder;  // none: no home folder
  std::optional<bool> off = false;              // what disabled() answers
  bool is_loaded = true;
  bool bootstrap_ok = true;
  std::optional<std::string> refuse;
  bool service_on = false;
  // When set, service_set fails with this text and service_on keeps its value.
  std::optional<std::string> service_error;

  // "disabled <domain>", "enable <domain>", "bootstrap <domain> <file>", ...
  std::vector<std::string> calls;

  std::optional<std::filesystem::path> file(const Process&) const override {
    if (!folder) return std::nullopt;
    return *folder / (std::string(LABEL) + ".job");
  }
  // Must contain current_mark(). The test file "run /old/wexa\n" lacks that text and so stands for
  // an older definition.
  std::string definition(std::string_view exe) const override {
    return "run " + std::string(exe) + " " + std::string(HIDDEN) + "\nrestart on failure\n";
  }
  std::string_view current_mark() const override { return "restart on failure"; }
  std::optional<std::string> refusal(std::string_view) const override { return refuse; }
  std::optional<bool> disabled(const std::string& domain) override {
    record("disabled " + domain);
    return off;
  }
  void enable(const std::string& domain) override { record("enable " + domain); }
  bool bootstrap(const std::string& domain, const std::filesystem::path& f) override {
    record("bootstrap " + domain + " " + f.filename().string());
    // A failed bootstrap leaves is_loaded as it was.
    if (bootstrap_ok) is_loaded = true;
    return bootstrap_ok;
  }
  void bootout(const std::string& domain) override {
    record("bootout " + domain);
    // After a bootout, loaded() answers false until a bootstrap succeeds, which is why replacing
    // an older definition records a second bootstrap.
    is_loaded = false;
  }
  bool loaded(const std::string& domain) override {
    record("loaded " + domain);
    return is_loaded;
  }
  // The shell's ":" does nothing, so the built command line can be compared as text and has no
  // effect if run.
  std::string kickstart(const std::string& domain) const override { return ": kick " + shell_quote(domain); }
  // Brings its own "&&", so it runs only after a successful kickstart: for "/w" it yields "&& :
  // show '/w'".
  std::string reopen(std::string_view exe) const override { return "&& : show " + shell_quote(exe); }
  bool service_enabled() override {
    record("service?");
    return service_on;
  }
  std::expected<void, std::string> service_set(bool on) override {
    // Recorded before the error check, so refused attempts show up in calls too.
    record(on ? "service on" : "service off");
    if (service_error) return std::unexpected(*service_error);
    service_on = on;
    return {};
  }

 private:
  // The lock covers appends only; tests read calls directly, without it.
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(call));
  }
  std::mutex mutex_;
};

}  // namespace wexa_core::login::fake
