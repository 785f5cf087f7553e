#include <curl/curl.h>

#include "app/net/curl.hpp"

#include <mutex>

#include <fmt/format.h>

#include "app/report/report.hpp"

namespace wexa_app::diag {

namespace {

constexpr long kTimeoutMs = 15000;
constexpr const char* kUserAgent = "wexa/" WEXA_VERSION;

std::mutex g_ca_lock;
std::string g_ca_file;

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct Easy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

void set_ca_file(std::string ca_file) {
  std::lock_guard lock(g_ca_lock);
  g_ca_file = std::move(ca_file);
}

void post_envelope(const std::string& text) {
  auto target = parse_dsn(dsn());
  if (!target) return;
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  Easy easy;
  if (!easy.h) return;
  std::string auth =
      fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_key={}, sentry_client=wexa/2", target->public_key);
  easy.headers = curl_slist_append(easy.headers, "Content-Type: application/x-sentry-envelope");
  easy.headers = curl_slist_append(easy.headers, auth.c_str());
  // No "Expect: 100-continue" round trip for bodies above 1 KiB.
  easy.headers = curl_slist_append(easy.headers, "Expect:");
  std::string ca;
  {
    std::lock_guard lock(g_ca_lock);
    ca = g_ca_file;
  }

  CURL* h = easy.h;
  curl_easy_setopt(h, CURLOPT_URL, target->endpoint.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kTimeoutMs);
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, text.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  (void)net::perform(h);
}

}  // namespace wexa_app::diag
