// The agent's ports on the desktop shell: windows and events, the tray and notifications all
// post to the shell's main loop and return at once.
#include <memory>
#include <mutex>

#include "app/agent/ports.hpp"
#include "app/run/start.hpp"
#include "app/shell/desktop.hpp"

namespace wexa_app::run {

namespace {

shell::WindowPlan window_of(const agent::WindowPlan& a) {
  shell::WindowPlan w;
  w.label = a.label;
  w.page = a.page.starts_with("/") ? a.page : "/" + a.page;
  w.title = a.title;
  w.width = a.width;
  w.height = a.height;
  w.resizable = a.resizable;
  w.minimizable = a.minimizable;
  w.maximizable = a.maximizable;
  w.always_on_top = a.always_on_top;
  w.all_workspaces = a.all_workspaces;
  w.center = a.centred;
  w.focused = a.focused;
  w.visible = true;
  return w;
}

class ShellPort final : public agent::Shell {
 public:
  explicit ShellPort(shell::Desktop& d) : d_(d) {}
  void emit(std::string event, std::string payload) override { d_.emit(std::move(event), std::move(payload)); }
  void emit_to(std::string label, std::string event, std::string payload) override {
    d_.emit_to(std::move(label), std::move(event), std::move(payload));
  }
  void show(agent::WindowPlan plan) override { d_.open_window(window_of(plan)); }
  void show_main() override { d_.show("main"); }
  void hide(std::string label) override { d_.hide(std::move(label)); }
  void close(std::string label) override { d_.close(std::move(label)); }

 private:
  shell::Desktop& d_;
};

// The tray keeps what it shows and hands the whole of it to the shell on every change.
class TrayPort final : public agent::Tray {
 public:
  explicit TrayPort(shell::Desktop& d) : d_(d) {}
  bool present() override { return true; }
  void set_title(std::optional<std::string> title) override {
    std::lock_guard lock(mu_);
    title_ = title.value_or("");
    push();
  }
  void set_tooltip(std::string tooltip) override {
    std::lock_guard lock(mu_);
    tooltip_ = std::move(tooltip);
    push();
  }
  void set_menu(std::vector<agent::MenuItem> menu) override {
    std::lock_guard lock(mu_);
    menu_.clear();
    for (auto& item : menu) {
      if (item.separator) menu_.push_back({"", "", false});
      else menu_.push_back({item.id, item.text, item.enabled});
    }
    push();
  }

 private:
  void push() { d_.set_tray(tooltip_, title_, menu_); }
  shell::Desktop& d_;
  std::mutex mu_;
  std::string tooltip_ = "Wexa";
  std::string title_;
  std::vector<shell::MenuItem> menu_;
};

class NotifierPort final : public agent::Notifier {
 public:
  explicit NotifierPort(shell::Desktop& d) : d_(d) {}
  void notify(agent::Notice notice, std::string open_label) override {
    d_.notify({notice.title, notice.body, std::nullopt, "", std::move(open_label)});
  }
  void warn(agent::Notice notice, std::string action_title, std::string ask_label, std::string open_label) override {
    d_.notify({notice.title, notice.body, std::move(ask_label), std::move(action_title), std::move(open_label)});
  }

 private:
  shell::Desktop& d_;
};

}  // namespace

DesktopPorts desktop_ports(shell::Desktop& desktop) {
  return {std::make_shared<ShellPort>(desktop), std::make_shared<TrayPort>(desktop),
          std::make_shared<NotifierPort>(desktop)};
}

}  // namespace wexa_app::run
