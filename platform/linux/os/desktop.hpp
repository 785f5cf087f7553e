// The installed applications as the desktop knows them: the desktop entries (.desktop
// files) of the XDG data folders, read through GIO.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wexa_platform::desktop {

struct Entry {
  std::string id;         // desktop id without ".desktop": "org.gnome.Calculator"
  std::string name;       // the localised Name
  std::string exe;        // the program of its Exec line, resolved through PATH and links
  std::string wm_class;   // StartupWMClass
  std::string file;       // the .desktop file
  std::vector<std::string> args;  // its Exec line's arguments after the program, no field codes
  bool interpreter = false;       // the program runs what its arguments name (python3, sh, env)
};

// Whether a program (a path or a name) is an interpreter or launcher that runs what its
// arguments name: shells, env, script languages, java, flatpak and the like, any version.
bool interpreter(std::string_view program);

// An index of the entries, read again when it is older than a minute.
class Index {
 public:
  // The entry with that id (with or without ".desktop").
  std::optional<Entry> by_id(std::string_view id);
  // The entry of a .desktop file path.
  std::optional<Entry> by_file(std::string_view path);
  // The entry whose StartupWMClass is the class or instance, else whose id is one of them
  // (ignoring ASCII case).
  std::optional<Entry> by_wm_class(std::string_view instance, std::string_view klass);
  // The entry whose program is this executable (a resolved path); shown entries first,
  // then by id. An entry whose program is an interpreter claims only a process whose
  // arguments (after its program) begin with the entry's own: the script it names. One that
  // names none claims nothing, as every process of that interpreter would match it.
  std::optional<Entry> by_exe(std::string_view exe, std::span<const std::string> args);

 private:
  void refresh();
  std::mutex mutex_;
  std::vector<Entry> entries_;
  std::chrono::steady_clock::time_point read_at_{};
  bool read_ = false;
};

// Starts the entry's application; its process id, or none when it could not be started.
std::optional<pid_t> launch(std::string_view id);

// Whether the entry exists and its program is found on this PATH, so that launch can start it.
bool launchable(std::string_view id);

// The id of a desktop file id or path: the name without folders and ".desktop".
std::string id_of(std::string_view desktop_file);

}  // namespace wexa_platform::desktop
