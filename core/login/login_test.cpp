#include "core/login/login.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/json/value.hpp"
#include "core/login/launchd.hpp"
#include "core/login/run.hpp"
#include "core/login/testing/fake.hpp"
#include "core/login/testing/tools.hpp"
#include "core/time/testing/fake_clock.hpp"

extern char** environ;

namespace wexa_core::login {
namespace {

namespace fs = std::filesystem;
using namespace fake;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "wexa-login-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string python(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all{"-c", script};
  all.insert(all.end(), args.begin(), args.end());
  auto ran = run("/usr/bin/python3", all);
  EXPECT_TRUE(ran && ran->status == 0);
  return ran ? ran->out : "";
}

std::string uid_domain(const fs::path& home) {
  struct stat st {};
  ::stat(home.c_str(), &st);
  return "gui/" + std::to_string(st.st_uid);
}

Process process_in(const fs::path& home, std::string exe, std::vector<std::string> args = {}) {
  Process p;
  p.exe = std::move(exe);
  p.args = args.empty() ? std::vector<std::string>{*p.exe} : std::move(args);
  p.env["HOME"] = home.string();
  return p;
}

void set_mtime(const fs::path& p, std::int64_t sec, long nsec = 0) {
  struct timespec times[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Starts body in a child process under a keeper that adopts whatever body leaves running (a
// detached shell and what that starts); end_of_tree returns once every one of them has ended,
// with body's exit status (its return value, or the status it ended its process with).
pid_t start_tree(const std::function<int()>& body) {
  pid_t keeper = ::fork();
  if (keeper == 0) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    for (;;) {
      int st = 0;
      pid_t ended = ::waitpid(-1, &st, 0);
      if (ended == child) status = st;
      if (ended < 0 && errno != EINTR) break;  // no process of the tree is left
    }
    ::_exit(child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 255);
  }
  return keeper;
}

int end_of_tree(pid_t keeper) {
  int status = 0;
  if (keeper <= 0 || ::waitpid(keeper, &status, 0) != keeper || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int run_to_the_end(const std::function<int()>& body) { return end_of_tree(start_tree(body)); }

std::string error_of(const std::expected<void, std::string>& r) { return r ? "" : r.error(); }

TEST(ShellQuote, TheShellReadsEveryTextBackUnchanged) {
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  const std::string texts[] = {"it's",         "",         "a b", "$HOME `id`", "back\\slash", "'''", "line\nbreak",
                               "\xC3\xBC\xFF", "--hidden", "*"};
  for (const auto& t : texts) {
    auto out = run_ok("/bin/sh", {"-c", "printf '%s' " + shell_quote(t)});
    ASSERT_TRUE(out) << t;
    // run_ok makes output valid UTF-8; compare the same way.
    EXPECT_EQ(*out, json::valid_utf8(t)) << t;
  }
}

TEST(Plist, PythonReadsTheKeysWithAnAwkwardExecutablePath) {
  const std::string exe = "/Applications/Tom & Jerry's \"best\" <apps>/Wexa.app/Contents/MacOS/Wexa";
  auto text = plist(exe);
  EXPECT_EQ(lines(text).size(), 14u);
  EXPECT_TRUE(text.ends_with("</plist>\n"));
  EXPECT_NE(text.find("Tom &amp; Jerry's \"best\" &lt;apps&gt;"), std::string::npos);
  TempDir dir;
  spit(dir.path() / "x.plist", text);
  auto out = python(
      "import plistlib, sys, json\n"
      "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
      "print(json.dumps(d, sort_keys=True))\n",
      {(dir.path() / "x.plist").string()});
  auto expected = python(
      "import json, sys\n"
      "print(json.dumps({'Label': 'tarnilo.app.wexa.login', 'ProgramArguments': [sys.argv[1], '--hidden'],"
      " 'RunAtLoad': True, 'KeepAlive': {'SuccessfulExit': False}, 'ThrottleInterval': 5,"
      " 'ProcessType': 'Interactive', 'LimitLoadToSessionType': 'Aqua'}, sort_keys=True))\n",
      {exe});
  EXPECT_EQ(out, expected);
}

TEST(DisabledIn, ReadsTheLabelsLine) {
  struct Case {
    std::string_view out;
    bool off;
  };
  const Case cases[] = {
      {"disabled services = {\n\t\"tarnilo.app.wexa.login\" => disabled\n}\n", true},
      {"\t\"tarnilo.app.wexa.login\" => true\r\n", true},
      {"  \"tarnilo.app.wexa.login\" =>   disabled  ", true},
      {"\"tarnilo.app.wexa.login\" => enabled\n", false},
      {"\"tarnilo.app.wexa.login\" => false\n", false},
      {"\"tarnilo.app.wexa.login\" => disabled for now\n", false},
      {"\"tarnilo.app.wexa.login.other\" => disabled\n", false},
      {"\"tarnilo.app.wexa\" => disabled\n", false},
      {"tarnilo.app.wexa.login => disabled\n", false},
      {"", false},
      {"\"other\" => true\n\"tarnilo.app.wexa.login\" => enabled\n\"tarnilo.app.wexa.login\" => true\n", true},
  };
  for (const auto& c : cases) EXPECT_EQ(disabled_in(c.out, LABEL), c.off) << c.out;
}

TEST(InAppBundle, LooksAtEveryFolderOfThePath) {
  EXPECT_TRUE(in_app_bundle("/Applications/Wexa.app/Contents/MacOS/Wexa"));
  EXPECT_TRUE(in_app_bundle("/x/Wexa.app"));
  EXPECT_TRUE(in_app_bundle("/x/a.b.app/y"));
  EXPECT_FALSE(in_app_bundle("/x/.app/y"));  // a leading dot is no extension
  EXPECT_FALSE(in_app_bundle("/x/Wexa.App/y"));
  EXPECT_FALSE(in_app_bundle("/x/Wexa.apps/y"));
  EXPECT_FALSE(in_app_bundle("/usr/bin/wexa"));
  EXPECT_FALSE(in_app_bundle(""));
}

TEST(Launchd, SetOnWritesThePlistAndLoadsIt_OffDeletesIt) {
  TempDir dir;
  auto home = dir.path() / "home";
  fs::create_directories(home);
  auto tools = dir.path() / "tools";
  fs::create_directories(tools);
  Launchd jobs(fake_tool(tools, "launchctl").string(), fake_tool(tools, "open").string());
  const std::string exe = "/Apps/Tom & Jerry's \"best\"/Wexa.app/Contents/MacOS/Wexa";
  auto p = process_in(home, exe);
  auto plist_path = home / "Library/LaunchAgents/tarnilo.app.wexa.login.plist";

  EXPECT_FALSE(enabled(jobs, p));
  ASSERT_TRUE(set(jobs, p, true));
  EXPECT_EQ(slurp(plist_path), plist(exe));
  EXPECT_FALSE(fs::exists(home / "Library/LaunchAgents/tarnilo.app.wexa.login.plist.tmp"));
  auto dom = uid_domain(home);
  EXPECT_EQ(lines(slurp(tools / "calls.log")),
            (std::vector<std::string>{"launchctl [enable] [" + dom + "/tarnilo.app.wexa.login]",
                                      "launchctl [bootstrap] [" + dom + "] [" + plist_path.string() + "]"}));

  // print-disabled decides once the file is there; a failing tool counts as on.
  EXPECT_TRUE(enabled(jobs, p));
  spit(tools / "print-disabled.out", "\t\"tarnilo.app.wexa.login\" => disabled\n");
  EXPECT_FALSE(enabled(jobs, p));
  spit(tools / "print-disabled.status", "3");
  EXPECT_TRUE(enabled(jobs, p));

  fs::remove(tools / "calls.log");
  ASSERT_TRUE(set(jobs, p, false));
  EXPECT_FALSE(fs::exists(plist_path));
  ASSERT_TRUE(set(jobs, p, false));  // nothing to delete is fine
  EXPECT_FALSE(fs::exists(tools / "calls.log"));
}

TEST(Set, RefusalsAndFailures) {
  TempDir dir;
  fake::Jobs jobs;
  Process p = process_in(dir.path(), "/usr/bin/wexa");

  jobs.folder.reset();
  EXPECT_EQ(error_of(set(jobs, p, true)), "No home folder.");
  EXPECT_EQ(error_of(set(jobs, p, false)), "No home folder.");

  Launchd launchd("/nonexistent/launchctl");
  EXPECT_EQ(error_of(set(launchd, p, true)), "Wexa is not running from an app bundle.");

  // A folder that cannot be created (a file is in the way) gives the system's text.
  jobs.folder = dir.path() / "file" / "agents";
  spit(dir.path() / "file", "x");
  auto r = set(jobs, p, true);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());

  // Turning off something that is not a file gives the system's text too.
  jobs.folder = dir.path() / "agents";
  fs::create_directories(*jobs.folder / (std::string(LABEL) + ".job") / "inside");
  EXPECT_FALSE(set(jobs, p, false));
  EXPECT_FALSE(enabled(jobs, p));  // not a regular file
}

// A program whose file was replaced since it started (an update) reads its path from the
// system with " (deleted)" after it: the login item must run the file now at that path, and
// a path with nothing there any more cannot become one.
TEST(ExePath, ReplacedAndRemovedPrograms) {
  TempDir dir;
  auto exe = dir.path() / "wexa";
  fs::copy_file("/bin/sleep", exe);
  pid_t pid = 0;
  std::string path = exe.string();
  char* argv[] = {path.data(), const_cast<char*>("30"), nullptr};
  ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ), 0);
  auto link = fs::path("/proc") / std::to_string(pid) / "exe";
  EXPECT_EQ(exe_path(link), path);

  // An update puts a new file in its place.
  fs::copy_file("/bin/sleep", dir.path() / "wexa.new");
  fs::rename(dir.path() / "wexa.new", exe);
  ASSERT_EQ(fs::read_symlink(link).string(), path + " (deleted)");
  EXPECT_EQ(exe_path(link), path);
  fake::Jobs jobs;
  jobs.folder = dir.path() / "agents";
  Process p = process_in(dir.path(), *exe_path(link));
  ASSERT_TRUE(set(jobs, p, true));
  EXPECT_EQ(slurp(*jobs.folder / (std::string(LABEL) + ".job")), jobs.definition(path));

  // Removed without a successor: the system's text, and no login item from it.
  fs::remove(exe);
  auto gone = exe_path(link);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), std::generic_category().message(ENOENT));
  // A file whose own name ends in " (deleted)" is taken as it is.
  spit(dir.path() / "wexa (deleted)", "x");
  EXPECT_EQ(exe_path(link), path + " (deleted)");
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  // No such process: the system's text reaches the user, not a made-up one.
  auto none = exe_path("/proc/0/exe");
  ASSERT_FALSE(none);
  Process lost = process_in(dir.path(), "");
  lost.exe.reset();
  lost.exe_error = none.error();
  EXPECT_EQ(error_of(set(jobs, lost, true)), std::generic_category().message(ENOENT));
  EXPECT_EQ(Process::current().exe, exe_path("/proc/self/exe").value());
}

TEST(Sandboxed, UsesTheServiceOnly) {
  TempDir dir;
  fake::Jobs jobs;
  jobs.folder = dir.path();
  Process p = process_in(dir.path(), "/x/Wexa.app/w");
  p.env["APP_SANDBOX_CONTAINER_ID"] = "";
  EXPECT_FALSE(enabled(jobs, p));
  ASSERT_TRUE(set(jobs, p, false));  // already off: nothing asked
  ASSERT_TRUE(set(jobs, p, true));
  EXPECT_TRUE(enabled(jobs, p));
  jobs.service_error = "Operation not permitted";
  EXPECT_EQ(error_of(set(jobs, p, false)), "Operation not permitted");
  EXPECT_EQ(jobs.calls, (std::vector<std::string>{"service?", "service?", "service?", "service on", "service?",
                                                  "service?", "service off"}));
  EXPECT_FALSE(hand_over(jobs, p));
  EXPECT_FALSE(fs::exists(dir.path() / (std::string(LABEL) + ".job")));
}

TEST(ExeStamp, SizeAndModificationTimeOfTheFirstArgument) {
  TempDir dir;
  auto file = dir.path() / "wexa";
  spit(file, "12345");
  set_mtime(file, 1700000000, 123456789);
  Process p;
  EXPECT_EQ(exe_stamp(p), std::nullopt);
  p.args = {file.string()};
  EXPECT_EQ(exe_stamp(p), (Stamp{5, 1700000000, 123456789}));
  fs::create_symlink(file, dir.path() / "link");
  p.args = {(dir.path() / "link").string()};
  EXPECT_EQ(exe_stamp(p), (Stamp{5, 1700000000, 123456789}));
  p.args = {(dir.path() / "missing").string()};
  EXPECT_EQ(exe_stamp(p), std::nullopt);
}

struct HandOverCase {
  const char* name;
  std::vector<std::string> args = {};
  std::optional<std::string> xpc = {};
  bool sandboxed = false;
  bool file = true;                                    // the definition exists
  bool current = true;                                 // ... and is from this version
  std::optional<std::chrono::nanoseconds> marker_age;  // negative: in the future
  bool loaded = true;
  bool bootstrap_ok = true;
  std::optional<bool> off = false;
  bool result = false;
  std::vector<std::string> calls = {};
};

TEST(HandOver, Steps) {
  const HandOverCase cases[] = {
      {.name = "agent instance", .xpc = "tarnilo.app.wexa.login"},
      {.name = "sandboxed", .sandboxed = true, .calls = {}},
      {.name = "no-handover", .args = {"--no-handover"}},
      {.name = "login item off", .file = false},
      {.name = "switched off", .off = true, .calls = {"disabled D"}},
      {.name = "fresh marker", .marker_age = 10s, .calls = {"disabled D"}},
      {.name = "marker just made", .marker_age = 0s, .calls = {"disabled D"}},
      {.name = "marker 29 s old", .marker_age = 29s, .calls = {"disabled D"}},
      {.name = "marker a nanosecond short of 30 s old", .marker_age = 30s - 1ns, .calls = {"disabled D"}},
      {.name = "loaded", .result = true, .calls = {"disabled D", "loaded D"}},
      {.name = "marker 30 s old", .marker_age = 30s, .result = true, .calls = {"disabled D", "loaded D"}},
      {.name = "old marker", .marker_age = 31s, .result = true, .calls = {"disabled D", "loaded D"}},
      {.name = "marker in the future", .marker_age = -100s, .result = true, .calls = {"disabled D", "loaded D"}},
      {.name = "marker a nanosecond in the future",
       .marker_age = -1ns,
       .result = true,
       .calls = {"disabled D", "loaded D"}},
      {.name = "other service name", .xpc = "application.x.y", .result = true, .calls = {"disabled D", "loaded D"}},
      {.name = "not loaded",
       .loaded = false,
       .result = true,
       .calls = {"disabled D", "loaded D", "bootstrap D tarnilo.app.wexa.login.job"}},
      {.name = "not loadable",
       .loaded = false,
       .bootstrap_ok = false,
       .calls = {"disabled D", "loaded D", "bootstrap D tarnilo.app.wexa.login.job"}},
      {.name = "older definition",
       .current = false,
       .result = true,
       .calls = {"disabled D", "enable D", "bootstrap D tarnilo.app.wexa.login.job", "bootout D", "loaded D",
                 "bootstrap D tarnilo.app.wexa.login.job"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker's age is judged on the program's clock, here one that stands still.
    wexa_core::time::FakeClock clock(wexa_core::time::Instant{1'765'000'000, 400'000'000});
    const auto now = clock.wall();
    TempDir dir;
    fake::Jobs jobs;
    jobs.folder = dir.path() / "agents";
    jobs.is_loaded = c.loaded;
    jobs.bootstrap_ok = c.bootstrap_ok;
    jobs.off = c.off;
    auto file = *jobs.folder / (std::string(LABEL) + ".job");
    fs::create_directories(*jobs.folder);
    if (c.file) spit(file, c.current ? jobs.definition("/old/wexa") : "run /old/wexa\n");
    auto marker_path = *jobs.folder / (std::string(LABEL) + ".handover");
    if (c.marker_age) {
      spit(marker_path, "");
      auto at = std::chrono::seconds(now.seconds) + std::chrono::nanoseconds(now.nanos) - *c.marker_age;
      auto sec = std::chrono::floor<std::chrono::seconds>(at);
      set_mtime(marker_path, sec.count(), static_cast<long>((at - sec).count()));
    }
    // A tools folder on PATH is not needed: the fake's commands are never run here.
    std::vector<std::string> args{"/opt/wexa/wexa"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Process p = process_in(dir.path(), "/bin/true", args);
    if (c.xpc) p.env["XPC_SERVICE_NAME"] = *c.xpc;
    if (c.sandboxed) p.env["APP_SANDBOX_CONTAINER_ID"] = "x";
    bool result = hand_over(jobs, p, clock);
    EXPECT_EQ(result, c.result);
    std::vector<std::string> calls;
    auto dom = uid_domain(dir.path());
    for (auto call : jobs.calls) {
      if (auto at = call.find(dom); at != std::string::npos) call.replace(at, dom.size(), "D");
      calls.push_back(call);
    }
    if (!c.sandboxed) {
      EXPECT_EQ(calls, c.calls);
    }
    // Every case that got past the marker step wrote it anew, dated now by the program's clock.
    if (c.calls.size() > 1) {
      struct stat st {};
      ASSERT_EQ(::stat(marker_path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, now.seconds);
      EXPECT_EQ(st.st_mtim.tv_nsec, now.nanos);
    }
    if (!c.current && result) {
      EXPECT_EQ(slurp(file), jobs.definition("/bin/true"));
    }
  }
}

TEST(HandOver, CommandLines) {
  fake::Jobs jobs;
  EXPECT_EQ(handover_command(jobs, "gui/501", "/a b/it's", false),
            "sleep 1; : kick 'gui/501' && : show '/a b/it'\\''s' || '/a b/it'\\''s' --no-handover");
  EXPECT_EQ(handover_command(jobs, "gui/501", "/w", true), "sleep 1; : kick 'gui/501'  || '/w' --no-handover");
  Launchd launchd;
  EXPECT_EQ(handover_command(launchd, "gui/501", "/Applications/Wexa.app/Contents/MacOS/Wexa", false),
            "sleep 1; /bin/launchctl kickstart 'gui/501/tarnilo.app.wexa.login' && sleep 1 && /usr/bin/open -b "
            "tarnilo.app.wexa || '/Applications/Wexa.app/Contents/MacOS/Wexa' --no-handover");
}

// The whole road with launchctl and open stand-ins: the shell that hand_over leaves behind
// kickstarts the agent and reopens the window, or starts the program directly when the
// kickstart fails.
TEST(HandOver, TheShellKickstartsOrFallsBack) {
  for (bool kick_fails : {false, true}) {
    SCOPED_TRACE(kick_fails ? "kickstart fails" : "kickstart works");
    TempDir dir;
    auto home = dir.path() / "home";
    auto tools = dir.path() / "tools";
    fs::create_directories(tools);
    auto app = dir.path() / "My Apps/Wexa.app/Contents/MacOS";
    fs::create_directories(app);
    auto exe = fake_tool(app.parent_path().parent_path().parent_path().parent_path() / "tools", "wexa");
    // The program's path must be inside a bundle: link the stand-in program into it.
    fs::create_symlink(exe, app / "Wexa");
    Launchd jobs(fake_tool(tools, "launchctl").string(), fake_tool(tools, "open").string());
    Process p = process_in(home, (app / "Wexa").string());
    fs::create_directories(home);
    // An older definition without KeepAlive: rewritten, booted out, loaded again.
    fs::create_directories(home / "Library/LaunchAgents");
    spit(home / "Library/LaunchAgents/tarnilo.app.wexa.login.plist", "<plist/>");
    spit(tools / "print.status", "113");  // not loaded
    if (kick_fails) spit(tools / "kickstart.status", "1");

    // The shell that hand_over leaves behind has run to its end, and all it started with it.
    ASSERT_EQ(run_to_the_end([&] { return hand_over(jobs, p) ? 0 : 1; }), 0);
    auto dom = uid_domain(home);
    auto target = dom + "/tarnilo.app.wexa.login";
    auto plist_path = (home / "Library/LaunchAgents/tarnilo.app.wexa.login.plist").string();
    std::vector<std::string> expected = {
        "launchctl [print-disabled] [" + dom + "]",
        "launchctl [enable] [" + target + "]",
        "launchctl [bootstrap] [" + dom + "] [" + plist_path + "]",
        "launchctl [bootout] [" + target + "]",
        "launchctl [print] [" + target + "]",
        "launchctl [bootstrap] [" + dom + "] [" + plist_path + "]",
        "launchctl [kickstart] [" + target + "]",
        kick_fails ? "wexa [--no-handover]" : "open [-b] [tarnilo.app.wexa]",
    };
    EXPECT_EQ(lines(slurp(tools / "calls.log")), expected);
    EXPECT_EQ(slurp(plist_path), plist((app / "Wexa").string()));
  }
}

struct RestartCase {
  std::optional<std::string> xpc;
  int status;
  bool relaunched;
};

// restart_new_build ends the process, so each case runs in a child; the cases run side by
// side, each until every process it started has ended, so that what they ran is all there.
TEST(RestartNewBuild, ExitsForTheAgentOrRelaunchesThroughTheShell) {
  const RestartCase cases[] = {
      {std::nullopt, 0, true},
      {"0", 0, true},
      {"application.tarnilo.app.wexa.123", 0, true},
      {"tarnilo.app.wexa.login", 1, false},
      {"com.example.other", 1, false},
  };
  TempDir dir;
  std::vector<pid_t> keepers;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    auto case_dir = dir.path() / std::to_string(k);
    fs::create_directories(case_dir);
    auto program = fake_tool(case_dir, "wexa new");
    Process p;
    p.args = {program.string(), "it's", "a  b", "--hidden", "$HOME", "\xFF"};
    if (cases[k].xpc) p.env["XPC_SERVICE_NAME"] = *cases[k].xpc;
    keepers.push_back(start_tree([&]() -> int { restart_new_build(p); }));
  }
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(end_of_tree(keepers[k]), cases[k].status);
    auto log = dir.path() / std::to_string(k) / "calls.log";
    if (cases[k].relaunched) {
      EXPECT_EQ(lines(slurp(log)), (std::vector<std::string>{"wexa new [it's] [a  b] [--hidden] [$HOME] [\xFF]"}));
    } else {
      // An exit for the agent started nothing: everything it left has ended, and ran nothing.
      EXPECT_FALSE(fs::exists(log));
    }
  }
}

TEST(UnderLaunchd, OnlyTheExactLabel) {
  Process p;
  EXPECT_FALSE(under_launchd(p));
  p.env["XPC_SERVICE_NAME"] = "tarnilo.app.wexa.login";
  EXPECT_TRUE(under_launchd(p));
  p.env["XPC_SERVICE_NAME"] = "tarnilo.app.wexa.login ";
  EXPECT_FALSE(under_launchd(p));
}

}  // namespace
}  // namespace wexa_core::login
