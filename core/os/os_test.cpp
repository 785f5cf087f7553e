#include "core/os/os.hpp"

#include <gtest/gtest.h>

namespace wexa_core::os {
namespace {

TEST(Essential, NamesCompareWholeAndAsciiCaseInsensitive) {
  struct Case {
    std::string_view id;
    bool essential;
  };
#ifdef __APPLE__
  const Case cases[] = {
      {"", true},
      {"tarnilo.app.wexa", true},
      {"COM.APPLE.FINDER", true},
      {"Explorer.EXE", true},
      {"com.apple.dock", true},
      {"com.apple.screensaver.engine", true},
      {"applicationframehost.exe", true},
      {"com.apple.finder2", false},
      {"com.apple.finde", false},
      {" com.apple.finder", false},
      {"com.apple.Safari", false},
      {"org.gnome.Calculator", false},
      // Only ASCII letters fold: a Kelvin sign is not a K, and a dotless i is not an i.
      {"LockApp.exe", true},
      {"LOCKAPP.EXE", true},
      {"Loc\xE2\x84\xAA"
       "App.exe",
       false},
      {"consent.ex\xC4\xB1", false},
      {std::string_view("explorer.exe\0", 13), false},
  };
#else
  // On Linux: this program and the empty id only. The other systems' names are no app here,
  // and a program that took one of them must not be left alone for it.
  const Case cases[] = {
      {"", true},
      {"tarnilo.app.wexa", true},
      {"TARNILO.APP.WEXA", true},
      {"Tarnilo.App.Wexa", true},
      {"tarnilo.app.wexa2", false},
      {"tarnilo.app.wex", false},
      {" tarnilo.app.wexa", false},
      {std::string_view("tarnilo.app.wexa\0", 17), false},
      // Only ASCII letters fold: a dotless i is not an i.
      {"tarn\xC4\xB1lo.app.wexa", false},
      {"COM.APPLE.FINDER", false},
      {"com.apple.dock", false},
      {"Explorer.EXE", false},
      {"wexa.exe", false},
      {"LockApp.exe", false},
      {"consent.exe", false},
      {"org.gnome.Calculator", false},
      {"xboard", false},
  };
#endif
  for (const auto& c : cases) EXPECT_EQ(essential(c.id), c.essential) << c.id;
}

TEST(AppId, FollowsBundleThenSelfThenExecutablePath) {
  constexpr std::int32_t self = 4242;
  struct Case {
    AppFacts app;
    std::string_view macos;
    std::string_view linux_;
  };
  const Case cases[] = {
      {{10, "com.example.editor", "/Applications/E.app/Contents/MacOS/e", {}},
       "com.example.editor",
       "com.example.editor"},
      // An empty bundle id counts as none.
      {{10, "", "/Applications/Tools/backup", {}}, "backup", "backup"},
      {{10, {}, "/usr/bin/xeyes", {}}, "", "xeyes"},
      {{10, {}, "/usr/libexec/helper", {}}, "", ""},
      {{10, {}, "/usr/lib/x86_64-linux-gnu/agent", {}}, "agent", ""},
      {{10, {}, "/System/Library/CoreServices/Dock", {}}, "", "Dock"},
      {{10, {}, "/sbin/init", {}}, "", ""},
      {{10, {}, "/bin/bash", {}}, "", "bash"},
      // Case-sensitive prefixes.
      {{10, {}, "/USR/BIN/tool", {}}, "tool", "tool"},
      {{10, {}, "/opt/tool/", {}}, "", ""},
      {{10, {}, "relative", {}}, "relative", "relative"},
      {{10, {}, {}, {}}, "", ""},
      // This program without a bundle id, wherever it lives.
      {{self, {}, "/usr/bin/wexa", {}}, "tarnilo.app.wexa", "tarnilo.app.wexa"},
      {{self, {}, {}, {}}, "tarnilo.app.wexa", "tarnilo.app.wexa"},
      {{self, "org.example.own", {}, {}}, "org.example.own", "org.example.own"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app_id(c.app, self, MACOS_SYSTEM_PREFIXES), c.macos) << c.app.exe.value_or("-");
    EXPECT_EQ(app_id(c.app, self, LINUX_SYSTEM_PREFIXES), c.linux_) << c.app.exe.value_or("-");
  }
  EXPECT_TRUE(essential(app_id({self, {}, "/x/y", {}}, self, MACOS_SYSTEM_PREFIXES)));
}

TEST(Front, LabelFallsBackToIdAndTextsBecomeValidUtf8) {
  constexpr std::int32_t self = 1;
  EXPECT_EQ(front({7, "org.example.Notes", {}, "Notes"}, self, LINUX_SYSTEM_PREFIXES),
            (Frontmost{"org.example.Notes", "Notes", 7}));
  EXPECT_EQ(front({7, "org.example.Notes", {}, ""}, self, LINUX_SYSTEM_PREFIXES),
            (Frontmost{"org.example.Notes", "org.example.Notes", 7}));
  EXPECT_EQ(front({7, {}, "/opt/x/tool", {}}, self, LINUX_SYSTEM_PREFIXES), (Frontmost{"tool", "tool", 7}));
  EXPECT_EQ(front({7, {}, "/usr/libexec/x", {}}, self, LINUX_SYSTEM_PREFIXES), (Frontmost{"", "", 7}));
  EXPECT_EQ(front({7, {}, "/opt/t\xFFol", "N\xC3"}, self, LINUX_SYSTEM_PREFIXES),
            (Frontmost{"t\xEF\xBF\xBDol", "N\xEF\xBF\xBD", 7}));
}

}  // namespace
}  // namespace wexa_core::os
