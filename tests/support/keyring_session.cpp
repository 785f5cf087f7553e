#include "tests/support/keyring_session.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace wexa_tests {

namespace fs = std::filesystem;

int keyring_session(int argc, char** argv) {
  if (std::getenv("WEXA_KEYRING_SESSION")) return -1;
  std::string templ = (fs::temp_directory_path() / "wexa-keyring-XXXXXX").string();
  if (!::mkdtemp(templ.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path home = templ;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("WEXA_KEYRING_SESSION", "1", 1);

  pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    std::string self = fs::read_symlink("/proc/self/exe");
    std::vector<const char*> args = {
        "dbus-run-session",
        "--",
        "/bin/sh",
        "-c",
        "printf wexa-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null "
        "|| { echo 'gnome-keyring-daemon did not start' >&2; exit 97; }; exec \"$0\" \"$@\"",
        self.c_str()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("dbus-run-session", const_cast<char* const*>(args.data()));
    std::perror("dbus-run-session");
    ::_exit(98);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (WIFEXITED(wstatus)) return WEXITSTATUS(wstatus);
  return 1;
}

}  // namespace wexa_tests
