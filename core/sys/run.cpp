#include "core/sys/sys.hpp"

#include <fcntl.h>
#include <poll.h>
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
  // Close-on-exec from the start: no other thread's child may inherit the pipes.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  int errs[2] = {-1, -1};
  if (streams == Streams::Capture && pipe2(errs, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams != Streams::Inherit) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (streams == Streams::Quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (streams == Streams::Capture) posix_spawn_file_actions_adddup2(&actions, errs[1], STDERR_FILENO);
  pid_t pid = 0;
  int err = spawn(&pid, program, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (errs[1] >= 0) close(errs[1]);
  if (err != 0) {
    close(fds[0]);
    if (errs[0] >= 0) close(errs[0]);
    return std::nullopt;
  }
  // Both pipes read as they fill: a program that writes much to one while the other is full
  // would otherwise wait for ever.
  std::string texts[2];
  pollfd open[2] = {{fds[0], POLLIN, 0}, {errs[0], POLLIN, 0}};
  char buf[4096];
  while (open[0].fd >= 0 || open[1].fd >= 0) {
    if (poll(open, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (open[i].fd < 0 || open[i].revents == 0) continue;
      ssize_t n = read(open[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i].append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(open[i].fd);
        open[i].fd = -1;
      }
    }
  }
  for (const auto& p : open) {
    if (p.fd >= 0) close(p.fd);
  }
  return Ran{wait_for(pid), text::valid_utf8(texts[0]), text::valid_utf8(texts[1])};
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
