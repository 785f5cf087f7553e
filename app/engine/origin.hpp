// Where the family service is and whom to trust for it: settings of the build (a test build
// may point both elsewhere once, at its start). The service client and its HTTPS agent both
// read them.
#pragma once

#include <string>
#include <string_view>

namespace wexa_app::engine {

// The family service's origin, a setting of the build.
std::string_view service_url();
// The one CA file trusted for the family service (demo builds); empty: the system's trust
// store. A setting of the build, like the origin.
std::string_view service_ca_file();

namespace testing {
// Test builds only (WEXA_TEST_SWITCHES), before anything talks to the service: the family
// service's origin and CA become these (the program's "--automation" start). Elsewhere it
// changes nothing and answers false.
bool use_service(std::string base, std::string ca_file);
}  // namespace testing

}  // namespace wexa_app::engine
