// Pure parts of the service client: the answer rule, the error's forms, request keys,
// header values, the stored secrets, identities and the device facts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <set>

#include "app/engine/engine.hpp"
#include "core/json/value.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace wexa_app::engine {
namespace {

namespace json = wexa_core::json;

struct AnswerCase {
  const char* what;
  std::uint16_t http;
  std::string body;
  std::uint64_t delay;
  // expected
  bool ok;
  std::string content;  // JSON text of the content when ok
  std::uint16_t status = 0;
  std::string key;
  std::string message;
  std::string code;
  std::uint64_t retry_after = 0;
};

TEST(AnswerRule, Table) {
  const std::string unexpected = "Unexpected answer from the server.";
  const std::vector<AnswerCase> cases = {
      {"null content", 200, R"({"code":200,"content":null})", 1, true, "null"},
      {"object content", 200, R"({"code":200,"message":"","content":{"a":[1,2]},"x":1})", 1, true, R"({"a":[1,2]})"},
      {"no content", 200, R"({"code":200})", 1, false, "", 0, "engine.reply", "", "", 1},
      {"code as text", 200, R"({"code":"200","content":{}})", 1, false, "", 0, "engine.reply", "", "", 1},
      {"code as float", 200, R"({"code":200.0,"content":{}})", 4, false, "", 0, "engine.reply", "", "", 4},
      {"code 200 only modulo 65536", 200, R"({"code":65736,"content":{}})", 1, false, "", 0, "engine.reply", "", "", 1},
      {"no code under 200", 200, R"({"content":{}})", 1, false, "", 0, "engine.reply", "", "", 1},
      {"envelope failure under 200", 200,
       R"({"code":409,"message":"Busy","errors":{"messageKey":"request.busy","errorCode":"40002"}})", 2, false, "", 409,
       "request.busy", "Busy", "40002", 2},
      {"envelope code wraps", 200, R"({"code":65945,"content":{}})", 1, false, "", 409, "", "", "", 1},
      {"negative code", 404, R"({"code":-1})", 1, false, "", 404, "", "", "", 1},
      {"404 empty object", 404, "{}", 1, false, "", 404, "", "", "", 1},
      {"500 plain text", 500, "Internal error", 1, false, "", 500, "engine.reply", unexpected, "", 1},
      {"200 plain text", 200, "<html>", 7, false, "", 0, "engine.reply", unexpected, "", 7},
      {"empty body", 502, "", 1, false, "", 502, "engine.reply", unexpected, "", 1},
      {"401 beats envelope 200", 401, R"({"code":200,"content":{}})", 1, false, "", 401, "", "", "", 1},
      {"errors not an object", 403, R"({"errors":"x","message":"No"})", 1, false, "", 403, "", "No", "", 1},
      {"messageKey a number", 403, R"({"errors":{"messageKey":5,"errorCode":"7"}})", 1, false, "", 403, "", "", "7", 1},
      {"JSON not an object", 503, "[1,2]", 3, false, "", 503, "", "", "", 3},
      {"texts copied unchanged", 409, R"({"errors":{"messageKey":" Key.X ","errorCode":" 40002"}})", 1, false, "", 409,
       " Key.X ", "", " 40002", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = answer(c.http, c.body, c.delay);
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(json::dump(*got), c.content);
    } else {
      EXPECT_EQ(got.error().status, c.status);
      EXPECT_EQ(got.error().key, c.key);
      EXPECT_EQ(got.error().message, c.message);
      EXPECT_EQ(got.error().code, c.code);
      EXPECT_EQ(got.error().retry_after, c.retry_after);
    }
  }
}

TEST(EngineErrorForms, JsonTextAndDiagnostic) {
  EXPECT_EQ(
      EngineError::uncertain().to_json(),
      R"({"code":"engine","errorCode":"40005","key":"exception.operation.uncertain","message":"","retryAfter":0,"status":409})");
  EXPECT_EQ(EngineError::key_json("own.invalid"),
            R"({"code":"engine","errorCode":"","key":"own.invalid","message":"","retryAfter":0,"status":0})");
  EngineError e = EngineError::make(401, "auth.session.ended");
  EXPECT_EQ(e.text(), "engine answer 401 auth.session.ended");
  std::ostringstream diag;
  e.message = "say \"hi\"";
  e.retry_after = 3;
  diag << e;
  EXPECT_EQ(
      diag.str(),
      R"(EngineError { status: 401, key: "auth.session.ended", message: "say \"hi\"", code: "", retry_after: 3 })");
}

TEST(RequestCore, PathClasses) {
  const std::vector<std::pair<std::string, PathClass>> cases = {
      {"/policy/public/1.0/mine", PathClass::Read},      {"/home/public/1.0/detail", PathClass::Read},
      {"/game/public/1.0/detail", PathClass::Read},      {"/request/public/1.0/list", PathClass::Read},
      {"/policy/public/1.0/sources", PathClass::Read},   {"/device/public/1.0/away", PathClass::Fresh},
      {"/realtime/public/1.0/ticket", PathClass::Fresh}, {"/usage/public/1.0/report", PathClass::Kept},
      {"/Policy/public/1.0/mine", PathClass::Kept},      {"/policy/public/1.0/mine/", PathClass::Kept},
      {"/pairing/public/1.0/redeem", PathClass::Kept},   {"/credential/public/1.0/refresh", PathClass::Kept},
  };
  for (const auto& [path, cls] : cases) EXPECT_EQ(path_class(path), cls) << path;
}

TEST(RequestCore, PendingKeyText) {
  EXPECT_EQ(pending_key("/usage/public/1.0/report", json::Value{{"a", 1}}), R"(["/usage/public/1.0/report",{"a":1}])");
  auto one = json::parse(R"({"b":2,"a":{"d":1,"c":[3]}})");
  auto two = json::parse(R"({"a":{"c":[3],"d":1},"b":2})");
  EXPECT_EQ(pending_key("/x", *one), pending_key("/x", *two));
  EXPECT_EQ(pending_key("/x", *one), R"(["/x",{"a":{"c":[3],"d":1},"b":2}])");
}

TEST(RequestCore, RetryAfterValues) {
  const std::vector<std::pair<std::optional<std::string>, std::uint64_t>> cases = {
      {std::nullopt, 1},
      {"0", 1},
      {"+3", 3},
      {"3 ", 1},
      {" 3", 1},
      {"7", 7},
      {"-2", 1},
      {"", 1},
      {"++3", 1},
      {"3.5", 1},
      {"Wed, 21 Oct 2026 07:28:00 GMT", 1},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", 1},
      {"3\t", 1},
      {"00012", 12},
  };
  for (const auto& [value, want] : cases) {
    auto v = value ? std::optional<std::string_view>(*value) : std::nullopt;
    EXPECT_EQ(retry_delay(v), want) << (value ? "\"" + *value + "\"" : "none");
  }
}

TEST(SetUp, FixedHeaders) {
  // The computer's name cut to 80 characters, then percent-encoded byte by byte.
  EXPECT_EQ(percent_encode("Mia\u2019s Mac"), "Mia%E2%80%99s%20Mac");
  EXPECT_EQ(percent_encode("A-z_0.9~!'()*"), "A-z_0.9~!'()*");
  EXPECT_EQ(percent_encode("a/b?c=d&e+f%"), "a%2Fb%3Fc%3Dd%26e%2Bf%25");

  DeviceFacts facts{"  \tMacBook\u00e9Pro18,3\n ", std::string(100, 'n'), "\x01 14.5 "};
  HeaderList h = fixed_headers(facts);
  HeaderList want = {
      {"X-APP", "DESKTOP_APPLICATION"},       {"X-CLIENT-VERSION", "1.0.0"},   {"X-APP-BUILD", "14"},
      {"X-DEVICE-MODEL", "MacBookPro18,3"},   {"X-OPERATING-SYSTEM", "macOS"}, {"X-SYSTEM-VERSION", "14.5"},
      {"X-DEVICE-NAME", std::string(80, 'n')}};
  EXPECT_EQ(h, want);

  // A model or version that is empty after cleaning leaves its header out.
  HeaderList bare = fixed_headers({"\u00e9\u00e9 ", "Mac", ""});
  std::vector<std::string> names;
  for (const auto& [n, v] : bare) names.push_back(n);
  EXPECT_EQ(names, (std::vector<std::string>{"X-APP", "X-CLIENT-VERSION", "X-APP-BUILD", "X-OPERATING-SYSTEM",
                                             "X-DEVICE-NAME"}));

  // Long values are cut by characters after cleaning.
  HeaderList longer = fixed_headers({std::string(70, 'm'), "\u00e9\u00e9\u00e9", std::string(130, '1')});
  EXPECT_EQ(longer[3].second, std::string(64, 'm'));
  EXPECT_EQ(longer[5].second, std::string(128, '1'));
  EXPECT_EQ(longer[6].second, "%C3%A9%C3%A9%C3%A9");
}

TEST(Secrets, IdentityShapes) {
  // 8-4-4-4-12 lower-case hexadecimal digits, version 4, the RFC 4122 variant.
  auto uuid_shaped = [](const std::string& u) {
    if (u.size() != 36) return false;
    for (std::size_t i = 0; i < u.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (u[i] == '-')) return false;
      if (!dash && !((u[i] >= '0' && u[i] <= '9') || (u[i] >= 'a' && u[i] <= 'f'))) return false;
    }
    return u[14] == '4' && std::string("89ab").find(u[19]) != std::string::npos;
  };
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    Secrets s = new_identity();
    EXPECT_TRUE(uuid_shaped(s.deviceId)) << s.deviceId;
    EXPECT_EQ(s.deviceId[14], '4');
    EXPECT_EQ(s.deviceKey.size(), 43u);
    EXPECT_EQ(s.deviceKey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    seen.insert(s.deviceId);
    seen.insert(s.deviceKey);
  }
  EXPECT_EQ(seen.size(), 400u);
  // Base64 of known bytes (the URL-safe alphabet and no padding).
  EXPECT_EQ(base64url(std::string("\xfb\xff\xbf", 3)), "-_-_");
  EXPECT_EQ(base64url("ab"), "YWI");
}

TEST(Secrets, StoredText) {
  Secrets s;
  s.deviceId = "d";
  s.deviceKey = "k";
  EXPECT_EQ(secrets_text(s), R"({"deviceId":"d","deviceKey":"k","session":null,"pending":{}})");
  s.session = Session{"a", "r", json::Value{{"role", "SLAVE"}, {"displayName", "Mia"}}, "2026-01-01T00:00:00+03:00"};
  s.pending["[\"/x\",{}]"] = "u";
  const std::string text = secrets_text(s);
  EXPECT_EQ(
      text,
      R"({"deviceId":"d","deviceKey":"k","session":{"access":"a","refresh":"r","user":{"displayName":"Mia","role":"SLAVE"},"accessExpiresAt":"2026-01-01T00:00:00+03:00"},"pending":{"[\"/x\",{}]":"u"}})");
  auto back = read_secrets(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, s);

  struct Case {
    std::string text;
    bool ok;
    bool paired = false;
  };
  const std::vector<Case> cases = {
      {R"({"deviceId":"d","deviceKey":"k"})", true},
      {R"({"deviceId":"d","deviceKey":"k","session":null})", true},
      {R"( {"pending":{"a":"b"},"deviceKey":"k","deviceId":"d","other":[1,{"x":null}]} )", true},
      {R"(["d","k",null,{}])", true},
      {R"({"deviceId":"d","deviceKey":"k","session":{"access":"a","refresh":"r","user":null,"accessExpiresAt":"x"}})",
       true, true},
      {"{}", false},
      {R"({"deviceId":"d"})", false},
      {R"({"deviceId":"d","deviceKey":"k","session":{"access":"a","refresh":"r","accessExpiresAt":"x"}})", false},
      {R"({"deviceId":"d","deviceKey":"k","session":{"access":1,"refresh":"r","user":{},"accessExpiresAt":"x"}})",
       false},
      {R"({"deviceId":"d","deviceKey":"k","deviceId":"e"})", false},
      {R"({"deviceId":"d","deviceKey":"k","pending":{"a":"b","a":"c"}})", false},
      {R"({"deviceId":"d","deviceKey":"k","pending":{"a":1}})", false},
      {R"({"deviceId":"d","deviceKey":"k"} x)", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    auto got = read_secrets(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (got && c.ok) {
      EXPECT_EQ(got->session.has_value(), c.paired) << c.text;
    }
  }
}

// Writes an executable shell script.
void script_file(const std::filesystem::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
  chmod(p.c_str(), 0755);
}

class PathOverride {
 public:
  explicit PathOverride(const std::filesystem::path& dir) : old_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", dir.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(DeviceFacts, RunProgram) {
  wexa_tests::TempDir dir;
  script_file(dir.path() / "ok", "printf '  two\\nlines \\n\\n'; echo noise >&2");
  script_file(dir.path() / "args", "printf '%s|' \"$@\"");
  script_file(dir.path() / "bad", "echo out; exit 3");
  script_file(dir.path() / "bytes", "printf 'a\\377b'");
  script_file(dir.path() / "input", "cat; echo done");
  PathOverride path(dir.path());
  EXPECT_EQ(run_program("ok", {}), "two\nlines");
  EXPECT_EQ(run_program("args", {"-n", "hw model"}), "-n|hw model|");
  EXPECT_EQ(run_program("bad", {}), "");
  EXPECT_EQ(run_program("missing-program", {}), "");
  EXPECT_EQ(run_program("bytes", {}),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(run_program("input", {}), "done");
}

TEST(DeviceFacts, MacPrograms) {
  wexa_tests::TempDir dir;
  script_file(dir.path() / "sw_vers", "[ \"$1\" = -productVersion ] && echo 14.5");
  script_file(dir.path() / "sysctl", "[ \"$1 $2\" = '-n hw.model' ] && echo MacBookPro18,3");
  script_file(dir.path() / "scutil", "[ \"$1 $2\" = '--get ComputerName' ] && printf 'Mia\\342\\200\\231s Mac\\n'");
  {
    PathOverride path(dir.path());
    EXPECT_EQ(facts_from_programs(), (DeviceFacts{"MacBookPro18,3", "Mia\u2019s Mac", "14.5"}));
  }
  // No computer name, a failing version program, an empty model: the fallbacks.
  script_file(dir.path() / "sw_vers", "exit 1");
  script_file(dir.path() / "sysctl", "true");
  script_file(dir.path() / "scutil", "echo '   '");
  PathOverride path(dir.path());
  EXPECT_EQ(facts_from_programs(), (DeviceFacts{"Mac", "Mac", ""}));
}

TEST(DeviceFacts, LinuxFiles) {
  wexa_tests::TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
  };
  FactFiles files;
  files.os_release = write("os-release",
                           "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
                           "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
  files.os_release_fallback = dir.path() / "none";
  files.product_name = write("product_name", "ThinkPad X1 Carbon Gen 9\n");
  files.machine_info = write("machine-info", "ICON_NAME=computer\nPRETTY_HOSTNAME='Mia\u2019s \"Laptop\"'\n");
  files.host_name = write("hostname", "mia-laptop\n");
  EXPECT_EQ(facts_from_files(files),
            (DeviceFacts{"ThinkPad X1 Carbon Gen 9", "Mia\u2019s \"Laptop\"", "Debian GNU/Linux 12 (bookworm)"}));

  // No pretty name: the host name. No os-release in /etc: the one in /usr/lib; without
  // PRETTY_NAME: name and version. No firmware name: "Mac".
  files.machine_info = dir.path() / "none";
  files.os_release = dir.path() / "none";
  files.os_release_fallback = write("lib-os-release", "NAME=Fedora\\ Linux\nVERSION_ID=40\n");
  files.product_name = write("product_name", "\xff\n");
  EXPECT_EQ(facts_from_files(files), (DeviceFacts{"\xEF\xBF\xBD", "mia-laptop", "Fedora Linux 40"}));

  files.product_name = dir.path() / "none";
  files.host_name = dir.path() / "none";
  files.os_release_fallback = dir.path() / "none";
  EXPECT_EQ(facts_from_files(files), (DeviceFacts{"Mac", "Mac", ""}));
}

TEST(DeviceFacts, EnvFileValues) {
  const std::string text = "A=1\n  B=\"two words\"\nC='it''s'\nD=a\\ b\\\"c\nA=last\nAB=no\n";
  EXPECT_EQ(env_file_value(text, "A"), "last");
  EXPECT_EQ(env_file_value(text, "B"), "two words");
  EXPECT_EQ(env_file_value(text, "C"), "its");
  EXPECT_EQ(env_file_value(text, "D"), "a b\"c");
  EXPECT_EQ(env_file_value(text, "E"), "");
}

}  // namespace
}  // namespace wexa_app::engine
