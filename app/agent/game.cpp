#include "app/agent/game.hpp"

#include <mutex>
#include <vector>

#include "app/engine/service.hpp"

namespace wexa_app::agent {

namespace json = wexa_core::json;

namespace {

constexpr std::string_view GAME_PATH = engine::paths::game_detail;
constexpr std::string_view PAGES[] = {"tasks", "rewards", "pendingTasks"};

// Serialises the fetches: the comparison must see the picture the previous fetch stored.
std::mutex GAME_LOCK;

// A member of an object, null when absent (or when v is no object).
const Value& member(const Value& v, std::string_view key) {
  static const Value null;
  const Value* m = v.is_object() ? json::find(v, key) : nullptr;
  return m ? *m : null;
}

std::string text_or_empty(const Value& v) {
  auto t = json::as_text(v);
  return t ? std::string(*t) : std::string();
}

// The answer with its three pages replaced by their "content" arrays; none when it does not
// have that form.
std::optional<Value> flatten(Value answer) {
  if (!answer.is_object()) return std::nullopt;
  for (auto key : PAGES) {
    const Value& page = member(answer, key);
    const Value& content = member(page, "content");
    if (!page.is_object() || !content.is_array()) return std::nullopt;
  }
  for (auto key : PAGES) {
    Value content = answer[std::string(key)]["content"];
    answer[std::string(key)] = std::move(content);
  }
  return answer;
}

// The elements of an array member, none when it is not an array.
const Value& list(const Value& picture, std::string_view key) {
  static const Value empty = Value::array();
  const Value& v = member(picture, key);
  return v.is_array() ? v : empty;
}

// JSON equality: the same type and value, where a whole number and a number with a fraction
// or exponent are of different kinds (1 and 1.0 differ); texts byte for byte, arrays element
// by element, objects member by member.
bool same(const Value& a, const Value& b) {
  if (a.is_number_float() != b.is_number_float()) return false;
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia.key() != ib.key() || !same(ia.value(), ib.value())) return false;
    return true;
  }
  return a == b;
}

bool has_with(const Value& array, std::string_view key, const Value& value) {
  for (const auto& e : array)
    if (same(member(e, key), value)) return true;
  return false;
}

void badges(const Value& old, const Value& now, const Texts& t, std::vector<Notice>& out) {
  const Value& before = list(old, "badges");
  for (const auto& b : list(now, "badges")) {
    if (member(b, "earnedAt").is_null()) continue;
    bool newly = false;
    for (const auto& o : before)
      if (same(member(o, "code"), member(b, "code")) && member(o, "earnedAt").is_null()) newly = true;
    if (newly)
      out.push_back({std::string(t.badge_title), fill(t.badge_body, "{badge}", text_or_empty(member(b, "title")))});
  }
}

void tasks(const Value& old, const Value& now, const Texts& t, std::vector<Notice>& out) {
  const Value& pending = list(now, "pendingTasks");
  for (const auto& p : list(old, "pendingTasks")) {
    const Value& id = member(p, "id");
    if (has_with(pending, "id", id)) continue;
    const Value* entry = nullptr;
    for (const auto& task : list(now, "tasks")) {
      const Value& e = member(task, "entry");
      if (same(member(e, "id"), id)) {
        entry = &e;
        break;
      }
    }
    if (!entry) continue;
    std::string title = text_or_empty(member(p, "title"));
    const Value& status = member(*entry, "status");
    if (status == "APPROVED") {
      out.push_back({std::string(t.task_approved),
                     fill(fill(t.task_stars, "{task}", title), "{n}", json::dump(member(p, "stars")))});
    } else if (status == "REJECTED") {
      out.push_back({std::string(t.task_title), fill(t.task_rejected, "{task}", title)});
    }
  }
}

void redemptions(const Value& old, const Value& now, const Texts& t, std::vector<Notice>& out) {
  const Value& before = list(old, "decidedRedemptions");
  for (const auto& r : list(now, "decidedRedemptions")) {
    if (has_with(before, "id", member(r, "id"))) continue;
    std::string name = text_or_empty(member(r, "title"));
    const Value& status = member(r, "status");
    if (status == "APPROVED")
      out.push_back({std::string(t.reward_approved), fill(t.reward_yours, "{reward}", name)});
    else if (status == "DENIED")
      out.push_back({std::string(t.reward_title), fill(t.reward_rejected, "{reward}", name)});
  }
}

std::vector<Notice> game_notices(const Value& old, const Value& now, const Texts& t) {
  std::vector<Notice> out;
  if (!old.is_object()) return out;
  badges(old, now, t, out);
  tasks(old, now, t, out);
  redemptions(old, now, t, out);
  return out;
}

}  // namespace

void game(Agent& agent) {
  std::lock_guard serial(GAME_LOCK);
  // Unpaired (a sync that has just ended the pairing calls here too): nothing to fetch, and
  // no second unpairing to wipe the error that the first one recorded.
  if (!agent.service().paired()) return;
  std::uint64_t generation = agent.session();
  auto got = agent.service().call(GAME_PATH, Value{{"size", 100}});
  if (!got) {
    agent.failed(got.error(), generation);
    return;
  }
  auto picture = flatten(std::move(*got));
  if (!picture) return;
  const Texts& t = texts(agent.service().language());
  std::vector<Notice> notices;
  bool stored = agent.in_session(generation, [&](State& s) {
    Value old = std::exchange(s.game, std::move(*picture));
    notices = game_notices(old, s.game, t);
  });
  if (!stored) return;
  for (const auto& n : notices) agent.notify(n);
}

}  // namespace wexa_app::agent
