// The navigation guard and the challenge window's address rules, against a browser's URL
// parser: Node's WHATWG URL computes the expected answers for a table of addresses.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/run/captcha.hpp"
#include "app/run/guard.hpp"
#include "tests/support/files.hpp"

namespace wexa_app {
namespace {

constexpr const char* kBase = "https://api.example.org";
constexpr const char* kProvider = "challenge.example.net";

// The rules as the browser's own parser reads each address.
constexpr const char* kOracle = R"JS(
const [base, provider, prefix] = process.argv.slice(2);
const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const api = new URL(base);
const parse = (t) => { try { return new URL(t); } catch { return null; } };
const sameOrigin = (u) => u.origin !== 'null' && u.origin === api.origin;
console.log(JSON.stringify(input.map((text) => {
  const u = parse(text);
  if (!u) return { href: null };
  const path = u.pathname.replace(/\/+$/, '');
  let message = null;
  if (u.href.length >= 32 && u.href.startsWith(prefix) && u.search !== '') {
    message = new URLSearchParams(u.search).get('m');
  }
  return {
    href: u.href,
    page: sameOrigin(u) && path.endsWith('/captcha/mobile') ? u.href : null,
    navigate: sameOrigin(u) || (u.hostname !== '' && u.hostname === provider) ||
              u.href === 'about:blank' || u.href === 'about:srcdoc',
    message,
    own: (u.protocol === 'wexa:' && u.hostname === 'localhost' && u.port === '' && u.username === '' &&
          u.password === '') || u.href === 'about:blank',
  };
})));
)JS";

nlohmann::json oracle(const std::vector<std::string>& addresses) {
  wexa_test::TempDir dir;
  wexa_test::put(dir.path() / "oracle.js", kOracle);
  wexa_test::put(dir.path() / "in.json", nlohmann::json(addresses).dump());
  std::string cmd = "node " + (dir.path() / "oracle.js").string() + " " + kBase + " " + kProvider + " " +
                    std::string(captcha::MESSAGE_PREFIX) + " < " + (dir.path() / "in.json").string();
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  return nlohmann::json::parse(out);
}

const std::vector<std::string> kAddresses = {
    // The service's challenge page and its look-alikes.
    "https://api.example.org/captcha/mobile",
    "https://api.example.org/captcha/mobile/",
    "https://api.example.org/captcha/mobile///?action=pair&cycle=2#x",
    "https://api.example.org/x/captcha/mobile",
    "https://api.example.org/captcha/mobile.html",
    "https://api.example.org/captcha/mobilex",
    "https://api.example.org:443/captcha/mobile",
    "https://API.Example.ORG/captcha/mobile",
    "https://api.example.org:8443/captcha/mobile",
    "http://api.example.org/captcha/mobile",
    "wss://api.example.org/captcha/mobile",
    "https://other.example.org/captcha/mobile",
    "https://api.example.org.evil.test/captcha/mobile",
    "https://api.example.org\\@evil.test/captcha/mobile",
    "https://evil.test\\@api.example.org/captcha/mobile",
    "https://evil.test@api.example.org/captcha/mobile",
    "https://api.example.org@evil.test/captcha/mobile",
    "  https://api.example.org/captcha/mobile \n",
    "https://api.exa\tmple.org/captcha/mo\nbile",
    "https:api.example.org/captcha/mobile",
    "https:////api.example.org/captcha/mobile",
    "https:\\\\api.example.org\\captcha\\mobile",
    "https://api.example.org/a/../captcha/mobile",
    "https://api.example.org/captcha/./mobile",
    "https://api.example.org/captcha/mobile/..",
    "https://api.example.org/captcha/%6Dobile",
    "https://api.example.org/x/%2e%2E/captcha/mobile",
    "https://api.example.org/a/./b/../captcha/mobile/.",
    "https://api.example.org/captcha/mobile/%2e",
    "https://api%2Eexample.org/captcha/mobile",
    "https://api.example.org./captcha/mobile",
    "https://api.example.org/captcha/mobile?x=1&y=a b",
    "//api.example.org/captcha/mobile",
    "/captcha/mobile",
    // The provider, the about: pages and other schemes.
    "https://challenge.example.net/any/path?x=1",
    "http://challenge.example.net:8080/x",
    "https://CHALLENGE.example.net/",
    "https://sub.challenge.example.net/",
    "https://challenge.example.net.evil.test/",
    "about:blank",
    "about:blank#x",
    "about:blank?x",
    "ABOUT:blank",
    "about:srcdoc",
    "about:srcdoc#a",
    "javascript:alert(1)",
    "data:text/html,hello",
    "file:///etc/passwd",
    "https://0x7f.1/",
    "https://127.1/",
    "https://0177.0.0.1/x",
    "https://256.256.256.256/",
    "https://1.2.3.4.5/",
    "https://[::1]:8080/",
    "https://a b/",
    "https://",
    "",
    "not an address",
    // Messages from the challenge page.
    "https://captcha.wexa.invalid/?m=hello%20world%20%2B%20%26%20%C3%A9",
    "https://captcha.wexa.invalid/?m=a+b",
    "https://captcha.wexa.invalid/?x=1&m=first&m=second",
    "https://captcha.wexa.invalid/?m=",
    "https://captcha.wexa.invalid/?m",
    "https://captcha.wexa.invalid/?&&m=x",
    "https://captcha.wexa.invalid/?x=1",
    "https://captcha.wexa.invalid/",
    "https://captcha.wexa.invalid/path?m=x",
    "https://CAPTCHA.WEXA.INVALID/?m=x",
    "https://captcha.wexa.invalid:443/?m=x",
    "https://captcha.wexa.invalid:444/?m=x",
    "https://user@captcha.wexa.invalid/?m=x",
    "http://captcha.wexa.invalid/?m=x",
    "https://captcha.wexa.invalid/?m=%ZZ",
    "https://captcha.wexa.invalid/?m=%C3",
    "https://captcha.wexa.invalid/?m=a#b",
    "https://captcha.wexa.invalid/?m=%7B%22c%22%3A%22ok%22%2C%22m%22%3A%22t%2Bk%3D%22%7D",
    "https://captcha.wexa.invalid/?%6D=key+encoded",
    // The front end's own pages.
    "wexa://localhost/",
    "wexa://localhost/index.html?x=1#y",
    "wexa://localhost/block",
    "wexa://localhost",
    "wexa://localhost/a/../b?x#y",
    "wexa://LOCALHOST/",
    "wexa://localhost:8080/",
    "wexa://user@localhost/",
    "wexa://other/",
    "WEXA://localhost/",
    "wexa:localhost/",
    "http://localhost:1430/",
    "http://localhost/",
    "https://localhost/",
    "http://ipc.localhost/",
};

// Addresses whose host needs international-name mapping that GLib does differently are not
// in the table; every row here must agree with the browser exactly.
TEST(Oracle, ChallengeRulesAndOwnPagesAgreeWithTheBrowsersParser) {
  auto want = oracle(kAddresses);
  ASSERT_EQ(want.size(), kAddresses.size());
  for (std::size_t i = 0; i < kAddresses.size(); ++i) {
    const std::string& text = kAddresses[i];
    const auto& w = want[i];
    auto url = shell::parse_url(text);
    if (w["href"].is_null()) {
      EXPECT_FALSE(url) << "[" << text << "] parsed as " << url->href;
      EXPECT_FALSE(captcha::allowed_page(text, kBase)) << text;
      continue;
    }
    ASSERT_TRUE(url) << "[" << text << "] should parse as " << w["href"];
    EXPECT_EQ(url->href, w["href"].get<std::string>()) << text;
    auto page = captcha::allowed_page(text, kBase);
    if (w["page"].is_null()) {
      EXPECT_FALSE(page) << text;
    } else {
      ASSERT_TRUE(page) << text;
      EXPECT_EQ(page->href, w["page"].get<std::string>()) << text;
    }
    EXPECT_EQ(captcha::may_navigate(*url, kBase, kProvider), w["navigate"].get<bool>()) << text;
    auto m = captcha::message(*url);
    if (w["message"].is_null()) {
      EXPECT_FALSE(m) << text << " gave " << m.value_or("");
    } else {
      ASSERT_TRUE(m) << text;
      EXPECT_EQ(*m, w["message"].get<std::string>()) << text;
    }
    EXPECT_EQ(run::own_origin(*url), w["own"].get<bool>()) << text;
  }
}

TEST(Guard, OnlyTheFrontEndsWindowsAreKeptOnTheirPages) {
  auto outside = *shell::parse_url("https://example.com/");
  auto own = *shell::parse_url("wexa://localhost/rules");
  auto blank = *shell::parse_url("about:blank");
  auto blank_fragment = *shell::parse_url("about:blank#x");
  auto local_http = *shell::parse_url("http://localhost:1430/");
  struct Case {
    const char* label;
    const shell::Url& url;
    bool allowed;
  } cases[] = {
      {"main", outside, false},         {"block", outside, false},   {"main", own, true},     {"block", blank, true},
      {"block", blank_fragment, false}, {"main", local_http, false}, {"Main", outside, true}, {"main2", outside, true},
      {"captcha-1", outside, true},     {"", outside, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run::guard_navigation(c.label, c.url), c.allowed) << c.label << " " << c.url.href;
}

TEST(Captcha, TheViewIsAtLeast300By72) {
  EXPECT_EQ(captcha::sized(std::nullopt).width, 300);
  EXPECT_EQ(captcha::sized(std::nullopt).height, 72);
  auto small = captcha::sized(captcha::Slot{5, 6, 200, 50});
  EXPECT_EQ(small.x, 5);
  EXPECT_EQ(small.width, 300);
  EXPECT_EQ(small.height, 72);
  auto big = captcha::sized(captcha::Slot{0, 0, 400, 90});
  EXPECT_EQ(big.width, 400);
  EXPECT_EQ(big.height, 90);
  auto wide = captcha::sized(captcha::Slot{0, 0, 400, 10});
  EXPECT_EQ(wide.width, 400);
  EXPECT_EQ(wide.height, 72);
}

// Where the challenge view is put: the numbers the shell was handed.
struct Placed final : shell::Desktop {
  std::vector<std::array<double, 4>> places;
  void post(std::function<void()> work) override { work(); }
  void emit(std::string, std::string) override {}
  void emit_to(std::string, std::string, std::string) override {}
  void open_window(shell::WindowPlan) override {}
  void show(std::string) override {}
  void hide(std::string) override {}
  void close(std::string) override {}
  bool has_window(const std::string&) override { return true; }
  std::optional<std::string> add_child_view(const std::string&, shell::ChildView v) override {
    places.push_back({v.where.x, v.where.y, v.where.width, v.where.height});
    return std::nullopt;
  }
  void place_child_view(const std::string&, const shell::Slot& where) override {
    places.push_back({where.x, where.y, where.width, where.height});
  }
  void close_child_views(const std::string&) override {}
  void set_tray(std::string, std::string, std::vector<shell::MenuItem>) override {}
  void notify(shell::Notice) override {}
  void exit(int) override {}
  void restart() override {}
};

// A page may hand any double: the shell gets whole pixels that an int holds (the shell makes
// ints of them), the size still at least 300 by 72.
TEST(Captcha, TheSlotReachesTheShellInWholePixelsWithinRange) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    captcha::Slot slot;
    std::array<double, 4> placed;
  };
  const Case cases[] = {
      {{1e308, -1e308, 1e308, 4294967296.0}, {1e6, -1e6, 1e6, 1e6}},
      {{inf, -inf, inf, -inf}, {1e6, -1e6, 1e6, 72}},
      {{nan, nan, nan, nan}, {0, 0, 300, 72}},
      {{-2147483649.0, 2147483648.0, -1e9, 350.6}, {-1e6, 1e6, 300, 351}},
      {{12.5, -12.5, 400.4, 90}, {13, -13, 400, 90}},
  };
  for (const auto& c : cases) {
    Placed d;
    captcha::captcha_place(d, c.slot, true);
    ASSERT_EQ(d.places.size(), 1u);
    EXPECT_EQ(d.places[0], c.placed) << c.slot.x << " " << c.slot.y << " " << c.slot.width << " " << c.slot.height;
    // Parked out of sight, the size is the same.
    captcha::captcha_place(d, c.slot, false);
    EXPECT_EQ(d.places[1], (std::array<double, 4>{captcha::HIDDEN, captcha::HIDDEN, c.placed[2], c.placed[3]}));
  }
  // The view is made parked, at the slot's size.
  Placed d;
  EXPECT_EQ(
      captcha::captcha_open(d, std::string(captcha::api_base()) + "/captcha/mobile", captcha::Slot{0, 0, inf, nan}),
      std::nullopt);
  ASSERT_EQ(d.places.size(), 1u);
  EXPECT_EQ(d.places[0], (std::array<double, 4>{captcha::HIDDEN, captcha::HIDDEN, 1e6, 72}));
}

TEST(Captcha, TheBridgeScriptUsesTheMessageHost) {
  std::string s = captcha::bridge_script();
  EXPECT_NE(s.find(std::string(captcha::MESSAGE_PREFIX) + "'"), std::string::npos);
  EXPECT_NE(s.find("encodeURIComponent(String(m))"), std::string::npos);
  EXPECT_TRUE(captcha::MESSAGE_HOST.ends_with(".invalid"));
  EXPECT_EQ(std::string(captcha::MESSAGE_PREFIX), "https://" + std::string(captcha::MESSAGE_HOST) + "/");
  // The shortest message navigation, "?m=" and nothing, is exactly 32 bytes.
  EXPECT_EQ(captcha::MESSAGE_PREFIX.size() + 3, 32u);
}

}  // namespace
}  // namespace wexa_app
