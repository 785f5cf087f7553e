// The shell's pure tables: asset lookup and serving rules, content types, the content
// security policy with its script hashes, the command permissions and the URL opener's scope.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/shell/assets.hpp"
#include "app/shell/permissions.hpp"
#include "app/shell/store.hpp"
#include "core/vault/vault.hpp"
#include "tests/support/files.hpp"
#include "tests/support/paths.hpp"

namespace wexa_app::shell {
namespace {

std::string packed(std::string_view bytes) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                        reinterpret_cast<const uint8_t*>(bytes.data()), &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string sha256(std::string_view bytes) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
  unsigned char t[64];
  int n = EVP_EncodeBlock(t, d, sizeof d);
  return "'sha256-" + std::string(reinterpret_cast<char*>(t), static_cast<std::size_t>(n)) + "'";
}

// A small table of its own: the lookup rules do not depend on what the front end holds.
struct SmallTable {
  std::map<std::string, std::string> files = {
      {"/index.html", "<!doctype html><title>Wexa</title>"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
      {"/assets/app-1.js", "console.log(1)"},
  };
  std::vector<std::string> blobs;
  std::vector<Asset> entries;
  std::vector<std::pair<std::string_view, std::string_view>> policy = {{"default-src", "'self'"},
                                                                       {"script-src", "'self'"}};
  AssetTable table;
  SmallTable() {
    blobs.reserve(files.size());
    for (const auto& [k, v] : files) {
      blobs.push_back(packed(v));
      entries.push_back({k, reinterpret_cast<const std::uint8_t*>(blobs.back().data()), blobs.back().size(), v.size()});
    }
    table.entries = entries;
    table.policy = policy;
  }
};

TEST(Assets, RequestPathsFallBackToPagesAndTheEntryPage) {
  SmallTable t;
  struct Case {
    std::string path;
    std::string key;
    std::vector<std::string> misses;
  } cases[] = {
      {"/index.html", "/index.html", {}},
      {"/", "/index.html", {"/", "/.html", "//index.html"}},
      {"/block", "/index.html", {"/block", "/block.html", "/block/index.html"}},
      {"/about", "/about.html", {"/about"}},
      {"/docs", "/docs/index.html", {"/docs", "/docs.html"}},
      {"/assets/app-1.js", "/assets/app-1.js", {}},
      {"/assets/missing.js",
       "/index.html",
       {"/assets/missing.js", "/assets/missing.js.html", "/assets/missing.js/index.html"}},
      {"/ABOUT", "/index.html", {"/ABOUT", "/ABOUT.html", "/ABOUT/index.html"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> misses;
    const Asset* a = lookup(t.table, c.path, [&](std::string_view k) { misses.emplace_back(k); });
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
    EXPECT_EQ(misses, c.misses) << c.path;
    EXPECT_EQ(inflate(*a), t.files[c.key]) << c.path;
  }
}

TEST(Assets, WithoutAnEntryPageAnUnknownPathFindsNothing) {
  SmallTable t;
  t.entries.erase(std::ranges::find(t.entries, std::string_view("/index.html"), &Asset::key));
  t.table.entries = t.entries;
  EXPECT_EQ(lookup(t.table, "/nothing"), nullptr);
  EXPECT_NE(lookup(t.table, "/about"), nullptr);
}

TEST(Assets, ADamagedStreamIsRefused) {
  std::string good = packed("hello, world");
  Asset a{"/x", reinterpret_cast<const std::uint8_t*>(good.data()), good.size(), 12};
  EXPECT_EQ(inflate(a), "hello, world");
  Asset longer = a;
  longer.size = 11;  // the stream holds more than the table says
  EXPECT_EQ(inflate(longer), std::nullopt);
  std::string cut = good.substr(0, good.size() / 2);
  Asset half{"/x", reinterpret_cast<const std::uint8_t*>(cut.data()), cut.size(), 12};
  EXPECT_EQ(inflate(half), std::nullopt);
}

TEST(Assets, ContentTypesFollowTheExtension) {
  std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-S4Txja2z.css", "text/css"},
      {"/assets/core-AbCd1234.js", "text/javascript"},
      {"/assets/nunito-latin-wght-normal-x.woff2", "font/woff2"},
      {"/mascot/hero.webp", "image/webp"},
      {"/brand/favicon.png", "image/png"},
      {"/brand/FAVICON.PNG", "image/png"},
      {"/x.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.html/file", "application/octet-stream"},
  };
  for (auto [key, type] : cases) EXPECT_EQ(content_type(key), type) << key;
}

std::map<std::string, std::string> configured_policy() {
  std::ifstream in(wexa_test::source_dir() + "/ui/config/csp.json");
  auto j = nlohmann::json::parse(in);
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : j.items()) out[k] = v.get<std::string>();
  return out;
}

std::map<std::string, std::vector<std::string>> parse_policy(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find("; ", at);
    std::string d = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::vector<std::string> words;
    std::size_t w = 0;
    while (w < d.size()) {
      auto sp = d.find(' ', w);
      words.push_back(d.substr(w, sp == std::string::npos ? std::string::npos : sp - w));
      if (sp == std::string::npos) break;
      w = sp + 1;
    }
    std::string name = words.front();
    words.erase(words.begin());
    EXPECT_FALSE(out.contains(name)) << name;
    out[name] = words;
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

TEST(EmbeddedTable, EveryScriptIsHashedAndTheEntryPageCarriesThePolicy) {
  const AssetTable& t = embedded();
  ASSERT_TRUE(std::ranges::is_sorted(t.entries, {}, &Asset::key));
  std::vector<std::string> expected_hashes;
  for (const Asset& a : t.entries) {
    ASSERT_TRUE(a.key.starts_with("/")) << a.key;
    auto bytes = inflate(a);
    ASSERT_TRUE(bytes) << a.key;
    if (a.key.ends_with(".js")) expected_hashes.push_back(sha256(*bytes));
  }
  std::vector<std::string> hashes(t.scripts.begin(), t.scripts.end());
  std::ranges::sort(hashes);
  std::ranges::sort(expected_hashes);
  EXPECT_EQ(hashes, expected_hashes);
  for (const auto& h : hashes) EXPECT_EQ(h.size(), 53u) << h;

  // The directives are those of the front end's configuration, completed in script-src only.
  auto configured = configured_policy();
  auto got = parse_policy(policy(t, "/index.html", "n0nce"));
  ASSERT_EQ(got.size(), configured.size());
  for (const auto& [name, value] : configured) {
    ASSERT_TRUE(got.contains(name)) << name;
    std::vector<std::string> words = got[name];
    if (name == "script-src") {
      std::vector<std::string> want = {"'self'"};
      want.insert(want.end(), expected_hashes.begin(), expected_hashes.end());
      want.push_back("'nonce-n0nce'");
      std::ranges::sort(want);
      std::ranges::sort(words);
      EXPECT_EQ(words, want);
    } else {
      std::string joined;
      for (const auto& w : words) joined += (joined.empty() ? "" : " ") + w;
      EXPECT_EQ(joined, value) << name;
    }
  }
  // Styles keep 'unsafe-inline': a nonce or hash there would switch it off.
  EXPECT_EQ(got["style-src"], (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  if (find(t, "/index.html")) {
    ASSERT_EQ(t.pages.size(), 1u);
    EXPECT_EQ(t.pages[0].key, "/index.html");
    EXPECT_TRUE(t.pages[0].scripts.empty());
    EXPECT_EQ(lookup(t, "/block")->key, "/index.html");
    EXPECT_EQ(lookup(t, "/")->key, "/index.html");
  }
}

TEST(EmbeddedTable, NoncesAreFresh) {
  auto a = make_nonce(), b = make_nonce();
  EXPECT_EQ(a.size(), 24u);
  EXPECT_NE(a, b);
}

TEST(Permissions, TheGrantHoldsTheModulesOfTheFrontEndsWindows) {
  std::map<std::string, int> per_module;
  for (auto c : allowed_commands()) {
    ASSERT_TRUE(c.starts_with("plugin:")) << c;
    per_module[std::string(c.substr(7, c.find('|') - 7))]++;
  }
  std::map<std::string, int> want = {{"app", 8},    {"event", 4},   {"image", 5},     {"menu", 22},
                                     {"opener", 1}, {"path", 8},    {"resources", 1}, {"store", 14},
                                     {"tray", 12},  {"webview", 4}, {"window", 29}};
  EXPECT_EQ(per_module, want);
  EXPECT_EQ(allowed_commands().size(), 108u);
  EXPECT_TRUE(std::ranges::adjacent_find(allowed_commands()) == allowed_commands().end());
}

TEST(Permissions, EachCallIsCheckedByWindowViewAndPage) {
  Caller main{"main", "main", true}, block{"block", "block", true};
  Caller captcha{"main", "captcha-1", false}, remote_main{"main", "main", false};
  struct Case {
    std::string command;
    Caller caller;
    bool allowed;
  } cases[] = {
      {"agent_state", main, true},
      {"agent_state", block, true},
      {"agent_state", Caller{"whatever", "x", true}, true},  // own commands: any window, local page
      {"agent_state", remote_main, false},
      {"agent_state", captcha, false},
      {"plugin:store|load", main, true},
      {"plugin:store|load", block, true},
      {"plugin:store|load", captcha, false},
      {"plugin:store|load", Caller{"captcha-1", "captcha-1", true}, false},
      {"plugin:store|load", Caller{"main2", "main2", true}, false},
      {"plugin:store|load", Caller{"Main", "Main", true}, false},
      {"plugin:store|load", Caller{"blocker", "blocker", true}, false},
      {"plugin:store|load", remote_main, false},
      {"plugin:window|start_dragging", main, true},
      {"plugin:window|internal_toggle_maximize", block, true},
      {"plugin:window|close", main, false},
      {"plugin:window|hide", main, false},
      {"plugin:window|set_size", main, false},
      {"plugin:window|set_always_on_top", main, false},
      {"plugin:app|exit", main, false},
      {"plugin:app|app_hide", main, false},
      {"plugin:webview|create_webview", main, false},
      {"plugin:opener|open_path", main, false},
      {"plugin:opener|reveal_item_in_dir", main, false},
      {"plugin:notification|notify", main, false},
      {"plugin:notification|request_permission", block, false},
      {"plugin:notification|is_permission_granted", main, false},
      {"plugin:updater|check", main, false},
      {"plugin:updater|download_and_install", main, false},
      {"plugin:store|load ", main, false},
      {"plugin:STORE|load", main, false},
  };
  for (const auto& c : cases) {
    Verdict v = check(c.command, c.caller);
    EXPECT_EQ(v.allowed, c.allowed) << c.command << " from " << c.caller.window << "/" << c.caller.view;
    if (!c.allowed) {
      EXPECT_EQ(v.refusal, "Command " + c.command + " not allowed by ACL");
    }
  }
  EXPECT_EQ(check("plugin:opener|open_url", main).scope, Scope::OpenUrl);
  EXPECT_EQ(check("plugin:store|set", main).scope, Scope::None);
}

TEST(Permissions, TheOpenerOpensTheWebSiteAndMailOnly) {
  std::string d(web_domain());
  std::pair<std::string, bool> cases[] = {
      {"https://" + d + "/", true},
      {"https://" + d + "/privacy", true},
      {"https://" + d + "/browser?x=1#top", true},
      {"https://www." + d + "/security", true},
      {"https://a.b." + d + "/", true},
      {"HTTPS://" + d + "/", true},
      {"mailto:help@" + d, true},
      {"http://" + d + "/", false},
      {"https://" + d + ":8443/", false},
      {"https://evil.test/." + d + "/", false},  // a "*" over slashes would have let this through
      {"https://evil.test/x." + d + "/y", false},
      {"https://evil.test?." + d + "/", false},
      {"https://evil.test#." + d + "/", false},
      {"https://" + d + ".evil.test/", false},
      {"https://x" + d + "/", false},
      {"https://" + d + "\\@evil.test/", true},  // a browser reads this host as the domain
      {"https://" + d + "@evil.test/", false},
      {"tel:+100", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(may_open(url, d), ok) << url;
}

// The preferences file replaced or damaged by a neighbour: the front end gets its defaults at
// once (a FIFO never holds it up, a link to /dev/zero is never read), the file is kept aside
// for the agent to log and tell, and the next save writes a plain file again.
TEST(PreferenceStore, WhateverStandsInPlaceOfTheFileGivesTheDefaultsAndIsKeptAside) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"a sparse file of 1 GiB",
       [](const fs::path& p) {
         std::ofstream(p) << "{";
         fs::resize_file(p, std::uintmax_t{1} << 30);
       }},
      {"cut", [](const fs::path& p) { std::ofstream(p) << R"({"language":"f)"; }},
      {"not an object", [](const fs::path& p) { std::ofstream(p) << "[1,2]"; }},
      {"empty", [](const fs::path& p) { std::ofstream(p) << ""; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wexa_test::TempDir dir;
    const fs::path file = dir.path() / "settings.json";
    c.make(file);
    (void)wexa_core::vault::take_damage();
    Store store(dir.path());
    Answer rid = store.handle("load", {{"path", "settings.json"}, {"options", {{"defaults", {{"language", "en"}}}}}});
    ASSERT_TRUE(rid.ok) << rid.text;
    wexa_core::json::Value args = {{"rid", std::stoull(rid.text)}, {"key", "language"}};
    EXPECT_EQ(store.handle("get", args).text, R"(["en",true])");
    auto damage = wexa_core::vault::take_damage();
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0].file, file);
    ASSERT_TRUE(damage[0].kept) << damage[0].kept_error;
    EXPECT_TRUE(store.handle("save", {{"rid", std::stoull(rid.text)}}).ok);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  }
}

}  // namespace
}  // namespace wexa_app::shell
