// A scripted in-process family service for tests of the agent: answers per path (queued
// answers first, then a standing answer, then {} ), every call recorded in order, and a hook
// that runs inside a call so a test can make another thread act while the call is "on the
// wire". Behaves like Engine where the agent relies on it: call() without a session fails at
// once with 401 "auth.session.ended"; pair() stores a session; forget() drops it.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/engine/service.hpp"
#include "core/json/value.hpp"

namespace wexa_app::engine {

class ScriptedService final : public Service {
 public:
  using Value = wexa_core::json::Value;
  using Answer = Outcome<Value>;

  struct Request {
    std::string kind;  // "call", "send", "pair", "release", "register"
    std::string path;
    Value body;
  };

  ScriptedService() = default;

  // Answers for one path, taken one per request, before the standing answer.
  void script(std::string_view path, Answer answer) {
    std::lock_guard lock(mu_);
    queued_[std::string(path)].push_back(std::move(answer));
  }
  // The answer for every request of a path once its queued answers are used up.
  void standing(std::string_view path, Answer answer) {
    std::lock_guard lock(mu_);
    standing_[std::string(path)] = std::move(answer);
  }
  // Runs inside each call or send, after it is recorded and before it is answered, without
  // the fake's lock held.
  std::function<void(const Request&)> during;

  std::vector<Request> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<Request> requests(std::string_view path) const {
    std::lock_guard lock(mu_);
    std::vector<Request> out;
    for (const auto& r : requests_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  std::vector<std::string> paths() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& r : requests_) out.push_back(r.path);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    requests_.clear();
  }

  // The session: set_paired(true) with a user record pairs without a pairing call.
  void set_paired(bool on, Value user = Value{{"displayName", "Ada"}}) {
    std::lock_guard lock(mu_);
    paired_ = on;
    user_ = on ? std::move(user) : Value();
  }

  Answer call(std::string_view path, const Value& body) override {
    if (!paired()) {
      record("call", path, body);
      return std::unexpected(EngineError::make(401, std::string(keys::session_ended)));
    }
    return answer("call", path, body);
  }
  Answer send(std::string_view path, const Value& body, const std::optional<std::string>&) override {
    return answer("send", path, body);
  }
  Answer pair(std::string_view code, std::string_view captcha) override {
    Answer a = answer("pair", "/pairing/public/1.0/redeem",
                      Value{{"code", std::string(code)}, {"captchaToken", std::string(captcha)}});
    if (a) {
      Value user = a->is_object() && a->contains("user") ? (*a)["user"] : *a;
      set_paired(true, user);
      return user;
    }
    return a;
  }
  Outcome<void> release() override {
    Answer a = answer("release", "/device/public/1.0/release", Value::object());
    if (!a) return std::unexpected(a.error());
    forget();
    return {};
  }
  Answer register_device() override { return answer("register", "/device/public/1.0/register", Value::object()); }
  void forget() override {
    std::lock_guard lock(mu_);
    ++forgets_;
    paired_ = false;
    user_ = Value();
  }
  bool paired() const override {
    std::lock_guard lock(mu_);
    return paired_ || (held_ && held_paired_);
  }
  std::optional<std::string> unusable() const override {
    std::lock_guard lock(mu_);
    return unusable_;
  }
  // The stored secrets found unusable while the program runs (held for the run).
  void set_unusable(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    unusable_ = std::move(error);
    held_ = unusable_.has_value();
  }
  bool held() const override {
    std::lock_guard lock(mu_);
    return held_;
  }
  // The secrets held back by a locked keyring: paired as far as anyone can tell, unless
  // the data folder shows no pairing (was_paired false).
  void set_held(bool held, bool was_paired = true) {
    std::lock_guard lock(mu_);
    held_ = held;
    held_paired_ = was_paired;
  }
  Value user() const override {
    std::lock_guard lock(mu_);
    return user_;
  }
  std::string language() const override {
    std::lock_guard lock(mu_);
    return language_;
  }
  void set_locale(std::string language, std::string zone) override {
    std::lock_guard lock(mu_);
    language_ = std::move(language);
    zone_ = std::move(zone);
  }
  int forgets() const {
    std::lock_guard lock(mu_);
    return forgets_;
  }

 private:
  void record(std::string_view kind, std::string_view path, const Value& body) {
    std::lock_guard lock(mu_);
    requests_.push_back({std::string(kind), std::string(path), body});
  }
  Answer answer(std::string_view kind, std::string_view path, const Value& body) {
    record(kind, path, body);
    if (during) during(Request{std::string(kind), std::string(path), body});
    std::lock_guard lock(mu_);
    if (auto q = queued_.find(path); q != queued_.end() && !q->second.empty()) {
      Answer a = std::move(q->second.front());
      q->second.pop_front();
      return a;
    }
    if (auto s = standing_.find(path); s != standing_.end()) return s->second;
    return Value::object();
  }

  mutable std::mutex mu_;
  std::map<std::string, std::deque<Answer>, std::less<>> queued_;
  std::map<std::string, Answer, std::less<>> standing_;
  std::vector<Request> requests_;
  bool paired_ = false;
  bool held_paired_ = true;
  std::optional<std::string> unusable_;
  bool held_ = false;
  Value user_;
  std::string language_ = "en";
  std::string zone_;
  int forgets_ = 0;
};

}  // namespace wexa_app::engine
