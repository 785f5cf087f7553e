// The test side of the fake family service: starts fake_service.py on 127.0.0.1 (plain
// HTTP and TLS with a CA made at start), steers it through its standard input, and stops
// it at the end of the test.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine/http.hpp"
#include "core/json/value.hpp"

namespace wexa_tests {

using wexa_core::json::Value;

struct LoggedRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;
  bool tls = false;
  bool replayed = false;  // answered from the kept answer of its Idempotency-Key
  double time = 0;        // seconds since the epoch, on the fake's clock

  // The value of the first header of that name (any case); empty when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::string http_url() const;   // http://127.0.0.1:<port>
  std::string https_url() const;  // https://127.0.0.1:<port>
  int https_port() const { return https_; }
  const std::filesystem::path& ca_file() const { return ca_; }              // signed the server
  const std::filesystem::path& other_ca_file() const { return other_ca_; }  // signed nothing

  // Sends one command and returns its reply; a reply with "error" fails the test.
  Value command(const Value& cmd);
  // Queues scripted answers for one path, taken one per request.
  void script(std::string_view path, const Value& answers);
  std::vector<LoggedRequest> requests();
  std::vector<LoggedRequest> requests(std::string_view path);
  void clear();

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  std::filesystem::path dir_;
  std::filesystem::path ca_;
  std::filesystem::path other_ca_;
  int http_ = 0;
  int https_ = 0;
  std::string read_line();
};

// A port on 127.0.0.1 where nothing listens.
int closed_port();

// A temporary folder removed at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace wexa_tests

namespace wexa_app::engine {
// Test code only: makes a client trust the given CA file instead of the system's store.
struct TrustForTests {
  static std::shared_ptr<HttpClient> client(std::chrono::milliseconds limit, std::string user_agent,
                                            const std::filesystem::path& ca_file);
};
}  // namespace wexa_app::engine
