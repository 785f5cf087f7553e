// Error reports and log batches over real HTTPS to the fake error-report endpoint, whose own
// parser reads the envelopes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/diag/diag.hpp"
#include "app/diag/internal.hpp"
#include "app/logs/logs.hpp"
#include "tests/fake_report/fake_report.hpp"

namespace wexa_app::diag {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Both live from SetUp to TearDown and are shared by the tests, so requests and log lines pile up.
// A test notes the request count first and looks only at what comes after it.
wexa_test::FakeReport* g_fake = nullptr;
wexa_test::TempDir* g_dir = nullptr;

class ReportEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_fake = new wexa_test::FakeReport();
    g_dir = new wexa_test::TempDir();
    // The target is set before the log starts, as opening the log folder can itself send a report
    // of an earlier crash.
    testing::set_target(g_fake->dsn(), g_fake->ca_file());
    logs::init(g_dir->path());
  }
  void TearDown() override {
    delete g_fake;
    delete g_dir;
  }
};
// Registered during static initialisation, before the tests run; GoogleTest owns the environment
// and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ReportEnvironment);

// Reads the whole file anew on each call. A line that is not JSON makes parse throw and so fails
// the calling test.
std::vector<json> log_lines() {
  std::vector<json> out;
  std::ifstream in(g_dir->path() / "wexa.log");
  std::string line;
  while (std::getline(in, line)) out.push_back(json::parse(line));
  return out;
}

// The requests whose one item is of the given type.
std::vector<json> of_type(const std::vector<json>& requests, const std::string& type) {
  std::vector<json> out;
  for (const auto& r : requests) {
    // The object check comes first because a const json that is not an object must not be indexed
    // by key; a request with another kind of envelope is passed over.
    if (r["envelope"].is_object() && r["envelope"]["items"].size() == 1 &&
        r["envelope"]["items"][0]["header"]["type"] == type)
      out.push_back(r);
  }
  return out;
}

// Used for events and log batches alike, so it checks only what both carry; the event id, which
// batches lack, is compared in the event test.
void expect_protocol_headers(const json& request) {
  EXPECT_EQ(request["method"], "POST");
  EXPECT_EQ(request["path"], "/api/16/envelope/");
  EXPECT_EQ(request["headers"]["Content-Type"], "application/x-sentry-envelope");
  EXPECT_EQ(request["headers"]["User-Agent"], "wexa/1.0.0");
  EXPECT_EQ(request["auth"],
            json({{"sentry_version", "7"}, {"sentry_key", wexa_test::FakeReport::kKey}, {"sentry_client", "wexa/2"}}))
      << request["headers"]["X-Sentry-Auth"];
  EXPECT_TRUE(request["error"].is_null()) << request["error"];
  EXPECT_EQ(request["envelope"]["header"]["dsn"], g_fake->dsn());
}

TEST(Reports, ErrorReportArrivesWithItsChain) {
  std::size_t before = g_fake->requests().size();
  // The inner error is the root and takes the stack; the outer constructor adds a layer in front.
  // Critical gives level "fatal" and handled false.
  report_error(AppError("starting the engine", AppError("Invalid device vault")), true, "shell");
  auto got = g_fake->wait_for(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  const json& r = got.back();
  expect_protocol_headers(r);
  const json& item = r["envelope"]["items"][0];
  EXPECT_EQ(item["header"], json({{"type", "event"}}));
  const json& ev = item["payload"];
  EXPECT_EQ(r["envelope"]["header"]["event_id"], ev["event_id"]);
  EXPECT_EQ(ev["level"], "fatal");
  EXPECT_EQ(ev["tags"]["critical"], true);
  ASSERT_EQ(ev["exception"]["values"].size(), 2u);
  // report_chain has reversed the layers: the root cause comes first, the outermost layer with the
  // stack last.
  EXPECT_EQ(ev["exception"]["values"][0]["value"], "Invalid device vault");
  EXPECT_EQ(ev["exception"]["values"][1]["value"], "starting the engine");
  EXPECT_EQ(ev["exception"]["values"][1]["mechanism"]["handled"], false);
  EXPECT_EQ(ev["contexts"]["chain"]["report"], "starting the engine: Invalid device vault");
  // The stack was taken where the error was made: this test's own frame is in it.
  bool here = false;
  // Frames without a known source place have no filename, hence the default in the lookup. The
  // search needs stack capture to be on: otherwise the trace would be that of the sending thread,
  // without TestBody.
  for (const auto& f : ev["exception"]["values"][1]["stacktrace"]["frames"]) {
    // (The test's own long name is a long token to the scrubber; its file tells it.)
    if (f.value("filename", "") == "report_test.cpp" &&
        f["function"].get<std::string>().find("TestBody") != std::string::npos) {
      here = true;
      EXPECT_EQ(f["filename"], "report_test.cpp");
      EXPECT_EQ(f["in_app"], true);
    }
  }
  EXPECT_TRUE(here);

  // The error is also logged, every time.
  bool logged = false;
  for (const auto& l : log_lines()) {
    // The message is the outermost text alone, the error field the whole chain.
    if (l["target"] == "wexa_app::diag" && l["message"] == "starting the engine") {
      logged = true;
      EXPECT_EQ(l["level"], "error");
      EXPECT_EQ(l["critical"], true);
      EXPECT_EQ(l["origin"], "shell");
      EXPECT_EQ(l["error"], "starting the engine: Invalid device vault");
    }
  }
  EXPECT_TRUE(logged);
}

TEST(Reports, FromTheUserInterface) {
  std::size_t before = g_fake->requests().size();
  std::string long_kind(200, 'k');
  diagnostics_report(long_kind, "render failed for \"Anna\"",
                     "TypeError: x\n    at View (main.js:3:9)\n    at App (main.js:1:1)", false);
  auto got = g_fake->wait_for(before + 1);
  ASSERT_EQ(got.size(), before + 1);
  expect_protocol_headers(got.back());
  const json& ev = got.back()["envelope"]["items"][0]["payload"];
  EXPECT_EQ(ev["platform"], "javascript");
  EXPECT_EQ(ev["tags"], json({{"critical", false}, {"origin", "window"}, {"os", "macos"}}));
  EXPECT_EQ(ev["contexts"], json::object());
  const json& v = ev["exception"]["values"][0];
  EXPECT_EQ(v["type"], "***");  // 128 token characters: a long token to the scrubber
  EXPECT_EQ(v["value"], "render failed for <redacted>");
  // Only report_chain sets a mechanism, as it does the chain context.
  EXPECT_FALSE(v.contains("mechanism"));
  // No line of the stack has the form "number: name", so frames() takes each as a function name
  // and reverses them: the "TypeError: x" line, first in the text, comes last here.
  EXPECT_EQ(v["stacktrace"]["frames"],
            json::array({json{{"function", "at App (main.js:1:1)"}}, json{{"function", "at View (main.js:3:9)"}},
                         json{{"function", "TypeError: x"}}}));
}

TEST(Reports, DiagnosticsLogOnlyLogs) {
  std::size_t before = g_fake->requests().size();
  std::string long_text(3000, 'w');
  diagnostics_log("warn", long_text);
  diagnostics_log("verbose", "from the page");
  // Read right after the calls: this relies on the log having written its lines when it returns
  // and on nothing else logging in between.
  auto lines = log_lines();
  // Keeps the size() - 2 below from wrapping round.
  ASSERT_GE(lines.size(), 2u);
  const json& a = lines[lines.size() - 2];
  const json& b = lines.back();
  EXPECT_EQ(a["target"], "window");
  EXPECT_EQ(a["level"], "warn");
  EXPECT_EQ(a["message"].get<std::string>().size(), 2048u);
  EXPECT_EQ(b["level"], "info");
  EXPECT_EQ(b["message"], "from the page");
  EXPECT_EQ(g_fake->requests().size(), before);
}

TEST(Reports, CertificateOfAnotherAuthorityIsRefused) {
  std::size_t before = g_fake->requests().size();
  // Trust only the system's authorities: the fake's test CA is not among them.
  testing::set_target(g_fake->dsn(), "");
  auto sent = report_message_sent("probe", "untrusted", std::nullopt, false, "shell");
  ASSERT_TRUE(sent);
  // The handle finishes on a failed post too, so this only tells that the attempt is over; the
  // unchanged request count shows that nothing was accepted.
  ASSERT_TRUE(sent->wait_for(wexa_test::ceiling(std::chrono::seconds(30))));
  // Put back only now, with the attempt over, so that the change cannot reach it and later tests
  // get through again.
  testing::set_target(g_fake->dsn(), g_fake->ca_file());
  EXPECT_EQ(g_fake->requests().size(), before);
}

TEST(Upload, BatchesOfOwnEventsWhileAllowed) {
  std::size_t before = g_fake->requests().size();
  // Uploading depends on both flags; the test starts with the choice still open and makes it
  // below.
  ASSERT_TRUE(ENABLED.load());
  ASSERT_FALSE(DECIDED.load());
  logs::info("wexa_app::t", "before the choice");  // not queued at all

  DECIDED = true;
  logs::debug("wexa_app::t", "own debug");  // file only
  logs::warn("gtk", "framework warning");   // uploaded
  logs::debug("wexa_body", "bodies");       // never uploaded
  logs::http("POST", "/policy/public/1.0/mine", 200, 5, {}, "{}", "{}");
  logs::info("wexa_app::t", "path /home/kid/x", {{"status", 7}, {"note", "a=b"}});
  // The framework warning, the HTTP record and the path line come before these 97, which makes
  // exactly 100; the two debug lines do not count.
  for (int i = 0; i < 97; ++i) logs::info("wexa_app::t", "bulk " + std::to_string(i));
  // 101 records: a full batch at once, then one more after the window.
  logs::info("wexa_app::t", "the hundred and first");

  // The second batch leaves only when its window ends, so the wait is long.
  auto got = g_fake->wait_for(before + 2, std::chrono::seconds(40));
  // Back to undecided, so that later log lines are not uploaded.
  DECIDED = false;
  auto batches = of_type(std::vector<json>(got.begin() + static_cast<long>(before), got.end()), "log");
  ASSERT_EQ(batches.size(), 2u);
  for (const auto& b : batches) {
    expect_protocol_headers(b);
    // The exact comparison also shows that a batch header has no event_id, unlike that of an
    // event.
    EXPECT_EQ(b["envelope"]["header"], json({{"dsn", g_fake->dsn()}}));
    EXPECT_EQ(b["envelope"]["items"][0]["header"]["content_type"], "application/vnd.sentry.items.log+json");
  }
  const json& first = batches[0]["envelope"]["items"][0];
  const json& second = batches[1]["envelope"]["items"][0];
  ASSERT_EQ(first["header"]["item_count"], 100);
  ASSERT_EQ(first["payload"]["items"].size(), 100u);
  ASSERT_EQ(second["header"]["item_count"], 1);
  EXPECT_EQ(second["payload"]["items"][0]["body"], "the hundred and first");

  const json& items = first["payload"]["items"];
  EXPECT_EQ(items[0]["body"], "framework warning");
  EXPECT_EQ(items[0]["level"], "warn");
  EXPECT_EQ(items[1]["body"], "POST <redacted> -> 200 in 5 ms");  // the message is scrubbed
  // The path survives as an attribute though the body above hides it, whereas the caller's own
  // field "note" below is scrubbed like a message.
  EXPECT_EQ(items[1]["attributes"]["http.path"], json({{"type", "string"}, {"value", "/policy/public/1.0/mine"}}));
  EXPECT_EQ(items[1]["attributes"]["http.status"], json({{"type", "integer"}, {"value", 200}}));
  EXPECT_EQ(items[2]["body"], "path <redacted>");
  EXPECT_EQ(items[2]["attributes"]["status"], json({{"type", "integer"}, {"value", 7}}));
  EXPECT_EQ(items[2]["attributes"]["note"], json({{"type", "string"}, {"value", "<redacted>"}}));
  EXPECT_EQ(items[3]["body"], "bulk 0");
  // Three records precede the bulk ones, so "bulk i" sits at index i + 3: 96 at 99.
  EXPECT_EQ(items[99]["body"], "bulk 96");
  for (const auto& it : items) {
    EXPECT_NE(it["body"], "before the choice");
    EXPECT_NE(it["body"], "own debug");
    EXPECT_NE(it["body"], "bodies");
    EXPECT_EQ(it["trace_id"], items[0]["trace_id"]);
    EXPECT_TRUE(it["timestamp"].is_number_float());
  }
  EXPECT_EQ(second["payload"]["items"][0]["trace_id"], items[0]["trace_id"]);
  // The single record waited for the window: it came in a request of its own, later.
  EXPECT_GT(batches[1]["received"].get<double>(), batches[0]["received"].get<double>() + 3.0);
}

}  // namespace
}  // namespace wexa_app::diag
