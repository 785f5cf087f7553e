#include "app/engine/secrets.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>

#include "core/json/record.hpp"

namespace wexa_app::engine {

constexpr auto fields(std::type_identity<Session>) {
  using namespace wexa_core::json;
  return std::tuple{required("access", &Session::access), required("refresh", &Session::refresh),
                    required("user", &Session::user), required("accessExpiresAt", &Session::accessExpiresAt)};
}

constexpr auto fields(std::type_identity<Secrets>) {
  using namespace wexa_core::json;
  return std::tuple{required("deviceId", &Secrets::deviceId), required("deviceKey", &Secrets::deviceKey),
                    optional("session", &Secrets::session), defaulted("pending", &Secrets::pending)};
}

namespace {

// Fills buf from the system's random source; a failure there ends the program.
void random_bytes(unsigned char* buf, std::size_t n) {
  while (n > 0) {
    std::size_t chunk = n < 256 ? n : 256;
    if (getentropy(buf, chunk) != 0) {
      std::fputs("System random source unavailable\n", stderr);
      std::abort();
    }
    buf += chunk;
    n -= chunk;
  }
}

}  // namespace

std::string secrets_text(const Secrets& secrets) { return wexa_core::json::to_text(secrets); }

wexa_core::json::Result<Secrets> read_secrets(std::string_view text) {
  return wexa_core::json::read_document<Secrets>(text);
}

std::string uuid_v4() {
  unsigned char b[16];
  random_bytes(b, sizeof b);
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

Secrets new_identity() {
  Secrets s;
  s.deviceId = uuid_v4();
  unsigned char key[32];
  random_bytes(key, sizeof key);
  s.deviceKey = base64url(std::string_view(reinterpret_cast<const char*>(key), sizeof key));
  return s;
}

}  // namespace wexa_app::engine
