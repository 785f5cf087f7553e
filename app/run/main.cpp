// The wexa executable: a browser's native-messaging host, or the application.
#include <dlfcn.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <span>
#include <string>

#include "app/run/run.hpp"
#include "core/web/web.hpp"

namespace wexa_app::run {
namespace {

// The folder of the running executable, with a trailing "/"; empty when unknown.
std::string exe_folder() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<std::size_t>(n));
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

int application(int argc, char** argv) {
  std::string module = exe_folder() + APP_MODULE;
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "Wexa could not start: %s\n", ::dlerror());
    return 101;
  }
  using Entry = int (*)(int, char**);
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, APP_ENTRY));
  if (!entry) {
    std::fprintf(stderr, "Wexa could not start: %s\n", ::dlerror());
    return 101;
  }
  return entry(argc, argv);
}

}  // namespace

int run(int argc, char** argv) {
  if (wexa_core::web::launched_by_browser(std::span<const char* const>(argv, static_cast<std::size_t>(argc)))) {
    native_messaging();
    return 0;
  }
  return application(argc, argv);
}

}  // namespace wexa_app::run

int main(int argc, char** argv) {
  // A closed pipe is an ordinary write error, never a signal that ends the process.
  std::signal(SIGPIPE, SIG_IGN);
  return wexa_app::run::run(argc, argv);
}
