// STAND-IN implementations of modules that other engineers are building; see the headers.
#include <cstdio>

#include "app/engine/standin/diag.hpp"
#include "app/engine/standin/logs.hpp"

namespace wexa_app::diag {
void report_error(const AppError& error, bool critical, std::string_view origin) {
  std::fprintf(stderr, "report_error(%s: %s, critical=%d, %.*s)\n", error.context.c_str(),
               error.cause.c_str(), critical, static_cast<int>(origin.size()), origin.data());
}
}  // namespace wexa_app::diag

namespace wexa_app::logs {
void http(std::string_view method, std::string_view path, std::uint16_t status,
          std::uint64_t duration_ms, const HeaderList&, std::string_view, std::string_view) {
  std::fprintf(stderr, "%.*s %.*s -> %u in %llu ms\n", static_cast<int>(method.size()),
               method.data(), static_cast<int>(path.size()), path.data(), status,
               static_cast<unsigned long long>(duration_ms));
}
void warn(std::string_view target, std::string_view message,
          const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line = std::string(target) + ": " + std::string(message);
  for (const auto& [k, v] : fields) line += " " + k + "=" + v;
  std::fprintf(stderr, "WARN %s\n", line.c_str());
}
}  // namespace wexa_app::logs

