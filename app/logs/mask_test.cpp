/*
 * Pins the exact results of the log masking functions, the time formatter, the switch words and
 * the choice of the log folder. Most tests run a table of inputs and print the input of a row that
 * fails. The folder test changes the process environment, so it saves the variables before its
 * loop.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/logs/logs.hpp"
#include "core/json/value.hpp"

namespace wexa_app::logs {
namespace {

struct Case {
  const char* in;
  const char* out;
};

// A label joined to its value, as in apikey=123, is masked together with the value. In "code::
// 1234" the second colon counts as a value, so that word is masked, and the word after it as well.
TEST(MaskText, Words) {
  const Case cases[] = {
      {"", ""},
      {"plain  words", "plain  words"},        // both blanks kept
      {"Bearer  abc.def x", "Bearer  *** x"},  // label reaches over blanks
      {"token: abc", "token: ***"},            // label with colon; nothing after it
      {"Authorization: Bearer abc", "Authorization: Bearer ***"},
      {"mail me at kid@example.org now", "mail me at *** now"},
      {"x@", "***"},
      {"eyJhbGciOi.x.y rest", "*** rest"},
      {"EYJhbGciOi", "EYJhbGciOi"},
      {"note:value", "note:value"},
      {"apikey=123", "***"},
      {"size=123", "size=123"},
      {"password=", "password="},  // nothing follows the separator
      {"Authorization:xyz", "***"},
      {"refreshToken:abc", "***"},
      {"a=b:c", "a=b:c"},                  // the first separator decides
      {"secret\tvalue", "secret\tvalue"},  // only U+0020 separates words
      {"CODE: 1234 later", "CODE: *** later"},
      {"code:: 1234", "*** ***"},  // a colon follows the first one
  };
  for (const auto& c : cases) EXPECT_EQ(mask_text(c.in), c.out) << c.in;
}

// The match ignores case and also hits harmless names: "keyboard" is sensitive because it contains
// "key". "lat" is not sensitive here although mask_body hides it, so coordinates need a rule of
// their own there.
TEST(IsSensitive, SubstringOfAnyWord) {
  for (const char* k : {"Authorization", "X-DEVICE-KEY", "Idempotency-Key", "refreshToken", "username", "keyboard",
                        "PHONE", "captcha_id"}) {
    EXPECT_TRUE(is_sensitive(k)) << k;
  }
  for (const char* k : {"", "Content-Type", "X-PLATFORM", "lat", "http.path"}) {
    EXPECT_FALSE(is_sensitive(k)) << k;
  }
}

// The id check has to win over the length check: a 36-character UUID is also longer than 23 and
// would otherwise become [token], as the row ending in g does.
TEST(MaskPath, Segments) {
  const Case cases[] = {
      {"12345", "12345"},
      {"123456", "[id]"},
      {"abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrstuvw"},  // 23
      {"abcdefghijklmnopqrstuvwx", "[token]"},                 // 24
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "[id]"},
      {"----0f1e2d3c4b5a69788796A5B4C3D2E1F0", "[id]"},     // dashes anywhere
      {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg", "[token]"},  // not hexadecimal
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_path(c.in), c.out) << c.in;
}

TEST(MaskedPath, KeepsShapeDropsQuery) {
  EXPECT_EQ(masked_path("/usage/public/0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0/icon?size=128"), "/usage/public/[id]/icon");
  EXPECT_EQ(masked_path("/policy/public/1.0/mine"), "/policy/public/1.0/mine");
  EXPECT_EQ(masked_path("/a/1234567/b c"), "/a/[id]/b");
}

// In valid JSON the key decides, not the look of the value, so the address under "x" stays. Null
// stays null even under a sensitive key.
TEST(MaskBody, JsonMembersBySensitiveKey) {
  std::string body = R"({"b":1,"a":{"Token":"t0k3n","list":[{"password":null,"x":"me@example.org"}]}})";
  auto got = wexa_core::json::parse(mask_body(body));
  ASSERT_TRUE(got);
  // Independent check of key order on the text itself.
  EXPECT_EQ(mask_body(body), R"({"a":{"Token":"***","list":[{"password":null,"x":"me@example.org"}]},"b":1})");
}

// The type of a hidden value is lost: the object under deviceKey and the number under lat both
// become the string "***".
TEST(MaskBody, WholeValuesOfSecretsAndCoordinates) {
  std::string body = R"({"accessToken":"aaa","refreshToken":"bbb","session":{"expiresAt":"2030"},)"
                     R"("deviceKey":{"nested":1},"lat":48.8566,"lng":2.3522,"accuracyM":65.0,"platform":"MACOS"})";
  EXPECT_EQ(mask_body(body), R"({"accessToken":"***","accuracyM":65.0,"deviceKey":"***","lat":"***","lng":"***",)"
                             R"("platform":"MACOS","refreshToken":"***","session":{"expiresAt":"2030"}})");
}

// These bodies do not parse, so the text itself is scanned. An escaped quote does not end a
// string: de\"f is hidden whole, and token inside the value of "a" is not taken for a key. An
// object cut short under a sensitive key is replaced through to the end of the text.
TEST(MaskBody, JsonCutShort) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"content":{"access":"abc","refresh":"de\"f","accessExp)",
       R"({"content":{"access":"***","refresh":"***","accessExp)"},
      {R"({"content": {"tokens": {"access": "abc", "refresh": "de)", R"({"content": {"tokens": "***")"},
      {R"({"a":"say\"token\":hi","password":null,"lat":48.1,"pin":12)",
       R"({"a":"say\"token\":hi","password":null,"lat":"***","pin":12)"},
      {R"({"code":200,"content":{"x":1})", R"(***)"},  // then the word rule, as for any text
      // A bare label in place of the value: the word after it is the secret.
      {R"("key": Bearer sekrit123)", R"("key": "***" ***)"},
      {R"({"token": bearer  sekrit123, "x": 1)", R"({"token": "***"  ***, "x": 1)"},
      {R"({"authorization": Bearer sekrit123 later)", R"({"authorization": "***" *** later)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_body(c.in), c.out) << c.in;
}

TEST(MaskBody, TextBodiesAndLength) {
  EXPECT_EQ(mask_body("oops token abc"), "oops token ***");
  EXPECT_EQ(mask_body(std::string("bad \xFF byte")), "bad \xEF\xBF\xBD byte");

  std::string exact(4096, 'x');
  EXPECT_EQ(mask_body(exact), exact);
  // The limit counts characters, not bytes: 4096 two-byte characters are kept, and the note gives
  // the length before the cut, 4097 * 2 = 8194 bytes.
  std::string wide;  // 4097 characters, two bytes each
  for (int i = 0; i < 4097; ++i) wide += "\xC3\xA9";
  std::string cut;
  for (int i = 0; i < 4096; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(mask_body(wide), cut + "\xE2\x80\xA6[8194 bytes]");
  std::string big(10000, 'y');
  EXPECT_TRUE(mask_body(big).ends_with("\xE2\x80\xA6[10000 bytes]"));
}

// Milliseconds are cut, not rounded, so 1.9995 gives .999. Before 1970 the seconds round down:
// -0.5 is second -1 plus 500 ms.
TEST(Iso, Formats) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1.9995, "1970-01-01T00:00:01.999Z"},
      {-0.5, "1969-12-31T23:59:59.500Z"},
      {951782400.25, "2000-02-29T00:00:00.250Z"},
      {4107542400, "2100-03-01T00:00:00.000Z"},
      {253402300799.0, "9999-12-31T23:59:59.000Z"},
      {253402300800.0, "10000-01-01T00:00:00.000Z"},
      {std::numeric_limits<double>::quiet_NaN(), "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(iso(c.in), c.out) << c.in;
}

// The trimmed text is compared as a whole, so "0 0" leaves the switch on, as does empty text.
TEST(SwitchOn, OffWords) {
  for (const char* t : {"0", "no", " OFF ", "False", "\tno\n"}) EXPECT_FALSE(switch_on(t)) << t;
  for (const char* t : {"", "1", "yes", "on", "nope", "0 0"}) EXPECT_TRUE(switch_on(t)) << t;
}

}  // namespace
}  // namespace wexa_app::logs

namespace wexa_app::logs {
namespace {

TEST(Folder, StateHomeThenHome) {
  const struct {
    const char* state;  // null: unset
    const char* home;
    const char* folder;
  } cases[] = {
      {"/x/state", "/h", "/x/state/tarnilo.app.wexa"},
      {nullptr, "/h", "/h/.local/state/tarnilo.app.wexa"},
      {"", "/h", "/h/.local/state/tarnilo.app.wexa"},
      {"relative/state", "/h", "/h/.local/state/tarnilo.app.wexa"},  // only absolute counts
      {nullptr, nullptr, ""},
  };
  // Copied into a string because setenv and unsetenv may invalidate the pointer getenv returned.
  std::string old_state = std::getenv("XDG_STATE_HOME") ? std::getenv("XDG_STATE_HOME") : "";
  // An unset variable and an empty one both save as "", so this flag tells them apart afterwards.
  bool had_state = std::getenv("XDG_STATE_HOME") != nullptr;
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  for (const auto& c : cases) {
    if (c.state)
      ::setenv("XDG_STATE_HOME", c.state, 1);
    else
      ::unsetenv("XDG_STATE_HOME");
    if (c.home)
      ::setenv("HOME", c.home, 1);
    else
      ::unsetenv("HOME");
    // EXPECT and not ASSERT, since returning here would skip the restore below.
    EXPECT_EQ(folder().string(), c.folder);
  }
  if (had_state)
    ::setenv("XDG_STATE_HOME", old_state.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", old_home.c_str(), 1);
}

}  // namespace
}  // namespace wexa_app::logs
