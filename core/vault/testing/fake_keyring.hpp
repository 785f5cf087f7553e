// A keyring in memory for tests: items by (service, account), the calls it received, and
// statuses to answer instead of doing the work (script them to see how callers react).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vault/vault.hpp"

namespace wexa_core::vault {

class FakeKeyring : public Keyring {
 public:
  enum class Op { Copy, Add, Update };
  struct Call {
    Op op;
    std::string service;
    std::string account;
    std::string data;  // empty for Copy
  };

  // Items held now, by (service, account).
  std::map<std::pair<std::string, std::string>, std::string> items;
  // Scripted answers, taken front first by the operation they name; an answer other than
  // ok is returned without touching the items. For Copy, `copy_no_data` answers ok
  // without a data object.
  std::deque<std::pair<Op, std::int32_t>> script;
  bool copy_no_data = false;
  std::vector<Call> calls;
  // While not ok, every call answers this status and changes nothing (a locked keyring is
  // `status::locked`, an unreachable one `status::not_available`).
  std::atomic<std::int32_t> down{status::ok};
  // Runs first in every call, outside the fake's lock: a keyring that takes its time.
  std::function<void()> delay;

  // The data of an item, read under the fake's lock (the engine writes from its own thread).
  std::optional<std::string> item(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  std::size_t call_count() {
    std::lock_guard lock(mutex_);
    return calls.size();
  }

  void watch(std::function<void()> changed) override {
    std::lock_guard lock(mutex_);
    watchers_.push_back(std::move(changed));
  }
  // The keyring's sign that it may be usable again, to everyone who watches.
  void changed() {
    std::vector<std::function<void()>> all;
    {
      std::lock_guard lock(mutex_);
      all = watchers_;
    }
    for (auto& w : all) w();
  }

  Copy copy(std::string_view service, std::string_view account) override {
    if (delay) delay();
    std::lock_guard lock(mutex_);
    calls.push_back({Op::Copy, std::string(service), std::string(account), {}});
    if (down != status::ok) return {down, std::nullopt};
    if (auto s = scripted(Op::Copy)) return {*s, std::nullopt};
    if (copy_no_data) return {status::ok, std::nullopt};
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return {status::not_found, std::nullopt};
    return {status::ok, it->second};
  }

  std::int32_t add(std::string_view service, std::string_view account, std::string_view data) override {
    if (delay) delay();
    std::lock_guard lock(mutex_);
    calls.push_back({Op::Add, std::string(service), std::string(account), std::string(data)});
    if (down != status::ok) return down;
    if (auto s = scripted(Op::Add)) return *s;
    auto [it, fresh] = items.try_emplace({std::string(service), std::string(account)}, data);
    return fresh ? status::ok : status::duplicate;
  }

  std::int32_t update(std::string_view service, std::string_view account, std::string_view data) override {
    if (delay) delay();
    std::lock_guard lock(mutex_);
    calls.push_back({Op::Update, std::string(service), std::string(account), std::string(data)});
    if (down != status::ok) return down;
    if (auto s = scripted(Op::Update)) return *s;
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return status::not_found;
    it->second = std::string(data);
    return status::ok;
  }

 private:
  std::optional<std::int32_t> scripted(Op op) {
    for (auto it = script.begin(); it != script.end(); ++it) {
      if (it->first != op) continue;
      std::int32_t s = it->second;
      script.erase(it);
      if (s == status::ok) return std::nullopt;  // ok: do the real work
      return s;
    }
    return std::nullopt;
  }

  std::mutex mutex_;
  std::vector<std::function<void()>> watchers_;
};

}  // namespace wexa_core::vault
