#include "app/shell/gate.hpp"

namespace wexa_app::shell {

void Gate::open(Desktop& desktop) {
  std::lock_guard lock(mu_);
  if (!closed_) desktop_ = &desktop;
}

void Gate::shut() {
  std::unique_lock lock(mu_);
  closed_ = true;
  desktop_ = nullptr;
  idle_.wait(lock, [&] { return inside_ == 0; });
}

bool Gate::is_open() {
  std::lock_guard lock(mu_);
  return desktop_ != nullptr;
}

// A count, not a lock, keeps the desktop while calls are inside: a call may come from
// inside another (a command answered while its body runs) without waiting on itself.
Desktop* Gate::enter() {
  std::lock_guard lock(mu_);
  if (desktop_) ++inside_;
  return desktop_;
}

void Gate::leave() {
  std::lock_guard lock(mu_);
  if (--inside_ == 0) idle_.notify_all();
}

bool Gate::pass(const std::function<void(Desktop&)>& work) {
  Desktop* d = enter();
  if (!d) return false;
  struct Leave {
    Gate* gate;
    ~Leave() { gate->leave(); }
  } leave{this};
  work(*d);
  return true;
}

void Gate::post(std::function<void()> work) {
  pass([&](Desktop& d) { d.post(std::move(work)); });
}
void Gate::emit(std::string event, std::string payload) {
  pass([&](Desktop& d) { d.emit(std::move(event), std::move(payload)); });
}
void Gate::emit_to(std::string label, std::string event, std::string payload) {
  pass([&](Desktop& d) { d.emit_to(std::move(label), std::move(event), std::move(payload)); });
}
void Gate::emit_canonical(std::string event, std::string payload) {
  pass([&](Desktop& d) { d.emit_canonical(std::move(event), std::move(payload)); });
}
void Gate::open_window(WindowPlan plan) {
  pass([&](Desktop& d) { d.open_window(std::move(plan)); });
}
void Gate::show(std::string label) {
  pass([&](Desktop& d) { d.show(std::move(label)); });
}
void Gate::hide(std::string label) {
  pass([&](Desktop& d) { d.hide(std::move(label)); });
}
void Gate::close(std::string label) {
  pass([&](Desktop& d) { d.close(std::move(label)); });
}
bool Gate::has_window(const std::string& label) {
  bool has = false;
  pass([&](Desktop& d) { has = d.has_window(label); });
  return has;
}
std::optional<std::string> Gate::add_child_view(const std::string& window, ChildView view) {
  std::optional<std::string> error = "no window " + window;
  pass([&](Desktop& d) { error = d.add_child_view(window, std::move(view)); });
  return error;
}
void Gate::place_child_view(const std::string& label, const Slot& where) {
  pass([&](Desktop& d) { d.place_child_view(label, where); });
}
void Gate::close_child_views(const std::string& prefix) {
  pass([&](Desktop& d) { d.close_child_views(prefix); });
}
void Gate::set_tray(std::string tooltip, std::string title, std::vector<MenuItem> menu) {
  pass([&](Desktop& d) { d.set_tray(std::move(tooltip), std::move(title), std::move(menu)); });
}
void Gate::notify(Notice notice) {
  pass([&](Desktop& d) { d.notify(std::move(notice)); });
}
void Gate::exit(int code) {
  pass([&](Desktop& d) { d.exit(code); });
}
void Gate::restart() {
  pass([](Desktop& d) { d.restart(); });
}

}  // namespace wexa_app::shell
