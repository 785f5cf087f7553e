// Helpers shared by tests that work on real files, folders, environments and processes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/slowdown.hpp"

extern char** environ;

namespace wexa_test {

namespace fs = std::filesystem;

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() : TempDir(fs::temp_directory_path()) {}
  explicit TempDir(const fs::path& base) {
    std::string templ = (base / "wexa-test-XXXXXX").string();
    if (::mkdtemp(templ.data())) path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  operator const fs::path&() const { return path_; }

 private:
  fs::path path_;
};

// Writes the bytes to the file, creating its folders.
inline void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// The file's bytes; empty when it cannot be read. A read that fails midway (a process's file
// under /proc whose process ends meanwhile) is "cannot be read" too: the stream library throws
// there, whatever its exception mask.
inline std::string get(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Sets (or, with nullptr, unsets) an environment variable for one scope.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// This process's environment without the variables whose "NAME=" starts with a prefix.
inline std::vector<std::string> environment_without(std::initializer_list<std::string_view> prefixes) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    bool drop = false;
    for (auto p : prefixes) drop |= v.starts_with(p);
    if (!drop) out.emplace_back(v);
  }
  return out;
}

// Starts a program (args[0] is its path) with the given environment; each pair (from, to)
// puts descriptor `from` of this process at `to` in the child. -1 when it did not start.
inline pid_t spawn(std::vector<std::string> args, std::vector<std::string> env,
                   const std::vector<std::pair<int, int>>& fds) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (auto [from, to] : fds) posix_spawn_file_actions_adddup2(&fa, from, to);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Another process (python3) that takes the advisory lock (flock, exclusive) of a file and
// keeps it for a number of seconds (scaled by the slowdown factor), or until this object goes away.
class ForeignLock {
 public:
  ForeignLock(const fs::path& file, int seconds) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = spawn({"/usr/bin/python3", "-c",
                  "import fcntl, sys, time\n"
                  "f = open(sys.argv[1], 'a')\n"
                  "fcntl.flock(f, fcntl.LOCK_EX)\n"
                  "print('held', flush=True)\n"
                  "time.sleep(float(sys.argv[2]))\n",
                  file.string(), std::to_string(seconds * slowdown())},
                 environment_without({}), {{out[1], STDOUT_FILENO}});
    ::close(out[1]);
    std::string said;
    const int limit = static_cast<int>(ceiling(std::chrono::seconds(10)).count());
    for (char c = 0; pid_ > 0 && said.size() < 16;) {
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, limit) != 1 || ::read(out[0], &c, 1) != 1 || c == '\n') break;
      said += c;
    }
    held_ = said == "held";
    ::close(out[0]);
  }
  ~ForeignLock() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;
  bool held() const { return held_; }
  // Whether the other process still runs, so still holds the lock it took.
  bool still_held() const { return held_ && pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace wexa_test
