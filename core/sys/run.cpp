#include "core/sys/sys.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "core/text/text.hpp"

extern char** environ;

namespace wexa_core::sys {
namespace {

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

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::optional<Ran> run(const std::string& program, const std::vector<std::string>& args, Streams streams) {
  int fds[2];
  // Close-on-exec from the start: no other thread's child may inherit the pipe.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams == Streams::Quiet) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (streams == Streams::Quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int err = spawn(&pid, program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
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
  return Ran{wait_for(pid), text::valid_utf8(out)};
}

std::optional<std::string> run_ok(const std::string& program, const std::vector<std::string>& args, Streams streams) {
  auto ran = run(program, args, streams);
  if (!ran || ran->status != 0) return std::nullopt;
  return std::move(ran->out);
}

bool start(const std::string& program, const std::vector<std::string>& args) {
  pid_t pid = 0;
  return spawn(&pid, program, args, nullptr) == 0;
}

}  // namespace wexa_core::sys
