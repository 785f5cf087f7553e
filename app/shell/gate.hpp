// The desktop as the program's other threads reach it. The window layer lives only while
// its event loop runs; the program's threads (the agent's loops, the command pool, the
// update pass) and the replies to commands outlive it. Every call through the gate reaches
// the window layer while it is open and is dropped once it has closed; shut() returns only
// when no call is still inside, so the window layer may go right after it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "app/shell/desktop.hpp"

namespace wexa_app::shell {

class Gate final : public Desktop {
 public:
  // Dropping every call until open().
  Gate() = default;
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // From now on calls reach the desktop (once; a closed gate stays closed).
  void open(Desktop& desktop);
  // No call reaches the desktop any more; waits for the calls inside. Never called from
  // inside a call through this gate.
  void shut();
  bool is_open();

  // Runs work with the desktop while the gate is open; false when it was dropped.
  bool pass(const std::function<void(Desktop&)>& work);

  // ---- Desktop: each call passes or is dropped; the child-view calls answer as for a
  // missing window when dropped.
  void post(std::function<void()> work) override;
  void emit(std::string event, std::string payload) override;
  void emit_to(std::string label, std::string event, std::string payload) override;
  void emit_canonical(std::string event, std::string payload) override;
  void open_window(WindowPlan plan) override;
  void show(std::string label) override;
  void hide(std::string label) override;
  void close(std::string label) override;
  bool has_window(const std::string& label) override;
  std::optional<std::string> add_child_view(const std::string& window, ChildView view) override;
  void place_child_view(const std::string& label, const Slot& where) override;
  void close_child_views(const std::string& prefix) override;
  void set_tray(std::string tooltip, std::string title, std::vector<MenuItem> menu) override;
  void notify(Notice notice) override;
  void exit(int code) override;
  void restart() override;

 private:
  Desktop* enter();
  void leave();

  std::mutex mu_;
  std::condition_variable idle_;
  Desktop* desktop_ = nullptr;
  bool closed_ = false;
  int inside_ = 0;
};

}  // namespace wexa_app::shell
