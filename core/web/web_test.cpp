#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/web/lock_internal.hpp"
#include "core/web/web.hpp"
#include "tests/support/files.hpp"

namespace web = wexa_core::web;
namespace json = wexa_core::json;
namespace fs = std::filesystem;
using json::Value;
using wexa_test::EnvVar;
using wexa_test::get;
using wexa_test::put;
using wexa_test::TempDir;

namespace {

constexpr std::int64_t NOW = 1'700'000'000;

Value msg(std::string_view text) { return *json::parse(text); }

const std::string WEB =
    R"({"child":"Ada","sources":[{"id":1}],"webFilter":{"allow":[],"block":["x.com"],"categories":[],"level":"STRICT"}})";

struct Paired : ::testing::Test {
  TempDir dir;
  void SetUp() override { put(dir.path() / "web.json", WEB); }
  Value ask(std::string_view message, std::int64_t now = NOW) { return web::answer(dir, msg(message), now); }
};

// ---- the domain rule -----------------------------------------------------------------------

TEST(Domain, Rule) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;
  } cases[] = {
      {"  Example.COM \t", "example.com"},
      {"WWW.Example.com", "example.com"},
      {"www.example.com", "example.com"},
      {"\u00a0example.com\u3000", "example.com"},
      {"www.example", std::nullopt},
      {"localhost", std::nullopt},
      {"a.b", std::nullopt},
      {"-a.com", std::nullopt},
      {"a-.com", std::nullopt},
      {"a_b.com", std::nullopt},
      {"example.123", std::nullopt},
      {"a..com", std::nullopt},
      {"example.xn--p1ai", "example.xn--p1ai"},
      {"example.xn--p", std::nullopt},
      {"sub.my-site.co.uk", "sub.my-site.co.uk"},
      {"exa mple.com", std::nullopt},
      {"ex\u00e4mple.com", std::nullopt},
      {"", std::nullopt},
      {"www.", std::nullopt},
      {"www.www.example.com", "www.example.com"},
  };
  for (const auto& c : cases) {
    auto got = web::domain(c.in);
    if (c.out) {
      EXPECT_EQ(got, std::optional<std::string>(std::string(*c.out))) << c.in;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.in;
    }
  }
}

TEST(Domain, Lengths) {
  std::string label63(63, 'a'), label64(64, 'a');
  EXPECT_TRUE(web::domain(label63 + ".com"));
  EXPECT_FALSE(web::domain(label64 + ".com"));
  // 253 bytes pass, 254 do not (counted after "www." is dropped).
  std::string name = label63 + "." + label63 + "." + label63 + "." + std::string(58, 'b') + ".io";
  ASSERT_EQ(name.size(), 253u);
  EXPECT_TRUE(web::domain(name));
  EXPECT_TRUE(web::domain("www." + name));
  EXPECT_FALSE(web::domain("c" + name));
}

TEST(Dates, Calendar) {
  struct Case {
    std::string_view in;
    bool ok;
  } cases[] = {
      {"2024-02-29", true},  {"2023-02-29", false}, {"2000-02-29", true},   {"1900-02-29", false},
      {"2024-04-31", false}, {"2024-12-31", true},  {"2024-13-01", false},  {"2024-00-10", false},
      {"2024-01-00", false}, {"2024-1-01", false},  {"2024-01-1 ", false},  {"2024/01/01", false},
      {"24-01-2024", false}, {"+024-01-01", false}, {"2024-01-01T", false},
  };
  for (const auto& c : cases) EXPECT_EQ(web::valid_date(c.in), c.ok) << c.in;
}

// ---- the gate and the message type -------------------------------------------------------

TEST(Answer, GateAndType) {
  struct Case {
    std::optional<std::string_view> web_json;  // none: no file
    std::string_view message;
    std::string_view reply;
  } cases[] = {
      {std::nullopt, R"({"type":"hello"})", R"({"error":"not_paired","ok":false})"},
      {std::nullopt, "null", R"({"error":"not_paired","ok":false})"},
      {"[]", R"({"type":"hello"})", R"({"error":"not_paired","ok":false})"},
      {"5", R"({"type":"usage"})", R"({"error":"not_paired","ok":false})"},
      {"null", R"({"type":"site-request","domain":"a.com"})", R"({"error":"not_paired","ok":false})"},
      {"{", R"({"type":"hello"})", R"({"error":"not_paired","ok":false})"},
      {"{}", "null", R"({"error":"unknown_type","ok":false})"},
      {"{}", "[1]", R"({"error":"unknown_type","ok":false})"},
      {"{}", "{}", R"({"error":"unknown_type","ok":false})"},
      {"{}", R"({"type":5})", R"({"error":"unknown_type","ok":false})"},
      {"{}", R"({"type":"Hello"})", R"({"error":"unknown_type","ok":false})"},
      {"{}", R"({"type":"ping"})", R"({"error":"unknown_type","ok":false})"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.web_json) put(dir.path() / "web.json", *c.web_json);
    EXPECT_EQ(json::dump(web::answer(dir, msg(c.message), NOW)), c.reply) << c.message;
    // Nothing but web.json (when given) is left in the folder.
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(dir.path())) files += e.path().filename() != "web.json";
    EXPECT_EQ(files, 0u) << c.message;
  }
}

// ---- hello ---------------------------------------------------------------------------------

TEST_F(Paired, HelloRepliesWithWebJsonAndRecordsHeartbeat) {
  Value reply = ask(R"({"type":"hello","browser":"firefox","incognito":true})");
  EXPECT_EQ(
      json::dump(reply),
      R"({"child":"Ada","ok":true,"sources":[{"id":1}],"webFilter":{"allow":[],"block":["x.com"],"categories":[],"level":"STRICT"}})");
  EXPECT_EQ(get(dir.path() / "web-heartbeat"), R"({"firefox":{"at":1700000000,"incognito":true}})");

  // An unknown browser counts as chrome; no incognito stores unknown.
  ask(R"({"type":"hello","browser":"opera","incognito":"yes"})", NOW + 5);
  EXPECT_EQ(get(dir.path() / "web-heartbeat"),
            R"({"chrome":{"at":1700000005,"incognito":null},"firefox":{"at":1700000000,"incognito":true}})");
  // A hello without incognito replaces the whole entry, even an earlier true.
  ask(R"({"type":"hello","browser":"firefox"})", NOW + 9);
  EXPECT_EQ(get(dir.path() / "web-heartbeat"),
            R"({"chrome":{"at":1700000005,"incognito":null},"firefox":{"at":1700000009,"incognito":null}})");
}

TEST_F(Paired, HelloReplacesOkAndRewritesBadHeartbeats) {
  put(dir.path() / "web.json", R"({"ok":false,"child":""})");
  put(dir.path() / "web-heartbeat",
      R"({"edge":1600000000,"safari":{"at":1.5},"brave":{"at":7,"incognito":false},"x":"y"})");
  EXPECT_EQ(json::dump(ask(R"({"type":"hello","browser":"chrome","incognito":false})")), R"({"child":"","ok":true})");
  // The older bare-integer form is rewritten as an object; unreadable entries are left out.
  EXPECT_EQ(
      get(dir.path() / "web-heartbeat"),
      R"({"brave":{"at":7,"incognito":false},"chrome":{"at":1700000000,"incognito":false},"edge":{"at":1600000000,"incognito":null}})");
}

// ---- site-request and blocked ----------------------------------------------------------------

TEST_F(Paired, QueueLines) {
  std::string s200(200, 'r');
  struct Case {
    std::string message;
    std::string reply;
    std::string line;  // expected new queue line, empty when none
  } cases[] = {
      {R"({"type":"site-request","domain":" WWW.Example.COM ","reason":"  homework  "})", R"({"ok":true})",
       R"({"at":1700000000,"domain":"example.com","reason":"homework","type":"site-request"})"},
      {R"({"type":"site-request","domain":"example.com","reason":"   "})", R"({"ok":true})",
       R"({"at":1700000000,"domain":"example.com","reason":null,"type":"site-request"})"},
      {R"({"type":"site-request","domain":"example.com"})", R"({"ok":true})",
       R"({"at":1700000000,"domain":"example.com","reason":null,"type":"site-request"})"},
      {R"({"type":"site-request","domain":"example.com","reason":null})", R"({"ok":true})",
       R"({"at":1700000000,"domain":"example.com","reason":null,"type":"site-request"})"},
      {R"({"type":"site-request","domain":"example.com","reason":"please\n"})",
       R"({"error":"invalid_reason","ok":false})", ""},
      {R"({"type":"site-request","domain":"example.com","reason":"a\u0085b"})",
       R"({"error":"invalid_reason","ok":false})", ""},
      {R"({"type":"site-request","domain":"example.com","reason":5})", R"({"error":"invalid_reason","ok":false})", ""},
      {R"({"type":"site-request","domain":"example.com","reason":" )" + s200 + R"( "})", R"({"ok":true})",
       R"({"at":1700000000,"domain":"example.com","reason":")" + s200 + R"(","type":"site-request"})"},
      {R"({"type":"site-request","domain":"example.com","reason":")" + s200 + R"(r"})",
       R"({"error":"invalid_reason","ok":false})", ""},
      // 200 characters of two bytes each pass: characters are counted, not bytes.
      {R"({"type":"site-request","domain":"example.com","reason":")" + std::string(400, '\0') + R"("})", "", ""},
      {R"({"type":"blocked","domain":"bad.example","reason":7})", R"({"ok":true})",
       R"({"at":1700000000,"domain":"bad.example","reason":null,"type":"blocked"})"},
      // The reason rule is shared with the Safari handler; its finer points.
      {R"({"type":"site-request","domain":"example.com","reason":["a"]})", R"({"error":"invalid_reason","ok":false})",
       ""},
      {R"({"type":"site-request","domain":"example.com","reason":""})", R"({"ok":true})",
       R"({"at":1700000000,"domain":"example.com","reason":null,"type":"site-request"})"},
      {R"({"type":"site-request","domain":"example.com","reason":"\n"})", R"({"ok":true})",
       R"({"at":1700000000,"domain":"example.com","reason":null,"type":"site-request"})"},
      {R"({"type":"site-request","domain":"example.com","reason":" \u00a0for homework\u2029\u3000 "})",
       R"({"ok":true})", R"({"at":1700000000,"domain":"example.com","reason":"for homework","type":"site-request"})"},
      {R"({"type":"site-request","domain":"example.com","reason":" \u00a0for homework\u3000\r\n"})",
       R"({"error":"invalid_reason","ok":false})", ""},
      {R"({"type":"site-request","domain":"example.com","reason":"a\tb"})", R"({"error":"invalid_reason","ok":false})",
       ""},
      {R"({"type":"site-request","domain":"example.com","reason":"a\u007fb"})",
       R"({"error":"invalid_reason","ok":false})", ""},
      {R"({"type":"site-request","domain":"example.com","reason":"please\u0085"})",
       R"({"error":"invalid_reason","ok":false})", ""},
      // Format characters and separators are no control characters.
      {R"({"type":"site-request","domain":"example.com","reason":"a\u200bb\u2028c"})", R"({"ok":true})",
       "{\"at\":1700000000,\"domain\":\"example.com\",\"reason\":\"a\u200bb\u2028c\",\"type\":\"site-request\"}"},
      {R"({"type":"blocked","domain":"localhost"})", R"({"error":"invalid_domain","ok":false})", ""},
      {R"({"type":"blocked"})", R"({"error":"invalid_domain","ok":false})", ""},
      {R"({"type":"site-request","domain":["a.com"]})", R"({"error":"invalid_domain","ok":false})", ""},
  };
  // The two-byte case: "é" 200 times.
  std::string e200;
  for (int i = 0; i < 200; ++i) e200 += "\u00e9";
  cases[9].message = R"({"type":"site-request","domain":"example.com","reason":")" + e200 + R"("})";
  cases[9].reply = R"({"ok":true})";
  cases[9].line = R"({"at":1700000000,"domain":"example.com","reason":")" + e200 + R"(","type":"site-request"})";

  std::string expected;
  for (const auto& c : cases) {
    EXPECT_EQ(json::dump(ask(c.message)), c.reply) << c.message;
    if (!c.line.empty()) expected += c.line + "\n";
    EXPECT_EQ(get(dir.path() / "site-requests.jsonl"), expected) << c.message;
  }
  EXPECT_TRUE(web::waiting(dir));
}

TEST_F(Paired, QueueFullAboveLimit) {
  const std::string line = R"({"type":"blocked","domain":"a.com"})";
  put(dir.path() / "site-requests.jsonl", std::string(65'535, 'x') + "\n");  // exactly 65,536
  EXPECT_EQ(json::dump(ask(line)), R"({"ok":true})");
  auto size = fs::file_size(dir.path() / "site-requests.jsonl");
  EXPECT_GT(size, 65'536u);
  EXPECT_EQ(json::dump(ask(line)), R"({"error":"queue_full","ok":false})");
  EXPECT_EQ(fs::file_size(dir.path() / "site-requests.jsonl"), size);
}

TEST_F(Paired, QueueWithoutFinalLineFeedIsNotGlued) {
  // A line cut short earlier (no line feed) must not swallow the next request.
  put(dir.path() / "site-requests.jsonl", R"({"at":1700000000,"domain":"a.com","rea)");
  EXPECT_EQ(json::dump(ask(R"({"type":"blocked","domain":"b.com"})")), R"({"ok":true})");
  auto lines = web::recent_lines(get(dir.path() / "site-requests.jsonl"), NOW);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(json::dump(lines[0]), R"({"at":1700000000,"domain":"b.com","reason":null,"type":"blocked"})");
}

TEST_F(Paired, QueueWriteFailureIsIo) {
  // No byte may be written to any file of this process for the moment.
  struct NoWrites {
    rlimit old{};
    void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    NoWrites() {
      ::getrlimit(RLIMIT_FSIZE, &old);
      rlimit none = old;
      none.rlim_cur = 0;
      ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoWrites() {
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, handler);
    }
  };
  json::Value answer;
  {
    NoWrites none;
    answer = ask(R"({"type":"blocked","domain":"b.com"})");
  }
  EXPECT_EQ(json::dump(answer), R"({"error":"io","ok":false})");
}

// What stands in place of the queue (a folder, a FIFO, a link) is kept aside and the request
// queued in a new file; the host never waits on a FIFO nor writes through a link.
TEST_F(Paired, QueueInPlaceOfSomethingElseIsMadeAgain) {
  const fs::path queue = dir.path() / "site-requests.jsonl";
  const fs::path elsewhere = dir.path() / "elsewhere";
  put(elsewhere, "");
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"a folder", [&] { fs::create_directories(queue / "inside"); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(queue.c_str(), 0600), 0); }},
      {"a link", [&] { fs::create_symlink(elsewhere, queue); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    std::error_code ec;
    fs::remove(queue, ec);
    make();
    EXPECT_EQ(json::dump(ask(R"({"type":"blocked","domain":"b.com"})")), R"({"ok":true})");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(queue)));
    EXPECT_EQ(web::recent_lines(get(queue), NOW).size(), 1u);
    EXPECT_EQ(get(elsewhere), "");
  }
}

// ---- usage ---------------------------------------------------------------------------------

TEST_F(Paired, UsageLimits) {
  auto with_sites = [](int n) {
    std::string m = R"({"type":"usage","date":"2024-05-01","sites":{)";
    for (int i = 0; i < n; ++i) m += (i ? "," : "") + ("\"s" + std::to_string(i) + ".com\":1");
    return m + "}}";
  };
  struct Case {
    std::string message;
    std::string reply;
  } cases[] = {
      {R"({"type":"usage","sites":{}})", R"({"error":"invalid_date","ok":false})"},
      {R"({"type":"usage","date":20240501,"sites":{}})", R"({"error":"invalid_date","ok":false})"},
      {R"({"type":"usage","date":"2024-02-30","sites":{}})", R"({"error":"invalid_date","ok":false})"},
      {R"({"type":"usage","date":"2024-5-01","sites":{}})", R"({"error":"invalid_date","ok":false})"},
      {R"({"type":"usage","date":"2024-05-01"})", R"({"error":"invalid_sites","ok":false})"},
      {R"({"type":"usage","date":"2024-05-01","sites":[]})", R"({"error":"invalid_sites","ok":false})"},
      {with_sites(501), R"({"error":"invalid_sites","ok":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(ask(c.message)), c.reply) << c.message;
  EXPECT_FALSE(fs::exists(dir.path() / "web-sites.json"));
  EXPECT_EQ(json::dump(ask(with_sites(500))), R"({"ok":true})");
  EXPECT_EQ(web::read_sites(dir)["2024-05-01"]["chrome"].size(), 500u);
}

TEST(UsageSites, AcceptedMembers) {
  Value sites = msg(R"({"Example.com":5,"www.example.com":9,"big.com":86401,"zero.com":0,"neg.com":-3,"frac.com":1.5,)"
                    R"("text.com":"4","null.com":null,"localhost":3,"huge.com":18446744073709551615,"ok.org":86400})");
  auto got = web::usage_sites(sites);
  // "Example.com" and "www.example.com" both name example.com; byte-wise order puts
  // "www.example.com" last, so its 9 wins.
  std::map<std::string, std::uint64_t> want{
      {"big.com", 86400}, {"example.com", 9}, {"huge.com", 86400}, {"ok.org", 86400}};
  EXPECT_EQ(got, want);
}

TEST_F(Paired, UsageMergesPerBrowserAndKeepsFourDates) {
  EXPECT_EQ(json::dump(ask(R"({"type":"usage","date":"2024-05-02","sites":{"a.com":10}})")), R"({"ok":true})");
  EXPECT_EQ(json::dump(ask(R"({"type":"usage","browser":"edge","date":"2024-05-02","sites":{"b.com":20}})")),
            R"({"ok":true})");
  // The same browser and date again replaces that browser's map.
  ask(R"({"type":"usage","date":"2024-05-02","sites":{"c.com":30}})");
  EXPECT_EQ(get(dir.path() / "web-sites.json"), R"({"2024-05-02":{"chrome":{"c.com":30},"edge":{"b.com":20}}})");
  for (auto d : {"2024-05-03", "2024-05-04", "2024-05-05"}) {
    ask(std::string(R"({"type":"usage","date":")") + d + R"(","sites":{}})");
  }
  ask(R"({"type":"usage","date":"2024-05-06","sites":{"d.com":1}})");
  EXPECT_EQ(
      get(dir.path() / "web-sites.json"),
      R"({"2024-05-03":{"chrome":{}},"2024-05-04":{"chrome":{}},"2024-05-05":{"chrome":{}},"2024-05-06":{"chrome":{"d.com":1}}})");
  // An older date than all four is written and removed again at once.
  EXPECT_EQ(json::dump(ask(R"({"type":"usage","date":"2020-01-01","sites":{"e.com":1}})")), R"({"ok":true})");
  EXPECT_EQ(web::read_sites(dir).count("2020-01-01"), 0u);
  EXPECT_EQ(web::read_sites(dir).size(), 4u);
}

TEST_F(Paired, UsageStartsFreshOverMalformedFile) {
  put(dir.path() / "web-sites.json", R"({"2024-05-01":{"chrome":{"a.com":-1}}})");
  EXPECT_TRUE(web::read_sites(dir).empty());
  ask(R"({"type":"usage","date":"2024-05-02","sites":{"b.com":2}})");
  EXPECT_EQ(get(dir.path() / "web-sites.json"), R"({"2024-05-02":{"chrome":{"b.com":2}}})");
  for (std::string_view bad : {R"({"2024-01-01":{"chrome":{"x.com":1.5}}})", R"({"2024-01-01":[]})",
                               R"({"2024-01-01":{"chrome":[]}})", "{\"2024", "[]"}) {
    put(dir.path() / "web-sites.json", bad);
    EXPECT_TRUE(web::read_sites(dir).empty()) << bad;
    ask(R"({"type":"usage","date":"2024-05-02","sites":{"b.com":2}})");
    EXPECT_EQ(get(dir.path() / "web-sites.json"), R"({"2024-05-02":{"chrome":{"b.com":2}}})") << bad;
  }
}

TEST_F(Paired, FailedWritesAnswerIoOrAreDropped) {
  // A folder where the temporary file of a write belongs makes every write of that file fail.
  for (const char* name : {"web-sites.json.new", "web-heartbeat.new"}) fs::create_directories(dir.path() / name / "x");
  EXPECT_EQ(json::dump(ask(R"({"type":"usage","date":"2024-05-01","sites":{"a.com":5}})")),
            R"({"error":"io","ok":false})");
  // The heartbeat is dropped; hello answers all the same.
  EXPECT_EQ(ask(R"({"type":"hello"})").value("ok", false), true);
}

// Several host processes rewriting the same files at once lose nothing and never leave a
// broken file: each process records its own browser, many times over.
TEST(Hosts, ConcurrentHostsLoseNoChange) {
  // In memory where the machine has it: a holder slowed down by a busy disk's flushes past
  // the lock's wait would make the others go on without it, which is not what this checks.
  TempDir dir(fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
  ASSERT_FALSE(dir.path().empty());
  put(dir.path() / "web.json", WEB);
  const char* browsers[] = {"chrome", "edge", "brave", "firefox", "safari"};
  std::vector<pid_t> kids;
  for (const char* b : browsers) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < 40; ++i) {
        std::string hello = std::string(R"({"type":"hello","browser":")") + b + "\"}";
        std::string usage = std::string(R"({"type":"usage","date":"2024-05-01","browser":")") + b +
                            R"(","sites":{"a.com":)" + std::to_string(i + 1) + "}}";
        ok &= web::answer(dir.path(), msg(hello), NOW + i).value("ok", false);
        ok &= web::answer(dir.path(), msg(usage), NOW + i).value("ok", false);
      }
      ::_exit(ok ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto beats = web::read_heartbeats(dir);
  auto sites = web::read_sites(dir);
  for (const char* b : browsers) {
    EXPECT_EQ(beats[b].at, NOW + 39) << b;
    EXPECT_EQ(sites["2024-05-01"][b]["a.com"], 40u) << b;
  }
}

// ---- taking the queue ------------------------------------------------------------------------

TEST(RecentLines, AgeAndForm) {
  std::string text =
      "{\"at\":1699395200,\"n\":1}\n"      // exactly 604,800 s old: dropped
      "{\"at\":1699395201,\"n\":2}\r\n"    // 604,799 s old, CRLF: kept
      "{\"at\":1700003600,\"n\":3}\n"      // an hour ahead: kept
      "{\"at\":1699999999.5,\"n\":4}\n"    // fraction: dropped
      "{\"at\":\"1700000000\",\"n\":5}\n"  // text: dropped
      "\n"
      "not json\n"
      "[1]\n"
      "{\"n\":6}\n"
      "{\"at\":-9223372036854775808,\"n\":7}\n"  // far past, no overflow: dropped
      "{\"at\":9223372036854775807,\"n\":8}\n"   // far future: kept
      "{\"at\":1700000000,\"n\":9}";             // last line without line feed: kept
  std::vector<int> got;
  for (auto& v : web::recent_lines(text, NOW)) got.push_back(v["n"].get<int>());
  EXPECT_EQ(got, (std::vector<int>{2, 3, 8, 9}));
}

struct Queue : ::testing::Test {
  TempDir dir;
  fs::path q() const { return dir.path() / "site-requests.jsonl"; }
  fs::path taken() const { return dir.path() / "site-requests.jsonl.taken"; }
  fs::path sending() const { return dir.path() / "site-requests.sending"; }
  // Ten seconds ago, read once: a line built again later in the test is the same line even when
  // a second has passed meanwhile.
  const std::time_t at = std::time(nullptr) - 10;
  std::string line(int n) const { return R"({"at":)" + std::to_string(at) + R"(,"n":)" + std::to_string(n) + "}\n"; }
  static std::vector<int> ns(const std::vector<Value>& entries) {
    std::vector<int> out;
    for (auto& v : entries) out.push_back(v["n"].get<int>());
    return out;
  }
};

TEST_F(Queue, NoQueueChangesNoFile) {
  put(sending(), line(1) + line(2));
  EXPECT_EQ(ns(web::pending(dir)), (std::vector<int>{1, 2}));
  EXPECT_EQ(get(sending()), line(1) + line(2));
  std::size_t files = 0;
  for (auto& e : fs::directory_iterator(dir.path())) files += (void(e), 1);
  EXPECT_EQ(files, 1u);
  EXPECT_FALSE(web::waiting(dir));
}

TEST_F(Queue, SendingFirstThenTaken) {
  put(sending(), line(1));
  put(q(), line(2) + line(3));
  EXPECT_TRUE(web::waiting(dir));
  EXPECT_EQ(ns(web::pending(dir)), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(fs::exists(q()));
  EXPECT_FALSE(fs::exists(taken()));
  EXPECT_FALSE(web::waiting(dir));
}

TEST_F(Queue, LeftoverTakenIsSentNotOverwritten) {
  // A pass whose write failed left lines in the taken file; a new queue has appeared since.
  put(sending(), line(1));
  put(taken(), line(2));
  put(q(), line(3));
  EXPECT_EQ(ns(web::pending(dir)), (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(fs::exists(taken()));
  EXPECT_FALSE(fs::exists(q()));
}

TEST_F(Queue, LeftoverTakenStaysWhenSendingCannotBeWritten) {
  put(taken(), line(2));
  put(q(), line(3));
  fs::create_directory(sending());  // sending cannot be read nor replaced
  EXPECT_TRUE(web::pending(dir).empty());
  // Neither file was overwritten: both requests are still on disk.
  EXPECT_EQ(get(taken()), line(2));
  EXPECT_EQ(get(q()), line(3));
  fs::remove(sending());
  EXPECT_EQ(ns(web::pending(dir)), (std::vector<int>{2, 3}));
}

TEST_F(Queue, BadBytesDropOnlyTheirLine) {
  // A sending file without a final line feed, and a taken line holding invalid UTF-8.
  std::string last = line(1);
  last.pop_back();
  put(sending(), last);
  put(q(), line(2) + "{\"at\":1,\"bad\":\"\xff\xfe\"}\n" + line(3));
  EXPECT_EQ(ns(web::pending(dir)), (std::vector<int>{1, 2, 3}));
}

TEST_F(Queue, KeepRewritesOrDeletes) {
  std::vector<Value> two{msg(R"({"at":5,"b":1})"), msg(R"({"a":"x","at":6})")};
  web::keep(dir, two);
  EXPECT_EQ(get(sending()), "{\"at\":5,\"b\":1}\n{\"a\":\"x\",\"at\":6}\n");
  web::keep(dir, {});
  EXPECT_FALSE(fs::exists(sending()));
}

// pending must never fail: a queue name whose status cannot be read (here a link to itself,
// so every look at it ends in "too many levels of symbolic links") counts as no queue.
TEST_F(Queue, UnreadableQueueEntryIsNoFailure) {
  put(sending(), line(1));
  fs::create_symlink("site-requests.jsonl", q());
  std::vector<Value> got;
  EXPECT_NO_THROW(got = web::pending(dir));
  EXPECT_EQ(ns(got), (std::vector<int>{1}));
  fs::remove(q());
  fs::create_symlink("site-requests.jsonl.taken", taken());
  EXPECT_NO_THROW(got = web::pending(dir));
  EXPECT_EQ(ns(got), (std::vector<int>{1}));
}

// ---- the lock ---------------------------------------------------------------------------------

// A clock for the lock's wait: its pause moves fake time on, and at chosen fake moments
// does what the test scheduled (a holder lets go) before the wait looks again.
class FakeClock {
 public:
  using Moment = std::chrono::steady_clock::duration;
  void at(Moment when, std::function<void()> what) { due_.push_back({when, std::move(what)}); }
  Moment elapsed() const { return now_; }
  web::detail::LockClock clock() {
    return {[this] { return std::chrono::steady_clock::time_point{} + now_; },
            [this](std::chrono::milliseconds pause) {
              now_ += pause;
              for (auto& [when, what] : due_)
                if (what && now_ >= when) std::exchange(what, nullptr)();
            }};
  }

 private:
  Moment now_{};
  std::vector<std::pair<Moment, std::function<void()>>> due_;
};

// Another process (python3) that waits for the lock of a file (flock, exclusive), says "held"
// once it has it, and keeps it until told to let go; no sleeps, only pipes.
class Holder {
 public:
  // busy: once it holds the lock it works without pause (a writer on a busy machine) instead
  // of sleeping; it lets go only when it is killed.
  explicit Holder(const fs::path& file, bool busy = false) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    pid_ = wexa_test::spawn({"/usr/bin/python3", "-c",
                             "import fcntl, sys\n"
                             "f = open(sys.argv[1], 'a')\n"
                             "fcntl.flock(f, fcntl.LOCK_EX)\n"
                             "print('held', flush=True)\n"
                             "if sys.argv[2] == 'busy':\n"
                             "    while True: pass\n"
                             "sys.stdin.read()\n",
                             file.string(), busy ? "busy" : "idle"},
                            wexa_test::environment_without({}), {{in[0], STDIN_FILENO}, {out[1], STDOUT_FILENO}});
    ::close(in[0]);
    ::close(out[1]);
    tell_ = in[1];
    hears_ = out[0];
    busy_ = busy;
  }
  ~Holder() {
    if (tell_ >= 0) ::close(tell_);
    if (hears_ >= 0) ::close(hears_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // Whether it says it holds the lock, within a (scaled) ceiling.
  bool holds() {
    std::string said;
    const int limit = static_cast<int>(wexa_test::ceiling(std::chrono::seconds(10)).count());
    for (char c = 0; pid_ > 0 && said.size() < 16;) {
      pollfd p{hears_, POLLIN, 0};
      if (::poll(&p, 1, limit) != 1 || ::read(hears_, &c, 1) != 1 || c == '\n') break;
      said += c;
    }
    if (said != "held") return false;
    // Once it says so it goes to sleep (or, busy, works on): a holder still on its way to
    // sleep looks at work to the lock and would be waited for longer.
    if (busy_) return true;
    const auto until = std::chrono::steady_clock::now() + wexa_test::ceiling(std::chrono::seconds(10));
    while (state() != 'S') {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Stops the process (SIGSTOP): it keeps the lock and does nothing more.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGSTOP);
    int status = 0;
    ::waitpid(pid_, &status, WUNTRACED);  // returns once it has stopped
  }
  // Lets go of the lock: returns once the process (and with it the lock) is gone.
  void let_go() {
    if (pid_ > 0 && busy_) ::kill(pid_, SIGKILL);
    if (tell_ >= 0) ::close(tell_);
    tell_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Its state letter in /proc (R, S, D, T...); '?' when it cannot be read.
  char state() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? '?' : all[close + 2];
  }

  pid_t pid_ = -1;
  int tell_ = -1;
  int hears_ = -1;
  bool busy_ = false;
};

struct LockFile {
  explicit LockFile(const fs::path& folder)
      : fd(::open((folder / "web.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {}
  ~LockFile() {
    if (fd >= 0) ::close(fd);
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  int fd;
};

// The lock serialises the bridge's writers for their short read-change-write; a holder that
// keeps it longer (another process, stopped or hung) is waited for only briefly. On the real
// clock: only the lower bound, which no load can break.
TEST(Lock, WaitsBrieflyForAnotherProcessThenGoesOn) {
  TempDir dir;
  {
    web::Lock free(dir);
    EXPECT_TRUE(free.held());
  }
  wexa_test::ForeignLock other(dir.path() / "web.lock", 20);
  ASSERT_TRUE(other.held());
  auto start = std::chrono::steady_clock::now();
  {
    web::Lock busy(dir);
    EXPECT_FALSE(busy.held());
    EXPECT_GE(std::chrono::steady_clock::now() - start, web::LOCK_WAIT);
  }

  // Without the lock the message is still answered and recorded.
  put(dir.path() / "web.json", "{}");
  EXPECT_EQ(json::dump(web::answer(dir, msg(R"({"type":"blocked","domain":"a.com"})"), NOW)), R"({"ok":true})");
  EXPECT_EQ(web::recent_lines(get(dir.path() / "site-requests.jsonl"), NOW).size(), 1u);
}

// Puts a fake clock in the place of the one every Lock waits with, for its lifetime.
class LockClockInPlace {
 public:
  explicit LockClockInPlace(web::detail::LockClock fake)
      : real_(std::exchange(web::detail::lock_clock(), std::move(fake))) {}
  ~LockClockInPlace() { web::detail::lock_clock() = std::move(real_); }
  LockClockInPlace(const LockClockInPlace&) = delete;
  LockClockInPlace& operator=(const LockClockInPlace&) = delete;

 private:
  web::detail::LockClock real_;
};

// A browser's message is answered within a second while another process keeps the lock (on
// the fake clock: the answer waits for the lock once, briefly, and no longer).
TEST(Lock, AMessageIsAnsweredWithinASecondWhileAnotherProcessKeepsTheLock) {
  TempDir dir;
  put(dir.path() / "web.json", "{}");
  Holder other(dir.path() / "web.lock");
  ASSERT_TRUE(other.holds());
  FakeClock fake;
  json::Value reply;
  {
    LockClockInPlace in_place(fake.clock());
    reply = web::answer(dir, msg(R"({"type":"blocked","domain":"a.com"})"), NOW);
  }
  EXPECT_EQ(json::dump(reply), R"({"ok":true})");
  EXPECT_GE(fake.elapsed(), web::LOCK_WAIT);
  EXPECT_LT(fake.elapsed(), std::chrono::seconds(1));
  EXPECT_EQ(web::recent_lines(get(dir.path() / "site-requests.jsonl"), NOW).size(), 1u);
}

// How briefly, on the fake clock: the same holder is given up on once LOCK_WAIT has passed,
// not before and not much later (nowhere near LOCK_LIMIT).
TEST(Lock, AHolderThatNeverLetsGoIsGivenUpOnAfterTheWait) {
  TempDir dir;
  Holder other(dir.path() / "web.lock");
  ASSERT_TRUE(other.holds());
  LockFile file(dir);
  ASSERT_GE(file.fd, 0);
  FakeClock fake;
  EXPECT_FALSE(web::detail::take_lock(file.fd, fake.clock()));
  EXPECT_GE(fake.elapsed(), web::LOCK_WAIT);
  EXPECT_LT(fake.elapsed(), web::LOCK_WAIT + web::LOCK_WAIT / 4);
}

// A holder at work keeps the lock longer than the wait on a busy machine (or in a slow fsync):
// it is waited for, to LOCK_LIMIT in all, else two writers would rewrite the file at once.
// Asleep or stopped, it is given up on after the wait.
TEST(Lock, AHolderAtWorkIsWaitedForAnIdleOneNot) {
  struct Case {
    const char* name;
    bool busy;
    bool stopped;
    bool lets_go;  // at 3/2 of the wait
    bool held;
    std::chrono::milliseconds at_least, below;
  };
  const Case cases[] = {
      {"at work, lets go", true, false, true, true, web::LOCK_WAIT * 3 / 2, web::LOCK_LIMIT},
      {"at work, never lets go", true, false, false, false, web::LOCK_LIMIT, web::LOCK_LIMIT * 5 / 4},
      {"stopped", true, true, false, false, web::LOCK_WAIT, web::LOCK_WAIT * 5 / 4},
      {"asleep", false, false, false, false, web::LOCK_WAIT, web::LOCK_WAIT * 5 / 4},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Holder other(dir.path() / "web.lock", c.busy);
    ASSERT_TRUE(other.holds()) << c.name;
    if (c.stopped) other.stop();
    LockFile file(dir);
    ASSERT_GE(file.fd, 0);
    FakeClock fake;
    if (c.lets_go) fake.at(web::LOCK_WAIT * 3 / 2, [&] { other.let_go(); });
    EXPECT_EQ(web::detail::take_lock(file.fd, fake.clock()), c.held) << c.name;
    EXPECT_GE(fake.elapsed(), c.at_least) << c.name;
    EXPECT_LT(fake.elapsed(), c.below) << c.name;
  }
}

// Writers that take the lock one after another (hosts of several browsers) are waited for,
// also when together they keep it longer than one holder may: the first lets go at 3/4 of
// the wait, its successor (queued for the lock meanwhile) at 3/2 of it.
TEST(Lock, ALockPassingBetweenWritersIsWaitedFor) {
  TempDir dir;
  Holder first(dir.path() / "web.lock");
  ASSERT_TRUE(first.holds());
  Holder second(dir.path() / "web.lock");
  LockFile file(dir);
  ASSERT_GE(file.fd, 0);
  FakeClock fake;
  bool passed = false;
  fake.at(web::LOCK_WAIT * 3 / 4, [&] {
    first.let_go();
    // While the clock pauses we do not try the lock, so it goes to the waiting successor.
    passed = second.holds();
  });
  fake.at(web::LOCK_WAIT * 3 / 2, [&] { second.let_go(); });
  EXPECT_TRUE(web::detail::take_lock(file.fd, fake.clock()));
  EXPECT_TRUE(passed);
  // We held it only once the successor had let go: waiting our turn, not giving up at LOCK_WAIT.
  EXPECT_GE(fake.elapsed(), web::LOCK_WAIT * 3 / 2);
}

// A holder that lets go within the wait is waited for: its change comes first, ours after.
TEST(Lock, AShortHoldIsWaitedFor) {
  TempDir dir;
  int fd = ::open((dir.path() / "web.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  LockFile file(dir);
  ASSERT_GE(file.fd, 0);
  FakeClock fake;
  fake.at(web::LOCK_WAIT / 4, [&] { ::close(std::exchange(fd, -1)); });
  EXPECT_TRUE(web::detail::take_lock(file.fd, fake.clock()));
  EXPECT_GE(fake.elapsed(), web::LOCK_WAIT / 4);
  if (fd >= 0) ::close(fd);
}

TEST(Call, PathsAndBodies) {
  struct Case {
    std::string_view entry;
    std::string_view path;
    std::string_view body;
  } cases[] = {
      {R"({"at":1,"domain":"bad.example","reason":null,"type":"blocked"})", "/policy/public/1.0/blocked",
       R"({"reason":"WEB_FILTER","target":{"id":"bad.example","kind":"DOMAIN","label":"bad.example","platform":"ANY"}})"},
      {R"({"at":1,"domain":"a.com","reason":null,"type":"site-request"})", "/request/public/1.0/create",
       R"({"minutes":0,"reason":null,"target":{"id":"a.com","kind":"DOMAIN","label":"a.com","platform":"ANY"}})"},
      {R"({"at":1,"domain":"a.com","reason":"hw"})", "/request/public/1.0/create",
       R"({"minutes":0,"reason":"hw","target":{"id":"a.com","kind":"DOMAIN","label":"a.com","platform":"ANY"}})"},
      {R"({"at":1,"type":"other"})", "/request/public/1.0/create",
       R"({"minutes":0,"reason":null,"target":{"id":"","kind":"DOMAIN","label":"","platform":"ANY"}})"},
      {R"({"domain":"a\tb\nc\rd.com","type":"blocked"})", "/policy/public/1.0/blocked",
       R"({"reason":"WEB_FILTER","target":{"id":"a\tb\nc\rd.com","kind":"DOMAIN","label":"abcd.com","platform":"ANY"}})"},
  };
  for (const auto& c : cases) {
    auto got = web::call(msg(c.entry));
    EXPECT_EQ(got.path, c.path) << c.entry;
    EXPECT_EQ(json::dump(got.body), c.body) << c.entry;
  }
}

TEST(Label, CutsAtEightyCharacters) {
  std::string site(100, 'a');
  EXPECT_EQ(web::label(site), std::string(80, 'a'));
  EXPECT_EQ(web::label("\t\n\r" + std::string(80, 'b') + "c"), std::string(80, 'b'));
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "\u00e9";
  EXPECT_EQ(web::label(wide), wide.substr(0, 160));
}

// ---- heartbeats and site seconds across folders ------------------------------------------------

TEST(Heartbeats, MergeNewest) {
  TempDir data, shared;
  put(data.path() / "web-heartbeat", R"({"chrome":{"at":100,"incognito":true},"edge":{"at":50,"incognito":false}})");
  put(shared.path() / "web-heartbeat", R"({"chrome":{"at":200,"incognito":false},"edge":{"at":50},"safari":7})");
  std::vector<fs::path> folders{data.path(), shared.path()};
  auto got = web::heartbeats(folders);
  EXPECT_EQ(got["chrome"], (web::Seen{200, false}));
  EXPECT_EQ(got["edge"], (web::Seen{50, false}));  // equal times: the data folder's entry stays
  EXPECT_EQ(got["safari"], (web::Seen{7, std::nullopt}));
  put(data.path() / "web-heartbeat", R"({"chrome":1700000000})");
  EXPECT_EQ(web::read_heartbeats(data)["chrome"], (web::Seen{1700000000, std::nullopt}));
  put(data.path() / "web-heartbeat", "[]");
  EXPECT_TRUE(web::read_heartbeats(data).empty());
}

TEST(Sites, SumCapAndOrder) {
  TempDir data, shared;
  put(data.path() / "web-sites.json",
      R"({"2024-05-01":{"chrome":{"example.com":50000,"b.com":10,"a.com":10},"edge":{"c.com":5}},"2024-05-02":{"chrome":{"z.com":1}}})");
  put(shared.path() / "web-sites.json", R"({"2024-05-01":{"safari":{"example.com":50000,"c.com":6}}})");
  std::vector<fs::path> folders{data.path(), shared.path()};
  using List = std::vector<std::pair<std::string, std::uint64_t>>;
  EXPECT_EQ(web::sites(folders, "2024-05-01"),
            (List{{"example.com", 86400}, {"c.com", 11}, {"a.com", 10}, {"b.com", 10}}));
  EXPECT_EQ(web::sites(folders, "2024-05-03"), List{});
  put(shared.path() / "web-sites.json", R"({"2024-05-01":{"safari":{"example.com":18446744073709551615}}})");
  EXPECT_EQ(web::sites(folders, "2024-05-01")[0], (std::pair<std::string, std::uint64_t>{"example.com", 86400}));
  put(shared.path() / "web-sites.json", R"({"2024-05-01":{"safari":{"x.com":1.0}}})");
  EXPECT_TRUE(web::read_sites(shared).empty());
}

// ---- folders and start-up --------------------------------------------------------------------

TEST(Folders, FromEnvironment) {
  {
    EnvVar home("HOME", "/home/kid"), xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(web::data_dir(), fs::path("/home/kid/.local/share/tarnilo.app.wexa"));
    EXPECT_EQ(web::container(), fs::path("/home/kid/.local/share/R9VQ2LKX7M.tarnilo.app.wexa"));
    auto list = web::dirs("/state/tarnilo.app.wexa");
    EXPECT_EQ(list,
              (std::vector<fs::path>{"/state/tarnilo.app.wexa", "/home/kid/.local/share/R9VQ2LKX7M.tarnilo.app.wexa"}));
  }
  {
    EnvVar home("HOME", "/home/kid"), xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(web::data_dir(), fs::path("/data/tarnilo.app.wexa"));
  }
  {
    EnvVar home("HOME", "/home/kid"), xdg("XDG_DATA_HOME", "relative/x");
    EXPECT_EQ(web::data_dir(), fs::path("/home/kid/.local/share/tarnilo.app.wexa"));
  }
  {
    EnvVar home("HOME", nullptr), xdg("XDG_DATA_HOME", "/data");
    EXPECT_EQ(web::data_dir(), std::nullopt);
    EXPECT_EQ(web::container(), std::nullopt);
    EXPECT_EQ(web::dirs("/d"), std::vector<fs::path>{"/d"});
  }
}

TEST(Start, LaunchedByBrowser) {
  struct Case {
    std::vector<const char*> args;
    bool host;
  } cases[] = {
      {{"/usr/bin/wexa"}, false},
      {{"/usr/bin/wexa", "--hidden"}, false},
      {{"/usr/bin/wexa", "chrome-extension://nfkodbhpgeajlmcinbhdkpeoagfjmlci/"}, true},
      {{"/usr/bin/wexa", "chrome-extension://"}, true},
      {{"chrome-extension://x/"}, false},
      {{"/usr/bin/wexa", "--hidden", "chrome-extension://x/"}, true},
      {{"/usr/bin/wexa", "/home/kid/.mozilla/native-messaging-hosts/com.withwexa.agent.json", "agent@withwexa.com"},
       true},
      {{"/usr/bin/wexa", "agent@withwexa.com.evil"}, false},
      {{"/usr/bin/wexa", "Chrome-Extension://x/"}, false},
      {{"/usr/bin/wexa", "chrome-extension://x/\xff"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(web::launched_by_browser(c.args), c.host) << (c.args.size() > 1 ? c.args[1] : c.args[0]);
  }
  EXPECT_EQ(web::FIREFOX_ID.size(), 18u);
}

// ---- manifests -------------------------------------------------------------------------------

TEST(Manifests, Texts) {
  EXPECT_EQ(web::chromium_manifest("/opt/wexa/wexa"),
            R"({"allowed_origins":["chrome-extension://nfkodbhpgeajlmcinbhdkpeoagfjmlci/"],)"
            R"("description":"Wexa: web rules for the Wexa browser extension","name":"com.withwexa.agent",)"
            R"("path":"/opt/wexa/wexa","type":"stdio"})");
  EXPECT_EQ(web::firefox_manifest("/opt/wexa/wexa"),
            R"({"allowed_extensions":["agent@withwexa.com"],)"
            R"("description":"Wexa: web rules for the Wexa browser extension","name":"com.withwexa.agent",)"
            R"("path":"/opt/wexa/wexa","type":"stdio"})");
}

TEST(Manifests, InstallIntoExistingBrowsers) {
  struct Case {
    std::vector<std::string> folders;  // created below HOME
    std::vector<std::string> files;    // plain files created below HOME
    bool sandboxed;
    std::vector<std::string> written;  // manifests expected below HOME
  } cases[] = {
      {{".mozilla"}, {}, false, {".mozilla/native-messaging-hosts/com.withwexa.agent.json"}},
      {{".config/google-chrome", ".config/chromium", ".config/microsoft-edge", ".config/BraveSoftware/Brave-Browser",
        ".mozilla"},
       {},
       false,
       {".config/google-chrome/NativeMessagingHosts/com.withwexa.agent.json",
        ".config/chromium/NativeMessagingHosts/com.withwexa.agent.json",
        ".config/microsoft-edge/NativeMessagingHosts/com.withwexa.agent.json",
        ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts/com.withwexa.agent.json",
        ".mozilla/native-messaging-hosts/com.withwexa.agent.json"}},
      {{".config/chromium", ".mozilla"}, {}, true, {}},
      {{".config"}, {".config/microsoft-edge"}, false, {}},
  };
  for (const auto& c : cases) {
    TempDir home;
    EnvVar h("HOME", home.path().c_str()), x("XDG_CONFIG_HOME", nullptr),
        s("APP_SANDBOX_CONTAINER_ID", c.sandboxed ? "1" : nullptr);
    for (const auto& f : c.folders) fs::create_directories(home.path() / f);
    for (const auto& f : c.files) put(home.path() / f, "");
    web::install("/opt/wexa/wexa");
    std::vector<std::string> written;
    for (auto& e : fs::recursive_directory_iterator(home.path())) {
      if (e.path().filename() == "com.withwexa.agent.json") {
        written.push_back(fs::relative(e.path(), home.path()).string());
      }
    }
    std::sort(written.begin(), written.end());
    auto want = c.written;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(written, want);
    for (const auto& w : written) {
      bool firefox = w.starts_with(".mozilla");
      EXPECT_EQ(get(home.path() / w),
                firefox ? web::firefox_manifest("/opt/wexa/wexa") : web::chromium_manifest("/opt/wexa/wexa"));
    }
  }
}

TEST(Manifests, ConfigHomeAndBadPath) {
  TempDir home, config;
  EnvVar h("HOME", home.path().c_str()), x("XDG_CONFIG_HOME", config.path().c_str()),
      s("APP_SANDBOX_CONTAINER_ID", nullptr);
  fs::create_directories(config.path() / "chromium");
  fs::create_directories(home.path() / ".config/chromium");
  web::install("/opt/wexa/\xff");
  EXPECT_FALSE(fs::exists(config.path() / "chromium/NativeMessagingHosts"));
  web::install("/opt/wexa/wexa");
  EXPECT_TRUE(fs::exists(config.path() / "chromium/NativeMessagingHosts/com.withwexa.agent.json"));
  EXPECT_FALSE(fs::exists(home.path() / ".config/chromium/NativeMessagingHosts"));
}

// ---- the web rules and the check ---------------------------------------------------------------

wexa_core::policy::WebFilter filter(std::string level, std::vector<std::string> allow = {},
                                    std::vector<std::string> block = {}, std::vector<std::string> categories = {}) {
  return {std::move(level), std::move(allow), std::move(block), std::move(categories)};
}

TEST(Publish, WritesAndWithdraws) {
  TempDir dir;
  web::Published record{"Ada \u00e9",
                        filter("STRICT", {"wiki.org"}, {"x.com"}, {"ADULT"}),
                        {msg(R"({"id":1,"b":[true]})"), Value("two")}};
  web::publish(dir, record);
  EXPECT_EQ(get(dir.path() / "web.json"),
            R"({"child":"Ada )"
            "\u00e9"
            R"(","sources":[{"b":[true],"id":1},"two"],)"
            R"("webFilter":{"allow":["wiki.org"],"block":["x.com"],"categories":["ADULT"],"level":"STRICT"}})");
  // hello answers exactly what publish wrote.
  Value reply = web::answer(dir, msg(R"({"type":"hello"})"), NOW);
  reply.erase("ok");
  EXPECT_EQ(json::dump(reply), get(dir.path() / "web.json"));

  for (auto f : {"site-requests.jsonl", "site-requests.sending", "web-sites.json"}) put(dir.path() / f, "x");
  web::publish(dir, std::nullopt);
  std::set<std::string> left;
  for (auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"web-heartbeat", "web-sites.json", "web.lock"}));
  web::publish(dir, std::nullopt);  // nothing to delete is no error
  EXPECT_EQ(json::dump(web::answer(dir, msg(R"({"type":"hello"})"), NOW)), R"({"error":"not_paired","ok":false})");
}

TEST(FreeTime, EasedFilter) {
  struct Case {
    wexa_core::policy::WebFilter in, out;
  } cases[] = {
      {filter("STRICT", {"a"}, {"b"}, {"ADS", "ADULT", "GAMBLING", "PHISHING", "ADULT"}),
       filter("STANDARD", {"a"}, {}, {"ADULT", "PHISHING", "ADULT"})},
      {filter("LISTS", {}, {"b"}, {"BYPASS", "MALWARE", "adult"}), filter("LISTS", {}, {}, {"BYPASS", "MALWARE"})},
      {filter("strict"), filter("strict")},
      {filter("OFF"), filter("OFF")},
  };
  for (const auto& c : cases) EXPECT_EQ(web::in_free_time(c.in), c.out) << c.in.level;
}

TEST(Check, States) {
  const std::string off = "The Wexa browser extension has not connected in the last 15 minutes.";
  struct Case {
    wexa_core::policy::WebFilter filter;
    web::Heartbeats beats;
    std::string state, detail;
  } cases[] = {
      {filter("OFF"), {{"chrome", {NOW, true}}}, "UNKNOWN", "No web filter is set."},
      {filter(""), {}, "UNKNOWN", "No web filter is set."},
      {filter("OFF", {}, {"x.com"}), {}, "OFF", off},
      {filter("STANDARD"), {{"chrome", {NOW - 899, std::nullopt}}}, "ACTIVE", "Chrome"},
      {filter("STANDARD"), {{"chrome", {NOW - 900, std::nullopt}}}, "OFF", off},
      {filter("STANDARD"), {{"chrome", {NOW - 2 * 86400, true}}}, "OFF", off},
      {filter("STANDARD"), {{"chrome", {NOW + 3600, false}}}, "PARTIAL", "Chrome*"},
      {filter("STANDARD"), {{"firefox", {NOW, true}}, {"chrome", {NOW, true}}}, "ACTIVE", "Chrome, Firefox"},
      {filter("STANDARD"), {{"chrome", {NOW, false}}, {"safari", {NOW, true}}}, "PARTIAL", "Chrome*, Safari"},
      {filter("STANDARD"), {{"opera", {NOW, true}}}, "OFF", off},
      {filter("STANDARD"), {{"edge", {INT64_MIN, true}}, {"brave", {INT64_MAX, false}}}, "PARTIAL", "Brave*"},
  };
  for (const auto& c : cases) {
    Value got = web::check(c.filter, c.beats, NOW);
    EXPECT_EQ(json::dump(got), json::dump(Value::object({{"detail", c.detail}, {"state", c.state}})))
        << c.filter.level << " " << c.detail;
  }
  // The written order is "detail" then "state".
  EXPECT_EQ(json::dump(web::check(filter("OFF"), {}, NOW)), R"({"detail":"No web filter is set.","state":"UNKNOWN"})");
}

}  // namespace
