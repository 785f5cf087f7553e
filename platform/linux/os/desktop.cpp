#include "platform/linux/os/desktop.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/os/os.hpp"
#include "platform/linux/os/elf.hpp"

namespace wexa_platform::desktop {
namespace {

constexpr std::string_view SUFFIX = ".desktop";

// Where a program named without a folder is looked for when this process's PATH does not
// have it: a service's PATH often leaves the games out.
constexpr std::string_view STANDARD_PATH[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",        "/usr/bin",
                                              "/sbin",           "/bin",           "/usr/local/games", "/usr/games"};

// How often the folders are looked at for changes, at most.
constexpr auto CHECK_EVERY = std::chrono::seconds(1);
// A folder changed this recently may change again within the same time stamp: look again.
constexpr std::int64_t SETTLE_SECONDS = 2;
// Bounds of the caches.
constexpr std::size_t MAX_DIGESTS = 4096;
constexpr int MAX_DEPTH = 4;

std::string real(const std::string& path) {
  if (char* r = ::realpath(path.c_str(), nullptr)) {
    std::string out = r;
    ::free(r);
    return out;
  }
  return path;
}

bool executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string resolved_program(const char* program) {
  if (!program || !*program) return {};
  if (gchar* found = g_find_program_in_path(program)) {
    std::string path = found;
    g_free(found);
    return real(path);
  }
  if (std::strchr(program, '/')) return {};
  for (std::string_view dir : STANDARD_PATH) {
    std::string path = std::string(dir) + "/" + program;
    if (executable_file(path)) return real(path);
  }
  return {};
}

// One desktop entry file, read as it is: not through GIO, which leaves out an entry whose
// program is not on this process's PATH (a service's PATH often lacks the games).
std::optional<Entry> read_entry(const std::string& file, std::string id, bool system, bool& shown) {
  constexpr const char* GROUP = "Desktop Entry";
  GKeyFile* kf = g_key_file_new();
  std::optional<Entry> out;
  auto text = [&](const char* key) {
    gchar* v = g_key_file_get_string(kf, GROUP, key, nullptr);
    std::string s = v ? v : "";
    g_free(v);
    return s;
  };
  auto flag = [&](const char* key) { return g_key_file_get_boolean(kf, GROUP, key, nullptr) == TRUE; };
  if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, nullptr) && g_key_file_has_group(kf, GROUP) &&
      text("Type") == "Application" && !flag("Hidden")) {
    std::string try_exec = text("TryExec");
    gchar** argv = nullptr;
    std::string exec = text("Exec");
    if ((try_exec.empty() || !resolved_program(try_exec.c_str()).empty()) && !exec.empty() &&
        g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr) && argv && argv[0]) {
      Entry e;
      e.id = std::move(id);
      gchar* name = g_key_file_get_locale_string(kf, GROUP, "Name", nullptr, nullptr);
      e.name = name ? name : "";
      g_free(name);
      e.exe = resolved_program(argv[0]);
      e.wm_class = text("StartupWMClass");
      e.file = file;
      for (gchar** a = argv + 1; *a; ++a) {
        std::string arg = *a;
        // Field codes ("%U") stand for what the launch adds.
        if (arg.size() == 2 && arg[0] == '%' && arg[1] != '%') continue;
        e.args.push_back(std::move(arg));
      }
      e.interpreter = interpreter(e.exe) || interpreter(argv[0]);
      e.system = system;
      shown = !flag("NoDisplay");
      out = std::move(e);
    }
    g_strfreev(argv);
  }
  g_key_file_free(kf);
  return out;
}

// Interpreters and launchers by name, without a version ("python3.11" is "python").
constexpr std::string_view INTERPRETERS[] = {
    "sh",     "bash", "dash",           "zsh",   "ksh",   "mksh",    "fish",  "csh",         "tcsh",     "env",
    "python", "pypy", "perl",           "ruby",  "node",  "nodejs",  "deno",  "bun",         "java",     "mono",
    "dotnet", "lua",  "luajit",         "php",   "tclsh", "wish",    "gjs",   "gjs-console", "electron", "flatpak",
    "snap",   "wine", "wine-preloader", "guile", "julia", "Rscript", "nohup", "setsid",      "sudo",     "pkexec",
    "bwrap"};

bool same_ascii_case_insensitive(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

FileKey key_from(const struct stat& st) {
  return FileKey{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                 static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_ctim.tv_sec),
                 static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

// Whether the file is in an executable format of its own (ELF), rather than a script that
// names the interpreter to run it.
bool binary(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  bool elf = ::read(fd, magic, sizeof magic) == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic,
                                                                                                  "\x7f"
                                                                                                  "ELF",
                                                                                                  4) == 0;
  ::close(fd);
  return elf;
}

// The desktop files below an applications folder, with their ids ("kde4/a.desktop" is
// "kde4-a"), and the folders walked.
void walk(const std::string& dir, const std::string& prefix, int depth,
          std::vector<std::pair<std::string, std::string>>& files, std::vector<std::string>* folders) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> subdirs;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth < MAX_DEPTH) subdirs.push_back(name);
    } else if (S_ISREG(st.st_mode) && name.size() > SUFFIX.size() && name.ends_with(SUFFIX)) {
      files.emplace_back(prefix + name.substr(0, name.size() - SUFFIX.size()), path);
    }
  }
  ::closedir(d);
  std::sort(subdirs.begin(), subdirs.end());
  for (const auto& sub : subdirs) {
    if (folders) folders->push_back(dir + "/" + sub);
    walk(dir + "/" + sub, prefix + sub + "-", depth + 1, files, folders);
  }
}

std::vector<std::string> split_dirs(const char* value, std::vector<std::string> fallback) {
  if (!value || !*value) return fallback;
  std::vector<std::string> out;
  std::string_view rest(value);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto part = rest.substr(0, colon);
    if (!part.empty() && part.front() == '/') out.emplace_back(part);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out.empty() ? fallback : out;
}

bool inside(const std::string& path, const std::string& folder) {
  if (folder.empty() || folder == "/") return false;
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return path == f || path.starts_with(f + "/");
}

}  // namespace

bool interpreter(std::string_view program) {
  auto slash = program.rfind('/');
  if (slash != std::string_view::npos) program.remove_prefix(slash + 1);
  // A version at the end: "python3.11", "perl5.36.0", "wine64".
  while (!program.empty() && ((program.back() >= '0' && program.back() <= '9') || program.back() == '.'))
    program.remove_suffix(1);
  if (program.empty()) return false;
  return std::ranges::find(INTERPRETERS, program) != std::end(INTERPRETERS);
}

std::string id_of(std::string_view desktop_file) {
  auto slash = desktop_file.rfind('/');
  if (slash != std::string_view::npos) desktop_file.remove_prefix(slash + 1);
  if (desktop_file.ends_with(SUFFIX)) desktop_file.remove_suffix(SUFFIX.size());
  return std::string(desktop_file);
}

std::optional<FileKey> key_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return key_from(st);
}

Folders Folders::from_environment() {
  const char* home_env = std::getenv("HOME");
  std::string home = home_env && *home_env == '/' ? home_env : "";
  const char* data_home = std::getenv("XDG_DATA_HOME");
  std::string user =
      data_home && *data_home == '/' ? std::string(data_home) : (home.empty() ? "" : home + "/.local/share");
  Folders f;
  if (!user.empty()) f.user = user + "/applications";
  std::string user_real = user.empty() ? "" : real(user);
  std::string home_real = home.empty() ? "" : real(home);
  for (const auto& dir : split_dirs(std::getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"})) {
    std::string r = real(dir);
    if (inside(r, user_real) || inside(dir, user) || inside(r, home_real) || inside(dir, home)) continue;
    f.system.push_back(dir + "/applications");
  }
  return f;
}

Index::Index() : Index(Folders::from_environment()) {}

Index::Index(Folders folders) : folders_(std::move(folders)) {}

std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::uint64_t>> Index::signature(bool& settling) const {
  std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::uint64_t>> out;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  settling = false;
  auto note = [&](const std::string& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      out.emplace_back(dir, -1, -1, 0);
      return;
    }
    out.emplace_back(dir, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<std::uint64_t>(st.st_ino));
    if (st.st_mtim.tv_sec >= now.tv_sec - SETTLE_SECONDS) settling = true;
  };
  if (!folders_.user.empty()) note(folders_.user);
  for (const auto& dir : folders_.system) note(dir);
  // The subfolders found at the last reading; a new or removed one changes its parent.
  for (const auto& dir : known_subfolders_) note(dir);
  return out;
}

void Index::refresh() {
  auto now = std::chrono::steady_clock::now();
  if (read_ && now - checked_at_ < CHECK_EVERY) return;
  checked_at_ = now;
  bool settling = false;
  auto sig = signature(settling);
  if (read_ && !settling_ && !stale_ && sig == seen_) return;
  stale_ = false;

  Known k;
  std::vector<std::string> subfolders;
  std::vector<Entry> shown, hidden, user_shown, user_hidden;
  std::set<std::string> system_ids;
  auto load = [&](const std::string& id, const std::string& file, bool system) {
    bool show = true;
    if (auto e = read_entry(file, id, system, show))
      (system ? (show ? shown : hidden) : (show ? user_shown : user_hidden)).push_back(std::move(*e));
  };
  for (const auto& dir : folders_.system) {
    std::vector<std::pair<std::string, std::string>> files;
    walk(dir, "", 0, files, &subfolders);
    // The first folder that has an id decides it, a deleted ("Hidden") entry included.
    for (const auto& [id, file] : files)
      if (system_ids.insert(id).second) load(id, file, true);
  }
  if (!folders_.user.empty()) {
    std::vector<std::pair<std::string, std::string>> files;
    walk(folders_.user, "", 0, files, &subfolders);
    for (const auto& [id, file] : files) load(id, file, false);
  }
  // Shown entries first, then hidden helpers, each by id: the first match of a lookup is
  // the application a user would name. The system's entries come before the user's.
  auto by_id = [](const Entry& a, const Entry& b) { return a.id < b.id; };
  for (auto* list : {&shown, &hidden, &user_shown, &user_hidden}) {
    std::sort(list->begin(), list->end(), by_id);
    for (auto& e : *list) k.entries.push_back(std::move(e));
  }
  k.programs.resize(k.entries.size());
  for (std::size_t i = 0; i < k.entries.size(); ++i) {
    const Entry& e = k.entries[i];
    k.files.push_back(real(e.file));
    if (e.system) k.system_id.emplace(e.id, i);
    if (e.exe.empty()) continue;
    k.by_path[e.exe].push_back(i);
    auto key = key_of(e.exe);
    if (!key) continue;
    k.programs[i].key = *key;
    k.programs[i].known = true;
    k.programs[i].binary = binary(e.exe);
    k.programs[i].layout = layout(e.exe, *key);
    k.by_inode[{key->dev, key->ino}].push_back(i);
    if (key->size > 0) k.by_size[key->size].push_back(i);
    if (!k.programs[i].layout.empty()) k.by_layout[k.programs[i].layout].push_back(i);
  }
  known_ = std::move(k);
  known_subfolders_ = std::move(subfolders);
  // The signature again, now with the subfolders of this reading.
  seen_ = signature(settling);
  settling_ = settling;
  read_ = true;
  ++generation_;
}

namespace {

// The file opened for reading, when it is still the one the key names; -1 otherwise.
int open_as(const std::string& path, const FileKey& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || key_from(st) != key) {
    ::close(fd);
    return -1;
  }
  return fd;
}

template <class Map>
void keep(Map& cache, const FileKey& key, std::string value) {
  if (cache.size() >= MAX_DIGESTS) cache.clear();
  cache.emplace(key, std::move(value));
}

}  // namespace

std::string Index::layout(const std::string& path, const FileKey& key) {
  if (auto it = layouts_.find(key); it != layouts_.end()) return it->second;
  int fd = open_as(path, key);
  if (fd < 0) return {};
  auto facts = elf::read(fd);
  ::close(fd);
  std::string out = facts && !facts->loads.empty() ? facts->layout() : std::string();
  keep(layouts_, key, out);
  return out;
}

std::optional<std::string> Index::loads_digest(const std::string& path, const FileKey& key) {
  if (auto it = load_digests_.find(key); it != load_digests_.end()) return it->second;
  int fd = open_as(path, key);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  if (auto facts = elf::read(fd)) out = elf::loads_digest(fd, *facts);
  ::close(fd);
  ++hashed_;
  if (out) keep(load_digests_, key, *out);
  return out;
}

std::optional<std::string> Index::digest(const std::string& path, const FileKey& key) {
  if (auto it = digests_.find(key); it != digests_.end()) return it->second;
  // The file read must be the one the key names.
  int fd = open_as(path, key);
  if (fd < 0) return std::nullopt;
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::vector<unsigned char> buf(1 << 16);
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    g_checksum_update(sum, buf.data(), static_cast<gssize>(n));
  }
  ::close(fd);
  std::optional<std::string> out;
  if (ok) out = g_checksum_get_string(sum);
  g_checksum_free(sum);
  ++hashed_;
  if (out) keep(digests_, key, *out);
  return out;
}

bool Index::args_fit(const Entry& e, const Process& process) const {
  if (!e.interpreter) return true;
  // An interpreter's entry claims only the script its arguments name; one that names none
  // claims nothing, as every process of that interpreter would match it.
  return !e.args.empty() && process.args.size() >= e.args.size() &&
         std::equal(e.args.begin(), e.args.end(), process.args.begin());
}

std::vector<std::size_t> Index::by_program(const Process& process, bool system) {
  std::set<std::size_t> found;
  std::set<std::size_t> looked;
  auto consider = [&](std::size_t i) {
    if (!looked.insert(i).second) return;
    if (known_.entries[i].system == system && args_fit(known_.entries[i], process)) found.insert(i);
  };
  // The installed program's file changed since the entries were read (a hard link made to
  // it, its mode set, another version put in its place), so it is no longer the file its key
  // names: its file as it is now, and the entries read again at the next look.
  auto rekeyed = [&](std::size_t i, auto&& hash) -> std::optional<std::string> {
    Program& p = known_.programs[i];
    const std::string& exe = known_.entries[i].exe;
    auto now = key_of(exe);
    if (!now || *now == p.key) return std::nullopt;
    std::fprintf(stderr, "wexa: %s changed since the app entries were read: read again\n", exe.c_str());
    p.key = *now;
    stale_ = true;
    return hash(exe, p.key);
  };
  // The same path.
  if (auto it = known_.by_path.find(process.exe); it != known_.by_path.end())
    for (auto i : it->second) consider(i);
  const std::string& file = process.file.empty() ? process.exe : process.file;
  auto key = key_of(file);
  if (key) {
    // The same file under another name: a hard link, a link to its folder.
    if (auto it = known_.by_inode.find({key->dev, key->ino}); it != known_.by_inode.end())
      for (auto i : it->second) consider(i);
    // The same program in another file: a copy. An ELF program is what the system loads of
    // it, so bytes appended to a copy or tables stripped from it change nothing; the
    // segments' places and sizes first, and their bytes are read only when those are the
    // same. (A build id alone is a claim any file can copy.) Another file is a copy only
    // when all of it is the same: sizes first, then its bytes.
    auto compare = [&](const std::vector<std::size_t>& candidates, auto&& hash) {
      std::optional<std::string> mine;
      for (auto i : candidates) {
        if (looked.contains(i) || known_.entries[i].system != system) continue;
        if (!mine) mine = hash(file, *key);
        if (!mine) break;
        auto theirs = hash(known_.entries[i].exe, known_.programs[i].key);
        if (!theirs) theirs = rekeyed(i, hash);
        if (theirs && *theirs == *mine) consider(i);
      }
    };
    if (std::string mine = layout(file, *key); !mine.empty()) {
      if (auto it = known_.by_layout.find(mine); it != known_.by_layout.end())
        compare(it->second, [&](const std::string& p, const FileKey& k) { return loads_digest(p, k); });
    } else if (auto it = known_.by_size.find(key->size); it != known_.by_size.end()) {
      compare(it->second, [&](const std::string& p, const FileKey& k) { return digest(p, k); });
    }
  }
  return {found.begin(), found.end()};
}

bool Index::usable(std::size_t i, bool self, bool exe_known) const {
  const Entry& e = known_.entries[i];
  if (self) return wexa_core::os::essential(e.id);
  if (wexa_core::os::essential(e.id)) return false;
  if (e.system) {
    // A system entry whose program is an executable of its own names that executable
    // only; a process that runs another one is not that app (when it cannot be told what a
    // process runs, its window's word stands). Launchers and scripts start
    // other executables, so for those the window's word is all there is.
    const Program& p = known_.programs[i];
    return !(exe_known && p.known && p.binary && !e.interpreter);
  }
  // The user's own entry never takes an id that a system entry has.
  return !known_.system_id.contains(e.id);
}

bool Index::taken(std::string_view id) {
  std::lock_guard lock(mutex_);
  refresh();
  if (wexa_core::os::essential(id)) return true;
  auto it = known_.system_id.find(std::string(id));
  if (it == known_.system_id.end()) return false;
  const Program& p = known_.programs[it->second];
  return p.known && p.binary && !known_.entries[it->second].interpreter;
}

std::uint64_t Index::generation() {
  std::lock_guard lock(mutex_);
  refresh();
  return generation_;
}

std::uint64_t Index::files_hashed() {
  std::lock_guard lock(mutex_);
  return hashed_;
}

std::optional<Entry> Index::identify(const Process& process, const Claims& claims, bool self) {
  std::lock_guard lock(mutex_);
  refresh();
  const auto& entries = known_.entries;
  const std::string launched = claims.launched_file ? real(*claims.launched_file) : std::string();
  auto names = [&](std::size_t i) {
    const Entry& e = entries[i];
    if (claims.launched_file && known_.files[i] == launched) return true;
    if (claims.gtk_id && *claims.gtk_id == e.id) return true;
    if (!e.wm_class.empty() && ((claims.wm_class && *claims.wm_class == e.wm_class) ||
                                (claims.wm_instance && *claims.wm_instance == e.wm_class)))
      return true;
    return false;
  };

  // The system's entries whose program this is; the claims only choose among them.
  if (!process.exe.empty()) {
    auto mine = by_program(process, true);
    if (!mine.empty()) {
      for (auto i : mine)
        if (names(i)) return entries[i];
      return entries[mine.front()];
    }
  }

  std::vector<std::size_t> own_entries;
  if (!process.exe.empty()) own_entries = by_program(process, false);

  // A launch record counts for the user's entry it names when that entry's program is this
  // executable.
  if (claims.launched_file) {
    for (auto i : own_entries)
      if (known_.files[i] == launched && usable(i, self, !process.exe.empty())) return entries[i];
  }
  // The window's application id, then its class.
  if (claims.gtk_id && !claims.gtk_id->empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].id == *claims.gtk_id && usable(i, self, !process.exe.empty())) return entries[i];
  }
  const std::string instance = claims.wm_instance.value_or("");
  const std::string klass = claims.wm_class.value_or("");
  if (!instance.empty() || !klass.empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& wm = entries[i].wm_class;
      if (!wm.empty() && ((!klass.empty() && wm == klass) || (!instance.empty() && wm == instance)) &&
          usable(i, self, !process.exe.empty()))
        return entries[i];
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& id = entries[i].id;
      if (((!klass.empty() && same_ascii_case_insensitive(id, klass)) ||
           (!instance.empty() && same_ascii_case_insensitive(id, instance))) &&
          usable(i, self, !process.exe.empty()))
        return entries[i];
    }
  }
  // The user's own entry whose program this is.
  for (auto i : own_entries)
    if (usable(i, self, !process.exe.empty())) return entries[i];
  return std::nullopt;
}

std::optional<Entry> Index::claimed(const Claims& claims) {
  std::lock_guard lock(mutex_);
  refresh();
  const auto& entries = known_.entries;
  const std::string launched = claims.launched_file ? real(*claims.launched_file) : std::string();
  const std::string instance = claims.wm_instance.value_or("");
  const std::string klass = claims.wm_class.value_or("");
  auto fits = [&](std::size_t i, int how) {
    const Entry& e = entries[i];
    if (!e.system || wexa_core::os::essential(e.id)) return false;
    switch (how) {
      case 0:
        return claims.launched_file && known_.files[i] == launched;
      case 1:
        return claims.gtk_id && !claims.gtk_id->empty() && *claims.gtk_id == e.id;
      case 2:
        return !e.wm_class.empty() &&
               ((!klass.empty() && e.wm_class == klass) || (!instance.empty() && e.wm_class == instance));
      default:
        return (!klass.empty() && same_ascii_case_insensitive(e.id, klass)) ||
               (!instance.empty() && same_ascii_case_insensitive(e.id, instance));
    }
  };
  for (int how = 0; how < 4; ++how)
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (fits(i, how)) return entries[i];
  return std::nullopt;
}

bool launchable(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return false;
  std::string name = id_of(id) + std::string(SUFFIX);
  GDesktopAppInfo* info = g_desktop_app_info_new(name.c_str());
  if (!info) return false;
  g_object_unref(info);
  return true;
}

std::optional<pid_t> launch(std::string_view id) {
  if (id.empty() || id.find('/') != std::string_view::npos) return std::nullopt;
  std::string name = id_of(id) + std::string(SUFFIX);
  GDesktopAppInfo* info = g_desktop_app_info_new(name.c_str());
  if (!info) return std::nullopt;
  std::optional<pid_t> launched;
  auto on_pid = [](GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<std::optional<pid_t>*>(data) = static_cast<pid_t>(pid);
  };
  GError* error = nullptr;
  gboolean ok = g_desktop_app_info_launch_uris_as_manager(info, nullptr, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                                          on_pid, &launched, &error);
  if (error) g_error_free(error);
  g_object_unref(info);
  if (!ok) return std::nullopt;
  return launched.value_or(0);
}

}  // namespace wexa_platform::desktop
