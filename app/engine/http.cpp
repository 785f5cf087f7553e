#include "app/engine/http.hpp"

#include "app/engine/origin.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "app/net/curl.hpp"

#include "core/text/text.hpp"

namespace wexa_app::engine {

namespace {

std::once_flag curl_ready;

bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// A header line that cannot be sent as it stands: an empty or odd name, or a value that
// holds a control character (a line break would start a header of its own).
bool refused_header(std::string_view name, std::string_view value) {
  if (name.empty()) return true;
  for (char c : name)
    if (!token_char(c)) return true;
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if ((u < 32 && c != '\t') || u == 127) return true;
  }
  return false;
}

bool refused_url(std::string_view url) {
  for (char c : url) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 32 || u == 127) return true;
  }
  return false;
}

struct Exchange {
  std::size_t max_body = 0;
  std::uint16_t status = 0;
  bool head_done = false;
  bool too_large = false;
  HeaderList headers;
  std::string body;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  if (ex->max_body != 0 && ex->body.size() + n > ex->max_body) {
    ex->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  ex->body.append(data, n);
  return n;
}

// A header's value as it stands on the line: the blanks after the colon and the line end
// go, anything else stays (a Retry-After of "3 " is not the number 3).
std::string_view header_value(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer's headers are forgotten.
    ex->headers.clear();
    ex->head_done = false;
    ex->status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      unsigned s = 0;
      bool ok = true;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
          ok = false;
        else
          s = s * 10 + static_cast<unsigned>(line[i] - '0');
      }
      if (ok) ex->status = static_cast<std::uint16_t>(s);
    }
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (ex->status >= 200) ex->head_done = true;
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    ex->headers.emplace_back(std::string(line.substr(0, colon)), std::string(header_value(line.substr(colon + 1))));
  }
  return n;
}

HttpFailure::Stage stage_of(CURLcode code, long os_errno) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return HttpFailure::Stage::Unreached;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      switch (os_errno) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case ENOTCONN:
        case EADDRNOTAVAIL:
          return HttpFailure::Stage::Unreached;
        default:
          return HttpFailure::Stage::Unknown;
      }
    default:
      return HttpFailure::Stage::Unknown;
  }
}

}  // namespace

std::optional<std::string_view> HttpAnswer::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (wexa_core::text::ascii_iequal(n, name)) return std::string_view(v);
  return std::nullopt;
}

struct HttpClient::Private {};

// A transfer's handles, kept for the next request: the easy handle with its TLS session
// cache, and the multi handle that runs it.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
};

struct HttpClient::Pool {
  std::mutex mu;
  std::vector<Handles> idle;

  std::optional<Handles> take() {
    {
      std::lock_guard lock(mu);
      if (!idle.empty()) {
        Handles h = idle.back();
        idle.pop_back();
        curl_easy_reset(h.easy);
        return h;
      }
    }
    Handles h{curl_easy_init(), net::multi()};
    if (h.easy && h.multi) return h;
    if (h.easy) curl_easy_cleanup(h.easy);
    if (h.multi) curl_multi_cleanup(h.multi);
    return std::nullopt;
  }
  void give(Handles h) {
    std::lock_guard lock(mu);
    idle.push_back(h);
  }
  ~Pool() {
    for (Handles h : idle) {
      curl_easy_cleanup(h.easy);
      curl_multi_cleanup(h.multi);
    }
  }
};

HttpClient::HttpClient(std::chrono::milliseconds limit, std::string user_agent, const Private&)
    : limit_(limit), user_agent_(std::move(user_agent)), pool_(std::make_unique<Pool>()) {}

HttpClient::~HttpClient() = default;

std::expected<HttpAnswer, HttpFailure> HttpClient::post(const HttpRequest& request) const {
  auto fail = [](HttpFailure::Stage stage, std::string text) {
    HttpFailure f;
    f.stage = stage;
    f.text = std::move(text);
    return std::unexpected(std::move(f));
  };
  if (refused_url(request.url))
    return fail(HttpFailure::Stage::Unknown, "URL refused: it holds a space or a control character");

  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (refused_header(name, value))
      return curl_slist_free_all(list), fail(HttpFailure::Stage::Unknown, "header value refused: " + name);
    std::string line = name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  // No "Expect: 100-continue" pause before larger bodies.
  list = curl_slist_append(list, "Expect:");

  auto handles = pool_->take();
  if (!handles) {
    curl_slist_free_all(list);
    return fail(HttpFailure::Stage::Unreached, "the HTTP client could not be created");
  }
  CURL* h = handles->easy;
  Exchange ex;
  ex.max_body = request.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // One connection per request: on a reused connection that breaks, libcurl would send the
  // request once more by itself, unseen by the caller's accounting of attempts. TLS
  // sessions are still resumed through the handle's session cache.
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  if (!user_agent_.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, user_agent_.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file_.c_str());
  // The certificates come from one file alone (the system's bundle, or the CA file given),
  // not also from the system's folder of certificates, which holds the same ones as the
  // bundle: so the store read from the file is kept with the handles and every request
  // checks against it, instead of reading and parsing the file again for each connection.
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &ex);

  CURLcode rc = net::perform(handles->multi, h);
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  // The handle keeps its connections for the next request, but none of this request's
  // pointers.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  pool_->give(*handles);
  curl_slist_free_all(list);

  if (rc == CURLE_OK && ex.head_done) {
    HttpAnswer a;
    a.status = ex.status;
    a.headers = std::move(ex.headers);
    a.body = std::move(ex.body);
    return a;
  }
  std::string text = curl_easy_strerror(rc);
  if (errbuf[0] != '\0') text += ": " + std::string(errbuf);
  if (ex.too_large) text = "the answer body is longer than " + std::to_string(request.max_body) + " bytes";
  HttpFailure f;
  f.text = std::move(text);
  if (ex.head_done) {
    f.stage = HttpFailure::Stage::Body;
    f.status = ex.status;
    f.too_large = ex.too_large;
  } else {
    f.stage = stage_of(rc, os_errno);
  }
  return std::unexpected(std::move(f));
}

std::shared_ptr<HttpClient> http_agent(std::chrono::milliseconds limit, std::string user_agent) {
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::make_shared<HttpClient>(limit, std::move(user_agent), HttpClient::Private{});
}

std::shared_ptr<HttpClient> service_agent(std::chrono::milliseconds limit, std::string user_agent) {
  auto client = http_agent(limit, std::move(user_agent));
  client->ca_file_ = std::string(service_ca_file());
  return client;
}

}  // namespace wexa_app::engine
