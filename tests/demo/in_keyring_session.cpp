// Runs a command (its arguments) inside a private D-Bus session with an unlocked gnome-keyring
// whose files live in a temporary home (tests/support/keyring_session): the caller's own
// session, whose keyring a demo run must leave alone.
#include <unistd.h>

#include <cstdio>

#include "tests/support/keyring_session.hpp"

int main(int argc, char** argv) {
  if (int status = wexa_tests::keyring_session(argc, argv); status >= 0) return status;
  if (argc < 2) {
    std::fprintf(stderr, "usage: in_keyring_session COMMAND [ARG...]\n");
    return 2;
  }
  ::execvp(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
