// The real agent end to end: it pairs through the engine, syncs with the fake family service,
// counts a real process in front, warns, hides and then ends it when its limit is used,
// acknowledges the policy version and unpairs when the service revokes the device. Then the
// same run is killed with SIGKILL at random moments: every data file must still read.
//
// The agent's threads never end, so this program ends with _exit after its tests.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "app/agent/agent.hpp"
#include "app/agent/saved.hpp"
#include "app/agent/socket.hpp"
#include "app/agent/testing/fakes.hpp"
#include "app/agent/view.hpp"
#include "app/engine/engine.hpp"
#include "core/json/value.hpp"
#include "core/own/own.hpp"
#include "core/usage/usage.hpp"
#include "core/vault/testing/fake_keyring.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/files.hpp"

namespace wexa_app::agent {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using wexa_core::json::Value;
using wexa_tests::FakeService;

constexpr std::string_view GAME = "org.example.Game";
constexpr std::int64_t VERSION = 5;

// The wall and uptime clocks running ten times faster than real time, so a two-second tick
// passes in 0.2 s and a limit of seconds is used up quickly.
class FastClock final : public wexa_core::time::Clock {
 public:
  static constexpr int K = 10;
  FastClock() : wall0_(wexa_core::time::system_clock()->wall()), up0_(real_up()) {}
  wexa_core::time::Instant wall() override {
    auto d = (real_up() - up0_) * K;
    return wexa_core::time::Instant{wall0_.seconds, wall0_.nanos}.plus_seconds(
        std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  wexa_core::time::Uptime uptime() override { return up0_ + (real_up() - up0_) * K; }
  void sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d / K); }

 private:
  static wexa_core::time::Uptime real_up() { return wexa_core::time::system_clock()->uptime(); }
  wexa_core::time::Instant wall0_;
  wexa_core::time::Uptime up0_;
};

// The desktop of the test: the app in front is a real process the test started; quitting
// sends it SIGTERM through a pidfd, so only that very process can be hit.
class Desktop final : public wexa_core::os::Workspace {
 public:
  explicit Desktop(pid_t pid) : pid_(pid) {}
  std::optional<wexa_core::os::Frontmost> frontmost() override {
    if (::kill(pid_, 0) != 0) return wexa_core::os::Frontmost{"org.example.Files", "Files", 1};
    return wexa_core::os::Frontmost{std::string(GAME), "Game", pid_};
  }
  std::vector<std::int32_t> running(std::string_view) override { return {}; }
  bool quit(std::int32_t pid) override {
    record("quit");
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    bool sent = ::syscall(SYS_pidfd_send_signal, fd, SIGTERM, nullptr, 0) == 0;
    ::close(fd);
    return sent;
  }
  bool hide(std::int32_t) override {
    record("hide");
    return true;
  }
  bool launch_hidden(std::string_view) override { return false; }
  std::span<const std::string_view> test_apps() const override { return {}; }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void record(std::string c) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(c));
  }
  pid_t pid_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

Value rules() {
  Value limit{{"id", "l1"},
              {"target", {{"kind", "APP"}, {"platform", "MACOS"}, {"id", GAME}, {"label", "Game"}}},
              {"dailyLimitSec", 8}};
  return Value{
      {"kind", "CHILD"},
      {"policy",
       {{"memberId", "m1"},
        {"version", VERSION},
        {"timezone", "UTC"},
        {"appLimits", Value::array({limit})},
        {"schedules", Value::array()},
        {"alwaysAllowed", Value::array()},
        {"blockedApps", Value::array()},
        {"webFilter",
         {{"level", "STANDARD"}, {"allow", Value::array()}, {"block", Value::array()}, {"categories", Value::array()}}},
        {"pause", Value::object()}}},
      {"grants", Value::array()},
      {"device", {{"off", Value::array()}, {"paused", false}}}};
}

pid_t start_sleeper() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

template <class F>
bool eventually(F&& done, std::chrono::seconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + wexa_test::ceiling(limit);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// Everything one run needs; never destroyed, because the agent's threads run on.
struct Session {
  fs::path data, bridge;
  engine::Engine* engine = nullptr;
  Agent* agent = nullptr;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<fake::Shell> shell = std::make_shared<fake::Shell>();
  std::shared_ptr<fake::Notifier> notifier = std::make_shared<fake::Notifier>();
  pid_t game = -1;
};

// Gives the service the device's rules for the next syncs.
void script_rules(FakeService& fake) {
  // In parts: the fake reads one command line of at most 64 KiB.
  for (int part = 0; part < 4; ++part) {
    Value answers = Value::array();
    for (int i = 0; i < 50; ++i) answers.push_back(Value{{"content", rules()}});
    fake.script(paths::mine, answers);
  }
}

// Builds the engine and the agent with its threads against the service at url, and pairs.
Session* begin(const std::string& url, const fs::path& dir) {
  auto* run = new Session;
  run->data = dir / "data";
  run->bridge = dir / "bridge";
  fs::create_directories(run->bridge);

  engine::EngineSetup setup;
  setup.store = wexa_core::vault::Vault::keychain("Wexa device", std::make_shared<wexa_core::vault::FakeKeyring>());
  setup.base = url;
  setup.client = engine::http_agent(std::chrono::seconds(5), std::string(engine::USER_AGENT));
  setup.facts = [] { return engine::DeviceFacts{"Test", "Test computer", "1"}; };
  setup.zone = [] { return std::string("UTC"); };
  auto made = engine::Engine::open(std::move(setup));
  if (!made) return nullptr;
  run->engine = made->release();

  run->game = start_sleeper();
  run->desktop = std::make_shared<Desktop>(run->game);
  Ports p;
  p.clock = std::make_shared<FastClock>();
  p.service = run->engine;
  p.shell = run->shell;
  p.tray = std::make_shared<fake::Tray>();
  p.notifier = run->notifier;
  p.workspace = run->desktop;
  p.idle = std::make_shared<wexa_core::os::fake::Idle>();
  p.login = std::make_shared<fake::Login>();
  p.bridge_dirs = {run->bridge};
  p.update_waiting = [] { return false; };
  run->agent = new Agent(std::move(p), run->data);
  Agent* agent = run->agent;
  engine::Engine* eng = run->engine;
  agent->ports.socket_loop = channel(*agent, eng);
  agent->start_threads();
  if (!run->engine->pair("ABCD2345", "captcha-token")) return nullptr;
  agent->queue(Work::Full);
  return run;
}

// Every data file that exists reads back.
void expect_files_read(const fs::path& data, const fs::path& bridge) {
  if (auto text = wexa_core::vault::read(data / "agent.json"); text && *text) {
    auto saved = parse_saved(**text);
    EXPECT_TRUE(saved) << saved.error();
  }
  if (auto text = wexa_core::vault::read(data / "usage.json"); text && *text) {
    auto days = wexa_core::usage::Usage::read(**text);
    EXPECT_TRUE(days) << days.error();
  }
  if (auto text = wexa_core::vault::read(data / "own.json"); text && *text) {
    auto blocks = wexa_core::own::Own::read(**text);
    EXPECT_TRUE(blocks) << blocks.error();
  }
  if (auto text = wexa_core::vault::read(bridge / "web.json"); text && *text) {
    EXPECT_TRUE(wexa_core::json::parse(**text)) << **text;
  }
}

// Stays up while the agents run; main stops it at the end.
FakeService* the_fake = nullptr;
FakeService* fake_service() {
  if (!the_fake) the_fake = new FakeService();
  return the_fake;
}

TEST(AgentRun, PairsSyncsCountsWarnsBlocksAcknowledgesAndUnpairs) {
  FakeService& fake = *fake_service();
  fake.clear();
  fake.command({{"op", "ws.clear"}});
  script_rules(fake);
  auto* dir = new wexa_test::TempDir();
  Session* run = begin(fake.http_url(), dir->path());
  ASSERT_NE(run, nullptr);
  Agent& a = *run->agent;

  // Synced and acknowledged once: DELIVERED, then APPLIED.
  ASSERT_TRUE(eventually([&] { return a.state.lock()->acked == VERSION; }));
  std::vector<std::string> acks;
  for (const auto& r : fake.requests(paths::ack)) acks.push_back(wexa_core::json::parse(r.body).value()["status"]);
  EXPECT_EQ(acks, (std::vector<std::string>{"DELIVERED", "APPLIED"}));
  EXPECT_TRUE(fs::exists(run->bridge / "web.json"));
  EXPECT_EQ(parse_saved(wexa_test::get(run->data / "agent.json")).value().acked, VERSION);

  // Counted, warned with the ask action, blocked: hidden first, then ended.
  ASSERT_TRUE(eventually([&] {
    for (const auto& n : run->notifier->shown())
      if (n.ask == "Game") return true;
    return false;
  }));
  int status = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(run->game, &status, WNOHANG) == run->game; }));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  auto calls = run->desktop->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "hide");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "quit"), calls.end());
  std::string today = view(a)["today"]["date"];
  EXPECT_GE(a.usage.lock()->day(today).items.at(std::string(GAME)).sec, 8u);
  ASSERT_TRUE(eventually([&] { return !fake.requests(paths::blocked).empty(); }));
  auto report = wexa_core::json::parse(fake.requests(paths::blocked)[0].body).value();
  EXPECT_EQ(report["reason"], "APP_LIMIT");
  EXPECT_EQ(report["target"]["id"], GAME);
  bool window = false;
  for (const auto& c : run->shell->calls()) window |= c.what == "show" && c.label == "block";
  EXPECT_TRUE(window);
  ASSERT_TRUE(eventually([&] { return a.state.lock()->socket; }));

  // The service revokes the device; the next sync (pushed on the real-time channel) unpairs.
  fake.clear();
  fake.command({{"op", "expire"}});
  fake.command({{"op", "revoke"}});
  fake.command({{"op", "ws.push"}, {"text", R"({"type":"policy.updated","data":{}})"}});
  ASSERT_TRUE(eventually([&] { return a.state.lock()->removed; }));
  EXPECT_FALSE(run->engine->paired());
  // "removed" is set while the removal still runs: its files go right after.
  EXPECT_TRUE(eventually([&] { return !fs::exists(run->bridge / "web.json"); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(run->data / "usage.json"); }));
  EXPECT_EQ(parse_saved(wexa_test::get(run->data / "agent.json")).value(), Saved{});
  ASSERT_TRUE(eventually([&] {
    auto views = run->shell->views();
    return !views.empty() && wexa_core::json::parse(views.back()).value()["removed"] == true;
  }));
  expect_files_read(run->data, run->bridge);
}

// The same run in a child process (this program again, in a process group of its own with
// the process it starts), killed with SIGKILL at random moments, twenty times.
TEST(AgentRun, EveryFileReadsAfterAKillAtAnyMoment) {
  FakeService& fake = *fake_service();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment_ms(100, 2500);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    wexa_test::TempDir dir;
    fake.clear();
    script_rules(fake);
    std::string url = fake.http_url(), folder = dir.path().string();
    std::vector<char*> args{const_cast<char*>("/proc/self/exe"), const_cast<char*>("--child"), url.data(),
                            folder.data(), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t child = -1;
    int rc = posix_spawn(&child, "/proc/self/exe", nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    ASSERT_EQ(rc, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ::kill(-child, SIGKILL);  // the child and the process it started
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;
    expect_files_read(dir.path() / "data", dir.path() / "bridge");
  }
}

// The child of the kill test: the run, then writes until it is killed.
[[noreturn]] void child_main(const std::string& url, const fs::path& dir) {
  Session* run = begin(url, dir);
  if (!run) ::_exit(3);
  for (int i = 0;; ++i) {
    run->agent->queue(Work::Sync);
    {
      auto own = run->agent->own.lock();
      if (i % 2 == 0)
        (void)own->add({"org.example.Other", "Other", "2025-01-01T00:00:00Z", std::nullopt, false}, run->agent->now());
      else
        own->remove("org.example.Other");
      own->save();
    }
    run->agent->usage.lock()->save();
    std::this_thread::sleep_for(5ms);
  }
}

}  // namespace
}  // namespace wexa_app::agent

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--child") wexa_app::agent::child_main(argv[2], argv[3]);
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  delete wexa_app::agent::the_fake;
  std::fflush(nullptr);
  ::_exit(result);  // the agents' threads are still running
}
