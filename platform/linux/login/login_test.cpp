#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <thread>

#include "core/login/run.hpp"
#include "core/login/testing/tools.hpp"
#include "platform/linux/login/systemd.hpp"
#include "platform/linux/testing/desktop.hpp"
#include "tests/support/files.hpp"

namespace wexa_platform {
namespace {

namespace fs = std::filesystem;
using namespace wexa_core::login;
using namespace wexa_core::login::fake;

// systemd's own reader checks the unit: it must find the very program at that path.
std::string verify(const fs::path& unit_file) {
  auto ran = run("systemd-analyze", {"verify", unit_file.string()});
  if (!ran) return "systemd-analyze cannot run";
  return ran->status == 0 ? "" : "refused";
}

TEST(Unit, SystemdRunsTheProgramFromAnAwkwardPath) {
  testing::TempDir dir;
  for (std::string folder : {"plain", "Tom & Jerry", "100% $HOME;`x`", "${HOME}", "caf\xC3\xA9 apps"}) {
    SCOPED_TRACE(folder);
    auto exe = dir.path() / folder / "wexa";
    fs::create_directories(exe.parent_path());
    fs::copy_file("/bin/true", exe);
    auto text = unit(exe.string());
    ASSERT_TRUE(text);
    auto file = dir.path() / folder / "tarnilo.app.wexa.login.service";
    spit(file, *text);
    EXPECT_EQ(verify(file), "");
    EXPECT_NE(text->find(" --hidden\n"), std::string::npos);
    // A program at a path one character off would not be found: the check has teeth.
    spit(file, *unit(exe.string() + "x"));
    EXPECT_EQ(verify(file), "refused");
  }
  for (std::string bad : {"/a\nb/wexa",
                          "/a\x7f"
                          "b/wexa",
                          "relative/wexa", ""}) {
    EXPECT_EQ(unit(bad), std::nullopt) << bad;
    EXPECT_TRUE(SystemdUser().refusal(bad)) << bad;
  }
}

using Var = wexa_test::EnvVar;  // for this process and the tools it starts

struct Env {
  testing::TempDir dir;
  fs::path tools = dir.path() / "tools";
  fs::path config = dir.path() / "config";
  fs::path unit_file = config / "systemd/user/tarnilo.app.wexa.login.service";
  Var config_var{"XDG_CONFIG_HOME", config.c_str()};  // where systemctl looks, too
  Process process;
  SystemdUser jobs;

  explicit Env(std::vector<std::string> args = {})
      : jobs((fs::create_directories(dir.path() / "tools"), fake_tool(dir.path() / "tools", "systemctl").string())) {
    process.exe = fake_tool(tools, "wexa").string();
    process.args = {*process.exe};
    process.args.insert(process.args.end(), args.begin(), args.end());
    process.env["HOME"] = dir.path().string();
    process.env["XDG_CONFIG_HOME"] = config.string();
  }
  std::vector<std::string> calls() { return lines(slurp(tools / "calls.log")); }
};

TEST(SystemdUser, SetWritesTheUnitEnablesAndStartsIt_OffRemovesIt) {
  Env env;
  EXPECT_FALSE(enabled(env.jobs, env.process));
  ASSERT_TRUE(set(env.jobs, env.process, true));
  EXPECT_EQ(slurp(env.unit_file), *unit(*env.process.exe));
  EXPECT_EQ(env.calls(),
            (std::vector<std::string>{
                "systemctl [--user] [daemon-reload]", "systemctl [--user] [enable] [tarnilo.app.wexa.login.service]",
                "systemctl [--user] [daemon-reload]", "systemctl [--user] [start] [tarnilo.app.wexa.login.service]"}));

  struct Case {
    const char* out;
    int status;
    bool enabled;
  };
  const Case cases[] = {
      {"enabled\n", 0, true},         {"disabled\n", 1, false}, {"masked\n", 1, false},
      {"masked-runtime\n", 1, false}, {"static\n", 0, true},    {"", 1, true},
      {"linked\n", 0, true},
  };
  for (const auto& c : cases) {
    spit(env.tools / "is-enabled.out", c.out);
    spit(env.tools / "is-enabled.status", std::to_string(c.status));
    // What systemctl answers follows from its files: a new state comes with a change to them.
    const std::string text = slurp(env.unit_file);
    spit(env.unit_file.string() + ".new", text);
    fs::rename(env.unit_file.string() + ".new", env.unit_file);
    EXPECT_EQ(enabled(env.jobs, env.process), c.enabled) << c.out;
  }

  ASSERT_TRUE(set(env.jobs, env.process, false));
  EXPECT_FALSE(fs::exists(env.unit_file));
  EXPECT_FALSE(enabled(env.jobs, env.process));
  // Without XDG_CONFIG_HOME the unit lives under HOME's .config; without either there is none.
  env.process.env.erase("XDG_CONFIG_HOME");
  EXPECT_EQ(env.jobs.file(env.process), env.dir.path() / ".config/systemd/user/tarnilo.app.wexa.login.service");
  env.process.env.erase("HOME");
  EXPECT_EQ(env.jobs.file(env.process), std::nullopt);
}

// The unit's enablement is asked of systemctl once, and again only after a file that decides
// it changed: the link that enables it, a mask, the unit itself. Files of the same name in
// other folders change nothing; the autostart entry is read at every check.
// A session without a user manager: every systemctl call fails with the same reason. Nothing of
// it reaches this program's standard error; the program hears each reason once, with its call,
// also when it listens only later (its log opens after the hand-over).
TEST(SystemdUser, WhatAFailingSystemctlSaysIsToldOnceNotPrinted) {
  Env env;
  const std::string reason = "Failed to connect to bus: No medium found (" + env.dir.path().filename().string() + ")";
  for (const char* verb : {"daemon-reload", "enable", "start"}) {
    spit(env.tools / (std::string(verb) + ".err"), reason + "\nsecond line\n");
    spit(env.tools / (std::string(verb) + ".status"), "1");
  }
  spit(env.tools / "is-enabled.out", "disabled\n");
  spit(env.tools / "is-enabled.status", "1");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(set(env.jobs, env.process, true));  // the files are written all the same
  EXPECT_FALSE(env.jobs.bootstrap("gui/0", env.unit_file));
  EXPECT_FALSE(enabled(env.jobs, env.process));  // "disabled" with status 1 is an answer, not a failure
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "");

  std::vector<std::string> heard;
  on_job_failure([&](const std::string& line) { heard.push_back(line); });
  EXPECT_EQ(heard, (std::vector<std::string>{"systemctl --user daemon-reload: " + reason}));
  // Heard at once from now on; the same reason again is not told again.
  spit(env.tools / "stop.err", "Unit gone\n");
  spit(env.tools / "stop.status", "5");
  env.jobs.bootout("gui/0");
  EXPECT_FALSE(env.jobs.bootstrap("gui/0", env.unit_file));
  on_job_failure(nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"systemctl --user daemon-reload: " + reason,
                                             "systemctl --user stop tarnilo.app.wexa.login.service: Unit gone"}));
}

TEST(SystemdUser, EnablementIsAskedAgainOnlyWhenItsFilesChange) {
  Env env;
  Var runtime_var{"XDG_RUNTIME_DIR", (env.dir.path() / "run").c_str()};
  fs::create_directories(env.dir.path() / "run/systemd/user");
  ASSERT_TRUE(set(env.jobs, env.process, true));
  const fs::path wants = env.config / "systemd/user/graphical-session.target.wants";
  const fs::path link = wants / "tarnilo.app.wexa.login.service";
  fs::create_directories(wants);
  fs::create_symlink(env.unit_file, link);  // what enable makes
  auto asked = [&] {
    std::size_t n = 0;
    for (const auto& line : env.calls()) n += line.find("[is-enabled]") != std::string::npos;
    return n;
  };
  spit(env.tools / "is-enabled.out", "enabled\n");
  EXPECT_TRUE(enabled(env.jobs, env.process));
  EXPECT_TRUE(enabled(env.jobs, env.process));
  EXPECT_TRUE(enabled(env.jobs, env.process));
  EXPECT_EQ(asked(), 1u);

  // A stranger's files named like ours, elsewhere.
  for (const fs::path& other : {env.dir.path() / "Downloads/tarnilo.app.wexa.login.service",
                                env.config / "systemd/other/tarnilo.app.wexa.login.service",
                                env.config / "systemd/user/graphical-session.target.wants/other.service",
                                env.config / "old-autostart/tarnilo.app.wexa.login.desktop"}) {
    fs::create_directories(other.parent_path());
    spit(other, "[Unit]\n");
  }
  spit(env.tools / "is-enabled.out", "disabled\n");
  EXPECT_TRUE(enabled(env.jobs, env.process));
  EXPECT_EQ(asked(), 1u);

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* answer;
    bool enabled;
  };
  const Step steps[] = {
      {"disabled", [&] { fs::remove(link); }, "disabled\n", false},
      {"enabled again", [&] { fs::create_symlink(env.unit_file, link); }, "enabled\n", true},
      {"masked for this boot",
       [&] { fs::create_symlink("/dev/null", env.dir.path() / "run/systemd/user/tarnilo.app.wexa.login.service"); },
       "masked-runtime\n", false},
      {"unmasked", [&] { fs::remove(env.dir.path() / "run/systemd/user/tarnilo.app.wexa.login.service"); }, "enabled\n",
       true},
      {"wanted by another target",
       [&] {
         fs::remove(link);
         fs::create_directories(env.config / "systemd/user/default.target.wants");
         fs::create_symlink(env.unit_file,
                            env.config / "systemd/user/default.target.wants/tarnilo.app.wexa.login.service");
       },
       "enabled\n", true},
  };
  std::size_t before = asked();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    spit(env.tools / "is-enabled.out", step.answer);
    step.change();
    EXPECT_EQ(enabled(env.jobs, env.process), step.enabled);
    EXPECT_EQ(enabled(env.jobs, env.process), step.enabled);
    EXPECT_EQ(asked(), ++before);
  }

  // The autostart entry gone: off at once, without asking systemctl.
  fs::remove(env.config / "autostart/tarnilo.app.wexa.login.desktop");
  EXPECT_FALSE(enabled(env.jobs, env.process));
  EXPECT_EQ(asked(), before);
}

// Runs a desktop entry as a desktop session's autostart does, through GIO's own reader.
void launch_entry(const fs::path& entry) {
  auto ran = run("gio", {"launch", entry.string()});
  ASSERT_TRUE(ran && ran->status == 0) << "gio launch failed";
}

// Whether the process has ended: gone, or a zombie that nobody has collected yet.
bool gone(pid_t pid) {
  auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// The process that made the tools' last call (a fake tool's caller) has ended: whatever it
// was to run after that call has run.
bool last_caller_gone(const fs::path& tools) {
  auto callers = lines(slurp(tools / "callers.log"));
  return !callers.empty() && testing::wait_until([&] { return gone(std::stoi(callers.back())); });
}

// Desktops whose sessions never reach graphical-session.target start the XDG autostart
// entry: it starts the unit, or the program itself where no user manager answers. Turning
// the login item off removes it together with the unit.
TEST(SystemdUser, AutostartEntryStartsTheUnitOrElseTheProgram) {
  for (std::string folder :
       {"plain", "Tom & Jerry", "100% $HOME;`x` \"q\"", "o'brien back\\slash", "caf\xC3\xA9 apps"}) {
    SCOPED_TRACE(folder);
    Env env;
    auto bin = env.dir.path() / folder;
    fs::create_directories(bin);
    env.process.exe = fake_tool(bin, "wexa").string();
    ASSERT_TRUE(set(env.jobs, env.process, true));
    auto entry = env.config / "autostart/tarnilo.app.wexa.login.desktop";
    ASSERT_TRUE(fs::exists(entry));
    auto checked = run("desktop-file-validate", {entry.string()});
    ASSERT_TRUE(checked) << "desktop-file-validate cannot run";
    EXPECT_EQ(checked->status, 0) << checked->out;
    EXPECT_EQ(checked->out, "");

    // A user manager that runs: the entry starts the unit, not the program.
    fs::remove(env.tools / "calls.log");
    launch_entry(entry);
    const std::vector<std::string> started = {"systemctl [--user] [import-environment] [DISPLAY] [XAUTHORITY]",
                                              "systemctl [--user] [start] [tarnilo.app.wexa.login.service]"};
    EXPECT_EQ(wait_lines(env.tools / "calls.log", 2), started);
    ASSERT_TRUE(last_caller_gone(env.tools)) << "the entry's shell did not end";
    EXPECT_FALSE(fs::exists(bin / "calls.log"));

    // None: the program starts by itself, hidden.
    spit(env.tools / "start.status", "1");
    fs::remove(env.tools / "calls.log");
    launch_entry(entry);
    EXPECT_EQ(wait_lines(bin / "calls.log", 1), std::vector<std::string>{"wexa [--hidden]"});
    EXPECT_EQ(wait_lines(env.tools / "calls.log", 2), started);

    ASSERT_TRUE(set(env.jobs, env.process, false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(env.unit_file));
  }
}

// The login item is on only while the unit and the autostart entry both are: a session that
// never reaches graphical-session.target starts the program through the entry alone.
TEST(SystemdUser, TheAutostartEntryMissingOrSwitchedOffTurnsTheLoginItemOff) {
  Env env;
  ASSERT_TRUE(set(env.jobs, env.process, true));
  auto entry = env.config / "autostart/tarnilo.app.wexa.login.desktop";
  const std::string written = slurp(entry);
  EXPECT_TRUE(enabled(env.jobs, env.process));
  struct Case {
    const char* what;
    std::optional<std::string> text;  // none: no file
    bool enabled;
  };
  const Case cases[] = {
      {"removed", std::nullopt, false},
      {"hidden", written + "Hidden=true\n", false},
      {"hidden, spaced", written + "Hidden = true\n", false},
      {"switched off in GNOME", written + "X-GNOME-Autostart-enabled=false\n", false},
      {"written again", written, true},
      {"not hidden", written + "Hidden=false\n", true},
      {"hidden in another group", written + "[Desktop Action x]\nHidden=true\n", true},
      {"another program's entry of the same name",
       "[Desktop Entry]\nType=Application\nName=Wexa\nExec=/usr/bin/true\nX-GNOME-Autostart-enabled=true\n", false},
      {"ours for another executable", autostart_entry("/opt/other/wexa", (env.tools / "systemctl").string()), false},
      {"a folder in its place", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(entry);
    if (c.text) spit(entry, *c.text);
    if (std::string_view(c.what) == "a folder in its place") fs::create_directory(entry);
    EXPECT_EQ(enabled(env.jobs, env.process), c.enabled);
  }
}

TEST(SystemdUser, HandOverStartsTheUnitAndReopensOrFallsBack) {
  struct Case {
    const char* name;
    bool hidden;
    bool start_fails;
    std::vector<std::string> tail;  // what the left-behind shell runs
  };
  const Case cases[] = {
      {"by hand",
       false,
       false,
       {"systemctl [--user] [start] [tarnilo.app.wexa.login.service]", "wexa [--no-handover]"}},
      {"hidden", true, false, {"systemctl [--user] [start] [tarnilo.app.wexa.login.service]"}},
      {"start fails", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env(c.hidden ? std::vector<std::string>{"--hidden"} : std::vector<std::string>{});
    fs::create_directories(env.unit_file.parent_path());
    spit(env.unit_file, *unit(*env.process.exe));
    fs::create_directories(env.config / "autostart");
    spit(env.config / "autostart/tarnilo.app.wexa.login.desktop",
         autostart_entry(*env.process.exe, (env.tools / "systemctl").string()));
    spit(env.tools / "is-active.status", "3");  // not running
    if (c.start_fails) spit(env.tools / "start.status", "1");

    bool handed = hand_over(env.jobs, env.process);
    std::vector<std::string> expected = {
        "systemctl [--user] [is-enabled] [tarnilo.app.wexa.login.service]",
        "systemctl [--user] [is-active] [--quiet] [tarnilo.app.wexa.login.service]",
        "systemctl [--user] [daemon-reload]",
        "systemctl [--user] [start] [tarnilo.app.wexa.login.service]",
    };
    if (c.start_fails) {
      // The unit cannot be started: no hand-over, the program goes on by itself.
      EXPECT_FALSE(handed);
      EXPECT_EQ(env.calls(), expected);
      continue;
    }
    EXPECT_TRUE(handed);
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(wait_lines(env.tools / "calls.log", expected.size()), expected);
    // A second start within 30 s finds the fresh marker and stays.
    EXPECT_FALSE(hand_over(env.jobs, env.process));
    EXPECT_TRUE(fs::exists(env.unit_file.parent_path() / "tarnilo.app.wexa.login.handover"));
  }
}

// ---- under a real systemd user manager

// A systemd user manager of its own, with HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a
// temporary folder (set for this process while it lives, so that systemctl --user speaks to
// it). systemd runs a user manager only where the system was booted with systemd; here it runs
// in a mount namespace of its own in which /run/systemd/system exists. `why` says why there is
// none (no privilege for the namespace, no systemd).
struct UserManager {
  testing::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path config = home / ".config";
  Var home_var{"HOME", home.c_str()};
  Var config_var{"XDG_CONFIG_HOME", config.c_str()};
  Var runtime_var{"XDG_RUNTIME_DIR", (dir.path() / "run").c_str()};
  testing::Child manager;
  std::string why;

  UserManager() {
    fs::create_directories(dir.path() / "run");
    fs::permissions(dir.path() / "run", fs::perms::owner_all);
    fs::create_directories(config / "systemd/user");
    fs::create_directories(dir.path() / "booted/system");
    if (!fs::exists("/lib/systemd/systemd") || !fs::is_directory("/run/systemd")) {
      why = "no systemd here";
      return;
    }
    manager = testing::Child({"unshare", "-m", "--propagation", "private", "sh", "-c",
                              "mount --bind \"$0\" /run/systemd && exec /lib/systemd/systemd --user",
                              (dir.path() / "booted").string()});
    bool up = testing::wait_until(
        [&] {
          if (manager.ended()) return true;
          // (is-system-running answers "offline" by itself outside the namespace.)
          auto state =
              run("systemctl", {"--user", "show", "--property=SystemState", "--value"}, wexa_core::sys::Streams::Quiet);
          return state && (state->out.starts_with("running") || state->out.starts_with("degraded"));
        },
        std::chrono::seconds(30));
    if (!up || manager.ended()) why = "a user manager cannot run here (no mount namespace, or no privilege for it)";
  }

  std::string property(const std::string& unit, const std::string& name) {
    auto out =
        run_ok("systemctl", {"--user", "show", "--property=" + name, "--value", unit}, wexa_core::sys::Streams::Quiet);
    return out ? std::string(first_word(*out)) : std::string();
  }
  static std::string_view first_word(std::string_view text) {
    auto end = text.find_first_of(" \n");
    return text.substr(0, end);
  }
  // systemctl --user with these arguments; when it fails, what it said goes to the test's
  // output.
  bool ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-c", "exec systemctl --user \"$@\" 2>&1", "systemctl"});
    auto ran = run("sh", args, wexa_core::sys::Streams::Quiet);
    if (ran && ran->status == 0) return true;
    std::cerr << "systemctl";
    for (std::size_t i = 3; i < args.size(); ++i) std::cerr << ' ' << args[i];
    std::cerr << ": " << (ran ? "exit status " + std::to_string(ran->status) + "\n" + ran->out : "not started") << '\n';
    return false;
  }
};

constexpr const char* UNIT = "tarnilo.app.wexa.login.service";

// A stand-in for the program: notes its pid in <dir>/starts, ends with status 0 on SIGUSR1
// (an ordinary quit), and dies by SIGTERM, unless <dir>/slow was there when it started: then
// a SIGTERM makes it create <dir>/term and wait for <dir>/go before it ends with status 0.
// The pid is noted once the traps are set: a signal sent as soon as the pid is seen must find
// them (on a busy machine the shell can be slow to reach them, and died by the signal's
// default action instead). The trap creates the file by the shell's own redirection, not
// with a tool: the manager's stop sends SIGTERM to every process of the unit until no new one
// appears, so a tool the trap starts in that moment is ended before it has done its work.
// The test removes term and go before each end it causes.
fs::path stand_in(const fs::path& dir) {
  auto exe = dir / "bin/wexa";
  fs::create_directories(exe.parent_path());
  const std::string d = shell_quote(dir.string());
  spit(exe,
       "#!/bin/sh\n"
       "d=" +
           d +
           "\n"
           "if [ -f \"$d/slow\" ]; then trap ': > \"$d/term\"; while [ ! -f \"$d/go\" ]; do sleep 0.05; done; "
           "exit 0' TERM; fi\n"
           "trap 'exit 0' USR1\n"
           "echo $$ >> \"$d/starts\"\n"
           "while :; do sleep 0.05; done\n");
  fs::permissions(exe, fs::perms::owner_all);
  return exe;
}

struct UnderSystemd : ::testing::Test {
  UserManager um;
  fs::path work = um.dir.path() / "work";
  Process process;
  SystemdUser jobs;

  void SetUp() override {
    if (!um.why.empty()) GTEST_SKIP() << um.why;
    fs::create_directories(work);
    process.exe = stand_in(work).string();
    process.args = {*process.exe};
    process.env["HOME"] = um.home.string();
    process.env["XDG_CONFIG_HOME"] = um.config.string();
  }

  std::vector<std::string> starts() { return lines(slurp(work / "starts")); }
  // The pid of the stand-in's start number n (from 1), once it has started.
  pid_t started(std::size_t n) {
    testing::wait_until([&] { return starts().size() >= n; }, std::chrono::seconds(30));
    auto got = starts();
    return got.size() >= n ? static_cast<pid_t>(std::stol(got[n - 1])) : 0;
  }
  bool gone(pid_t pid) {
    return testing::wait_until([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(20));
  }
  // What the manager made of the unit after its process ended: "activating auto-restart"
  // while a restart is on its way, "inactive dead" when none is.
  std::string after_end() {
    std::string state;
    testing::wait_until(
        [&] {
          state = um.property(UNIT, "ActiveState") + " " + um.property(UNIT, "SubState");
          return state != "active running" && state != "deactivating stop-sigterm";
        },
        std::chrono::seconds(20));
    return state;
  }
};

// Under a real user manager: disabling and enabling the unit with systemctl is seen by the
// next check.
TEST_F(UnderSystemd, DisablingTheUnitIsSeen) {
  ASSERT_TRUE(set(jobs, process, true));
  EXPECT_TRUE(enabled(jobs, process));
  ASSERT_TRUE(um.ctl({"disable", UNIT}));
  EXPECT_FALSE(enabled(jobs, process));
  EXPECT_FALSE(enabled(jobs, process));
  ASSERT_TRUE(um.ctl({"enable", UNIT}));
  EXPECT_TRUE(enabled(jobs, process));
  ASSERT_TRUE(set(jobs, process, false));
}

// A program whose path holds what the manager refuses in a program's own path (a quote, an
// apostrophe, a backslash, as in /home/o'brien), with a percent sign and a variable's form
// beside them: the unit starts that very program, as the same process the manager watches.
TEST_F(UnderSystemd, TheUnitStartsTheProgramFromAPathWithQuotes) {
  const fs::path awkward = work / "o'brien \"q\" back\\slash 100% ${HOME} $HOME";
  fs::create_directories(awkward);
  process.exe = stand_in(awkward).string();
  process.args = {*process.exe};
  EXPECT_FALSE(jobs.refusal(*process.exe));
  ASSERT_TRUE(set(jobs, process, true));
  std::vector<std::string> pids;
  testing::wait_until([&] { return !(pids = lines(slurp(awkward / "starts"))).empty(); }, std::chrono::seconds(30));
  ASSERT_EQ(pids.size(), 1u) << "not started";
  EXPECT_EQ(um.property(UNIT, "MainPID"), pids[0]);
  ASSERT_TRUE(set(jobs, process, false));
}

// The unit brings the program back after a kill (SIGTERM or SIGKILL), not after an ordinary
// end (exit status 0) nor after a stop by the manager.
TEST_F(UnderSystemd, TheUnitBringsTheProgramBackAfterAKillOnly) {
  ASSERT_TRUE(set(jobs, process, true));
  pid_t first = started(1);
  ASSERT_GT(first, 0);
  EXPECT_TRUE(enabled(jobs, process));

  struct Case {
    const char* what;
    int sig;
    bool back;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, true},
      {"SIGKILL", SIGKILL, true},
      {"an ordinary end", SIGUSR1, false},
  };
  pid_t pid = first;
  std::size_t count = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::kill(pid, c.sig);
    ASSERT_TRUE(gone(pid));
    if (c.back) {
      EXPECT_EQ(after_end(), "activating auto-restart");
      pid = started(++count);
      ASSERT_GT(pid, 0) << "not back";
      EXPECT_NE(pid, first);
    } else {
      EXPECT_EQ(after_end(), "inactive dead");
    }
  }
  // Started again, then stopped by the manager: it stays stopped.
  ASSERT_TRUE(um.ctl({"start", UNIT}));
  pid = started(++count);
  ASSERT_TRUE(um.ctl({"stop", UNIT}));
  EXPECT_TRUE(gone(pid));
  EXPECT_EQ(after_end(), "inactive dead");
  EXPECT_EQ(starts().size(), count);
}

// Whether an end is the session's own: while the manager stops the graphical session or
// itself, and not while it stops this unit alone or while someone kills the program.
TEST_F(UnderSystemd, TheManagerSaysWhenTheSessionEnds) {
  spit(work / "slow", "");
  // A session that has reached graphical-session.target, as a desktop's session manager
  // leaves it.
  spit(um.config / "systemd/user/wexa-test-session.target",
       "[Unit]\nBindsTo=graphical-session.target\nBefore=graphical-session.target\n");
  ASSERT_TRUE(set(jobs, process, true));
  std::size_t count = 0;
  struct Case {
    const char* what;
    std::function<void(pid_t)> end;
    bool session_ending;
  };
  const Case cases[] = {
      {"the unit stopped alone",
       [&](pid_t) {
         um.ctl({"--no-block", "stop", UNIT});
       },
       false},
      {"killed", [](pid_t pid) { ::kill(pid, SIGTERM); }, false},
      // What a desktop's session manager does at log-out.
      {"the session ends",
       [&](pid_t) {
         um.ctl({"--no-block", "stop", "graphical-session.target"});
       },
       true},
      {"the manager goes down",
       [&](pid_t) {
         um.ctl({"--no-block", "exit"});
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(work / "term");
    fs::remove(work / "go");
    ASSERT_TRUE(um.ctl({"start", "wexa-test-session.target"}));
    ASSERT_TRUE(um.ctl({"start", UNIT}));
    pid_t pid = started(++count);
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(jobs.session_ending());
    c.end(pid);
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(work / "term"); }, std::chrono::seconds(20)));
    EXPECT_EQ(jobs.session_ending(), c.session_ending);
    spit(work / "go", "");
    EXPECT_TRUE(gone(pid));
  }
}

}  // namespace
}  // namespace wexa_platform
