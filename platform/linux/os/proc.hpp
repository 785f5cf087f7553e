// What /proc tells about processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wexa_platform::proc {

// The ids of all processes, ascending.
std::vector<pid_t> all();
// The path of the process's executable; none when unreadable (another user's process, a
// kernel thread). A binary replaced on disk keeps its old path.
std::optional<std::string> exe(pid_t pid);
// The process's arguments, program first; empty when unreadable.
std::vector<std::string> cmdline(pid_t pid);
// One variable of the process's environment as it was started.
std::optional<std::string> env(pid_t pid, std::string_view name);

// One file mapped into the process's memory, as /proc/<pid>/maps lists it.
struct Mapping {
  std::uint32_t dev_major = 0;
  std::uint32_t dev_minor = 0;
  std::uint64_t inode = 0;
  std::string path;  // as the process sees it; " (deleted)" left off
};
// The files mapped into the process, once each, in the order of their first mapping.
std::vector<Mapping> mapped_files(pid_t pid);

struct Stat {
  char state = '?';              // 'Z' for a process that has ended but was not collected yet
  std::uint64_t start_time = 0;  // clock ticks after boot; identifies the process with its id
  uid_t uid = 0;                 // the user the process runs as
};
std::optional<Stat> stat(pid_t pid);

}  // namespace wexa_platform::proc
