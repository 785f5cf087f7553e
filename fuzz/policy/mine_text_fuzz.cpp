// Fuzz target for the text road of the rules: whatever the text, reading a Mine either fails
// with a positioned message or gives rules that
//  - the value road reads alike from the same text,
//  - write back to text and to a value that read back equal, and
//  - can be evaluated at any moment without a fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/text.hpp"
#include "core/json/value.hpp"
#include "core/policy/policy.hpp"

namespace {

using namespace wexa_core;

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void evaluate(const policy::Mine& mine, std::uint64_t seed) {
  using policy::Instant;
  // Moments: the service's time when it parses, a fixed one, and some far away.
  Instant moments[] = {
      Instant{1797359400 + static_cast<std::int64_t>(seed % 1000000), 0},
      Instant{static_cast<std::int64_t>(seed), static_cast<std::uint32_t>(seed % 1000000000)},
      Instant{4102444800, 0},
  };
  if (mine.server_time) {
    if (auto t = policy::instant(*mine.server_time)) moments[0] = *t;
  }
  policy::DayUse day{seed, {}};
  std::string apps[] = {"com.a", "", "x"};
  if (!mine.policy.app_limits.empty()) apps[1] = mine.policy.app_limits.front().target.id;
  if (!mine.policy.blocked_apps.empty()) apps[2] = mine.policy.blocked_apps.front().id;
  for (const auto& a : apps) day.apps.push_back({a, seed / 3});
  policy::Mine narrowed = mine.for_this_device();
  for (const auto& now : moments) {
    for (const auto& a : apps) {
      auto v = narrowed.verdict(now, a, day);
      if (v) (void)v->to_json_value();
      auto ahead = narrowed.until_blocked(now, a, day);
      if (ahead && ahead->seconds <= 0) std::abort();
    }
    (void)narrowed.verdict(now, std::nullopt, day);
    if (auto n = narrowed.next(now)) {
      if (!(now < n->at)) std::abort();
      (void)n->to_json_value();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  json::Reader reader(text);
  auto mine = policy::Mine::from_json_text(reader);
  if (!mine) {
    if (mine.error().find(" at line ") == std::string::npos) fail("error without position", text);
    return 0;
  }
  if (!reader.at_end()) return 0;

  std::string written;
  mine->to_json_text(written);
  json::Reader again_reader(written);
  auto again = policy::Mine::from_json_text(again_reader);
  if (!again || !again_reader.at_end() || !(*again == *mine)) fail("text did not read back", text);
  std::string rewritten;
  again->to_json_text(rewritten);
  if (rewritten != written) fail("text written twice differs", text);

  auto value = json::parse(text);
  if (!value) fail("the value road refused what the text road read", text);
  auto from_value = policy::Mine::from_json_value(std::move(*value));
  if (!from_value || !(*from_value == *mine)) fail("the roads read different rules", text);
  auto via_value = policy::Mine::from_json_value(mine->to_json_value());
  if (!via_value || !(*via_value == *mine)) fail("to_json_value did not read back", text);

  std::uint64_t seed = 0;
  for (std::size_t i = 0; i < size && i < 8; ++i) seed = seed << 8 | data[i];
  evaluate(*mine, seed);
  return 0;
}
