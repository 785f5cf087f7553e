#include "core/os/system.hpp"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace wexa_core::os {
namespace {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

}  // namespace

// The shared state of one SettingsReply: filled once, or closed when every sender is gone.
struct SettingsReply::Box {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> status;
  bool closed = false;
};

struct SettingsReply::Sender {
  explicit Sender(std::shared_ptr<Box> b) : box(std::move(b)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  std::shared_ptr<Box> box;
  ~Sender() {
    std::lock_guard lock(box->mutex);
    box->closed = true;
    box->changed.notify_all();
  }
};

SettingsReply::SettingsReply(std::shared_ptr<Box> box) : sender_(std::make_shared<Sender>(std::move(box))) {}

void SettingsReply::operator()(int status) const {
  auto& box = *sender_->box;
  std::lock_guard lock(box.mutex);
  if (box.status || box.closed) return;
  box.status = status;
  box.changed.notify_all();
}

std::optional<bool> notifications(const std::shared_ptr<Notifier>& notifier, std::chrono::milliseconds bound,
                                  std::atomic<bool>& asked) {
  if (!notifier || !notifier->may_ask()) return std::nullopt;
  auto box = std::make_shared<SettingsReply::Box>();
  {
    // The question runs on its own thread so that a notifier that blocks cannot hold the
    // caller past the bound; a late answer lands in the box and is dropped with it.
    SettingsReply reply(box);
    std::thread([notifier, reply = std::move(reply)]() mutable { notifier->settings(std::move(reply)); }).detach();
  }
  std::optional<int> status;
  {
    std::unique_lock lock(box->mutex);
    box->changed.wait_for(lock, bound, [&] { return box->status.has_value() || box->closed; });
    status = box->status;
    box->closed = true;
  }
  if (!status) return std::nullopt;
  switch (static_cast<Authorization>(*status)) {
    case Authorization::denied:
      return false;
    case Authorization::authorized:
    case Authorization::provisional:
    case Authorization::ephemeral:
      return true;
    default:
      if (!asked.exchange(true)) notifier->request();
      return std::nullopt;
  }
}

std::optional<std::string> self_test(Workspace& workspace) {
  SteadyClock clock;
  return self_test(workspace, std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr, clock);
}

std::optional<std::string> self_test(Workspace& workspace, bool sandboxed, Clock& clock) {
  using namespace std::chrono_literals;
  constexpr auto deadline_after = 10s;
  constexpr auto poll = 200ms;

  if (!workspace.frontmost()) return "frontmost";
  if (sandboxed) return std::nullopt;

  std::string app;
  for (std::string_view candidate : workspace.test_apps()) {
    if (workspace.running(candidate).empty()) {
      app = candidate;
      break;
    }
  }
  if (app.empty()) return "unsupported";

  if (!workspace.launch_hidden(app)) return "launch";
  for (auto deadline = clock.now() + deadline_after;;) {
    if (clock.now() >= deadline) return "launch";
    if (!workspace.running(app).empty()) break;
    clock.sleep(poll);
  }

  for (std::int32_t pid : workspace.running(app)) workspace.quit(pid);
  for (auto deadline = clock.now() + deadline_after;;) {
    if (clock.now() >= deadline) return "quit";
    if (workspace.running(app).empty()) return std::nullopt;
    clock.sleep(poll);
  }
}

}  // namespace wexa_core::os
