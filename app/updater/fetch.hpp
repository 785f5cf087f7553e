// HTTPS downloads for the updater (libcurl): GET only, https only (redirects included),
// certificate and host-name checks always on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

namespace wexa_app::updater {

struct FetchOptions {
  std::string ca_file;        // empty: the system's trust store; set only by tests
  std::size_t max_bytes = 0;  // a longer body is an error
  long timeout_s = 0;         // whole request; 0: none, only a stall limit
};

struct Fetched {
  long status = 0;
  std::string body;  // fetch_text only
};

// The answer's status and body.
std::expected<Fetched, std::string> fetch_text(const std::string& url, const FetchOptions& options);
// Writes a 200 answer's body to fd; any other status is an error.
std::expected<void, std::string> fetch_to(const std::string& url, int fd, const FetchOptions& options);

}  // namespace wexa_app::updater
