#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "app/run/run.hpp"
#include "core/json/value.hpp"
#include "core/web/web.hpp"

namespace wexa_app::run {
namespace {

namespace web = wexa_core::web;
namespace json = wexa_core::json;

// Reads exactly size bytes; false at end of input or on an error.
bool read_exact(int fd, char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

void serve(int in, int out, const std::filesystem::path& folder) {
  std::string frame;
  for (;;) {
    std::uint32_t length = 0;  // native byte order, as the browsers write it
    if (!read_exact(in, reinterpret_cast<char*>(&length), sizeof length)) return;
    if (length > MAX_MESSAGE) return;  // "message too long": shown nowhere
    std::string body(length, '\0');
    if (!read_exact(in, body.data(), body.size())) return;

    json::Value message = json::parse(body).value_or(json::Value());
    auto now = static_cast<std::int64_t>(std::time(nullptr));
    std::string reply = json::dump(web::answer(folder, message, now));
    if (reply.size() > MAX_REPLY) reply = json::dump(web::error_reply(REPLY_TOO_LARGE));

    // Length and text in one write: each reply leaves before the next message is read.
    auto size = static_cast<std::uint32_t>(reply.size());
    frame.assign(reinterpret_cast<const char*>(&size), sizeof size);
    frame += reply;
    if (!write_all(out, frame.data(), frame.size())) return;
  }
}

void native_messaging() {
  auto folder = web::data_dir();
  if (!folder) return;
  serve(STDIN_FILENO, STDOUT_FILENO, *folder);
}

}  // namespace wexa_app::run
