/*
 * Launches helper programs directly, with no shell in between, and can collect what they print.
 * Both ways in meet in spawn, which looks the program up on PATH and hands on this process's
 * environment. One reads the child's output to its end, then reaps it and returns status and text;
 * the other returns as soon as the launch succeeds.
 */
#include "core/login/run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/json/value.hpp"

extern char** environ;

namespace wexa_core::login {
namespace {

// The pointers borrow the strings' storage, so program and args must outlive the vector.
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int spawn(pid_t* pid, const std::string& program, const std::vector<std::string>& args,
          const posix_spawn_file_actions_t* actions) {
  auto argv = argv_of(program, args);
  return posix_spawnp(pid, program.c_str(), actions, nullptr, argv.data(), environ);
}

// Gives -1 when waiting fails or a signal ended the child; exit code 3 gives 3.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<Ran> run(const std::string& program, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 loses close-on-exec, so the child keeps stdout but neither original pipe
  // end.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = 0;
  int err = spawn(&pid, program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // While this write end stays open, the read loop below would never see end of file.
  close(fds[1]);
  if (err != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(fds[0]);
  // Waiting comes after draining: a child blocked on a full pipe could not exit.
  return Ran{wait_for(pid), json::valid_utf8(out)};
}

std::optional<std::string> run_ok(const std::string& program, const std::vector<std::string>& args) {
  auto ran = run(program, args);
  if (!ran || ran->status != 0) return std::nullopt;
  return std::move(ran->out);
}

bool start(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = 0;
  return spawn(&pid, program, args, nullptr) == 0;
}

}  // namespace wexa_core::login
