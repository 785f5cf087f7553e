#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text/text.hpp"

namespace wexa_core::text {
namespace {

TEST(Trim, AsciiWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string in, both, start, end;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {" \t\r\n\v\f", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\r\nname\r", "name", "name\r", "\r\nname"},
      // Not ASCII white space: NUL, no-break space (U+00A0), ideographic space (U+3000).
      {std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3), std::string("\0a\0", 3)},
      {"\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80", "\xC2\xA0x\xE3\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
}

TEST(Case, OnlyAsciiLettersFold) {
  EXPECT_EQ(ascii_lower("Content-TYPE: X_y 09"), "content-type: x_y 09");
  // Bytes of other characters stay as they are (Ä is C3 84; É is C3 89).
  EXPECT_EQ(ascii_lower("\xC3\x84\xC3\x89"), "\xC3\x84\xC3\x89");
  EXPECT_TRUE(ascii_iequal("X-Device-ID", "x-device-id"));
  EXPECT_FALSE(ascii_iequal("X-Device-ID", "x-device-i"));
  EXPECT_FALSE(ascii_iequal("\xC3\x84", "\xC3\xA4"));  // Ä and ä differ here
  EXPECT_FALSE(ascii_iequal("@", "`"));                // neighbours of A-Z and a-z
  EXPECT_FALSE(ascii_iequal("[", "{"));
}

TEST(Utf8, ValidityAndRepairByTheStandardsRules) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  const std::vector<Case> cases = {
      {"plain", true, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last one
      {"\xF4\x90\x80\x80", false, R + R + R + R},      // above U+10FFFF
      {"\xC0\xAF", false, R + R},                      // overlong "/"
      {"\xE0\x80\xAF", false, R + R + R},              // overlong, three bytes
      {"\xED\xA0\x80", false, R + R + R},              // a surrogate
      {"a\xE2\x82", false, "a" + R + R},               // cut short at the end
      {"\xE2\x82"
       "b",
       false, R + R + "b"},               // cut short by a letter
      {"\x80x\xBF", false, R + "x" + R},  // stray continuations
      {"\xFE\xFF", false, R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(valid_utf8(c.in), c.repaired) << c.in;
    EXPECT_TRUE(is_valid_utf8(valid_utf8(c.in))) << c.in;
  }
}

TEST(Utf8, EncodesEveryLengthAndCountsCharacters) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {U'\0', std::string(1, '\0')},
      {U'\x7F', "\x7F"},
      {U'\x80', "\xC2\x80"},
      {U'\x7FF', "\xDF\xBF"},
      {U'\x800', "\xE0\xA0\x80"},
      {U'\xFFFD', "\xEF\xBF\xBD"},
      {U'\x10000', "\xF0\x90\x80\x80"},
      {U'\x10FFFF', "\xF4\x8F\xBF\xBF"},
  };
  std::string all;
  for (const auto& c : cases) {
    std::string out;
    append_utf8(out, c.cp);
    EXPECT_EQ(out, c.bytes) << static_cast<unsigned>(c.cp);
    EXPECT_EQ(utf8_len(out, 0), out.size());
    all += out;
  }
  EXPECT_EQ(utf8_chars(all), cases.size());
  EXPECT_EQ(utf8_chars("caf\xC3\xA9"), 4u);
}

TEST(Words, RunsOfSeparatorsSplitAndNoWordIsEmpty) {
  struct Case {
    std::string_view line, separators;
    std::vector<std::string_view> words;
  };
  const std::vector<Case> cases = {
      {"", " ", {}},
      {"   ", " ", {}},
      {"1: FLOCK  ADVISORY  WRITE 4242 08:02:131090 0 EOF",
       " ",
       {"1:", "FLOCK", "ADVISORY", "WRITE", "4242", "08:02:131090", "0", "EOF"}},
      {"  lead and trail  ", " ", {"lead", "and", "trail"}},
      {"S 1 2\n", " ", {"S", "1", "2\n"}},
      {"1\tunit.target\t stop\r", " \t\r", {"1", "unit.target", "stop"}},
      {"a\tb", " ", {"a\tb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(words(c.line, c.separators), c.words) << c.line;
}

TEST(Xml, EscapesOnlyTheMarkupCharacters) {
  EXPECT_EQ(xml_escape("<a href=\"x\">Tom & 'Jerry'</a>"), "&lt;a href=\"x\"&gt;Tom &amp; 'Jerry'&lt;/a&gt;");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("Büyük\n\t"), "Büyük\n\t");
  EXPECT_EQ(xml_escape(""), "");
}

}  // namespace
}  // namespace wexa_core::text
