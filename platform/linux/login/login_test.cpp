#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/login/run.hpp"
#include "core/login/tools.hpp"
#include "platform/linux/login/systemd.hpp"
#include "platform/linux/testing/desktop.hpp"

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
  for (std::string folder : {"plain", "Tom & Jerry", "100% $HOME;`x`", "caf\xC3\xA9 apps"}) {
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
  for (std::string bad : {"/a\"b/wexa", "/a'b/wexa", "/a\\b/wexa", "/a\nb/wexa", "relative/wexa", ""}) {
    EXPECT_EQ(unit(bad), std::nullopt) << bad;
    EXPECT_TRUE(SystemdUser().refusal(bad)) << bad;
  }
}

struct Env {
  testing::TempDir dir;
  fs::path tools = dir.path() / "tools";
  fs::path config = dir.path() / "config";
  fs::path unit_file = config / "systemd/user/tarnilo.app.wexa.login.service";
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
  EXPECT_EQ(env.calls(), (std::vector<std::string>{"systemctl [--user] [daemon-reload]",
                                                   "systemctl [--user] [enable] [tarnilo.app.wexa.login.service]",
                                                   "systemctl [--user] [daemon-reload]",
                                                   "systemctl [--user] [start] [tarnilo.app.wexa.login.service]"}));

  struct Case {
    const char* out;
    int status;
    bool enabled;
  };
  const Case cases[] = {
      {"enabled\n", 0, true},   {"disabled\n", 1, false}, {"masked\n", 1, false}, {"masked-runtime\n", 1, false},
      {"static\n", 0, true},    {"", 1, true},            {"linked\n", 0, true},
  };
  for (const auto& c : cases) {
    spit(env.tools / "is-enabled.out", c.out);
    spit(env.tools / "is-enabled.status", std::to_string(c.status));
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

// Runs a desktop entry as a desktop session's autostart does, through GIO's own reader.
void launch_entry(const fs::path& entry) {
  auto ran = run("gio", {"launch", entry.string()});
  ASSERT_TRUE(ran && ran->status == 0) << "gio launch failed";
}

// Desktops whose sessions never reach graphical-session.target start the XDG autostart
// entry: it starts the unit, or the program itself where no user manager answers. Turning
// the login item off removes it together with the unit.
TEST(SystemdUser, AutostartEntryStartsTheUnitOrElseTheProgram) {
  for (std::string folder : {"plain", "Tom & Jerry", "100% $HOME;`x` \"q\"", "caf\xC3\xA9 apps"}) {
    SCOPED_TRACE(folder);
    Env env;
    auto bin = env.dir.path() / folder;
    fs::create_directories(bin);
    env.process.exe = fake_tool(bin, "wexa").string();
    if (folder.find('"') != std::string::npos) {
      // The unit cannot hold such a path: no login item, and neither file is written.
      EXPECT_FALSE(set(env.jobs, env.process, true));
      EXPECT_FALSE(fs::exists(env.config / "autostart"));
      continue;
    }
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
    const std::vector<std::string> started = {
        "systemctl [--user] [import-environment] [DISPLAY] [XAUTHORITY]",
        "systemctl [--user] [start] [tarnilo.app.wexa.login.service]"};
    EXPECT_EQ(wait_lines(env.tools / "calls.log", 2), started);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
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

TEST(SystemdUser, HandOverStartsTheUnitAndReopensOrFallsBack) {
  struct Case {
    const char* name;
    bool hidden;
    bool start_fails;
    std::vector<std::string> tail;  // what the left-behind shell runs
  };
  const Case cases[] = {
      {"by hand", false, false,
       {"systemctl [--user] [start] [tarnilo.app.wexa.login.service]", "wexa [--no-handover]"}},
      {"hidden", true, false, {"systemctl [--user] [start] [tarnilo.app.wexa.login.service]"}},
      {"start fails", false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Env env(c.hidden ? std::vector<std::string>{"--hidden"} : std::vector<std::string>{});
    fs::create_directories(env.unit_file.parent_path());
    spit(env.unit_file, *unit(*env.process.exe));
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

}  // namespace
}  // namespace wexa_platform
