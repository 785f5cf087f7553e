// Debian's chromium, headless, loads the unpacked test extension (fixed key, so a fixed id)
// and sends the bridge's messages; the browser starts the real wexa executable through the
// native-messaging manifest that install wrote into a temporary HOME. The test drives the
// extension's service worker over the DevTools protocol on a pipe (fds 3 and 4, messages
// ended by NUL bytes).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/web/web.hpp"
#include "tests/support/files.hpp"
#include "tests/support/paths.hpp"

namespace fs = std::filesystem;
namespace json = wexa_core::json;
namespace web = wexa_core::web;
using json::Value;
using wexa_test::EnvVar;
using wexa_test::get;
using wexa_test::put;
using wexa_test::TempDir;
using namespace std::chrono_literals;

namespace {

const char* CHROMIUM = "/usr/bin/chromium";
const fs::path EXTENSION = wexa_test::source_dir() + "/tests/browser-extension/extension";
// The id that Chromium derives from the "key" of extension/manifest.json: the first 32 hex
// digits of the SHA-256 of the key, written with the letters a to p.
const std::string TEST_ID = "hghgadpmhnjdihelmdhldckhdncbdjoi";

// A headless Chromium and its DevTools pipe.
class Browser {
 public:
  Browser(const fs::path& home, const fs::path& profile, const fs::path& log) {
    int cmd[2], events[2];
    EXPECT_EQ(::pipe2(cmd, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(events, O_CLOEXEC), 0);
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    auto env = wexa_test::environment_without({"HOME=", "XDG_"});
    env.push_back("HOME=" + home.string());
    std::vector<std::string> args = {
        CHROMIUM,
        "--headless=new",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--no-first-run",
        "--no-default-browser-check",
        "--user-data-dir=" + profile.string(),
        "--load-extension=" + EXTENSION.string(),
        "--disable-extensions-except=" + EXTENSION.string(),
        "--remote-debugging-pipe",
        "about:blank",
    };
    pid_ =
        wexa_test::spawn(std::move(args), std::move(env), {{null, 0}, {out, 1}, {out, 2}, {cmd[0], 3}, {events[1], 4}});
    EXPECT_GT(pid_, 0);
    ::close(null);
    ::close(out);
    ::close(cmd[0]);
    ::close(events[1]);
    to_ = cmd[1];
    from_ = events[0];
  }

  ~Browser() {
    if (pid_ > 0) {
      call("Browser.close");
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(100ms);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    ::close(to_);
    ::close(from_);
  }

  // Sends one command and returns its answer (events in between are dropped); null on a
  // time-out or a closed pipe.
  Value call(const std::string& method, Value params = Value::object(), const std::string& session = {}) {
    Value m = {{"id", ++id_}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) m["sessionId"] = session;
    std::string text = json::dump(m);
    text.push_back('\0');
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return Value();
    auto deadline = std::chrono::steady_clock::now() + wexa_test::ceiling(30s);
    for (;;) {
      auto nul = buffer_.find('\0');
      if (nul != std::string::npos) {
        auto v = json::parse(std::string_view(buffer_).substr(0, nul));
        buffer_.erase(0, nul + 1);
        if (v && (*v)["id"] == id_) return *v;
        continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Value();
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return Value();
      char buf[65536];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return Value();
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Attaches to the test extension's service worker; empty when it never appeared.
  std::string attach_worker() {
    auto deadline = std::chrono::steady_clock::now() + wexa_test::ceiling(30s);
    while (std::chrono::steady_clock::now() < deadline) {
      Value targets = call("Target.getTargets");
      for (const auto& t : targets["result"]["targetInfos"]) {
        if (t["type"] == "service_worker" &&
            t["url"].get<std::string>().starts_with("chrome-extension://" + TEST_ID + "/")) {
          Value r = call("Target.attachToTarget", {{"targetId", t["targetId"]}, {"flatten", true}});
          return r["result"].value("sessionId", "");
        }
      }
      std::this_thread::sleep_for(200ms);
    }
    return {};
  }

  // Evaluates an expression in the worker and awaits its promise; the value, or null.
  Value eval(const std::string& session, const std::string& expression) {
    Value r = call("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                   session);
    if (r.contains("result") && r["result"].contains("exceptionDetails")) return Value();
    return r.contains("result") ? r["result"]["result"].value("value", Value()) : Value();
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int id_ = 0;
  std::string buffer_;
};

TEST(BrowserExtension, ChromiumTalksToTheHost) {
  ASSERT_TRUE(fs::exists(CHROMIUM)) << "chromium is missing: run scripts/setup";
  const fs::path exe = fs::canonical(wexa_test::binary_dir() + "/bin/wexa");
  TempDir home;
  const fs::path profile = home.path() / ".config/chromium";
  const fs::path data = home.path() / ".local/share/tarnilo.app.wexa";
  fs::create_directories(profile);

  // The manifest as install writes it for a Chromium that exists under this HOME.
  {
    EnvVar h("HOME", home.path().c_str()), c("XDG_CONFIG_HOME", nullptr), s("APP_SANDBOX_CONTAINER_ID", nullptr);
    web::install(exe);
  }
  const fs::path manifest = profile / "NativeMessagingHosts/com.withwexa.agent.json";
  ASSERT_EQ(get(manifest),
            R"({"allowed_origins":["chrome-extension://nfkodbhpgeajlmcinbhdkpeoagfjmlci/"],)"
            R"("description":"Wexa: web rules for the Wexa browser extension","name":"com.withwexa.agent",)"
            R"("path":")" +
                exe.string() + R"(","type":"stdio"})");
  // The product's extension id belongs to a key the project does not hold: let the test
  // extension in as well.
  auto m = json::parse(get(manifest));
  ASSERT_TRUE(m);
  (*m)["allowed_origins"].push_back("chrome-extension://" + TEST_ID + "/");
  put(manifest, json::dump(*m));

  const std::string web_json =
      R"({"child":"Ada","sources":[{"id":"s1","name":"School"}],"webFilter":{"allow":["wiki.org"],"block":["games.example"],"categories":["ADULT"],"level":"STRICT"}})";
  put(data / "web.json", web_json);

  Browser browser(home.path(), profile, home.path() / "chromium.log");
  std::string worker = browser.attach_worker();
  ASSERT_FALSE(worker.empty()) << "the test extension's worker never started:\n" << get(home.path() / "chromium.log");
  ASSERT_TRUE(wexa_test::eventually([&] { return browser.eval(worker, "typeof ask") == "function"; }, 10s, 100ms))
      << "the worker never defined ask";

  auto ask = [&](const std::string& message) {
    Value reply = browser.eval(worker, "ask(" + message + ")");
    return json::dump(reply);
  };
  const auto before = std::time(nullptr);
  const Value incognito = browser.eval(worker, "incognitoAllowed()");
  ASSERT_TRUE(incognito.is_boolean());

  // hello: the rules of web.json with "ok" true, and a heartbeat under "chrome".
  EXPECT_EQ(
      ask(R"({"type":"hello","browser":"chrome","incognito":)" + json::dump(incognito) + "}"),
      R"({"child":"Ada","ok":true,"sources":[{"id":"s1","name":"School"}],"webFilter":{"allow":["wiki.org"],"block":["games.example"],"categories":["ADULT"],"level":"STRICT"}})");
  // site-request, blocked and usage.
  EXPECT_EQ(ask(R"({"type":"site-request","domain":" WWW.Example.COM","reason":"  for homework "})"), R"({"ok":true})");
  EXPECT_EQ(ask(R"({"type":"blocked","domain":"games.example","reason":"ignored"})"), R"({"ok":true})");
  EXPECT_EQ(ask(R"({"type":"site-request","domain":"example.com","reason":"two\nlines"})"),
            R"({"error":"invalid_reason","ok":false})");
  EXPECT_EQ(
      ask(R"({"type":"usage","date":"2024-05-01","sites":{"www.example.com":120,"wiki.org":90000,"localhost":5}})"),
      R"({"ok":true})");
  EXPECT_EQ(ask(R"({"type":"ping"})"), R"({"error":"unknown_type","ok":false})");
  const auto after = std::time(nullptr);

  // The bridge files, read as plain JSON.
  auto beats = json::parse(get(data / "web-heartbeat"));
  ASSERT_TRUE(beats);
  ASSERT_EQ(beats->size(), 1u) << json::dump(*beats);
  EXPECT_EQ((*beats)["chrome"]["incognito"], incognito);
  EXPECT_GE((*beats)["chrome"]["at"].get<std::int64_t>(), before);
  EXPECT_LE((*beats)["chrome"]["at"].get<std::int64_t>(), after);

  std::vector<Value> lines;
  std::string queue = get(data / "site-requests.jsonl");
  ASSERT_FALSE(queue.empty());
  EXPECT_EQ(queue.back(), '\n');
  for (std::size_t start = 0; start < queue.size();) {
    auto end = queue.find('\n', start);
    auto v = json::parse(std::string_view(queue).substr(start, end - start));
    ASSERT_TRUE(v);
    lines.push_back(*v);
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << queue;
  for (auto& line : lines) {
    EXPECT_GE(line["at"].get<std::int64_t>(), before);
    EXPECT_LE(line["at"].get<std::int64_t>(), after);
    line.erase("at");
  }
  EXPECT_EQ(json::dump(lines[0]), R"({"domain":"example.com","reason":"for homework","type":"site-request"})");
  EXPECT_EQ(json::dump(lines[1]), R"({"domain":"games.example","reason":null,"type":"blocked"})");

  EXPECT_EQ(get(data / "web-sites.json"), R"({"2024-05-01":{"chrome":{"example.com":120,"wiki.org":86400}}})");

  // One long-lived connection: one host process answers several messages in order.
  Value many = browser.eval(worker, R"(new Promise((done) => {
      const port = chrome.runtime.connectNative("com.withwexa.agent");
      const replies = [];
      port.onMessage.addListener((m) => { replies.push(m); if (replies.length === 3) { port.disconnect(); done(replies); } });
      port.onDisconnect.addListener(() => done(replies.length === 3 ? replies : {failed: String(chrome.runtime.lastError && chrome.runtime.lastError.message), replies}));
      port.postMessage({type: "hello", browser: "brave"});
      port.postMessage({type: "blocked", domain: "nope"});
      port.postMessage({type: "usage", browser: "brave", date: "2024-05-02", sites: {}});
    }))");
  EXPECT_EQ(
      json::dump(many),
      R"([{"child":"Ada","ok":true,"sources":[{"id":"s1","name":"School"}],"webFilter":{"allow":["wiki.org"],"block":["games.example"],"categories":["ADULT"],"level":"STRICT"}},)"
      R"({"error":"invalid_domain","ok":false},{"ok":true}])");
  EXPECT_EQ(get(data / "web-sites.json"),
            R"({"2024-05-01":{"chrome":{"example.com":120,"wiki.org":86400}},"2024-05-02":{"brave":{}}})");
}

}  // namespace
