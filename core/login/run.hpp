// Running helper programs (core/sys), under the names the login code uses.
#pragma once

#include "core/sys/sys.hpp"

namespace wexa_core::login {

using sys::Ran;
using sys::run;
using sys::run_ok;
using sys::start;

}  // namespace wexa_core::login
