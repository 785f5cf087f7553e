// The commands' own checks of what the front end sends, as tables.
#include <gtest/gtest.h>

#include <limits>

#include "app/agent/commands/checks.hpp"

namespace wexa_app::commands {
namespace {

std::string times(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(PairingCode, Normalised) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {" ab-cd efgh ", "ABCDEFGH"},
      {"ABCD2345", "ABCD2345"},
      {"a-b-c-d-1-2-3-4", "ABCD1234"},
      {"  --ab cd 12 34--  ", "ABCD1234"},
      {"ABCD234", std::nullopt},     // 7
      {"ABCD23456", std::nullopt},   // 9
      {"ABCD_345", std::nullopt},    // underscore
      {"ABCD\t2345", std::nullopt},  // tab kept, so 9 and not alphanumeric
      {"ABC\t2345", std::nullopt},   // tab makes 8 bytes, still refused
      {"ABCD\xE2\x80\x93"
       "2345",
       std::nullopt},  // en dash
      {"ABC\xE2\x80\x93"
       "2345",
       std::nullopt},
      {"\xC3\x89"
       "BCD2345",
       std::nullopt},  // É
      {"\xC3\xA9"
       "BCDE234",
       std::nullopt},
      {"ABCD\n2345", std::nullopt},
      {"ABCD\xC2\xA0"
       "2345",
       std::nullopt},  // a no-break space is not a space
      {"", std::nullopt},
      {"--------", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(agent::pairing_code(c.in), c.out) << c.in;
  }
}

TEST(CaptchaToken, Bounds) {
  EXPECT_TRUE(captcha_token_ok(std::string(2048, 'x')));
  EXPECT_TRUE(captcha_token_ok("!~09azAZ._-"));
  EXPECT_TRUE(captcha_token_ok("a"));
  EXPECT_FALSE(captcha_token_ok(std::string(2049, 'x')));
  EXPECT_FALSE(captcha_token_ok(""));
  for (std::string bad :
       std::vector<std::string>{"a b", "a\rb", "a\nb", "a\tb", "a\x7f", "\xC3\xA9", std::string("a\0b", 3)}) {
    EXPECT_FALSE(captcha_token_ok(bad)) << bad;
  }
}

TEST(OwnTexts, CharactersNotBytes) {
  const std::string e_acute = "\xC3\xA9";      // 2 bytes
  const std::string cat = "\xF0\x9F\x90\x88";  // 4 bytes
  EXPECT_TRUE(own_text_ok(times(cat, 80), OWN_LABEL_MAX));
  EXPECT_FALSE(own_text_ok(times(cat, 81), OWN_LABEL_MAX));
  EXPECT_TRUE(own_text_ok(times(e_acute, 80), OWN_LABEL_MAX));
  EXPECT_FALSE(own_text_ok(times(e_acute, 81), OWN_LABEL_MAX));
  EXPECT_TRUE(own_text_ok(times("x", 256), OWN_ID_MAX));
  EXPECT_FALSE(own_text_ok(times("x", 257), OWN_ID_MAX));
  EXPECT_TRUE(own_text_ok(times(e_acute, 256), OWN_ID_MAX));
  // The limit counts the untrimmed text.
  EXPECT_FALSE(own_text_ok(" " + times("x", 80), OWN_LABEL_MAX));
  EXPECT_TRUE(own_text_ok("  Chess  ", OWN_LABEL_MAX));
  for (std::string bad : std::vector<std::string>{"", "   ", "\t \xE2\x80\x83", "Ch\ness", "Ch\tess", "a\x7f",
                                                  "a\xC2\x85", "a\xC2\x9F", std::string("a\0b", 3)}) {
    EXPECT_FALSE(own_text_ok(bad, OWN_LABEL_MAX)) << bad;
  }
  EXPECT_TRUE(
      own_text_ok("a\xC2\xA0"
                  "b",
                  OWN_LABEL_MAX));  // U+00A0 is no control character
  EXPECT_TRUE(own_remove_id_ok(times("x", 256)));
  EXPECT_FALSE(own_remove_id_ok(times("x", 257)));
  EXPECT_FALSE(own_remove_id_ok(times(e_acute, 129)));  // 258 bytes
  EXPECT_FALSE(own_remove_id_ok(""));
  EXPECT_TRUE(own_remove_id_ok(" \n"));  // nothing but the length is looked at
}

TEST(RequestChecks, MinutesReasonAndId) {
  EXPECT_FALSE(request_minutes_ok(4));
  EXPECT_TRUE(request_minutes_ok(5));
  EXPECT_TRUE(request_minutes_ok(240));
  EXPECT_FALSE(request_minutes_ok(241));
  EXPECT_FALSE(request_minutes_ok(0));
  EXPECT_FALSE(request_minutes_ok(std::numeric_limits<std::uint32_t>::max()));

  using R = std::expected<std::optional<std::string>, std::string_view>;
  const std::string greek = "\xCE\xB1";  // α
  struct Case {
    std::optional<std::string> in;
    R out;
  };
  const Case cases[] = {
      {std::nullopt, std::optional<std::string>()},
      {"", std::optional<std::string>()},
      {"   \t\n ", std::optional<std::string>()},
      {"  more time  ", std::optional<std::string>("more time")},
      {"homework\n", std::optional<std::string>("homework")},
      {times(greek, 200), std::optional<std::string>(times(greek, 200))},
      {"  " + times("x", 200) + "  ", std::optional<std::string>(times("x", 200))},
      {times(greek, 201), std::unexpected(keys::request_reason)},
      {"home\nwork", std::unexpected(keys::request_reason)},
      {"home\twork", std::unexpected(keys::request_reason)},
      {"home\x7fwork", std::unexpected(keys::request_reason)},
      {"home\xC2\x80work", std::unexpected(keys::request_reason)},
  };
  for (const auto& c : cases) {
    auto got = request_reason(c.in ? std::optional<std::string_view>(*c.in) : std::nullopt);
    EXPECT_EQ(got, c.out) << (c.in ? *c.in : "<none>");
  }

  EXPECT_TRUE(request_id_ok(times("x", 64)));
  EXPECT_FALSE(request_id_ok(times("x", 65)));
  EXPECT_FALSE(request_id_ok(""));
  EXPECT_FALSE(request_id_ok(times(greek, 33)));  // 66 bytes
}

TEST(LocaleChecks, LanguageZoneAndBreak) {
  EXPECT_TRUE(locale_ok("de_DE", "Europe/Berlin", std::nullopt));
  EXPECT_TRUE(locale_ok(times("a", 16), times("Z", 64), 240));
  EXPECT_TRUE(locale_ok("en", "UTC", 0));
  EXPECT_FALSE(locale_ok("en", "UTC", 241));
  EXPECT_FALSE(locale_ok(times("a", 17), "UTC", std::nullopt));
  EXPECT_FALSE(locale_ok("en", times("Z", 65), std::nullopt));
  EXPECT_FALSE(locale_ok("", "UTC", std::nullopt));
  EXPECT_FALSE(locale_ok("en", "", std::nullopt));
  for (std::string bad :
       std::vector<std::string>{"Europe/New York", "UTC\r\nX-Evil: 1", "UTC\n", "\xC3\x89urope", "UTC\t", "UTC\x7f"}) {
    EXPECT_FALSE(locale_ok("en", bad, std::nullopt)) << bad;
    EXPECT_FALSE(locale_ok(bad, "UTC", std::nullopt)) << bad;
  }
  EXPECT_EQ(language_tag("de_DE"), "de-DE");
  EXPECT_EQ(language_tag("pt_BR"), "pt-BR");
  EXPECT_EQ(language_tag("zh_Hant_TW"), "zh-Hant-TW");
  EXPECT_EQ(language_tag("tr"), "tr");
}

TEST(Pixels, HugeNumbersAreClamped) {
  EXPECT_EQ(pixels(0), 0);
  EXPECT_EQ(pixels(12.4), 12);
  EXPECT_EQ(pixels(12.5), 13);
  EXPECT_EQ(pixels(-12.5), -13);
  EXPECT_EQ(pixels(1e308), PIXEL_MAX);
  EXPECT_EQ(pixels(-1e308), -PIXEL_MAX);
  EXPECT_EQ(pixels(std::numeric_limits<double>::infinity()), PIXEL_MAX);
  EXPECT_EQ(pixels(-std::numeric_limits<double>::infinity()), -PIXEL_MAX);
  EXPECT_EQ(pixels(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(pixels(4294967296.0), PIXEL_MAX);
  EXPECT_EQ(pixels(999999.4), 999999);
  EXPECT_EQ(pixels(Slot{1e308, -1e308, 1e308, -5.0}), (Slot{PIXEL_MAX, -PIXEL_MAX, PIXEL_MAX, 0}));
  EXPECT_EQ(pixels(Slot{10.4, 20.6, 300, 150.5}), (Slot{10, 21, 300, 151}));
}

}  // namespace
}  // namespace wexa_app::commands
