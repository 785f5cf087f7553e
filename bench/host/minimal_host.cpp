// The yardstick for the native-messaging host: a minimal C++ program that does the same
// framing (4-byte native-order length, then the text) and answers every message with a
// fixed reply, until end of input.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

bool read_exact(char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::read(0, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main() {
  const std::string reply = R"({"ok":true})";
  for (;;) {
    std::uint32_t length = 0;
    if (!read_exact(reinterpret_cast<char*>(&length), 4) || length > 1'048'576) return 0;
    std::string body(length, '\0');
    if (!read_exact(body.data(), body.size())) return 0;
    auto size = static_cast<std::uint32_t>(reply.size());
    std::string frame(reinterpret_cast<const char*>(&size), 4);
    frame += reply;
    if (::write(1, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 0;
  }
}
