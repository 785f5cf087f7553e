// A program for the crash tests: logs into the folder it is given, installs the crash hook,
// points reports at the test endpoint (WEXA_TEST_DSN, WEXA_TEST_CA) and then fails in the way
// its first argument names.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/diag/diag.hpp"
#include "app/diag/internal.hpp"
#include "app/logs/logs.hpp"

namespace wexa_child {

// Each failure says where it happens, for the test to compare with the logged place.
#define WEXA_CHILD_PLACE() std::printf("place %s:%d\n", __FILE__, __LINE__ + 1), std::fflush(stdout)

[[gnu::noinline]] void throw_boom() {
  WEXA_CHILD_PLACE();
  throw std::runtime_error("boom");
}

[[gnu::noinline]] void throw_number() {
  WEXA_CHILD_PLACE();
  throw 42;
}

#pragma GCC diagnostic ignored "-Wterminate"  // on purpose: the test of that case
[[gnu::noinline]] void escape_noexcept() noexcept {
  WEXA_CHILD_PLACE();
  throw std::logic_error("not here");
}

// A write to a page that may not be written: a real fault (a null store would be caught
// earlier by the test build's sanitizer).
[[gnu::noinline]] void crash_segv() {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  volatile int* forbidden = static_cast<volatile int*>(page);
  *forbidden = 1;
}

void wait_forever() {
  for (int i = 0; i < 600; ++i) ::sleep(1);
}

}  // namespace wexa_child

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string what = argv[1];
  if (const char* dsn = std::getenv("WEXA_TEST_DSN")) {
    const char* ca = std::getenv("WEXA_TEST_CA");
    wexa_app::diag::testing::set_target(dsn, ca ? ca : "");
  }
  wexa_app::diag::install_panic_hook();
  wexa_app::logs::init(argv[2]);

  if (what == "throw") wexa_child::throw_boom();
  if (what == "throw-thread") {
    std::thread t([] { wexa_child::throw_boom(); });
    t.join();
  }
  if (what == "throw-number") wexa_child::throw_number();
  if (what == "noexcept") wexa_child::escape_noexcept();
  if (what == "terminate") std::terminate();
  if (what == "segv") wexa_child::crash_segv();
  if (what == "abort") std::abort();
  if (what == "start") wexa_child::wait_forever();  // reports an earlier crash, if any
  if (what == "limit") {
    // Twenty reports leave; then a failure whose report would be the twenty-first.
    for (int i = 0; i < 20; ++i) {
      auto sent =
          wexa_app::diag::report_message_sent("kind", "message " + std::to_string(i), std::nullopt, false, "shell");
      if (!sent || !sent->wait_for(std::chrono::seconds(30))) return 3;
    }
    wexa_child::throw_boom();
  }
  return 4;
}
