// A keyring in memory for tests: items by (service, account), the calls it received, and
// statuses to answer instead of doing the work (script them to see how callers react).
#pragma once

#include <cstdint>
#include <deque>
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

  Copy copy(std::string_view service, std::string_view account) override {
    std::lock_guard lock(mutex_);
    calls.push_back({Op::Copy, std::string(service), std::string(account), {}});
    if (auto s = scripted(Op::Copy)) return {*s, std::nullopt};
    if (copy_no_data) return {status::ok, std::nullopt};
    auto it = items.find({std::string(service), std::string(account)});
    if (it == items.end()) return {status::not_found, std::nullopt};
    return {status::ok, it->second};
  }

  std::int32_t add(std::string_view service, std::string_view account,
                   std::string_view data) override {
    std::lock_guard lock(mutex_);
    calls.push_back({Op::Add, std::string(service), std::string(account), std::string(data)});
    if (auto s = scripted(Op::Add)) return *s;
    auto [it, fresh] = items.try_emplace({std::string(service), std::string(account)}, data);
    return fresh ? status::ok : status::duplicate;
  }

  std::int32_t update(std::string_view service, std::string_view account,
                      std::string_view data) override {
    std::lock_guard lock(mutex_);
    calls.push_back({Op::Update, std::string(service), std::string(account), std::string(data)});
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
};

}  // namespace wexa_core::vault
