#include "platform/linux/os/kwin.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/linux/bus/loop.hpp"

namespace wexa_platform::kwin {
namespace {

constexpr const char* PATH = "/tarnilo/app/wexa/KWin";
constexpr const char* INTERFACE = "tarnilo.app.wexa.KWin";
constexpr const char* SCRIPTING_PATH = "/Scripting";
constexpr const char* SCRIPTING = "org.kde.kwin.Scripting";
constexpr const char* SCRIPT = "org.kde.kwin.Script";
// A KWin that is not on the bus yet, or refused the script, is tried again after this long.
constexpr auto RETRY = std::chrono::seconds(5);
// How long a request to KWin, or its hiding script's answer, may take.
constexpr std::uint64_t CALL_USEC = 2'000'000;
constexpr auto ANSWER = std::chrono::seconds(3);
// At most this many refused callers are remembered (each is logged once).
constexpr std::size_t REFUSED_KEPT = 64;

sd_bus* open_bus(const std::string& address) {
  sd_bus* bus = nullptr;
  if (address.empty()) {
    if (sd_bus_open_user(&bus) < 0) return nullptr;
  } else {
    if (sd_bus_new(&bus) < 0) return nullptr;
    if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return nullptr;
    }
  }
  sd_bus_set_method_call_timeout(bus, CALL_USEC);
  return bus;
}

// A bus name as it may stand in a script's text: a unique or well-known name's characters only.
bool plain_name(std::string_view name) {
  return !name.empty() && name.size() < 256 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '.' ||
           c == '_' || c == '-';
  });
}

// The reply of a call, freed with the object.
struct Call {
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = -1;
  Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call() {
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  bool ok() const { return r >= 0; }
  // The error's name for the log.
  std::string why() const {
    if (error.name) return error.name;
    return std::string("error ") + std::to_string(-r);
  }
  // The interface or its object is not there at all.
  bool missing() const {
    return sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_OBJECT) ||
           sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_METHOD) ||
           sd_bus_error_has_name(&error, SD_BUS_ERROR_UNKNOWN_INTERFACE);
  }
};

// Writes a file of the private folder afresh, readable by this user only.
bool write_private(const std::string& path, const std::string& text) {
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bool ok = done == text.size();
  ok = ::close(fd) == 0 && ok;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// The head every script starts with: where to call this program back.
std::string head(const std::string& me) {
  return std::string("var wexaBus = \"") + me + "\", wexaPath = \"" + PATH + "\", wexaInterface = \"" + INTERFACE +
         "\";\n";
}

// The script of the window in front: tells the window that has the focus now, and each one
// that takes it later (none: no window has it).
std::string front_script(const std::string& me) {
  return head(me) +
         "function wexaTell(c) {\n"
         "  if (!c) {\n"
         "    callDBus(wexaBus, wexaPath, wexaInterface, \"Activated\", \"0\", \"\", \"\", \"\", \"\");\n"
         "    return;\n"
         "  }\n"
         // Only X11 windows have an X window id.
         "  callDBus(wexaBus, wexaPath, wexaInterface, \"Activated\", String(c.pid), String(c.resourceClass),\n"
         "           String(c.desktopFileName), String(c.caption),\n"
         "           c.windowId === undefined ? \"\" : String(c.windowId));\n"
         "}\n"
         "workspace.clientActivated.connect(wexaTell);\n"
         "wexaTell(workspace.activeClient);\n";
}

// The script that minimises the shown windows of one process and says how many it did.
std::string hide_script(const std::string& me, pid_t pid, const std::vector<std::uint32_t>& x_windows,
                        std::uint64_t token) {
  std::string windows;
  for (auto w : x_windows) windows += (windows.empty() ? "" : ", ") + std::to_string(w);
  return head(me) + "var wexaDone = 0, wexaAll = workspace.clientList(), wexaWindows = [" + windows + "];\n" +
         "for (var i = 0; i < wexaAll.length; ++i) {\n"
         "  var c = wexaAll[i];\n"
         "  if ((c.pid === " +
         std::to_string(pid) +
         " || (c.windowId !== undefined && wexaWindows.indexOf(c.windowId) >= 0)) && c.minimizable && !c.minimized) {\n"
         "    c.minimized = true;\n"
         "    if (c.minimized) ++wexaDone;\n"
         "  }\n"
         "}\n"
         "callDBus(wexaBus, wexaPath, wexaInterface, \"Minimized\", \"" +
         std::to_string(token) + "\", String(wexaDone));\n";
}

// The script that minimises the windows of a process just started as they come, for a while
// (then it does nothing more, and goes at the next clean-up).
std::string launch_script(pid_t pid, int seconds) {
  return "var wexaUntil = Date.now() + " + std::to_string(seconds * 1000) +
         ";\n"
         "function wexaHide(c) {\n"
         "  if (c && c.pid === " +
         std::to_string(pid) +
         " && Date.now() < wexaUntil && c.minimizable && !c.minimized) c.minimized = true;\n"
         "}\n"
         "workspace.clientAdded.connect(wexaHide);\n"
         "var wexaAll = workspace.clientList();\n"
         "for (var i = 0; i < wexaAll.length; ++i) wexaHide(wexaAll[i]);\n";
}

// A whole number of the text, or none.
std::optional<long long> number(const char* text, long long low, long long high) {
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 10);
  if (errno || *end || v < low || v > high) return std::nullopt;
  return v;
}

}  // namespace

bool names_kde(std::string_view desktop) {
  while (!desktop.empty()) {
    auto end = desktop.find(':');
    std::string_view part = desktop.substr(0, end);
    if (part.size() == 3 && (part[0] | 0x20) == 'k' && (part[1] | 0x20) == 'd' && (part[2] | 0x20) == 'e') return true;
    if (end == std::string_view::npos) break;
    desktop.remove_prefix(end + 1);
  }
  return false;
}

// The served object's methods, called on the serving thread.
struct Scripting::Serve {
  // Whether the caller is KWin; a stranger's call is refused, and logged once per caller.
  static bool from_kwin(Scripting& s, sd_bus_message* m, const char* what) {
    const char* sender = sd_bus_message_get_sender(m);
    std::string caller = sender ? sender : "";
    std::lock_guard lock(s.mutex_);
    if (!caller.empty() && caller == s.owner_) return true;
    if (!s.refused_.contains(caller)) {
      if (s.refused_.size() >= REFUSED_KEPT) s.refused_.clear();
      s.refused_.insert(caller);
      std::fprintf(stderr, "wexa: a report of the %s from %s, which is not KWin (%s): refused\n", what,
                   caller.empty() ? "an unnamed caller" : caller.c_str(),
                   s.owner_.empty() ? "not running our script" : s.owner_.c_str());
    }
    return false;
  }

  static int activated(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto& s = *static_cast<Scripting*>(data);
    const char *pid = nullptr, *resource_class = nullptr, *desktop_file = nullptr, *caption = nullptr,
               *x_window = nullptr;
    int r = sd_bus_message_read(m, "sssss", &pid, &resource_class, &desktop_file, &caption, &x_window);
    if (r < 0) return r;
    if (!from_kwin(s, m, "window in front"))
      return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Only KWin tells the window in front.");
    Active a;
    // A window without a process KWin knows (its own, or one it cannot tell) has none.
    a.pid = static_cast<pid_t>(number(pid, 0, INT_MAX).value_or(0));
    a.x_window = static_cast<std::uint32_t>(number(x_window, 0, UINT32_MAX).value_or(0));
    a.resource_class = resource_class;
    a.desktop_file = desktop_file;
    a.caption = caption;
    {
      std::lock_guard lock(s.mutex_);
      a.report = ++s.reports_;
      s.active_ = std::move(a);
    }
    s.changed_.notify_all();
    return sd_bus_reply_method_return(m, "");
  }

  static int minimized(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto& s = *static_cast<Scripting*>(data);
    const char *token = nullptr, *count = nullptr;
    int r = sd_bus_message_read(m, "ss", &token, &count);
    if (r < 0) return r;
    if (!from_kwin(s, m, "hidden windows"))
      return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Only KWin tells the windows it hid.");
    auto n = number(count, 0, INT_MAX);
    if (n) {
      std::lock_guard lock(s.mutex_);
      // Only an answer that is awaited is kept.
      auto it = s.minimized_.find(token);
      if (it != s.minimized_.end()) it->second = static_cast<int>(*n);
    }
    s.changed_.notify_all();
    return sd_bus_reply_method_return(m, "");
  }

  // KWin went away or came (again): its scripts are gone, ours is given to the new one.
  static int owner_changed(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& s = *static_cast<Scripting*>(data);
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (std::string_view(name) != KWIN) return 0;
    {
      std::lock_guard lock(s.mutex_);
      s.loaded_ = false;
      s.owner_.clear();
      s.active_.reset();
      s.trouble_ = *new_owner ? "KWin started again" : "KWin left the session bus";
    }
    s.reload_ = true;
    s.changed_.notify_all();
    return 0;
  }
};

namespace {

const sd_bus_vtable VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Activated", "sssss", "", Scripting::Serve::activated, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Minimized", "ss", "", Scripting::Serve::minimized, SD_BUS_VTABLE_UNPRIVILEGED), SD_BUS_VTABLE_END};

}  // namespace

Scripting::Scripting(std::string bus)
    : bus_(std::move(bus)),
      runtime_([] {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        return std::string(runtime && *runtime == '/' ? runtime : "/tmp");
      }()),
      plugin_("wexa-front-" + std::to_string(::getpid())),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { loop(); });
}

Scripting::~Scripting() {
  stop_ = true;
  if (wake_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (wake_ >= 0) ::close(wake_);
  {
    std::lock_guard lock(call_mutex_);
    if (caller_) {
      auto* bus = static_cast<sd_bus*>(caller_);
      // KWin keeps a script it was given until told: the front script goes with this program.
      bool ours = false;
      {
        std::lock_guard state(mutex_);
        ours = loaded_;
      }
      if (ours) {
        Call c;
        c.r = sd_bus_call_method(bus, KWIN, SCRIPTING_PATH, SCRIPTING, "unloadScript", &c.error, &c.reply, "s",
                                 plugin_.c_str());
        for (const auto& l : launched_) {
          Call u;
          u.r = sd_bus_call_method(bus, KWIN, SCRIPTING_PATH, SCRIPTING, "unloadScript", &u.error, &u.reply, "s",
                                   l.first.c_str());
        }
      }
      sd_bus_flush_close_unref(bus);
      caller_ = nullptr;
    }
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

std::optional<Active> Scripting::active() {
  std::unique_lock lock(mutex_);
  // The first try is a few calls to KWin; an answer before it is over would say "not read".
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return tried_; });
  if (!loaded_) return std::nullopt;
  return active_;
}

std::string Scripting::trouble() {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return tried_; });
  if (loaded_ && active_) return {};
  if (loaded_) return "KWin has not told the window in front yet";
  return trouble_;
}

namespace {

// Calls a method of KWin's scripting over the request connection.
void scripting_call(sd_bus* bus, Call& c, const char* path, const char* interface, const char* method,
                    const char* types, const char* arg1 = nullptr, const char* arg2 = nullptr) {
  if (!bus) {
    c.r = -ENOTCONN;
    return;
  }
  if (arg2)
    c.r = sd_bus_call_method(bus, Scripting::KWIN, path, interface, method, &c.error, &c.reply, types, arg1, arg2);
  else if (arg1)
    c.r = sd_bus_call_method(bus, Scripting::KWIN, path, interface, method, &c.error, &c.reply, types, arg1);
  else
    c.r = sd_bus_call_method(bus, Scripting::KWIN, path, interface, method, &c.error, &c.reply, "");
}

// Loads a script file into KWin under a name and runs it; the script's number, or none (the
// reason in why).
std::optional<int> load_and_run(sd_bus* bus, const std::string& file, const std::string& name, std::string& why,
                                bool& missing) {
  missing = false;
  Call load;
  scripting_call(bus, load, SCRIPTING_PATH, SCRIPTING, "loadScript", "ss", file.c_str(), name.c_str());
  int id = -1;
  if (!load.ok() || sd_bus_message_read(load.reply, "i", &id) < 0) {
    missing = load.missing();
    why = missing ? "KWin's scripting interface is missing (" + load.why() + ")"
                  : "KWin's scripting did not load the script (" + load.why() + ")";
    return std::nullopt;
  }
  if (id < 0) {
    why = "KWin's scripting refused the script";
    return std::nullopt;
  }
  // KWin 5 serves each script at "/<number>", later ones at "/Scripting/Script<number>".
  for (const std::string& path : {"/" + std::to_string(id), "/Scripting/Script" + std::to_string(id)}) {
    Call run;
    scripting_call(bus, run, path.c_str(), SCRIPT, "run", "");
    if (run.ok()) return id;
    why = "KWin did not run the script (" + run.why() + ")";
  }
  Call unload;
  scripting_call(bus, unload, SCRIPTING_PATH, SCRIPTING, "unloadScript", "s", name.c_str());
  return std::nullopt;
}

}  // namespace

bool Scripting::load(const std::string& me) {
  std::lock_guard calls(call_mutex_);
  auto* bus = static_cast<sd_bus*>(caller_);
  if (bus && !sd_bus_is_open(bus)) {
    sd_bus_flush_close_unref(bus);
    bus = nullptr;
  }
  if (!bus) bus = open_bus(bus_);
  caller_ = bus;
  auto fail = [&](std::string why) {
    std::lock_guard lock(mutex_);
    if (why != trouble_) std::fprintf(stderr, "wexa: the window in front on KDE cannot be read: %s\n", why.c_str());
    trouble_ = std::move(why);
    return false;
  };
  if (!bus) return fail("no session bus");
  // KWin's name on the bus: only its calls are taken for reports.
  std::string owner;
  {
    Call c;
    c.r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", &c.error, &c.reply, "s", KWIN);
    const char* name = nullptr;
    if (c.ok() && sd_bus_message_read(c.reply, "s", &name) >= 0 && name) owner = name;
  }
  if (owner.empty()) return fail("KWin is not on the session bus");
  if (!plain_name(me)) return fail("this program has no name on the session bus");
  if (folder_.empty()) {
    std::string templ = runtime_ + "/wexa-kwin-XXXXXX";
    if (!::mkdtemp(templ.data())) return fail("no folder for the script in " + runtime_);
    folder_ = templ;
  }
  const std::string file = folder_ + "/front.js";
  if (!write_private(file, front_script(me))) return fail("the script could not be written to " + folder_);
  {
    std::lock_guard lock(mutex_);
    owner_ = owner;
  }
  // A script of this name left in KWin (by a program of this process number before) is
  // replaced.
  Call unload;
  scripting_call(bus, unload, SCRIPTING_PATH, SCRIPTING, "unloadScript", "s", plugin_.c_str());
  std::string why;
  bool missing = false;
  if (!load_and_run(bus, file, plugin_, why, missing)) {
    {
      std::lock_guard lock(mutex_);
      owner_.clear();
    }
    return fail(why);
  }
  std::lock_guard lock(mutex_);
  loaded_ = true;
  trouble_.clear();
  std::fprintf(stderr, "wexa: KWin (%s) tells the window in front\n", owner.c_str());
  return true;
}

void Scripting::loop() {
  while (!stop_) {
    sd_bus* bus = open_bus(bus_);
    sd_bus_slot* object = nullptr;
    sd_bus_slot* match = nullptr;
    const char* unique = nullptr;
    bool ok = bus && sd_bus_add_object_vtable(bus, &object, PATH, INTERFACE, VTABLE, this) >= 0 &&
              sd_bus_add_match(bus, &match,
                               "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                               "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.kde.KWin'",
                               Serve::owner_changed, this) >= 0 &&
              sd_bus_get_unique_name(bus, &unique) >= 0 && unique;
    std::string me = ok ? unique : "";
    if (ok) {
      std::lock_guard lock(mutex_);
      me_ = me;
    }
    auto next = std::chrono::steady_clock::now();
    while (ok && !stop_) {
      if (reload_.exchange(false)) next = std::chrono::steady_clock::now();
      bool loaded = false;
      {
        std::lock_guard lock(mutex_);
        loaded = loaded_;
      }
      if (!loaded && std::chrono::steady_clock::now() >= next) {
        if (!load(me)) next = std::chrono::steady_clock::now() + RETRY;
        {
          std::lock_guard lock(mutex_);
          tried_ = true;
        }
        changed_.notify_all();
        continue;
      }
      // Until the script is loaded, the next try ends the wait.
      std::optional<std::chrono::steady_clock::time_point> until;
      if (!loaded) until = next;
      auto turn = bus::turn(bus, wake_, until);
      if (turn == bus::Turn::Gone) break;  // the bus went away: connect again
      if (turn == bus::Turn::Worked) continue;
      if (wake_ >= 0) {
        std::uint64_t n = 0;
        (void)!::read(wake_, &n, sizeof n);
      }
    }
    sd_bus_slot_unref(match);
    sd_bus_slot_unref(object);
    if (bus) sd_bus_flush_close_unref(bus);
    {
      std::lock_guard lock(mutex_);
      loaded_ = false;
      owner_.clear();
      active_.reset();
      me_.clear();
      tried_ = true;
      if (!ok && !stop_) trouble_ = "no session bus";
    }
    changed_.notify_all();
    if (stop_) break;
    pollfd fds[1] = {{wake_, POLLIN, 0}};
    ::poll(fds, wake_ >= 0 ? 1 : 0, 2000);
  }
}

bool Scripting::minimize_new(pid_t pid, int seconds) {
  if (pid <= 0) return false;
  {
    std::lock_guard lock(mutex_);
    if (!loaded_) return false;
  }
  std::lock_guard calls(call_mutex_);
  auto* bus = static_cast<sd_bus*>(caller_);
  if (!bus || folder_.empty()) return false;
  // The scripts of earlier launches are done by now, or soon: those past their time go.
  auto now = std::chrono::steady_clock::now();
  std::erase_if(launched_, [&](const auto& l) {
    if (now < l.second) return false;
    Call unload;
    scripting_call(bus, unload, SCRIPTING_PATH, SCRIPTING, "unloadScript", "s", l.first.c_str());
    return true;
  });
  const std::string n = std::to_string(++launches_);
  const std::string file = folder_ + "/launch-" + n + ".js";
  const std::string name = plugin_ + "-launch-" + n;
  bool ok = write_private(file, launch_script(pid, seconds));
  std::string why;
  bool missing = false;
  ok = ok && load_and_run(bus, file, name, why, missing).has_value();
  ::unlink(file.c_str());
  if (ok) launched_.emplace_back(name, now + std::chrono::seconds(seconds));
  return ok;
}

std::optional<int> Scripting::minimize(pid_t pid, const std::vector<std::uint32_t>& x_windows) {
  if (pid <= 0) return std::nullopt;
  std::string me;
  std::string token;
  {
    std::lock_guard lock(mutex_);
    if (!loaded_) return std::nullopt;
    me = me_;
    token = std::to_string(++tokens_);
    minimized_[token] = -1;
  }
  auto forget = [&] {
    std::lock_guard lock(mutex_);
    minimized_.erase(token);
  };
  if (!plain_name(me)) {
    forget();
    return std::nullopt;
  }
  const std::string name = plugin_ + "-hide-" + token;
  std::optional<int> done;
  {
    std::lock_guard calls(call_mutex_);
    auto* bus = static_cast<sd_bus*>(caller_);
    const std::string file = folder_ + "/hide-" + token + ".js";
    if (bus && !folder_.empty() && write_private(file, hide_script(me, pid, x_windows, std::stoull(token)))) {
      std::string why;
      bool missing = false;
      if (load_and_run(bus, file, name, why, missing)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, ANSWER, [&] { return minimized_[token] >= 0 || !loaded_; });
        if (minimized_[token] >= 0) done = minimized_[token];
        lock.unlock();
        Call unload;
        scripting_call(bus, unload, SCRIPTING_PATH, SCRIPTING, "unloadScript", "s", name.c_str());
      } else {
        std::fprintf(stderr, "wexa: KWin did not hide the windows of process %d: %s\n", static_cast<int>(pid),
                     why.c_str());
      }
    }
    if (!folder_.empty()) ::unlink(file.c_str());
  }
  forget();
  return done;
}

}  // namespace wexa_platform::kwin
