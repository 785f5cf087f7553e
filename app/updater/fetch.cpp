#include "app/updater/fetch.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <curl/curl.h>

#include "app/net/curl.hpp"

#include "core/build/build.hpp"

namespace wexa_app::updater {

namespace {

struct Sink {
  std::string* text = nullptr;  // or
  int fd = -1;
  std::size_t max = 0;
  std::size_t got = 0;
  bool too_large = false;
  bool write_failed = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Sink*>(user);
  std::size_t n = size * count;
  if (s->max != 0 && s->got + n > s->max) {
    s->too_large = true;
    return 0;
  }
  s->got += n;
  if (s->text) {
    s->text->append(data, n);
    return n;
  }
  for (std::size_t off = 0; off < n;) {
    ssize_t w = ::write(s->fd, data + off, n - off);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      s->write_failed = true;
      return 0;
    }
    off += static_cast<std::size_t>(w);
  }
  return n;
}

std::expected<long, std::string> get(const std::string& url, Sink& sink, const FetchOptions& o) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (!url.starts_with("https://")) return std::unexpected("not an https address");
  CURL* h = curl_easy_init();
  if (!h) return std::unexpected("the HTTP client could not be created");
  char err[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Wexa/" WEXA_VERSION);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  if (o.timeout_s > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT, o.timeout_s);
  // A download that stalls for a minute is given up.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  CURLcode rc = net::perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (sink.too_large) return std::unexpected("the answer is longer than " + std::to_string(sink.max) + " bytes");
  if (sink.write_failed) return std::unexpected("the download could not be written");
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (err[0]) text += ": " + std::string(err);
    return std::unexpected(text);
  }
  return status;
}

}  // namespace

std::expected<Fetched, std::string> fetch_text(const std::string& url, const FetchOptions& options) {
  Fetched f;
  Sink sink;
  sink.text = &f.body;
  sink.max = options.max_bytes;
  auto status = get(url, sink, options);
  if (!status) return std::unexpected(status.error());
  f.status = *status;
  return f;
}

std::expected<void, std::string> fetch_to(const std::string& url, int fd, const FetchOptions& options) {
  Sink sink;
  sink.fd = fd;
  sink.max = options.max_bytes;
  auto status = get(url, sink, options);
  if (!status) return std::unexpected(status.error());
  if (*status != 200) return std::unexpected("the server answered " + std::to_string(*status));
  return {};
}

}  // namespace wexa_app::updater
