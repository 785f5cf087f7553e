// STAND-IN until app/logs lands: the HTTP exchange log and the warning events of the
// request core. Remove this file and include "app/logs/..." once the real module is on main.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wexa_app::logs {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

void http(std::string_view method, std::string_view path, std::uint16_t status,
          std::uint64_t duration_ms, const HeaderList& headers, std::string_view request_body,
          std::string_view response_body);

// One WARN event with the target and fields given.
void warn(std::string_view target, std::string_view message,
          const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace wexa_app::logs
