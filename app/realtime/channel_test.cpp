// The real-time channel against the fake family service over real sockets on 127.0.0.1,
// plain and TLS. The channel's clock is the test's: it moves only when the channel sleeps a
// slice or the test moves it, never with real time, so back-off and silence are seen exactly,
// cost no real time, and judge the same on a busy machine as on an idle one.
#include <fcntl.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/engine/engine.hpp"
#include "app/realtime/realtime.hpp"
#include "app/realtime/testing/hooks_fake.hpp"
#include "core/json/value.hpp"
#include "core/vault/testing/fake_keyring.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/files.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_app::realtime {
namespace {

namespace json = wexa_core::json;
using agent::Work;
using wexa_tests::FakeService;
using namespace std::chrono_literals;

// The channel's thread as its user starts it: at most one at a time, the flag cleared by the
// thread itself as its last act, after its set-up is gone.
std::atomic<bool> SOCKET_THREAD{false};

void ensure_socket(Setup setup) {
  if (SOCKET_THREAD.exchange(true)) return;
  std::thread([setup = std::move(setup)]() mutable {
    {
      Setup own = std::move(setup);
      socket_loop(own);
    }
    SOCKET_THREAD.store(false);
  }).detach();
}

const auto kPatience = wexa_test::ceiling(20s);

// The recording hooks, with the waits that follow each session kept beside them.
class Hooks : public agent::RecordingHooks {
 public:
  void disconnected() override {
    {
      std::lock_guard lock(mu_);
      waits_.emplace_back();
    }
    RecordingHooks::disconnected();
  }
  void slept(Clock::duration d) {
    std::lock_guard lock(mu_);
    if (!waits_.empty()) waits_.back() += d;
  }
  std::vector<Clock::duration> waits() {
    std::lock_guard lock(mu_);
    return waits_;
  }
  std::size_t count(std::string_view name) {
    auto n = names();
    return static_cast<std::size_t>(std::count(n.begin(), n.end(), name));
  }
  bool wait_count(std::string_view name, std::size_t n) {
    return wait_for(kPatience, [&](const std::vector<Call>& calls) {
      return static_cast<std::size_t>(
                 std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.name == name; })) >= n;
    });
  }

 private:
  std::mutex mu_;
  std::vector<Clock::duration> waits_;
};

class Channel : public ::testing::TestWithParam<bool> {
 protected:
  static void SetUpTestSuite() { fake_ = new FakeService(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  static FakeService& fake() { return *fake_; }
  bool tls() const { return GetParam(); }

  void SetUp() override {
    fake().clear();
    fake().command({{"op", "ws.clear"}});
    fake().command(
        {{"op", "set"}, {"role", "SLAVE"}, {"user", nullptr}, {"access_ttl", 3600}, {"expires_text", nullptr}});
    engine::EngineSetup s;
    s.store = wexa_core::vault::Vault::keychain("Wexa device", std::make_shared<wexa_core::vault::FakeKeyring>());
    s.base = tls() ? fake().https_url() : fake().http_url();
    s.client = tls() ? engine::TrustForTests::client(5s, std::string(engine::USER_AGENT), fake().ca_file())
                     : engine::http_agent(5s, std::string(engine::USER_AGENT));
    s.facts = [] { return engine::DeviceFacts{"MacBookPro18,3", "Mia's Mac", "14.5"}; };
    s.zone = [] { return std::string("Europe/Istanbul"); };
    s.sleep = [](std::chrono::seconds) {};
    auto made = engine::Engine::open(std::move(s));
    ASSERT_TRUE(made.has_value()) << made.error();
    engine_ = std::move(*made);
    ASSERT_TRUE(engine_->pair("ABCD2345", "captcha-token").has_value());
    // The agent unpairs on these errors; the channel must then end.
    hooks_.on_failed = [this](const engine::EngineError& e) {
      if (e.status == 401) engine_->forget();
    };
  }

  void TearDown() override {
    if (engine_) engine_->forget();
    EXPECT_TRUE(thread_ended());
    engine_.reset();
  }

  realtime::Setup channel() {
    realtime::Setup s;
    s.engine = engine_.get();
    s.hooks = &hooks_;
    if (tls()) s.ca_file = fake().ca_file().string();
    s.limits.connect = 5s;
    s.limits.read = 100ms;
    s.limits.silence = 60s;
    s.now = [this] {
      ++clock_reads_;
      return start_ + offset_.load();
    };
    // A slept slice moves the clock by exactly its length, and takes no real time.
    s.sleep = [this](Clock::duration d) {
      hooks_.slept(d);
      advance(d);
      std::this_thread::yield();
    };
    s.random = [this]() -> std::optional<std::uint16_t> { return random_.load(); };
    return s;
  }

  // Moves the channel's clock on (the channel's sleeps and the test may both move it).
  void advance(Clock::duration d) {
    auto was = offset_.load();
    while (!offset_.compare_exchange_weak(was, was + d)) {
    }
  }
  // Waits until the channel has looked at its clock three more times. Called after the test
  // moved the clock, it returns once the channel's reading loop has judged the silence at the
  // new time: every pass without a frame looks twice, before its wait and for the silence.
  bool looked() {
    const auto from = clock_reads_.load();
    return wexa_test::eventually([&] { return clock_reads_.load() >= from + 3; }, 20s);
  }

  bool thread_ended() {
    for (auto until = std::chrono::steady_clock::now() + kPatience; std::chrono::steady_clock::now() < until;) {
      if (!SOCKET_THREAD.load()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  json::Value log() { return fake().command({{"op", "ws.log"}}); }
  json::Value connections() { return log()["connections"]; }
  // The pongs the channel has sent on its first connection: each answers a ping it has read.
  std::int64_t pongs() {
    auto conns = connections();
    return conns.size() >= 1u ? conns[0].value("pongs", std::int64_t{0}) : 0;
  }
  // The one connection's frames from the program once the fake has seen it end: exactly one.
  json::Value frames_of_the_one_connection() {
    auto conns = connections();
    EXPECT_EQ(conns.size(), 1u);
    if (conns.size() != 1u) return json::Value::array();
    EXPECT_TRUE(wexa_test::eventually([&] { return (conns = connections())[0]["open"] != true; }, 20s));
    json::Value received = conns[0]["received"];
    EXPECT_EQ(received.size(), 1u) << json::dump(received);
    return received;
  }
  void push(const std::string& text) { fake().command({{"op", "ws.push"}, {"text", text}}); }

  // The channel's calls of the agent, without the socket flag's own calls.
  std::vector<agent::RecordingHooks::Call> notices() {
    std::vector<agent::RecordingHooks::Call> out;
    for (auto& c : hooks_.calls())
      if (c.name != "connected" && c.name != "disconnected" && c.name != "emit") out.push_back(c);
    return out;
  }

  Hooks hooks_;
  std::unique_ptr<engine::Engine> engine_;
  const Clock::time_point start_ = Clock::now();
  std::atomic<Clock::duration> offset_{Clock::duration::zero()};
  std::atomic<std::uint64_t> clock_reads_{0};
  std::atomic<std::uint16_t> random_{0};
  static FakeService* fake_;
};
FakeService* Channel::fake_ = nullptr;

// Waits are slept in whole 250 ms slices until the first check at or after their end; only
// those slices move the clock meanwhile, so a wait is its length rounded up to a whole slice.
::testing::AssertionResult waited(Clock::duration slept, std::chrono::milliseconds wait) {
  if (slept == std::chrono::milliseconds((wait.count() + 249) / 250 * 250)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "slept "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(slept).count()
                                       << " ms for a wait of " << wait.count() << " ms";
}

TEST_P(Channel, NoticesReachTheAgent) {
  engine_->set_locale("tr-TR", "Europe/Istanbul");
  const json::Value request = {{"id", "r-9"}, {"status", "DENIED"}};
  hooks_.notice_for = [&](const json::Value& r, std::string_view) -> std::optional<agent::Notice> {
    if (r == request) return agent::Notice{"Denied", "Not this time"};
    return std::nullopt;
  };
  ensure_socket(channel());
  ASSERT_TRUE(hooks_.wait_count("connected", 1));

  // The handshake carries the ticket's path and nothing of the device's own.
  auto conns = connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_TRUE(conns[0]["path"].get<std::string>().starts_with("/realtime/socket?ticket=")) << conns[0]["path"];
  EXPECT_EQ(conns[0]["tls"], tls());
  for (const auto& h : conns[0]["headers"]) {
    std::string name = h[0].get<std::string>();
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    EXPECT_NE(name, "authorization");
    EXPECT_FALSE(name.starts_with("x-device")) << name;
  }
  EXPECT_EQ(fake().requests("/realtime/public/1.0/ticket").size(), 1u);

  struct Case {
    std::string text;
    std::vector<std::string> calls;
    std::optional<Work> work;
  };
  const Case cases[] = {
      {R"({"type":"game.updated"})", {"queue"}, Work::Game},
      {R"({"type":"grant.created","data":{}})", {"queue"}, Work::Sync},
      {R"({"type":"policy.updated"})", {"queue"}, Work::Sync},
      {R"({"type":"request.decided","data":{"request":{"id":"r-9","status":"DENIED"}}})",
       {"queue", "decided_notice", "notify"},
       Work::Sync},
      {R"({"type":"request.decided","data":{"request":{"id":"r-9","status":"WHO"}}})",
       {"queue", "decided_notice"},
       Work::Sync},
      {R"({"type":"POLICY.UPDATED"})", {}, std::nullopt},
      {R"(not json)", {}, std::nullopt},
      {R"({"data":{"type":"policy.updated"}})", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    hooks_.clear();
    push(c.text);
    fake().command({{"op", "ws.push"}, {"binary", R"({"type":"game.updated"})"}});
    fake().command({{"op", "ws.ping"}});
    push(R"({"type":"game.updated"})");  // marks the end of this case
    const auto games = static_cast<std::ptrdiff_t>(c.work == Work::Game ? 2 : 1);
    ASSERT_TRUE(hooks_.wait_for(kPatience, [&](const auto& calls) {
      return std::count_if(calls.begin(), calls.end(), [](const auto& k) { return k.work == Work::Game; }) >= games;
    }));
    auto seen = notices();
    seen.pop_back();
    std::vector<std::string> names;
    for (const auto& s : seen) names.push_back(s.name);
    EXPECT_EQ(names, c.calls);
    if (c.work) {
      EXPECT_EQ(seen.at(0).work, c.work);
    }
    for (const auto& s : seen) {
      if (s.name == "decided_notice") {
        EXPECT_EQ(s.language, "tr-TR");
      }
      if (s.name == "notify") {
        EXPECT_EQ(s.notice, (agent::Notice{"Denied", "Not this time"}));
      }
    }
  }
  EXPECT_EQ(hooks_.count("disconnected"), 0u);
  EXPECT_EQ(hooks_.count("failed"), 0u);
}

// A process started while the channel is open (a web view's, the self-test's) keeps none of
// this process's sockets: the channel's connection, the service client's.
TEST_P(Channel, AProcessStartedMeanwhileHoldsNoneOfTheSockets) {
  ensure_socket(channel());
  ASSERT_TRUE(hooks_.wait_count("connected", 1));
  pid_t child = wexa_test::spawn({"/bin/sleep", "60"}, wexa_test::environment_without({}), {});
  ASSERT_GT(child, 0);
  std::vector<int> theirs;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd"))
    theirs.push_back(std::stoi(e.path().filename().string()));
  int sockets = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (!std::filesystem::read_symlink(e.path(), ec).string().starts_with("socket:")) continue;
    int fd = std::stoi(e.path().filename().string());
    ++sockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "socket " << fd;
    for (int t : theirs)
      EXPECT_NE(::syscall(SYS_kcmp, ::getpid(), child, KCMP_FILE, fd, t), 0)
          << "socket " << fd << " is the child's " << t;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_GE(sockets, 1);
  EXPECT_EQ(connections().size(), 1u);
  engine_->forget();
}

TEST_P(Channel, FrameSplitAcrossChecksArrivesWhole) {
  ensure_socket(channel());
  ASSERT_TRUE(hooks_.wait_count("connected", 1));
  // Half a frame, then a pause of several read checks, then the rest.
  fake().command({{"op", "ws.split"},
                  {"text", R"({"type":"game.updated","data":{"pad":")" + std::string(300, 'x') + R"("}})"},
                  {"pause", 0.6}});
  ASSERT_TRUE(hooks_.wait_count("queue", 1));
  EXPECT_EQ(notices().at(0).work, Work::Game);
  EXPECT_EQ(hooks_.count("disconnected"), 0u);
}

// Silence is counted on the channel's clock from the last traffic, a ping included: a ping
// 74 s into the session keeps it 75 s longer (exactly 75 s is not more than the limit), and
// 75 s and a millisecond without anything end it without a close frame.
TEST_P(Channel, PingsKeepTheSessionAndSilenceEndsIt) {
  realtime::Setup s = channel();
  s.limits.silence = Limits{}.silence;
  ASSERT_EQ(s.limits.silence, 75s);
  random_ = 1535;  // jitter 535 ms
  ensure_socket(s);
  ASSERT_TRUE(hooks_.wait_count("connected", 1));
  ASSERT_TRUE(looked());  // the connection's time is taken as its last traffic

  advance(74s);
  fake().command({{"op", "ws.ping"}});
  // The channel answers a ping after it has taken the ping's time.
  ASSERT_TRUE(wexa_test::eventually([&] { return pongs() == 1; }, 20s));
  advance(75s);
  ASSERT_TRUE(looked());
  // The session is the same: a notice sent now arrives over it.
  push(R"({"type":"game.updated"})");
  ASSERT_TRUE(hooks_.wait_count("queue", 1));
  EXPECT_EQ(hooks_.count("disconnected"), 0u);
  EXPECT_EQ(connections().size(), 1u);

  // The notice was traffic too: 75 s and a millisecond after it, the session ends.
  advance(75s + 1ms);
  ASSERT_TRUE(hooks_.wait_count("disconnected", 1));
  ASSERT_TRUE(hooks_.wait_count("connected", 2));
  auto conns = connections();
  ASSERT_GE(conns.size(), 2u);
  EXPECT_EQ(conns[0]["open"], false);
  EXPECT_TRUE(conns[0]["received"].empty()) << json::dump(conns[0]);  // dropped without a close frame
  EXPECT_EQ(conns[1]["open"], true);
  // A session that got connected is followed by one unit plus jitter.
  EXPECT_TRUE(waited(hooks_.waits().at(0), 1535ms));
  EXPECT_EQ(hooks_.count("failed"), 0u);
}

TEST_P(Channel, BackoffDoublesWhileTheServiceIsDownAndResetsAfterAConnection) {
  random_ = 65535;  // jitter 535 ms
  fake().command({{"op", "ws.down"}, {"down", true}});
  ensure_socket(channel());
  ASSERT_TRUE(hooks_.wait_count("disconnected", 8));
  fake().command({{"op", "ws.down"}, {"down", false}});
  ASSERT_TRUE(hooks_.wait_count("connected", 1));
  // The service restarts: the connection is cut.
  fake().command({{"op", "ws.abort"}});
  ASSERT_TRUE(hooks_.wait_count("connected", 2));

  auto waits = hooks_.waits();
  auto calls = hooks_.names();
  std::size_t failures = static_cast<std::size_t>(std::find(calls.begin(), calls.end(), "connected") - calls.begin());
  ASSERT_GE(failures, 8u);
  ASSERT_GT(waits.size(), failures);
  const std::uint64_t seconds[] = {1, 2, 4, 8, 16, 32, 60, 60, 60, 60, 60, 60};
  for (std::size_t i = 0; i < failures && i < std::size(seconds); ++i)
    EXPECT_TRUE(waited(waits[i], std::chrono::milliseconds(seconds[i] * 1000 + 535))) << "wait " << i;
  EXPECT_TRUE(waited(waits[failures], 1535ms)) << "the wait after a connected session";
  EXPECT_EQ(hooks_.count("failed"), 0u);
}

TEST_P(Channel, UnpairingSendsOneCloseAndEndsTheThread) {
  ensure_socket(channel());
  ASSERT_TRUE(hooks_.wait_count("connected", 1));
  engine_->forget();
  ASSERT_TRUE(thread_ended());
  ASSERT_TRUE(hooks_.wait_count("disconnected", 1));
  json::Value received = frames_of_the_one_connection();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["type"], "close");
  EXPECT_EQ(received[0]["data"], 0) << "a close frame without a status code";
  EXPECT_EQ(received[0]["reason"], "");
  EXPECT_EQ(hooks_.waits().at(0), Clock::duration::zero()) << "the wait ends at its first check";
  EXPECT_EQ(hooks_.names().back(), "disconnected");
}

TEST_P(Channel, AnIdleConnectionClosesAtOnceWhenWokenAfterUnpairing) {
  realtime::Setup s = channel();
  // An idle connection that would not look at the pairing by itself for an hour.
  s.limits.read = std::chrono::hours(1);
  s.limits.silence = std::chrono::hours(1);
  ensure_socket(s);
  ASSERT_TRUE(hooks_.wait_count("connected", 1));
  // Idle, the thread sleeps: it does not turn round looking at the clock.
  EXPECT_FALSE(wexa_test::eventually([&] { return clock_reads_.load() > 1000; }, 1s));
  wake();  // still paired: the session goes on
  engine_->forget();
  wake();
  ASSERT_TRUE(thread_ended());
  json::Value received = frames_of_the_one_connection();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]["type"], "close");
  EXPECT_EQ(hooks_.count("connected"), 1u);
  wake();  // no session: nothing to do
}

TEST_P(Channel, RefusedTicketReachesFailedAndUnpairingEndsTheThread) {
  // The engine renews its token once on a 401 and repeats; the repeat is refused too.
  const json::Value refusal = {
      {"status", 401}, {"code", 401}, {"messageKey", "auth.session.ended"}, {"errorCode", "40100"}};
  fake().script("/realtime/public/1.0/ticket", {refusal, refusal});
  ensure_socket(channel());
  ASSERT_TRUE(thread_ended());
  auto calls = hooks_.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "failed");
  EXPECT_EQ(calls[0].error->status, 401);
  EXPECT_EQ(calls[0].error->key, "auth.session.ended");
  EXPECT_EQ(calls[1].name, "disconnected");
  EXPECT_EQ(hooks_.count("connected"), 0u);
  EXPECT_EQ(hooks_.waits().at(0), Clock::duration::zero());
  EXPECT_TRUE(connections().empty());
}

TEST_P(Channel, UnusableTicketPathsAreEngineReplyErrors) {
  const json::Value bad[] = {
      json::Value::object(),
      {{"path", 5}},
      {{"path", ""}},
      {{"path", "realtime/socket?ticket=1"}},
      {{"path", "//elsewhere.example/socket"}},
      {{"path", "/realtime/socket?ticket=1 HTTP/1.1"}},
      {{"path", "/realtime/socket?ticket=1\r\nX-Injected: 1"}},
      "/realtime/socket",
  };
  json::Value answers = json::Value::array();
  for (const auto& content : bad) answers.push_back({{"content", content}});
  fake().script("/realtime/public/1.0/ticket", answers);
  ensure_socket(channel());
  ASSERT_TRUE(hooks_.wait_count("connected", 1));
  auto calls = hooks_.calls();
  std::size_t failed = 0;
  for (const auto& c : calls)
    if (c.name == "failed") {
      EXPECT_EQ(*c.error, engine::EngineError::make(0, "engine.reply"));
      ++failed;
    }
  EXPECT_EQ(failed, std::size(bad));
  EXPECT_EQ(connections().size(), 1u) << "no bad path reached the socket";
  EXPECT_TRUE(engine_->paired());
}

TEST_P(Channel, AtMostOneThread) {
  ensure_socket(channel());
  std::vector<std::thread> callers;
  for (int i = 0; i < 16; ++i) callers.emplace_back([&] { ensure_socket(channel()); });
  for (auto& t : callers) t.join();
  ASSERT_TRUE(hooks_.wait_count("connected", 1));
  push(R"({"type":"policy.updated"})");
  ASSERT_TRUE(hooks_.wait_count("queue", 1));
  engine_->forget();
  ASSERT_TRUE(thread_ended());
  EXPECT_EQ(hooks_.count("connected"), 1u);
  EXPECT_EQ(hooks_.count("queue"), 1u) << "one channel, one notice";
  EXPECT_EQ(connections().size(), 1u);

  // Paired again, the next call starts a new thread.
  ASSERT_TRUE(engine_->pair("ABCD2345", "captcha-token").has_value());
  ensure_socket(channel());
  ASSERT_TRUE(hooks_.wait_count("connected", 2));
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, Channel, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "Tls" : "Plain"; });

class ChannelTrust : public Channel {};

TEST_P(ChannelTrust, UnknownCertificateAuthorityIsNeverTalkedTo) {
  realtime::Setup s = channel();
  s.ca_file = fake().other_ca_file().string();
  ensure_socket(s);
  ASSERT_TRUE(hooks_.wait_count("disconnected", 3));
  EXPECT_EQ(hooks_.count("connected"), 0u);
  EXPECT_EQ(hooks_.count("failed"), 0u);
  auto l = log();
  EXPECT_TRUE(l["connections"].empty());
  EXPECT_TRUE(l["names"].empty()) << "an address is never sent as the server name";
}

INSTANTIATE_TEST_SUITE_P(Tls, ChannelTrust, ::testing::Values(true), [](const auto&) { return "Tls"; });

}  // namespace
}  // namespace wexa_app::realtime
