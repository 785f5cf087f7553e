// Which app a process is, for a process whose executable is no installed app's program but
// has the size and the segments' layout of one (so its content must be compared): the
// system's own entries plus a folder with that entry. The first sight reads and hashes the
// file; every later lookup, as the 2 s tick makes them, must take well under 1 ms. And, on a
// display with a window in front (DISPLAY set, a window manager running), the whole frontmost
// lookup the tick makes.
// And what the tick asks of the desktop every 2 s (the app in front and the idle time) with
// Galculator in front: on an X server (Xvfb, openbox), on a headless sway, on KWin with its
// virtual back end and on a headless GNOME Shell with this program's extension, where the Wayland
// sources must stay within the X11 figure. Run a release build:
//   scripts/build release bench_os && build/release/bin/bench_os
// Measured so (--benchmark_filter=Tick, one run, 8 shared cores at load 5-9), wall / CPU per tick:
//   X11 273 / 142 us, sway 27.6 / 27.5 us, KWin 34.3 / 33.7 us, GNOME Shell 73.6 / 73.0 us.
// On Wayland the compositor tells the program what changes, so the tick makes no round trip
// there; what is left is reading the process in front.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/linux/os/gnome.hpp"
#include "platform/linux/os/wayland_workspace.hpp"
#include "platform/linux/os/workspace.hpp"
#include "platform/linux/testing/desktop.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Setup {
  fs::path root;
  pid_t pid = 0;
  Setup() {
    char templ[] = "/tmp/wexa-bench-os-XXXXXX";
    root = ::mkdtemp(templ);
    // An installed program, and the child's program of the same size with other bytes.
    fs::create_directories(root / "share/applications");
    fs::copy_file("/usr/bin/sleep", root / "installed");
    fs::copy_file("/usr/bin/sleep", root / "unknown");
    {
      // One byte of its code changed.
      auto at = static_cast<std::streamoff>(fs::file_size(root / "unknown") / 4);
      std::fstream f(root / "unknown", std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(at);
      char was = 0;
      f.get(was);
      f.seekp(at);
      f.put(static_cast<char>(was ^ 0x5a));
    }
    fs::permissions(root / "unknown", fs::perms::owner_all);
    std::ofstream(root / "share/applications/installed.desktop")
        << "[Desktop Entry]\nType=Application\nName=Installed\nExec=" << (root / "installed").string() << "\n";
    std::string dirs = (root / "share").string() + ":/usr/local/share:/usr/share";
    ::setenv("XDG_DATA_DIRS", dirs.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home").c_str(), 1);
    std::string exe = (root / "unknown").string();
    char* argv[] = {exe.data(), const_cast<char*>("600"), nullptr};
    posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
  }
  ~Setup() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(root);
  }
};

void BM_UnknownExecutable(benchmark::State& state) {
  Setup setup;
  wexa_platform::Workspace ws;
  auto first = std::chrono::steady_clock::now();
  auto e = ws.entry_of(setup.pid, std::nullopt);
  auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count();
  if (e) state.SkipWithError("the unknown program was taken for an installed app");
  std::printf("first sight (entries read, file hashed): %.2f ms\n", took);
  for (auto _ : state) {
    auto found = ws.entry_of(setup.pid, std::nullopt);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_UnknownExecutable)->Unit(benchmark::kMicrosecond);

// The app in front as the tick asks for it, with nothing changing between two asks.
void BM_Frontmost(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY");
    return;
  }
  pid_t pid = 0;
  char* argv[] = {const_cast<char*>("/usr/bin/xmessage"), const_cast<char*>("in front"), nullptr};
  posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ);
  wexa_platform::Workspace ws;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    auto f = ws.frontmost();
    if (f && f->pid == pid) break;
    ::usleep(20000);
  }
  auto f = ws.frontmost();
  if (!f || f->pid != pid) state.SkipWithError("the window never came to the front");
  for (auto _ : state) {
    auto front = ws.frontmost();
    benchmark::DoNotOptimize(front);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_Frontmost)->Unit(benchmark::kMicrosecond);

using wexa_platform::testing::Child;
using wexa_platform::testing::wait_until;

// Galculator as a native Wayland client of the compositor at this display.
Child wayland_galculator(const std::string& display, const fs::path& runtime) {
  return Child({"env", "-u", "DISPLAY", "WAYLAND_DISPLAY=" + display, "XDG_RUNTIME_DIR=" + runtime.string(),
                "GDK_BACKEND=wayland", "galculator"});
}

// The tick as the agent makes it every 2 s, once the app's window is in front: the app in
// front and the idle time. `forward` brings the window there where the desktop does not by
// itself.
template <typename Front, typename Idle>
void tick(benchmark::State& state, Front& ws, Idle& idle, pid_t app, const std::function<void()>& forward = {},
          std::chrono::milliseconds ceiling = std::chrono::seconds(20)) {
  if (!wait_until(
          [&] {
            if (forward) forward();
            auto f = ws.frontmost();
            return f && f->pid == app;
          },
          ceiling)) {
    state.SkipWithError("galculator never came to the front");
    return;
  }
  for (auto _ : state) {
    auto f = ws.frontmost();
    auto i = idle.seconds();
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(i);
  }
}

void BM_TickOnX11(benchmark::State& state) {
  wexa_platform::testing::XServer x;
  Child app({"env", "GDK_BACKEND=x11", "galculator"});
  auto display = std::make_shared<wexa_platform::x11::Display>();
  wexa_platform::Workspace ws(display);
  wexa_platform::Idle idle(display);
  tick(state, ws, idle, app.pid());
}
BENCHMARK(BM_TickOnX11)->Unit(benchmark::kMicrosecond);

// sway refuses to run as root: it runs in a user namespace, on a runtime folder of its own.
void BM_TickOnSway(benchmark::State& state) {
  wexa_test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  std::ofstream(runtime.path() / "config") << "xwayland disable\n";
  Child sway({"env", "XDG_RUNTIME_DIR=" + runtime.path().string(), "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1",
              "WLR_RENDERER=pixman", "unshare", "--user", "--map-user=1000", "--map-group=1000", "sway", "-c",
              (runtime.path() / "config").string()});
  wexa_platform::wayland::Session session;
  session.wayland = true;
  if (!wait_until([&] {
        for (const auto& e : fs::directory_iterator(runtime.path())) {
          std::string name = e.path().filename();
          if (name.starts_with("sway-ipc.")) session.sway_socket = e.path();
          if (name.starts_with("wayland-") && !name.ends_with(".lock")) session.display = e.path();
        }
        return !session.sway_socket.empty() && !session.display.empty();
      })) {
    state.SkipWithError("sway did not start");
    return;
  }
  Child app = wayland_galculator(session.display, runtime.path());
  auto compositor = std::make_shared<wexa_platform::wayland::Compositor>(session);
  wexa_platform::wayland::Workspace ws(compositor);
  wexa_platform::wayland::Idle idle(compositor);
  tick(state, ws, idle, app.pid());
}
BENCHMARK(BM_TickOnSway)->Unit(benchmark::kMicrosecond);

// KWin on a bus of its own; run through the loader, as its file capability cannot be granted
// here.
void BM_TickOnKWin(benchmark::State& state) {
  wexa_test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  wexa_platform::testing::Bus bus;
  Child kwin({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + runtime.path().string(),
              "XDG_CONFIG_HOME=" + (runtime.path() / "config").string(), "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
              "KWIN_FORCE_OWN_QPA=1", "/lib64/ld-linux-x86-64.so.2", "/usr/bin/kwin_wayland", "--virtual", "--socket",
              "wayland-bench", "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"});
  wexa_platform::wayland::Session session;
  session.wayland = true;
  session.display = (runtime.path() / "wayland-bench").string();
  session.desktop = "KDE";
  if (!wait_until([&] { return fs::exists(session.display); })) {
    state.SkipWithError("KWin did not start");
    return;
  }
  Child app = wayland_galculator(session.display, runtime.path());
  auto compositor = std::make_shared<wexa_platform::wayland::Compositor>(session, bus.address());
  wexa_platform::wayland::Workspace ws(compositor);
  wexa_platform::wayland::Idle idle(compositor);
  tick(state, ws, idle, app.pid());
}
BENCHMARK(BM_TickOnKWin)->Unit(benchmark::kMicrosecond);

// GNOME Shell on a private bus that starts only the settings service, with this program's
// extension put in place and switched on before the shell starts.
void BM_TickOnGnomeShell(benchmark::State& state) {
  wexa_test::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all);
  const fs::path run = runtime.path();
  fs::create_directories(run / "services");
  fs::copy_file("/usr/share/dbus-1/services/ca.desrt.dconf.service", run / "services" / "ca.desrt.dconf.service");
  std::ofstream(run / "bus.conf")
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</"
         "type><listen>unix:path="
      << (run / "bus").string() << "</listen><servicedir>" << (run / "services").string()
      << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  const std::string address = "unix:path=" + (run / "bus").string();
  const fs::path home = run / "home";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  Child bus({"dbus-daemon", "--config-file=" + (run / "bus.conf").string(), "--nofork"});
  if (!wait_until([&] { return fs::exists(run / "bus"); })) {
    state.SkipWithError("the bus did not start");
    return;
  }
  auto shell = std::make_shared<wexa_platform::gnome::Shell>(address);
  auto folder =
      wexa_platform::gnome::extension_folder([](const char* n) { return static_cast<const char*>(std::getenv(n)); });
  // Switched on by the settings tool (a process of its own: the settings' bus connection
  // ends with it, not with this process when the bus goes).
  if (!folder || !wexa_platform::gnome::install(*folder) ||
      std::system(
          ("gsettings set org.gnome.shell enabled-extensions \"['" + std::string(wexa_platform::gnome::UUID) + "']\"")
              .c_str()) != 0) {
    state.SkipWithError("the extension could not be put in place");
    return;
  }
  Child gnome({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "DBUS_SYSTEM_BUS_ADDRESS=" + address, "gnome-shell",
               "--headless", "--wayland", "--virtual-monitor", "1280x800"});
  if (!wait_until([&] { return shell->version().has_value(); }, std::chrono::seconds(60))) {
    state.SkipWithError("GNOME Shell did not start with the extension");
    return;
  }
  Child app = wayland_galculator("wayland-0", run);
  wexa_platform::gnome::Workspace ws(shell, "GNOME");
  wexa_platform::gnome::Idle idle(shell);
  // A new window opens without the focus here: the overview shown and left gives it. The shell
  // refuses to leave the overview while it is still opening it, so each change is waited for.
  auto overview = [&](bool on) {
    const std::string call = "gdbus call --address '" + address +
                             "' --dest org.gnome.Shell --object-path /org/gnome/Shell --method "
                             "org.freedesktop.DBus.Properties.";
    std::system(
        (call + "Set org.gnome.Shell OverviewActive '<" + (on ? "true" : "false") + ">' > /dev/null 2>&1").c_str());
    wait_until([&] {
      std::string out;
      if (FILE* p = ::popen((call + "Get org.gnome.Shell OverviewActive 2>/dev/null").c_str(), "r")) {
        char buf[128];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
      }
      return out.find(on ? "true" : "false") != std::string::npos;
    });
  };
  tick(
      state, ws, idle, app.pid(),
      [&] {
        overview(true);
        overview(false);
      },
      std::chrono::seconds(30));
  // The shell's own children (its input-method daemon) outlive it unless ended.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string text = wexa_test::get(e.path() / "stat");
    auto close = text.rfind(')');
    int ppid = 0;
    char st = 0;
    if (close != std::string::npos && std::sscanf(text.c_str() + close + 1, " %c %d", &st, &ppid) == 2 &&
        ppid == gnome.pid())
      ::kill(std::stoi(name), SIGTERM);
  }
}
BENCHMARK(BM_TickOnGnomeShell)->Unit(benchmark::kMicrosecond);

}  // namespace
