#include "app/text/text.hpp"

#include <gtest/gtest.h>

namespace wexa_app {
namespace {

TEST(Clip, CountsCharactersNotBytes) {
  EXPECT_EQ(clip("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(clip("h\xC3\xA9llo", 10), "h\xC3\xA9llo");
  EXPECT_EQ(clip("abc", 0), "");
  std::string wide;
  for (int i = 0; i < 80; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(clip(wide, 80).size(), 160u);
  EXPECT_EQ(clip("a\xFF"
                 "b",
                 2),
            "a\xEF\xBF\xBD");  // invalid bytes never survive a cut
}

TEST(Printable, FiltersToPrintableAscii) {
  EXPECT_EQ(printable("Mac\tBook Pro\n"), "MacBook Pro");
  EXPECT_EQ(printable("na\xC3\xAFve ~"), "nave ~");
  EXPECT_EQ(printable("\x7F\x1F"), "");
}

TEST(PathChars, CutsAtFirstOtherCharacter) {
  EXPECT_EQ(path_chars("/policy/public/1.0/mine?x=1"), "/policy/public/1.0/mine");
  EXPECT_EQ(path_chars("/a b"), "/a");
  EXPECT_EQ(path_chars("?q"), "");
  EXPECT_EQ(path_chars("/r\xC3\xA9"), "/r");
}

}  // namespace
}  // namespace wexa_app
