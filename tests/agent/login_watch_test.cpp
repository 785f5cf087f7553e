// The login item's files watched for real: the real agent's worker, the Linux login item over
// real files (the unit, its enabling link, the XDG autostart entry) and a stand-in systemctl.
// Each change that switches protection off or on again reaches the protection report at once,
// not at the worker's next timed step: the worker here waits an hour between steps unless
// work arrives, so only the watch can bring the report within the ceiling.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "app/agent/testing/rig.hpp"
#include "core/login/testing/tools.hpp"
#include "platform/linux/login/systemd.hpp"
#include "tests/support/files.hpp"

namespace wexa_app::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wexa_core::login::fake::fake_tool;
using wexa_core::login::fake::slurp;
using wexa_core::login::fake::spit;

using Var = wexa_test::EnvVar;  // for this process and the tools it starts

// The BACKGROUND check of each protection report sent so far.
std::vector<Value> backgrounds(const engine::ScriptedService& service) {
  std::vector<Value> out;
  for (const auto& r : service.requests("/protection/public/1.0/report")) {
    for (const auto& c : r.body["checks"]) {
      if (c["key"] == "BACKGROUND") out.push_back(c);
    }
  }
  return out;
}

TEST(LoginWatch, EveryChangeToTheLoginFilesIsReportedAtOnce) {
  testing::Rig r;
  const fs::path home = r.dir.path() / "home", config = home / ".config", tools = r.dir.path() / "tools";
  fs::create_directories(tools);
  fs::create_directories(r.dir.path() / "run");
  Var home_var("HOME", home.c_str());
  Var config_var("XDG_CONFIG_HOME", config.c_str());
  Var runtime_var("XDG_RUNTIME_DIR", (r.dir.path() / "run").c_str());
  auto jobs = std::make_shared<wexa_platform::SystemdUser>(fake_tool(tools, "systemctl").string());
  auto item = std::make_shared<wexa_core::login::JobsItem>(jobs);
  ASSERT_TRUE(item->set(true));
  const fs::path entry = config / "autostart/tarnilo.app.wexa.login.desktop";
  const fs::path unit_file = config / "systemd/user/tarnilo.app.wexa.login.service";
  const fs::path link = config / "systemd/user/graphical-session.target.wants/tarnilo.app.wexa.login.service";
  const std::string ours = slurp(entry), unit_text = slurp(unit_file);
  // What enable makes.
  fs::create_directories(link.parent_path());
  fs::create_symlink(unit_file, link);
  spit(tools / "is-enabled.out", "enabled\n");
  ASSERT_TRUE(item->enabled());

  r.f.service.set_paired(true);
  r.f.login.reset();
  Agent& a = r.make();
  a.ports.login = item;
  a.watch_login();
  ASSERT_TRUE(a.login_watch) << "no inotify";

  // The worker's loop with a wait far beyond every ceiling below.
  struct Loop {
    Agent& a;
    std::atomic<bool> stop{false};
    std::thread worker{[this] {
      Worker w(a);
      while (!stop) w.handle(a.work.receive_for(1h));
    }};
    ~Loop() {
      stop = true;
      a.queue(Work::Timers);
      worker.join();
    }
  } loop{a};

  const Value active{{"key", "BACKGROUND"}, {"state", "ACTIVE"}};
  const Value off{{"key", "BACKGROUND"}, {"state", "OFF"}, {"detail", "Wexa does not open at login."}};
  // The first step reports the new web check, with the login item on.
  a.queue(Work::Timers);
  ASSERT_TRUE(wexa_test::eventually([&] { return !backgrounds(r.f.service).empty(); }, 10s));
  ASSERT_EQ(backgrounds(r.f.service), std::vector<Value>{active});

  // Replaced as an editor or a desktop does: written beside it, then renamed over it.
  auto replace = [](const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    spit(file.string() + ".tmp", text);
    fs::rename(file.string() + ".tmp", file);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* is_enabled;  // systemctl's answer from now on
    bool on;
  };
  const Step steps[] = {
      {"entry removed", [&] { fs::remove(entry); }, "enabled\n", false},
      {"entry restored", [&] { replace(entry, ours); }, "enabled\n", true},
      {"a stranger's entry of the same name",
       [&] { replace(entry, "[Desktop Entry]\nType=Application\nName=Wexa\nExec=/usr/bin/true\n"); }, "enabled\n",
       false},
      {"ours again", [&] { replace(entry, ours); }, "enabled\n", true},
      {"hidden in place", [&] { std::ofstream(entry, std::ios::app) << "Hidden=true\n"; }, "enabled\n", false},
      {"ours again, written in place", [&] { spit(entry, ours); }, "enabled\n", true},
      // A stranger's files elsewhere in the folders change nothing: the next report is the
      // one of the change after them.
      {"strangers' files, then the unit disabled",
       [&] {
         spit(config / "autostart/other.desktop",
              "[Desktop Entry]\nType=Application\nName=X\nExec=true\nHidden=true\n");
         replace(config / "old-autostart/tarnilo.app.wexa.login.desktop", "[Desktop Entry]\nHidden=true\n");
         replace(config / "systemd/user/other.service", "[Unit]\n");
         fs::create_symlink(unit_file, link.parent_path() / "other.service");
       },
       "disabled\n", true},
      {"the unit's link removed", [&] { fs::remove(link); }, "disabled\n", false},
      {"wanted by another target, in a folder made now",
       [&] {
         fs::create_directories(config / "systemd/user/default.target.wants");
         fs::create_symlink(unit_file, config / "systemd/user/default.target.wants" / link.filename());
       },
       "enabled\n", true},
      {"the unit removed", [&] { fs::remove(unit_file); }, "enabled\n", false},
      {"the unit written again", [&] { replace(unit_file, unit_text); }, "enabled\n", true},
  };
  bool was_on = true;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    std::size_t before = backgrounds(r.f.service).size();
    spit(tools / "is-enabled.out", step.is_enabled);
    step.change();
    if (step.on == was_on) continue;  // no report is due: the next step's shows none came
    ASSERT_TRUE(wexa_test::eventually([&] { return backgrounds(r.f.service).size() > before; }, 10s)) << "no report";
    EXPECT_EQ(backgrounds(r.f.service), [&] {
      auto want = backgrounds(r.f.service);
      want.resize(before);
      want.push_back(step.on ? active : off);
      return want;
    }());
    was_on = step.on;
  }
}

}  // namespace
}  // namespace wexa_app::agent
