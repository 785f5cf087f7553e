// STAND-IN until app/diag lands: the error-report call the service client makes.
// Remove this file and include "app/diag/..." once the real module is on main.
#pragma once

#include <string>
#include <string_view>

namespace wexa_app::diag {

struct AppError {
  std::string context;
  std::string cause;
};

void report_error(const AppError& error, bool critical, std::string_view origin);

}  // namespace wexa_app::diag
