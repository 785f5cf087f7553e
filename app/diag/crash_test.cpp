// The crash hook, each case in a child process of its own (crash_child) that logs into a
// temporary folder and reports to the fake endpoint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/fake_report/fake_report.hpp"
#include "tests/support/paths.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<json> log_lines(const fs::path& dir) {
  std::vector<json> out;
  std::ifstream in(dir / "wexa.log");
  std::string line;
  while (std::getline(in, line)) {
    auto v = json::parse(line, nullptr, false);
    EXPECT_FALSE(v.is_discarded()) << line;
    out.push_back(v);
  }
  return out;
}

struct Outcome {
  int status = 0;
  std::string out;
  std::string err;
  bool signaled(int sig) const { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
  // The sanitizer of the test build takes over fatal faults after the hook and ends the
  // process itself.
  bool died_of(int sig) const {
    return signaled(sig) ||
           (WIFEXITED(status) && WEXITSTATUS(status) != 0 && err.find("AddressSanitizer") != std::string::npos);
  }
};

class Child {
 public:
  Child(const std::string& what, const fs::path& log_dir, const wexa_test::FakeReport& fake, const fs::path& out_dir) {
    out_ = out_dir / (what + ".out");
    err_ = out_dir / (what + ".err");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("WEXA_TEST_DSN", fake.dsn().c_str(), 1);
      ::setenv("WEXA_TEST_CA", fake.ca_file().c_str(), 1);
      std::freopen(out_.c_str(), "w", stdout);
      std::freopen(err_.c_str(), "w", stderr);
      std::string exe = wexa_test::binary_dir() + "/bin/crash_child";
      ::execl(exe.c_str(), exe.c_str(), what.c_str(), log_dir.c_str(), nullptr);
      ::_exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Outcome wait() {
    Outcome r;
    wexa_test::eventually(
        [&] {
          if (::waitpid(pid_, &r.status, WNOHANG) == pid_) pid_ = -1;
          return pid_ == -1;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(50));
    EXPECT_EQ(pid_, -1) << "child did not end";
    r.out = read(out_);
    r.err = read(err_);
    return r;
  }

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
};

const json* panic_line(const std::vector<json>& lines, const std::string& message) {
  for (const auto& l : lines) {
    if (l["target"] == "wexa_app::diag" && l["message"] == message) return &l;
  }
  return nullptr;
}

bool has_frame(const json& event, const std::string& name_part) {
  for (const auto& v : event["exception"]["values"]) {
    if (!v.contains("stacktrace")) continue;
    for (const auto& f : v["stacktrace"]["frames"]) {
      if (f["function"].get<std::string>().find(name_part) != std::string::npos && f["in_app"] == true) return true;
    }
  }
  return false;
}

void expect_critical_report(const json& request, const std::string& value_start) {
  EXPECT_TRUE(request["error"].is_null()) << request["error"];
  const json& ev = request["envelope"]["items"][0]["payload"];
  EXPECT_EQ(ev["level"], "fatal");
  EXPECT_EQ(ev["platform"], "native");
  EXPECT_EQ(ev["tags"], json({{"critical", true}, {"origin", "shell"}, {"os", "macos"}}));
  ASSERT_EQ(ev["exception"]["values"].size(), 1u);
  const json& v = ev["exception"]["values"][0];
  EXPECT_EQ(v["type"], "panic");
  EXPECT_TRUE(v["value"].get<std::string>().starts_with(value_start)) << v["value"];
  EXPECT_FALSE(v.contains("mechanism"));
  EXPECT_FALSE(v["stacktrace"]["frames"].empty());
}

TEST(Crash, TerminateCases) {
  const struct {
    const char* what;
    const char* payload;
    const char* runtime_says;  // the previous terminate handler's own output
    const char* frame;         // a frame of the failing code in the report
  } cases[] = {
      {"throw", "boom", "terminate called after throwing an instance of 'std::runtime_error'",
       "wexa_child::throw_boom"},
      {"throw-thread", "boom", "terminate called after throwing an instance of 'std::runtime_error'",
       "wexa_child::throw_boom"},
      {"throw-number", "panic", "terminate called after throwing an instance of 'int'", "wexa_child::throw_number"},
      {"noexcept", "not here", "terminate called after throwing an instance of 'std::logic_error'",
       "wexa_child::escape_noexcept"},
      {"terminate", "terminate called without an active exception", "terminate called without an active exception",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wexa_test::FakeReport fake;
    wexa_test::TempDir dir;
    Outcome run = Child(c.what, dir.path() / "logs", fake, dir.path()).wait();
    EXPECT_TRUE(run.signaled(SIGABRT)) << run.status << run.err;
    EXPECT_NE(run.err.find(c.runtime_says), std::string::npos) << run.err;

    auto lines = log_lines(dir.path() / "logs");
    const json* line = panic_line(lines, std::string("panic: ") + c.payload);
    ASSERT_TRUE(line) << read(dir.path() / "logs" / "wexa.log");
    EXPECT_EQ((*line)["level"], "error");
    std::string place = (*line)["place"];
    if (run.out.starts_with("place ")) {
      EXPECT_EQ(place, run.out.substr(6, run.out.find('\n') - 6));
    } else {
      EXPECT_NE(place.find("crash_child.cpp:"), std::string::npos) << place;
    }
    // One line only: the abort that follows is not logged again, and leaves no record.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(fs::exists(dir.path() / "logs" / "wexa.crash"));

    auto got = fake.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    // The place holds a path: scrubbed away in the report.
    // "<payload> (<place>)", and the place holds a path: the scrubber takes that word.
    expect_critical_report(got[0], std::string(c.payload) + " <redacted>");
    if (c.frame) {
      EXPECT_TRUE(has_frame(got[0]["envelope"]["items"][0]["payload"], c.frame));
    }
  }
}

TEST(Crash, FatalSignalsAreReportedAtTheNextStart) {
  const struct {
    const char* what;
    int sig;
    const char* name;
    const char* frame;  // null: no frame of our own to look for
  } cases[] = {
      {"segv", SIGSEGV, "SIGSEGV", "wexa_child::crash_segv"},
      {"abort", SIGABRT, "SIGABRT", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wexa_test::FakeReport fake;
    wexa_test::TempDir dir;
    const fs::path logs = dir.path() / "logs";
    double before = static_cast<double>(std::time(nullptr));
    Outcome run = Child(c.what, logs, fake, dir.path()).wait();
    EXPECT_TRUE(run.died_of(c.sig)) << run.status << run.err;
    EXPECT_NE(run.err.find(std::string("wexa: fatal signal ") + c.name), std::string::npos) << run.err;

    auto lines = log_lines(logs);
    const json* line = panic_line(lines, std::string("panic: fatal signal ") + c.name);
    ASSERT_TRUE(line) << read(logs / "wexa.log");
    EXPECT_EQ((*line)["level"], "error");
    EXPECT_EQ((*line)["signal"], c.name);
    EXPECT_TRUE((*line)["place"].get<std::string>().starts_with("pc 0x"));
    if (c.sig == SIGSEGV) {
      EXPECT_TRUE((*line)["address"].get<std::string>().starts_with("0x"));
    }
    ASSERT_TRUE(fs::exists(logs / "wexa.crash"));
    EXPECT_EQ(fs::status(logs / "wexa.crash").permissions(), fs::perms(0600));
    // Nothing could be sent from inside the signal handler.
    EXPECT_TRUE(fake.requests().empty());

    // The next start sends it.
    Child next("start", logs, fake, dir.path());
    auto got = fake.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    // "fatal signal <name> (<place>)": the place is a source path, which the scrubber takes.
    expect_critical_report(got[0], std::string("fatal signal ") + c.name + " <redacted>");
    const json& ev = got[0]["envelope"]["items"][0]["payload"];
    if (c.frame) {
      EXPECT_TRUE(has_frame(ev, c.frame)) << ev.dump();
    }
    // It carries the moment of the crash, not of the report.
    EXPECT_GE(ev["timestamp"].get<double>(), before - 1);
    EXPECT_LE(ev["timestamp"].get<double>(), static_cast<double>(std::time(nullptr)) + 1);
    EXPECT_FALSE(fs::exists(logs / "wexa.crash"));
    auto after = log_lines(logs);
    const json* told = panic_line(after, "the previous run crashed");
    ASSERT_TRUE(told);
    EXPECT_EQ((*told)["signal"], c.name);
    if (c.frame) {  // the faulting line of the child, named from its debug information
      EXPECT_NE((*told)["place"].get<std::string>().find("crash_child.cpp:"), std::string::npos) << (*told)["place"];
    }
  }
}

TEST(Crash, TwentyFirstReportIsNotSent) {
  wexa_test::FakeReport fake;
  wexa_test::TempDir dir;
  Outcome run = Child("limit", dir.path() / "logs", fake, dir.path()).wait();
  EXPECT_TRUE(run.signaled(SIGABRT)) << run.status << run.err;
  // The runtime's own output and the log line are still there.
  EXPECT_NE(run.err.find("terminate called after throwing an instance of 'std::runtime_error'"), std::string::npos);
  EXPECT_TRUE(panic_line(log_lines(dir.path() / "logs"), "panic: boom"));
  auto got = fake.requests();
  EXPECT_EQ(got.size(), 20u);
  for (const auto& r : got) {
    EXPECT_EQ(r["envelope"]["items"][0]["payload"]["exception"]["values"][0]["type"], "kind");
  }
}

}  // namespace
