#include "platform/linux/os/programs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/linux/os/elf.hpp"
#include "platform/linux/os/proc.hpp"

namespace wexa_platform::programs {
namespace {

// The loader's options that take a value; its first argument that is no option is the
// program to run.
constexpr std::string_view LOADER_VALUE_OPTIONS[] = {"--library-path", "--inhibit-rpath",        "--audit",
                                                     "--preload",      "--glibc-hwcaps-prepend", "--glibc-hwcaps-mask",
                                                     "--argv0"};

// The program that the ELF dynamic loader, started by hand ("ld.so PROGRAM ARGS"), runs in
// the process: the program its command line names, resolved as the loader resolves it (a
// path from the process's own folder, a bare name on the library path), and found among the
// files the process has mapped, so that a command line rewritten since names nothing else.
// None when it cannot be made out.
std::optional<desktop::Process> loaded_program(pid_t pid, const std::vector<std::string>& argv) {
  std::size_t at = 1;
  while (at < argv.size() && argv[at].starts_with("--")) {
    bool value = std::ranges::find(LOADER_VALUE_OPTIONS, argv[at]) != std::end(LOADER_VALUE_OPTIONS);
    at += value ? 2 : 1;
  }
  if (at >= argv.size() || argv[at].empty()) return std::nullopt;
  const std::string& named = argv[at];
  const std::string base = "/proc/" + std::to_string(pid);
  auto mapped = proc::mapped_files(pid);
  const proc::Mapping* found = nullptr;
  std::string file;
  if (named.find('/') != std::string::npos) {
    file = named.front() == '/' ? base + "/root" + named : base + "/cwd/" + named;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    for (const auto& m : mapped) {
      if (m.inode == st.st_ino && m.dev_major == major(st.st_dev) && m.dev_minor == minor(st.st_dev)) found = &m;
    }
  } else {
    for (const auto& m : mapped) {
      if (m.path.ends_with("/" + named)) {
        found = &m;
        break;
      }
    }
    if (found) file = base + "/root" + found->path;
  }
  if (!found) return std::nullopt;
  desktop::Process p;
  p.exe = found->path;
  p.file = std::move(file);
  p.args.assign(argv.begin() + static_cast<std::ptrdiff_t>(at) + 1, argv.end());
  return p;
}

}  // namespace

bool alive(pid_t pid) {
  auto st = proc::stat(pid);
  return st && st->state != 'Z' && st->state != 'X';
}

bool command_behind(std::string_view exe) {
  if (!exe.starts_with("/usr/lib/") && !exe.starts_with("/lib/")) return false;
  std::string_view name = exe.substr(exe.rfind('/') + 1);
  if (name.empty()) return false;
  for (std::string_view dir : {"/usr/bin/", "/bin/", "/usr/games/", "/usr/local/bin/", "/usr/local/games/"}) {
    std::string command = std::string(dir) + std::string(name);
    if (::access(command.c_str(), X_OK) == 0) return true;
  }
  return false;
}

void launch_record(pid_t pid, desktop::Claims& claims) {
  if (pid <= 0) return;
  auto file = proc::env(pid, "GIO_LAUNCHED_DESKTOP_FILE");
  auto file_pid = proc::env(pid, "GIO_LAUNCHED_DESKTOP_FILE_PID");
  if (file && file_pid && *file_pid == std::to_string(pid)) claims.launched_file = *file;
}

void name_unknown(wexa_core::os::AppFacts& facts, desktop::Index& index, bool unknown) {
  const auto self = static_cast<std::int32_t>(::getpid());
  if (unknown) {
    facts.bundle = facts.exe->substr(facts.exe->rfind('/') + 1);
    return;
  }
  std::string id = command_behind(*facts.exe)
                       ? facts.exe->substr(facts.exe->rfind('/') + 1)
                       : wexa_core::os::app_id(facts, self, wexa_core::os::LINUX_SYSTEM_PREFIXES);
  if (!id.empty() && index.taken(id)) {
    facts.name = id;
    id = *facts.exe;
  }
  facts.bundle = id;
}

bool Programs::loader(const std::string& file) {
  auto key = desktop::key_of(file);
  if (!key) return false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = loaders_.find(*key); it != loaders_.end()) return it->second;
  }
  bool is = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    auto facts = elf::read(fd);
    is = facts && facts->loader();
    ::close(fd);
  }
  std::lock_guard lock(mutex_);
  if (loaders_.size() > 1024) loaders_.clear();
  loaders_[*key] = is;
  return is;
}

desktop::Process Programs::of(pid_t pid, bool& unknown) {
  desktop::Process process;
  unknown = false;
  if (pid <= 0) return process;
  auto exe = proc::exe(pid);
  if (!exe) return process;
  process.exe = *exe;
  // The executable itself, even when its path was renamed or removed since.
  process.file = "/proc/" + std::to_string(pid) + "/exe";
  auto argv = proc::cmdline(pid);
  // The dynamic loader runs programs as an interpreter runs scripts: the process is the
  // program it runs.
  if (loader(process.file)) {
    if (auto program = loaded_program(pid, argv)) return *program;
    unknown = true;
  }
  process.args = std::move(argv);
  if (!process.args.empty()) process.args.erase(process.args.begin());
  return process;
}

void Seen::remember(pid_t pid) {
  if (auto st = proc::stat(pid)) remember(pid, st->start_time);
}

void Seen::remember(pid_t pid, std::uint64_t start_time) {
  std::lock_guard lock(mutex_);
  if (seen_.size() > 4096) seen_.clear();
  seen_[pid] = start_time;
}

std::optional<bool> Seen::matches(pid_t pid, std::uint64_t start_time) {
  std::lock_guard lock(mutex_);
  auto it = seen_.find(pid);
  if (it == seen_.end()) return std::nullopt;
  return it->second == start_time;
}

}  // namespace wexa_platform::programs
