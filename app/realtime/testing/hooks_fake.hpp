// A recording fake of the agent hooks for tests: every call is kept in order, and the
// answers of decided_notice can be scripted.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/realtime/hooks.hpp"
#include "core/json/value.hpp"
#include "tests/support/recorder.hpp"

namespace wexa_app::agent {

struct HookCall {
  std::string name;  // "queue", "emit", "failed", "connected", "disconnected", "decided_notice", "notify"
  std::optional<Work> work;
  std::optional<engine::EngineError> error;
  wexa_core::json::Value request;
  std::string language;
  std::optional<Notice> notice;
};

class RecordingHooks : public Hooks, public wexa_test::Recorder<HookCall> {
 public:
  using Call = HookCall;

  // Run inside failed(), e.g. to unpair the engine the way the agent does.
  std::function<void(const engine::EngineError&)> on_failed;
  // The answer of decided_notice; none by default.
  std::function<std::optional<Notice>(const wexa_core::json::Value&, std::string_view)> notice_for;

  void queue(Work work) override { record({.name = "queue", .work = work}); }
  void emit() override { record({.name = "emit"}); }
  engine::EngineError failed(engine::EngineError error) override {
    record({.name = "failed", .error = error});
    if (on_failed) on_failed(error);
    return error;
  }
  void connected() override { record({.name = "connected"}); }
  void disconnected() override { record({.name = "disconnected"}); }
  std::optional<Notice> decided_notice(const wexa_core::json::Value& request, std::string_view language) override {
    std::optional<Notice> n = notice_for ? notice_for(request, language) : std::nullopt;
    record({.name = "decided_notice", .request = request, .language = std::string(language), .notice = n});
    return n;
  }
  void notify(const Notice& notice) override { record({.name = "notify", .notice = notice}); }

  std::vector<std::string> names() const {
    return read([](const std::vector<Call>& calls) {
      std::vector<std::string> out;
      for (const auto& c : calls) out.push_back(c.name);
      return out;
    });
  }
};

}  // namespace wexa_app::agent
