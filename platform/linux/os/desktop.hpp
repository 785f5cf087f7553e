// The installed applications as the desktop knows them: the desktop entries (.desktop
// files) of the XDG data folders, and which of them a running process is.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace wexa_platform::desktop {

// Who a file is: its device and inode, with its size and change time (a file written in
// place gets a new change time).
struct FileKey {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = -1;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  auto operator<=>(const FileKey&) const = default;
};

struct Entry {
  std::string id;                 // desktop id without ".desktop": "org.gnome.Calculator"
  std::string name;               // the localised Name
  std::string exe;                // the program of its Exec line, resolved through PATH and links
  std::string wm_class;           // StartupWMClass
  std::string file;               // the .desktop file
  std::vector<std::string> args;  // its Exec line's arguments after the program, no field codes
  bool interpreter = false;       // the program runs what its arguments name (python3, sh, env)
  bool system = false;            // from one of the system's data folders, not the user's own
};

// Whether a program (a path or a name) is an interpreter or launcher that runs what its
// arguments name: shells, env, script languages, java, flatpak and the like, any version.
bool interpreter(std::string_view program);

// Where the entries are, each folder an "applications" folder: the user's own, and the
// system's in their order of precedence. A system data folder inside the user's home or
// data folder is the user's (anything the user can write there is the user's word).
struct Folders {
  std::string user;
  std::vector<std::string> system;
  // From XDG_DATA_HOME (or ~/.local/share) and XDG_DATA_DIRS (or /usr/local/share and
  // /usr/share), read now.
  static Folders from_environment();
};

// A running process as the lookup sees it.
struct Process {
  std::string exe;                // the path of its executable
  std::string file;               // where its executable can be read ("/proc/<pid>/exe")
  std::vector<std::string> args;  // its arguments after the program
};

// What a process and its window say about themselves. Claims never outweigh the executable.
struct Claims {
  std::optional<std::string> launched_file;  // GIO_LAUNCHED_DESKTOP_FILE, when it names this process
  std::optional<std::string> gtk_id;         // the window's GTK application id
  std::optional<std::string> wm_instance;    // the window's WM_CLASS
  std::optional<std::string> wm_class;
};

// An index of the entries, read again when one of their folders changed.
class Index {
 public:
  Index();  // the folders of the environment
  explicit Index(Folders folders);

  // Which installed application a process is. An app is what its executable is: a system
  // entry whose program is that executable (the same path, the same file, or the same
  // content: for an ELF program the same loadable segments, whatever bytes were appended or
  // stripped beside them) gives the id, and the claims only choose among several such entries. Without
  // one, the claims may name an entry (a launch record only when its entry's program is the
  // executable), as may a user entry whose program is the executable; but a claim or a
  // user's entry never gives this program's id, an essential id, or the id of a system entry
  // whose program is another executable. `self`: the process is this program.
  std::optional<Entry> identify(const Process& process, const Claims& claims, bool self = false);

  // The installed app that a window's claims name (its launch record, GTK application id or
  // class), for a program no entry knows: a word that may only add that app's rules to the
  // program's own, never lift one, so never an essential id nor a user's entry.
  std::optional<Entry> claimed(const Claims& claims);

  // Whether a name a process would go by belongs to another app: an essential id, or the id
  // of a system entry whose program is a known executable.
  bool taken(std::string_view id);

  // How many files the content hashes read so far (to check that they are cached).
  std::uint64_t files_hashed();
  // A number that changes whenever the entries are read again (after a change in their
  // folders): what was identified before may now be identified otherwise.
  std::uint64_t generation();

 private:
  struct Program {
    FileKey key;
    bool known = false;   // the program was found and read
    bool binary = false;  // an executable file format (ELF), not a script a shell runs
    std::string layout;   // its loadable segments' places and sizes, for an ELF program
  };
  struct Known {
    std::vector<Entry> entries;      // system entries first (shown ones first, by id), then the user's
    std::vector<Program> programs;   // by entry
    std::vector<std::string> files;  // by entry: its file with links resolved
    std::unordered_map<std::string, std::vector<std::size_t>> by_path;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>> by_inode;
    std::map<std::int64_t, std::vector<std::size_t>> by_size;
    std::unordered_map<std::string, std::vector<std::size_t>> by_layout;
    std::unordered_map<std::string, std::size_t> system_id;
  };

  void refresh();  // with the lock held
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::uint64_t>> signature(bool& settling) const;
  std::vector<std::size_t> by_program(const Process& process, bool system);
  bool args_fit(const Entry& e, const Process& process) const;
  std::optional<std::string> digest(const std::string& path, const FileKey& key);
  // The file's loadable segments' layout (empty: not an ELF program) and their digest,
  // each read once per file version.
  std::string layout(const std::string& path, const FileKey& key);
  std::optional<std::string> loads_digest(const std::string& path, const FileKey& key);
  bool usable(std::size_t i, bool self, bool exe_known) const;

  std::mutex mutex_;
  Folders folders_;
  Known known_;
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::uint64_t>> seen_;
  std::vector<std::string> known_subfolders_;
  std::chrono::steady_clock::time_point checked_at_{};
  bool read_ = false;
  bool settling_ = false;
  // An installed program's file changed after the entries were read: read them again.
  bool stale_ = false;
  std::map<FileKey, std::string> digests_;
  std::map<FileKey, std::string> layouts_;
  std::map<FileKey, std::string> load_digests_;
  std::uint64_t hashed_ = 0;
  std::uint64_t generation_ = 0;
};

// The key of a file (following links); none when it cannot be read.
std::optional<FileKey> key_of(const std::string& path);

// Starts the entry's application; its process id, or none when it could not be started.
std::optional<pid_t> launch(std::string_view id);

// Whether the entry exists and its program is found on this PATH, so that launch can start it.
bool launchable(std::string_view id);

// The id of a desktop file id or path: the name without folders and ".desktop".
std::string id_of(std::string_view desktop_file);

}  // namespace wexa_platform::desktop
