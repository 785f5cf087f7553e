// Light include for headers that only name the JSON value type.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace wexa_core::json {
using Value = nlohmann::json;
// A reader's failure: the description of the first problem met.
using Error = std::string;
template <class T>
using Result = std::expected<T, Error>;
}  // namespace wexa_core::json
