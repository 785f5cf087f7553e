// STAND-IN implementations of modules that other engineers are building; see the headers.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "app/engine/standin/diag.hpp"
#include "app/engine/standin/logs.hpp"
#include "app/engine/standin/time.hpp"
#include "app/engine/standin/vault.hpp"
#include "core/json/value.hpp"

namespace wexa_app::diag {
void report_error(const AppError& error, bool critical, std::string_view origin) {
  std::fprintf(stderr, "report_error(%s: %s, critical=%d, %.*s)\n", error.context.c_str(),
               error.cause.c_str(), critical, static_cast<int>(origin.size()), origin.data());
}
}  // namespace wexa_app::diag

namespace wexa_app::logs {
void http(std::string_view method, std::string_view path, std::uint16_t status,
          std::uint64_t duration_ms, const HeaderList&, std::string_view, std::string_view) {
  std::fprintf(stderr, "%.*s %.*s -> %u in %llu ms\n", static_cast<int>(method.size()),
               method.data(), static_cast<int>(path.size()), path.data(), status,
               static_cast<unsigned long long>(duration_ms));
}
void warn(std::string_view target, std::string_view message,
          const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line = std::string(target) + ": " + std::string(message);
  for (const auto& [k, v] : fields) line += " " + k + "=" + v;
  std::fprintf(stderr, "WARN %s\n", line.c_str());
}
}  // namespace wexa_app::logs

namespace wexa_core::policy {

namespace {
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
}  // namespace

std::optional<Instant> instant(std::string_view s) {
  int y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) ||
      s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  std::size_t i = 19;
  std::uint32_t nanos = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i, n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[i] - '0'), ++n;
      ++i;
    }
    if (i == start) return std::nullopt;
    while (n < 9) nanos *= 10, ++n;
  }
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!digits(s, i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !digits(s, i + 4, 2, om))
      return std::nullopt;
    offset = (oh * 60 + om) * 60 * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  std::int64_t secs = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                      h * 3600 + mi * 60 + se - offset;
  return Instant{secs, nanos};
}

std::string computer_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    if (!name.empty() && name[0] != '/') return name;
  }
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec) {
    std::string t = target.string();
    auto at = t.find("zoneinfo/");
    if (at != std::string::npos) return t.substr(at + 9);
  }
  std::ifstream in("/etc/timezone");
  std::string line;
  if (std::getline(in, line) && !line.empty()) return line;
  return "UTC";
}

}  // namespace wexa_core::policy

namespace wexa_core::vault {

namespace {
std::mutex mu;
std::map<std::string, std::string> items;
bool failing = false;
}  // namespace

std::expected<std::optional<std::string>, std::string> load(const Vault& vault) {
  if (const auto* k = std::get_if<Keychain>(&vault)) {
    std::lock_guard lock(mu);
    auto it = items.find(k->service);
    if (it == items.end()) return std::optional<std::string>{};
    if (!wexa_core::json::is_valid_utf8(it->second))
      return std::unexpected(std::string("Invalid device vault encoding"));
    return std::optional<std::string>(it->second);
  }
  const auto& f = std::get<File>(vault);
  std::ifstream in(f.path, std::ios::binary);
  if (!in) return std::optional<std::string>{};
  std::stringstream ss;
  ss << in.rdbuf();
  return std::optional<std::string>(ss.str());
}

std::expected<void, std::string> store(const Vault& vault, std::string_view text) {
  if (const auto* k = std::get_if<Keychain>(&vault)) {
    std::lock_guard lock(mu);
    if (failing) return std::unexpected(std::string("Keychain -61"));
    items[k->service] = std::string(text);
    return {};
  }
  const auto& f = std::get<File>(vault);
  std::ofstream out(f.path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) return std::unexpected(std::string("write failed"));
  return {};
}

namespace standin {
void fail_writes(bool on) {
  std::lock_guard lock(mu);
  failing = on;
}
void clear() {
  std::lock_guard lock(mu);
  items.clear();
  failing = false;
}
std::optional<std::string> peek(const std::string& service) {
  std::lock_guard lock(mu);
  auto it = items.find(service);
  if (it == items.end()) return std::nullopt;
  return it->second;
}
void put(const std::string& service, std::string text) {
  std::lock_guard lock(mu);
  items[service] = std::move(text);
}
}  // namespace standin

}  // namespace wexa_core::vault
