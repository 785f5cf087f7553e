// The error policy of the long commands, end to end from the page through the bridge and the
// dispatcher to the agent on fakes: which failures are logged as refused and which are
// reported, in the real log file and at the fake error-report endpoint, and what the user
// interface receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/agent/commands/dispatch.hpp"
#include "app/agent/commands/page_test.hpp"
#include "app/agent/testing/rig.hpp"
#include "app/agent/view.hpp"
#include "app/logs/logs.hpp"
#include "app/report/report.hpp"
#include "tests/fake_report/fake_report.hpp"

namespace wexa_app::commands {
namespace {

namespace json = wexa_core::json;
using engine::EngineError;

std::vector<Value> log_lines(const std::filesystem::path& dir) {
  std::vector<Value> out;
  std::ifstream in(dir / "wexa.log");
  std::string line;
  while (std::getline(in, line)) {
    if (auto v = json::parse(line)) out.push_back(*v);
  }
  return out;
}

// The rig's agent, paired, behind a page.
struct OnAgent {
  agent::testing::Rig rig;
  std::unique_ptr<testing::Page> page;

  OnAgent() {
    rig.make();
    rig.f.service.set_paired(true);
    Context c;
    c.agent = [this] { return rig.agent.get(); };
    c.service = [this]() -> engine::Service& { return rig.f.service; };
    page = std::make_unique<testing::Page>(std::move(c));
  }
};

EngineError error(std::uint16_t status, std::string key, std::string message = "", std::string code = "",
                  std::uint64_t retry_after = 0) {
  return EngineError{status, std::move(key), std::move(message), std::move(code), retry_after};
}

TEST(ErrorPolicy, SortedByStatusAndExactKeys) {
  struct Case {
    EngineError e;
    Sorted sorted;
  };
  const Case cases[] = {
      {error(0, "pairing.code.invalid"), Sorted::Refuse},
      {error(499, "x"), Sorted::Refuse},
      {error(500, "x"), Sorted::Report},
      {error(503, "network"), Sorted::Report},
      {error(65535, ""), Sorted::Report},
      {error(0, "network"), Sorted::Refuse},
      {error(401, "auth.session.end"), Sorted::Refuse},
      {error(0, "vault.unavailable"), Sorted::Report},
      {error(409, "engine.reply"), Sorted::Report},
      {error(0, "Vault.unavailable"), Sorted::Refuse},
      {error(0, "vault.unavailable "), Sorted::Refuse},
      {error(0, "engine.reply.x"), Sorted::Refuse},
      {error(0, "engine.replyx"), Sorted::Refuse},
      {error(0, "ENGINE.REPLY"), Sorted::Refuse},
      {error(0, "xengine.reply"), Sorted::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sort(c.e), c.sorted) << c.e;
  }
}

class PolicyThroughTheDispatcher : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake_ = new wexa_test::FakeReport();
    dir_ = new wexa_test::TempDir();
    diag::testing::set_target(fake_->dsn(), fake_->ca_file());
    logs::init(dir_->path());
  }
  static void TearDownTestSuite() {
    delete fake_;
    delete dir_;
  }
  static inline wexa_test::FakeReport* fake_ = nullptr;
  static inline wexa_test::TempDir* dir_ = nullptr;
};

TEST_F(PolicyThroughTheDispatcher, LoggedOrReportedAndAnsweredAsTheRecord) {
  OnAgent on;

  struct Case {
    EngineError e;
    bool reported;
  };
  const Case cases[] = {
      {error(0, "pairing.code.invalid"), false},
      {error(499, "policy.refused.a", "No", "40004", 7), false},
      {error(500, "policy.failed.b", "Down", "50000"), true},
      {error(0, "vault.unavailable"), true},
      {error(200, "engine.reply"), true},
      {error(0, "Vault.unavailable"), false},
      {error(0, "engine.reply.more"), false},
  };
  std::size_t reports = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.e.key);
    on.rig.f.service.script("/request/public/1.0/cancel", std::unexpected(c.e));
    shell::Answer a = on.page->call("agent_cancel", R"({"id":"r1"})");
    EXPECT_FALSE(a.ok);
    // The rejection parses back as the error record.
    auto back = json::parse(a.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Value{{"code", "engine"},
                            {"errorCode", c.e.code},
                            {"key", c.e.key},
                            {"message", c.e.message},
                            {"retryAfter", c.e.retry_after},
                            {"status", c.e.status}}));
    EXPECT_EQ(a.text, c.e.to_json());
    reports += c.reported;
  }

  auto got = fake_->wait_for(reports);
  std::vector<std::string> reported_chains;
  for (const auto& r : got) {
    const auto& ev = r["envelope"]["items"][0]["payload"];
    EXPECT_EQ(ev["tags"]["origin"], "shell") << ev.dump();
    EXPECT_EQ(ev["tags"]["critical"], false);
    reported_chains.push_back(ev["contexts"]["chain"]["report"].get<std::string>());
  }
  // Reports go out on threads of their own, in any order.
  std::sort(reported_chains.begin(), reported_chains.end());
  EXPECT_EQ(reported_chains, (std::vector<std::string>{"command failed: engine answer 0 vault.unavailable",
                                                       "command failed: engine answer 200 engine.reply",
                                                       "command failed: engine answer 500 policy.failed.b"}));

  std::vector<Value> refused;
  std::vector<std::string> failed;
  for (const auto& l : log_lines(dir_->path())) {
    if (l["message"] == "command refused") {
      EXPECT_EQ(l["level"], "info");
      EXPECT_EQ(l["target"], "wexa_app::agent");
      refused.push_back(Value{l["status"], l["key"]});
    }
    if (l["message"] == "command failed") {
      EXPECT_EQ(l["level"], "error");
      failed.push_back(l["error"].get<std::string>());
    }
  }
  EXPECT_EQ(
      refused,
      (std::vector<Value>{
          {0, "pairing.code.invalid"}, {499, "policy.refused.a"}, {0, "Vault.unavailable"}, {0, "engine.reply.more"}}));
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, reported_chains);
}

TEST_F(PolicyThroughTheDispatcher, AFaultInTheBodyIsNeitherRefusedNorFailed) {
  const auto lines_before = log_lines(dir_->path()).size();
  OnAgent on;
  on.rig.f.service.during = [](const engine::ScriptedService::Request& r) {
    if (r.path == "/request/public/1.0/cancel") throw std::runtime_error("broken");
  };
  shell::Answer a = on.page->call("agent_cancel", R"({"id":"r1"})");
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(json::parse(a.text).has_value());
  EXPECT_NE(a.text.find("broken"), std::string::npos);
  // The dispatcher still serves the next call.
  shell::Answer ok = on.page->call("agent_request", R"({"minutes":30})");
  EXPECT_TRUE(ok.ok) << ok.text;
  EXPECT_EQ(ok.text, view_text(on.rig.a()));
  auto lines = log_lines(dir_->path());
  for (std::size_t i = lines_before; i < lines.size(); ++i) {
    EXPECT_NE(lines[i]["message"], "command refused");
    EXPECT_NE(lines[i]["message"], "command failed");
  }
}

}  // namespace
}  // namespace wexa_app::commands
