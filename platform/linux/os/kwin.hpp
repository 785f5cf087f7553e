// The window in front on KDE Plasma's Wayland session. KWin tells no other program which window
// has the focus, but it runs scripts it is given over the session bus: this program writes a
// short script to a folder of its own, has KWin load and run it, and the script calls this
// program's object back each time another window takes the front (its process, resource class,
// desktop file name and caption). Only KWin's own calls count: a report from any other caller on
// the bus is refused and logged. Hiding has KWin run a second short script that minimises the
// windows of one process (only the process number goes into its text) and says how many it did.
//
// One thread of its own serves the object and watches KWin come and go (a KWin started again
// is given the script again); requests to KWin go over a second connection.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace wexa_platform::kwin {

// Whether a session's XDG_CURRENT_DESKTOP (a list split by ':') names KDE.
bool names_kde(std::string_view desktop);

// The window KWin last reported in front.
struct Active {
  // 0: no window has the focus, or KWin does not know its process. An XWayland window's is
  // the window's own _NET_WM_PID, a claim its client wrote.
  pid_t pid = 0;
  std::uint32_t x_window = 0;  // an XWayland window's X window id; 0 for a Wayland one
  std::string resource_class;
  std::string desktop_file;
  std::string caption;
  std::uint64_t report = 0;  // the report's number: a new one for each activation told
};

class Scripting {
 public:
  // bus: a D-Bus address; empty for the session's bus.
  explicit Scripting(std::string bus = {});
  ~Scripting();
  Scripting(const Scripting&) = delete;
  Scripting& operator=(const Scripting&) = delete;

  // The window in front as KWin last told it; none while the script does not run in KWin.
  // Waits for the first try to load the script (at most a few seconds) when that is still
  // under way.
  std::optional<Active> active();
  // Why the window in front cannot be read now (KWin is not on the bus, its scripting
  // interface is missing or refused the script); empty while the script runs.
  std::string trouble();
  // Minimises the shown windows of the process, and the XWayland windows given (known to be
  // its whatever process they claim); how many KWin minimised, or none when KWin did not do it
  // (not there, no answer within a few seconds).
  std::optional<int> minimize(pid_t pid, const std::vector<std::uint32_t>& x_windows = {});
  // Minimises the windows of a process just started as KWin shows them, for the next seconds;
  // false when KWin was not given the script.
  bool minimize_new(pid_t pid, int seconds);

  // The bus name that KWin owns.
  static constexpr const char* KWIN = "org.kde.KWin";

  struct Serve;

 private:
  void loop();
  // Has KWin load and run the script of the window in front; false when it did not.
  bool load(const std::string& me);

  std::string bus_;
  std::string runtime_;  // the session's runtime folder, where the scripts' folder is made
  std::string folder_;   // the private folder of the scripts, made on first use (call_mutex_)
  std::string plugin_;   // the front script's name in KWin, this process's own

  std::mutex mutex_;
  std::condition_variable changed_;
  bool tried_ = false;  // the first try to load the script is over
  bool loaded_ = false;
  std::string owner_;  // KWin's unique name on the bus, while the script runs there
  std::string me_;     // this program's unique name on the serving connection
  std::string trouble_ = "not started";
  std::optional<Active> active_;
  std::uint64_t reports_ = 0;
  std::map<std::string, int> minimized_;  // answers of the hiding scripts by their token
  std::set<std::string> refused_;         // callers refused already (logged once each)
  std::uint64_t tokens_ = 0;

  std::mutex call_mutex_;  // the request connection, and what goes with it:
  void* caller_ = nullptr;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> launched_;  // name, done at
  std::uint64_t launches_ = 0;

  std::atomic<bool> stop_{false};
  int wake_ = -1;
  std::atomic<bool> reload_{false};
  std::thread thread_;

  friend struct Serve;
};

}  // namespace wexa_platform::kwin
