// The goodbye when the session is left, the notices of decided requests, and clicks on
// notifications.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/agent/goodbye.hpp"
#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"
#include "tests/support/slowdown.hpp"

namespace wexa_app::agent {
namespace {

using engine::EngineError;
using testing::Rig;
using namespace std::chrono_literals;

TEST(Goodbye, NothingWhileNotPaired) {
  Rig r;
  Agent& a = r.make();
  goodbye(a, "sleep");
  EXPECT_TRUE(r.f.service.requests().empty());
}

TEST(Goodbye, OneCallWithAnEmptyBodyAndNoErrorState) {
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  goodbye(a, "sleep");
  auto sent = r.f.service.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, AWAY_PATH);
  EXPECT_EQ(sent[0].body, Value::object());

  r.f.service.script(AWAY_PATH, std::unexpected(EngineError::make(0, "network")));
  goodbye(a, "power off");
  EXPECT_EQ(r.f.service.requests().size(), 2u);
  EXPECT_TRUE(view(a)["error"].is_null());
  EXPECT_TRUE(r.f.service.paired());
  // Not even a 401 unpairs here.
  r.f.service.script(AWAY_PATH, std::unexpected(EngineError::make(401, "auth.session.ended")));
  goodbye(a, "user switch");
  EXPECT_TRUE(r.f.service.paired());
}

TEST(Goodbye, ASlowServiceIsNotAwaitedPastTheBound) {
  Rig r;
  r.f.service.set_paired(true);
  Agent& a = r.make();
  std::thread call;  // the goodbye's own thread, joined before the fakes go
  a.ports.spawn = [&](std::function<void()> work) { call = std::thread(std::move(work)); };
  std::atomic<bool> released{false}, answered{false};
  // The service answers only once the goodbye has returned (or after a long while, when the
  // goodbye waits for it), however slow the machine.
  r.f.service.during = [&](const engine::ScriptedService::Request&) {
    wexa_test::eventually([&] { return released.load(); }, 10s);
    answered = true;
  };
  auto before = std::chrono::steady_clock::now();
  goodbye(a, "sleep", 100ms);
  auto took = std::chrono::steady_clock::now() - before;
  released = true;
  EXPECT_GE(took, 100ms);
  EXPECT_FALSE(answered) << "the goodbye waited for the answer past its bound";
  // The late answer reaches a channel nobody listens to any more.
  call.join();
  EXPECT_TRUE(answered);
}

TEST(DecidedNotice, EveryStatusAndTargetKind) {
  const Texts& en = texts("en");
  struct Case {
    const char* what;
    Value request;
    std::optional<Notice> expected;
  };
  Value site{{"kind", "DOMAIN"}, {"label", "wiki.test"}, {"id", "wiki.test"}};
  Value app{{"kind", "APP"}, {"label", "Chess"}, {"id", "org.gnome.Chess"}};
  const Case cases[] = {
      {"approved minutes", Value{{"status", "APPROVED"}, {"approvedMinutes", 15}, {"minutes", 30}},
       Notice{"Extra time approved", "You have 15 more minutes."}},
      {"asked minutes only", Value{{"status", "APPROVED"}, {"minutes", 30}},
       Notice{"Extra time approved", "You have 30 more minutes."}},
      {"negative approved, asked", Value{{"status", "APPROVED"}, {"approvedMinutes", -5}, {"minutes", 20}},
       Notice{"Extra time approved", "You have 20 more minutes."}},
      {"fractional approved", Value{{"status", "APPROVED"}, {"approvedMinutes", 2.5}, {"minutes", 10}},
       Notice{"Extra time approved", "You have 10 more minutes."}},
      {"time for an app", Value{{"status", "APPROVED"}, {"minutes", 5}, {"target", app}},
       Notice{"Extra time approved", "You have 5 more minutes."}},
      {"a site", Value{{"status", "APPROVED"}, {"minutes", 0}, {"target", site}},
       Notice{"Site approved", "wiki.test: This site is now allowed."}},
      {"a site with minutes", Value{{"status", "APPROVED"}, {"approvedMinutes", 10}, {"target", site}},
       Notice{"Site approved", "wiki.test: This site is now allowed."}},
      {"no minutes, an app", Value{{"status", "APPROVED"}, {"target", app}},
       Notice{"Site approved", "Chess: This site is now allowed."}},
      {"named by id", Value{{"status", "APPROVED"}, {"target", {{"kind", "DOMAIN"}, {"label", 3}, {"id", "x.test"}}}},
       Notice{"Site approved", "x.test: This site is now allowed."}},
      {"nameless", Value{{"status", "APPROVED"}, {"target", {{"kind", "DOMAIN"}}}},
       Notice{"Site approved", "This site is now allowed."}},
      {"empty label", Value{{"status", "APPROVED"}, {"target", {{"kind", "DOMAIN"}, {"label", ""}, {"id", "y.test"}}}},
       Notice{"Site approved", "This site is now allowed."}},
      {"no target, no minutes", Value{{"status", "APPROVED"}}, Notice{"Site approved", "This site is now allowed."}},
      {"denied site", Value{{"status", "DENIED"}, {"target", site}},
       Notice{"Extra time request", "Not this time. Open Wexa to see more."}},
      {"denied time", Value{{"status", "DENIED"}, {"minutes", 30}},
       Notice{"Extra time request", "Not this time. Open Wexa to see more."}},
      {"pending", Value{{"status", "PENDING"}}, std::nullopt},
      {"expired", Value{{"status", "EXPIRED"}}, std::nullopt},
      {"cancelled", Value{{"status", "CANCELLED"}}, std::nullopt},
      {"lower case", Value{{"status", "approved"}, {"minutes", 5}}, std::nullopt},
      {"no status", Value{{"minutes", 5}}, std::nullopt},
      {"not an object", Value::array({"APPROVED"}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decided_notice(c.request, en), c.expected) << c.what;

  Rig r;
  Agent& a = r.make();
  auto de = a.decided_notice(Value{{"status", "APPROVED"}, {"minutes", 7}}, "de-DE");
  ASSERT_TRUE(de);
  EXPECT_EQ(de->title, texts("de").extra_approved);
  EXPECT_EQ(de->body, fill(texts("de").extra_minutes, "{n}", "7"));
}

TEST(NotificationClicked, TheMainWindowComesForwardAndHearsTheAsk) {
  fake::Shell shell;
  notification_clicked(shell, Value{{"ask", "Chess \"Pro\""}});
  auto calls = shell.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "show_main");
  EXPECT_EQ(calls[1].what, "emit_to");
  EXPECT_EQ(calls[1].label, "main");
  EXPECT_EQ(calls[1].event, "ask");
  EXPECT_EQ(calls[1].payload, R"("Chess \"Pro\"")");

  for (const Value& extra : {Value(), Value::object(), Value{{"ask", 5}}, Value{{"task", "t1"}}}) {
    shell.clear();
    notification_clicked(shell, extra);
    calls = shell.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "show_main");
  }
}

}  // namespace
}  // namespace wexa_app::agent
