// A blocking HTTPS client (libcurl on OpenSSL), shareable between threads. Certificate
// and host-name checks are always on; answers of every HTTP status come back as answers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexa_app::engine {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string url;
  HeaderList headers;        // sent in this order; names and values as given
  std::string body;          // sent as the POST body
  std::size_t max_body = 0;  // largest answer body read; 0 = no bound
};

struct HttpAnswer {
  std::uint16_t status = 0;
  HeaderList headers;  // the final answer's headers, names as the server wrote them
  std::string body;

  // The first header of that name (compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
};

// Why no usable answer came back.
struct HttpFailure {
  enum class Stage {
    Unreached,  // the request surely never reached the server
    Unknown,    // it may have reached the server; no complete answer head came back
    Body,       // the answer's status line and headers came, its body could not be read
  };
  Stage stage = Stage::Unknown;
  std::uint16_t status = 0;  // the answer's status when stage is Body
  bool too_large = false;    // the body was longer than max_body
  std::string text;          // the transport's own description
};

class HttpClient {
 public:
  // Use http_agent(); the constructor is public only for std::make_shared.
  struct Private;
  HttpClient(std::chrono::milliseconds limit, std::string user_agent, const Private&);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One POST, bounded as a whole by the client's time limit.
  std::expected<HttpAnswer, HttpFailure> post(const HttpRequest& request) const;

  std::chrono::milliseconds limit() const { return limit_; }

 private:
  friend struct TrustForTests;
  friend std::shared_ptr<HttpClient> service_agent(std::chrono::milliseconds, std::string);
  struct Pool;
  std::chrono::milliseconds limit_;
  std::string user_agent_;
  std::string ca_file_;  // empty: the system's trust store
  std::unique_ptr<Pool> pool_;
};

// A client with one overall time limit per request (from its start to the end of the
// answer's body) and the given user agent (none when empty). TLS goes through the
// system's trust store with server-name indication and verification on.
std::shared_ptr<HttpClient> http_agent(std::chrono::milliseconds limit, std::string user_agent);
// http_agent for the family service: a demo build trusts only the CA file it was built with
// (service_ca_file()); every other build, the system's trust store.
std::shared_ptr<HttpClient> service_agent(std::chrono::milliseconds limit, std::string user_agent);

}  // namespace wexa_app::engine
