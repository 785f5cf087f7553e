#include "app/engine/origin.hpp"

#include <utility>

#ifndef WEXA_SERVICE_URL
#define WEXA_SERVICE_URL "https://api.wexa.tarnilo.app"
#endif
#ifndef WEXA_SERVICE_CA_FILE
#define WEXA_SERVICE_CA_FILE ""
#endif
#ifndef WEXA_TEST_SWITCHES
#define WEXA_TEST_SWITCHES 0
#endif

namespace wexa_app::engine {

namespace {
// The test build's service, set once before the engine starts.
struct TestService {
  std::string base, ca_file;
};
TestService& test_service() {
  static TestService s;
  return s;
}
}  // namespace

std::string_view service_url() {
  if (WEXA_TEST_SWITCHES && !test_service().base.empty()) return test_service().base;
  return WEXA_SERVICE_URL;
}
std::string_view service_ca_file() {
  if (WEXA_TEST_SWITCHES && !test_service().base.empty()) return test_service().ca_file;
  return WEXA_SERVICE_CA_FILE;
}

bool testing::use_service(std::string base, std::string ca_file) {
  if (!WEXA_TEST_SWITCHES) return false;
  test_service() = TestService{std::move(base), std::move(ca_file)};
  return true;
}

}  // namespace wexa_app::engine
