// The structured log as the rest of the program uses it: events through the real facility
// into a log folder under a temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/diag/diag.hpp"
#include "app/logs/logs.hpp"
#include "tests/fake_report/fake_report.hpp"

namespace wexa_app::logs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

wexa_test::TempDir* g_root = nullptr;

fs::path log_dir() { return g_root->path() / "state" / "tarnilo.app.wexa"; }

class LogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_root = new wexa_test::TempDir();
    init(log_dir());
  }
  void TearDown() override {
    delete g_root;
    g_root = nullptr;
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new LogEnvironment);

std::string file_text() {
  std::ifstream in(log_dir() / "wexa.log", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The raw lines written since a mark (the file's length when the mark was taken).
struct Mark {
  std::size_t at = file_text().size();
  std::vector<std::string> raw() const {
    std::string text = file_text().substr(at);
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
  }
  std::vector<json> lines() const {
    std::vector<json> out;
    for (const auto& l : raw()) out.push_back(json::parse(l));
    return out;
  }
};

TEST(Log, FolderAndFileAreOwnerOnly) {
  struct stat st {};
  ASSERT_EQ(::stat(log_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((log_dir() / "wexa.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Log, PerTargetFilter) {
  const struct {
    Level level;
    const char* target;
    bool recorded;
  } cases[] = {
      {Level::Debug, "wexa_app::agent", true},
      {Level::Trace, "wexa_app::agent", false},
      {Level::Debug, "wexa_core::usage", true},
      {Level::Debug, "window", true},
      {Level::Debug, "wexa_body", true},
      {Level::Trace, "wexa_body", false},
      {Level::Info, "gtk", false},
      {Level::Warn, "gtk", true},
      {Level::Error, "webkit::net", true},
      {Level::Debug, "wexa", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enabled(c.level, c.target), c.recorded) << c.target;
    Mark m;
    event(c.level, c.target, "filter probe");
    auto lines = m.lines();
    ASSERT_EQ(lines.size(), c.recorded ? 1u : 0u) << c.target;
    if (c.recorded) {
      EXPECT_EQ(lines[0]["target"], c.target);
      EXPECT_EQ(lines[0]["level"], std::string(level_text(c.level)));
    }
  }
}

TEST(Log, LineLayout) {
  Mark m;
  event(Level::Info, "wexa_app::t", "", {{"zeta", "last"}, {"alpha", 1}, {"level", "x"}, {"target", "y"}, {"ts", "z"}});
  auto raw = m.raw();
  ASSERT_EQ(raw.size(), 1u);
  // Keys in byte order, the event's own level, message, target and time replacing fields.
  const std::string head = R"({"alpha":1,"level":"info","message":"","target":"wexa_app::t","ts":")";
  const std::string tail = R"(","zeta":"last"})";
  ASSERT_TRUE(raw[0].starts_with(head) && raw[0].ends_with(tail)) << raw[0];
  std::string ts = raw[0].substr(head.size(), raw[0].size() - head.size() - tail.size());
  // YYYY-MM-DDTHH:MM:SS.mmmZ, today's date in UTC.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddZ";
  ASSERT_EQ(ts.size(), shape.size()) << ts;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    if (shape[i] == 'd') {
      EXPECT_TRUE(ts[i] >= '0' && ts[i] <= '9') << ts;
    } else {
      EXPECT_EQ(ts[i], shape[i]) << ts;
    }
  }
  char today[16];
  std::time_t now = std::time(nullptr);
  std::strftime(today, sizeof today, "%Y-%m-%d", std::gmtime(&now));
  EXPECT_EQ(ts.substr(0, 10), today);
}

TEST(Log, FieldKinds) {
  Mark m;
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xff};
  std::runtime_error failure("disk full");
  i128 big = static_cast<i128>(1) << 100;
  event(Level::Info, "wexa_app::t", "kinds",
        {{"neg", -5},
         {"max", std::uint64_t{18446744073709551615u}},
         {"flag", false},
         {"half", 1.5},
         {"whole", 2.0},
         {"big", big},
         {"raw", FieldValue::bytes(bytes)},
         {"err", failure},
         {"dbg", FieldValue::debug("Some(3)")},
         {"twice", 1},
         {"twice", "second"}});
  auto lines = m.lines();
  ASSERT_EQ(lines.size(), 1u);
  const json& l = lines[0];
  EXPECT_EQ(l["neg"], -5);
  EXPECT_EQ(l["max"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(l["flag"], false);
  EXPECT_EQ(l["half"], "1.5");
  EXPECT_EQ(l["whole"], "2.0");
  EXPECT_EQ(l["big"], "1267650600228229401496703205376");
  EXPECT_EQ(l["raw"], "[00 0a ff]");
  EXPECT_EQ(l["err"], "disk full");
  EXPECT_EQ(l["dbg"], "Some(3)");
  EXPECT_EQ(l["twice"], "second");
}

TEST(Log, MessageFieldSetsTheMessage) {
  Mark m;
  event(Level::Info, "wexa_app::t", "given", {{"message", "from a field"}});
  auto lines = m.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "from a field");
}

TEST(Log, MasksTextsButNotNumbers) {
  Mark m;
  event(Level::Warn, "wexa_app::t", "login as kid@example.org with token: s3cr3t",
        {{"header", "Authorization: Bearer abc.def"}, {"code", 1234}, {"pair", "password=x y"}});
  auto lines = m.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "login as *** with token: ***");
  EXPECT_EQ(lines[0]["header"], "Authorization: Bearer ***");
  EXPECT_EQ(lines[0]["code"], 1234);
  EXPECT_EQ(lines[0]["pair"], "*** y");
}

TEST(Log, InvalidUtf8StaysOneValidLine) {
  Mark m;
  event(Level::Info, "wexa_app::t", std::string("caf\xC3 \xFF"), {{"label", std::string("a\xFE")}});
  auto raw = m.raw();
  ASSERT_EQ(raw.size(), 1u);
  auto l = json::parse(raw[0]);
  EXPECT_EQ(l["message"], "caf\xEF\xBF\xBD \xEF\xBF\xBD");
  EXPECT_EQ(l["label"], "a\xEF\xBF\xBD");
}

TEST(Log, MacroSkipsWorkWhenFiltered) {
  int built = 0;
  auto costly = [&] {
    ++built;
    return std::string("built");
  };
  WEXA_LOG(Level::Debug, "some::library", costly(), {"x", costly()});
  EXPECT_EQ(built, 0);
  Mark m;
  WEXA_LOG(Level::Info, "wexa_app::t", costly(), {"x", costly()}, {"n", 3});
  EXPECT_EQ(built, 2);
  auto lines = m.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "built");
  EXPECT_EQ(lines[0]["n"], 3);
}

TEST(Log, SecondInitHasNoEffect) {
  wexa_test::TempDir other;
  init(other.path() / "logs");
  EXPECT_FALSE(fs::exists(other.path() / "logs"));
  Mark m;
  info("wexa_app::t", "still here");
  EXPECT_EQ(m.lines().size(), 1u);
}

TEST(Http, SummaryLevelByStatus) {
  const struct {
    std::uint16_t status;
    const char* level;
  } cases[] = {{0, "warn"}, {1, "info"}, {200, "info"}, {499, "info"}, {500, "warn"}, {503, "warn"}};
  for (const auto& c : cases) {
    Mark m;
    http("POST", "/policy/public/1.0/mine", c.status, 183, {}, "{}", "");
    auto lines = m.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["level"], c.level) << c.status;
    EXPECT_EQ(lines[0]["target"], "wexa_app::logs");
    EXPECT_EQ(lines[0]["message"], "POST /policy/public/1.0/mine -> " + std::to_string(c.status) + " in 183 ms");
    EXPECT_EQ(lines[0]["http.status"], c.status);
    EXPECT_EQ(lines[0]["http.duration_ms"], 183);
    EXPECT_EQ(lines[1]["level"], "debug");
    EXPECT_EQ(lines[1]["target"], "wexa_body");
  }
}

TEST(Http, SecretHeadersAndBodies) {
  std::vector<Header> headers = {{"Authorization", "Bearer abc"},
                                 {"Idempotency-Key", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}};
  Mark m;
  http("POST", "/usage/public/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/icon?size=128", 200, 7, headers,
       R"({"label":"Mail","icon":"iVBORw0KGgo"})", R"({"code":200,"content":null})");
  auto lines = m.lines();
  ASSERT_EQ(lines.size(), 2u);
  const json& summary = lines[0];
  EXPECT_EQ(summary["http.method"], "POST");
  EXPECT_EQ(summary["http.path"], "/usage/public/[id]/icon");
  EXPECT_EQ(summary["http.headers"], "");
  EXPECT_EQ(summary["message"], "POST /usage/public/[id]/icon -> 200 in 7 ms");
  const json& body = lines[1];
  EXPECT_EQ(body["http.path"], "/usage/public/[id]/icon");
  EXPECT_EQ(body["http.request.headers"], "Authorization: ***, Idempotency-Key: ***");
  EXPECT_EQ(body["http.request.body"], R"({"icon":"iVBORw0KGgo","label":"Mail"})");
  // The whole compact answer is one word whose first key is "code": the file's text rule
  // masks it as a key-value pair.
  EXPECT_EQ(body["http.response.body"], "***");
}

TEST(Http, HeaderNamesOfOrdinaryHeaders) {
  std::vector<Header> headers = {
      {"X-PLATFORM", "MACOS"}, {"X-DEVICE-KEY", "k"}, {"Accept-Language", "de"}, {"Content-Type", "application/json"}};
  Mark m;
  http("POST", "/device/public/1.0/register", 200, 1, headers, "{}", "");
  auto lines = m.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["http.headers"], "X-PLATFORM,Accept-Language,Content-Type");
  EXPECT_EQ(lines[1]["http.request.headers"],
            "X-PLATFORM: MACOS, X-DEVICE-KEY: ***, Accept-Language: de, Content-Type: "
            "application/json");
}

// Every header keeps its place in the list of names, an empty name too.
TEST(Http, EmptyHeaderNameKeepsItsPlace) {
  struct Case {
    std::vector<Header> headers;
    std::string_view names;
  } cases[] = {
      {{{"", "x"}, {"Accept", "*/*"}}, ",Accept"},
      {{{"Accept", "*/*"}, {"", "x"}}, "Accept,"},
      {{{"Authorization", "Bearer abc"}, {"", "x"}, {"Accept", "*/*"}}, ",Accept"},
      {{{"", "x"}, {"", "y"}}, ","},
  };
  for (const auto& c : cases) {
    Mark m;
    http("GET", "/x", 200, 1, c.headers, "", "");
    auto lines = m.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["http.headers"], c.names);
  }
}

// A run of the service client's exchanges as it makes them: pairing, token refresh and calls
// with the access token, each logged through logs::http, plus the warnings and errors it
// logs. None of the secrets may reach any line of any log file.
TEST(Secrets, NoTokenOrDeviceKeyInAnyLogLine) {
  const std::string access = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJraWQifQ.c2lnbmF0dXJl";
  const std::string refresh = "rt_9f8e7d6c5b4a39281706f5e4d3c2b1a0";
  const std::string access2 = "at-2-Zm9vYmFyYmF6cXV4cXV1eA";
  const std::string refresh2 = "rt-2-cXV1eHF1dXhxdXV4cXV1eA";
  const std::string device_key = "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c";
  const std::string device_id = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

  auto headers = [&](const std::string& bearer, const std::string& key) {
    std::vector<Header> h = {
        {"X-APP-VERSION", "1.0.0"}, {"X-DEVICE-MODEL", "ThinkPad"},  {"X-DEVICE-NAME", "Kid%27s%20PC"},
        {"X-PLATFORM", "MACOS"},    {"X-DEVICE-ID", device_id},      {"X-DEVICE-KEY", device_key},
        {"Accept-Language", "en"},  {"X-TIMEZONE", "Europe/Berlin"}, {"Content-Type", "application/json"},
        {"Idempotency-Key", key}};
    if (!bearer.empty()) h.push_back({"Authorization", "Bearer " + bearer});
    return h;
  };

  // Pairing.
  http("POST", "/pairing/public/1.0/redeem", 200, 412, headers("", "idem-1"),
       R"({"appVersion":"1.0.0","captcha":"P1_eyJ0eXAiOiJKV1QifQ","code":"AB12CD34",)"
       R"("deviceId":")" +
           device_id +
           R"(","deviceName":"Kid's PC","model":"ThinkPad",)"
           R"("osVersion":"12"})",
       R"({"code":200,"content":{"tokens":{"access":")" + access + R"(","refresh":")" + refresh +
           R"(","accessExpiresAt":"2030-01-01T00:00:00Z"},"user":{"role":"SLAVE","name":"Kid"}}})");
  // Token refresh, the old refresh token in the body, new tokens in the answer; once with a
  // body the service garbled (not JSON) and once as a failure page.
  http("POST", "/credential/public/1.0/refresh", 200, 95, headers("", "idem-2"),
       R"({"refreshToken":")" + refresh + R"("})",
       R"({"code":200,"content":{"access":")" + access2 + R"(","refresh":")" + refresh2 +
           R"(","accessExpiresAt":"2030-01-01T01:00:00Z"}})");
  // Answers cut short (the size cap, a dropped connection) are no JSON documents.
  http("POST", "/credential/public/1.0/refresh", 200, 95, headers("", "idem-3"),
       R"({"refreshToken":")" + refresh2 + R"("})",
       R"({"content":{"access":")" + access2 + R"(","refresh":")" + refresh2 + R"(","acc)");
  http("POST", "/credential/public/1.0/refresh", 200, 95, headers("", "idem-3"),
       R"({"refreshToken":")" + refresh2 + R"("})",
       R"({"content": {"tokens": {"access": ")" + access2 + R"(", "refresh": ")" + refresh2);
  http("POST", "/credential/public/1.0/refresh", 0, 20000, headers("", "idem-4"),
       R"({"refreshToken":")" + refresh2 + R"("})", "");
  // Ordinary calls with the access token.
  http("POST", "/policy/public/1.0/mine", 200, 183, headers(access2, ""), "{}",
       R"({"code":200,"content":{"kind":"CHILD"}})");
  http("POST", "/realtime/public/1.0/ticket/" + access2, 401, 12, headers(access2, ""), "{}",
       R"({"code":401,"message":"session expired"})");
  // What the client logs besides the exchanges.
  warn("wexa_app::engine", "request failed", {{"error", "Bearer " + access2 + " rejected"}, {"reached", true}});
  warn("wexa_app::engine", "reply not read", {{"error", "token " + refresh2}});
  diag::report_error(diag::AppError("Authorization: Bearer " + access2).context("refreshing"), false, "shell");

  std::string all;
  for (const auto& e : fs::directory_iterator(log_dir())) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    all += ss.str();
  }
  ASSERT_NE(all.find("/credential/public/1.0/refresh"), std::string::npos);
  for (const std::string& secret : {access, refresh, access2, refresh2, device_key}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  for (const std::string& part : {std::string("c2lnbmF0dXJl"), std::string("9f8e7d6c5b4a3928")}) {
    EXPECT_EQ(all.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace wexa_app::logs
