// What program a process runs and the id it goes by, told the same way whatever desktop
// names the window in front (X11, or a Wayland compositor).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/os/os.hpp"
#include "platform/linux/os/desktop.hpp"

namespace wexa_platform::programs {

// Whether the process runs (neither gone nor a zombie).
bool alive(pid_t pid);

// Programs under /usr/lib are mostly system helpers, but browsers, mail programs and games
// install there too and are started by name through a command of the same name
// (/usr/bin/chromium runs /usr/lib/chromium/chromium): those are applications.
bool command_behind(std::string_view exe);

// GIO records the entry it launched a process from; children inherit it, so the record
// counts only for the process it names.
void launch_record(pid_t pid, desktop::Claims& claims);

// The id of a process no installed app is (facts.exe set, not this program). A program the
// loader runs that could not be made out (unknown) goes by the loader's own name, never by
// the system's empty id. Otherwise the program goes by its file's name (a program behind a
// command of its own name is not one of the system's helpers, whatever folder it runs
// from); a name that belongs to another app (an essential one, or an installed program that
// this is not) is not the process's to take: it goes by its whole path.
void name_unknown(wexa_core::os::AppFacts& facts, desktop::Index& index, bool unknown);

class Programs {
 public:
  // What the process runs: its executable, or the program the ELF dynamic loader runs in it
  // (unknown: the process runs the loader and its program could not be made out).
  desktop::Process of(pid_t pid, bool& unknown);

 private:
  // Whether the file is the ELF dynamic loader (under any name), read once per file version.
  bool loader(const std::string& file);

  std::mutex mutex_;
  std::map<desktop::FileKey, bool> loaders_;
};

// The processes a workspace told the agent of, each with its start time, so that quitting
// reaches only a process it saw and not another that was given the same id since.
class Seen {
 public:
  // With its start time read now; nothing when the process is gone.
  void remember(pid_t pid);
  void remember(pid_t pid, std::uint64_t start_time);
  // Whether the process was seen with this start time; none when it was never seen.
  std::optional<bool> matches(pid_t pid, std::uint64_t start_time);

 private:
  std::mutex mutex_;
  std::map<pid_t, std::uint64_t> seen_;
};

}  // namespace wexa_platform::programs
