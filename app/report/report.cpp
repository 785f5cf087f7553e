#include "app/report/report.hpp"

#include <sys/random.h>

#include <algorithm>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

namespace wexa_app::diag {

std::atomic<bool> ENABLED{true};
std::atomic<bool> DECIDED{false};

namespace {

// The error-report service of this program: public key, host and project.
constexpr std::string_view kDsn = "https://5e0d7c93a1f84b26b0c7e19d42af3c58@reports.tarnilo.app/16";

std::mutex g_target_lock;
std::string g_target_dsn;  // empty: the built-in one

}  // namespace

// ---- Ids

std::string random_hex() {
  unsigned char bytes[16] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    std::fill(std::begin(bytes), std::end(bytes), 0);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

const std::string& trace_id() {
  static const std::string id = random_hex();
  return id;
}

// ---- DSN

std::optional<Dsn> parse_dsn(std::string_view dsn_text) {
  constexpr std::string_view kScheme = "https://";
  if (!dsn_text.starts_with(kScheme)) return std::nullopt;
  dsn_text.remove_prefix(kScheme.size());
  std::size_t at = dsn_text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view key = dsn_text.substr(0, at);
  std::string_view rest = dsn_text.substr(at + 1);
  std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  std::string_view project = rest.substr(slash + 1);
  if (key.empty() || host.empty() || project.empty()) return std::nullopt;
  return Dsn{fmt::format("https://{}/api/{}/envelope/", host, project), std::string(key)};
}

std::string dsn() {
  std::lock_guard lock(g_target_lock);
  return g_target_dsn.empty() ? std::string(kDsn) : g_target_dsn;
}

namespace testing {
void set_target(std::string dsn_text, std::string ca_file) {
  {
    std::lock_guard lock(g_target_lock);
    g_target_dsn = std::move(dsn_text);
  }
  set_ca_file(std::move(ca_file));
}
}  // namespace testing

}  // namespace wexa_app::diag
