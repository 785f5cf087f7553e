// The channel's pure rules: which ticket paths serve, where the socket is, the back-off
// and the dispatch of notices to the agent.
#include <gtest/gtest.h>

#include "app/realtime/realtime.hpp"
#include "app/realtime/testing/hooks_fake.hpp"
#include "core/json/value.hpp"

namespace wexa_app::realtime {
namespace {

namespace json = wexa_core::json;
using agent::RecordingHooks;
using agent::Work;
using namespace std::chrono_literals;

TEST(PathAccepted, Table) {
  struct Case {
    std::string path;
    bool accepted;
  };
  const Case cases[] = {
      {"/", true},
      {"/realtime/socket", true},
      {"/ws?ticket=a%20b&x=?", true},
      {"/caf\xc3\xa9", true},
      {"", false},
      {"ws", false},
      {"//evil.example/ws", false},
      {"/a b", false},
      {"/a#b", false},
      {"/a\\b", false},
      {"/a\r\nX-Injected: 1", false},
      {"/a\nb", false},
      {std::string("/a\0b", 4), false},
      {"/a\tb", false},
      {"/a\x7f", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_accepted(c.path), c.accepted) << json::dump(c.path);
}

TEST(SocketTarget, Table) {
  struct Case {
    std::string base;
    std::string path;
    std::optional<Target> want;  // none: the "engine.reply" error
  };
  const Case cases[] = {
      {"https://api.example.com", "/ws?t=1",
       Target{true, "api.example.com", 443, "api.example.com", "/ws?t=1", "wss://api.example.com/ws?t=1"}},
      {"http://api.example.com", "/",
       Target{false, "api.example.com", 80, "api.example.com", "/", "ws://api.example.com/"}},
      {"http://127.0.0.1:8080/base/v1", "/s",
       Target{false, "127.0.0.1", 8080, "127.0.0.1:8080", "/s", "ws://127.0.0.1:8080/s"}},
      {"https://h.example:+8443", "/s",
       Target{true, "h.example", 8443, "h.example:+8443", "/s", "wss://h.example:+8443/s"}},
      {"https://[::1]:8443/x", "/s", Target{true, "[::1]", 8443, "[::1]:8443", "/s", "wss://[::1]:8443/s"}},
      {"https://h:0", "/s", Target{true, "h", 0, "h:0", "/s", "wss://h:0/s"}},
      {"https://h:65535", "/s", Target{true, "h", 65535, "h:65535", "/s", "wss://h:65535/s"}},
      {"HTTPS://api.example.com", "/s", std::nullopt},
      {"Http://api.example.com", "/s", std::nullopt},
      {"ftp://api.example.com", "/s", std::nullopt},
      {"api.example.com", "/s", std::nullopt},
      {"https://", "/s", std::nullopt},
      {"https:///s", "/s", std::nullopt},
      {"https://user@api.example.com", "/s", std::nullopt},
      {"https://user:pw@api.example.com:443", "/s", std::nullopt},
      {"https://h:", "/s", std::nullopt},
      {"https://h:65536", "/s", std::nullopt},
      {"https://h:++1", "/s", std::nullopt},
      {"https://h:-1", "/s", std::nullopt},
      {"https://h:44x", "/s", std::nullopt},
      {"https://api.example.com", "//s", std::nullopt},
      {"https://api.example.com", "s", std::nullopt},
      {"https://api.example.com", "", std::nullopt},
      {"https://api.example.com", "/a\r\nb", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = target(c.base, c.path);
    SCOPED_TRACE(c.base + " " + json::dump(c.path));
    if (!c.want) {
      ASSERT_FALSE(got.has_value()) << got->url;
      EXPECT_EQ(got.error(), engine::EngineError::make(0, "engine.reply"));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->tls, c.want->tls);
    EXPECT_EQ(got->host, c.want->host);
    EXPECT_EQ(got->port, c.want->port);
    EXPECT_EQ(got->authority, c.want->authority);
    EXPECT_EQ(got->path, c.want->path);
    EXPECT_EQ(got->url, c.want->url);
  }
}

TEST(Backoff, WaitIsAttemptSecondsPlusRandomModuloThousand) {
  struct Case {
    std::uint64_t attempt;
    std::uint16_t random;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {1, 0, 1000ms},   {1, 999, 1999ms},     {1, 1000, 1000ms},    {2, 1234, 2234ms},
      {16, 7, 16007ms}, {60, 65535, 60535ms}, {60, 65000, 60000ms},
  };
  for (const auto& c : cases) EXPECT_EQ(backoff(c.attempt, c.random), c.want) << c.attempt << " " << c.random;
  EXPECT_EQ(backoff(4, 250, 10ms), 290ms);
}

TEST(Backoff, AttemptsDoubleUpToSixty) {
  std::vector<std::uint64_t> seen;
  for (std::uint64_t a = 1; seen.size() < 9; a = next_attempt(a)) seen.push_back(a);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  EXPECT_EQ(next_attempt(30), 60u);
  EXPECT_EQ(next_attempt(31), 60u);
  EXPECT_EQ(next_attempt(29), 58u);
}

TEST(Dispatch, Table) {
  const json::Value request = {{"id", "r-1"}, {"status", "APPROVED"}, {"minutes", 15}};
  struct Case {
    std::string text;
    std::vector<std::string> calls;  // names of the hook calls, in order
    std::optional<Work> work;
  };
  const Case cases[] = {
      {R"({"type":"game.updated"})", {"queue"}, Work::Game},
      {R"({"type":"grant.created","data":{"id":"g"}})", {"queue"}, Work::Sync},
      {R"({"type":"policy.updated","data":null})", {"queue"}, Work::Sync},
      {R"({"type":"request.decided","data":{"request":{"id":"r-1","status":"APPROVED","minutes":15}}})",
       {"queue", "decided_notice", "notify"},
       Work::Sync},
      {R"({"type":"request.decided"})", {"queue", "decided_notice"}, Work::Sync},
      {R"({"type":"request.decided","data":[1]})", {"queue", "decided_notice"}, Work::Sync},
      {R"({"type":"Policy.Updated"})", {}, std::nullopt},
      {R"({"type":"GAME.UPDATED"})", {}, std::nullopt},
      {R"({"type":"other"})", {}, std::nullopt},
      {R"({"type":7})", {}, std::nullopt},
      {R"({"data":{}})", {}, std::nullopt},
      {R"(["policy.updated"])", {}, std::nullopt},
      {R"("policy.updated")", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    RecordingHooks hooks;
    hooks.notice_for = [&](const json::Value& r, std::string_view) -> std::optional<agent::Notice> {
      if (r == request) return agent::Notice{"Extra time", "15 minutes"};
      return std::nullopt;
    };
    int asked = 0;
    dispatch(*json::parse(c.text), hooks, [&] {
      ++asked;
      return std::string("tr-TR");
    });
    EXPECT_EQ(hooks.names(), c.calls);
    auto calls = hooks.calls();
    if (c.work) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls[0].work, c.work);
    }
    bool decided = std::find(c.calls.begin(), c.calls.end(), "decided_notice") != c.calls.end();
    EXPECT_EQ(asked, decided ? 1 : 0);
    for (const auto& call : calls) {
      if (call.name == "decided_notice") {
        EXPECT_EQ(call.language, "tr-TR");
        EXPECT_EQ(call.request, c.calls.size() == 3 ? request : json::Value());
      }
      if (call.name == "notify") {
        EXPECT_EQ(call.notice, (agent::Notice{"Extra time", "15 minutes"}));
      }
    }
  }
}

}  // namespace
}  // namespace wexa_app::realtime
