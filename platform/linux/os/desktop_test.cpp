// Which installed app a process is, on real files: fake system and user data folders in a
// temporary folder (XDG_DATA_DIRS, XDG_DATA_HOME), programs that are copies of real
// executables, and the claims a process or its window can make.
#include "platform/linux/os/desktop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/linux/os/elf.hpp"
#include "platform/linux/testing/desktop.hpp"
#include "tests/support/files.hpp"

namespace wexa_platform::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string entry(const std::string& name, const std::string& exec, const std::string& more = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + more;
}

void copy_exe(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

// The environment variables the index reads, set for one test and put back after it.
class Env {
 public:
  void set(const char* name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    bin_ = root_ / "usr/bin";
    home_ = root_ / "home";
    const fs::path sys1 = root_ / "usr/share/applications";
    const fs::path sys2 = root_ / "opt/share/applications";
    const fs::path user = home_ / "data/applications";
    // Installed programs: a chess game and a calculator (real executables, different), a
    // helper in a sub-folder, a removed app, and a launcher script.
    copy_exe("/usr/bin/true", bin_ / "chess");
    copy_exe("/usr/bin/xmessage", bin_ / "calc");
    copy_exe("/usr/bin/sleep", bin_ / "nested");
    copy_exe("/usr/bin/yes", bin_ / "gone");
    copy_exe("/usr/bin/touch", bin_ / "later");
    wexa_test::put(bin_ / "wrapper", "#!/bin/sh\nexec /usr/bin/xmessage \"$@\"\n");
    fs::permissions(bin_ / "wrapper", fs::perms::owner_all);
    wexa_test::put(root_ / "game.py", "print('a game')\n");

    wexa_test::put(sys1 / "chess.desktop", entry("Chess", (bin_ / "chess").string()));
    wexa_test::put(sys1 / "chess-blitz.desktop",
                   entry("Blitz", (bin_ / "chess").string() + " --blitz", "StartupWMClass=Blitz\n"));
    wexa_test::put(sys1 / "calc.desktop", entry("Calculator", (bin_ / "calc").string(), "StartupWMClass=Calc\n"));
    wexa_test::put(sys1 / "wrapper.desktop",
                   entry("Wrapped", (bin_ / "wrapper").string(), "StartupWMClass=WrapperApp\n"));
    wexa_test::put(sys1 / "pygame.desktop",
                   entry("Py Game", "/usr/bin/python3 " + (root_ / "game.py").string() + " %U"));
    // A game named without its folder, which a service's PATH lacks.
    wexa_test::put(sys1 / "chessgame.desktop", entry("XBoard", "xboard"));
    wexa_test::put(sys1 / "kde/nested.desktop", entry("Nested", (bin_ / "nested").string()));
    wexa_test::put(sys1 / "gone.desktop", entry("Gone", (bin_ / "gone").string(), "Hidden=true\n"));
    // A later folder: its chess is not the chess (the first folder decides an id).
    wexa_test::put(sys2 / "chess.desktop", entry("Other Chess", (bin_ / "calc").string()));
    wexa_test::put(sys2 / "later.desktop", entry("Later", (bin_ / "later").string()));

    // The child's own: programs of no installed app, and entries that claim ids.
    copy_exe("/usr/bin/ls", home_ / "bin/game");
    copy_exe("/usr/bin/cat", home_ / "bin/mygame");
    wexa_test::put(user / "tarnilo.app.wexa.desktop",
                   entry("Wexa", (home_ / "bin/game").string(), "StartupWMClass=Xboard\n"));
    wexa_test::put(user / "calc.desktop", entry("My Calc", (home_ / "bin/game").string(), "StartupWMClass=Game\n"));
    wexa_test::put(user / "mine.desktop", entry("Mine", (home_ / "bin/mygame").string(), "StartupWMClass=Mine\n"));
    wexa_test::put(home_ / "x/tarnilo.app.wexa.desktop", entry("Wexa", (home_ / "bin/game").string()));
    wexa_test::put(home_ / "x/chess.desktop", entry("Chess", (home_ / "bin/game").string()));
    // A data folder inside the home listed among the system's: the user's all the same.
    wexa_test::put(home_ / "share/applications/later.desktop", entry("Fake", (home_ / "bin/game").string()));
    wexa_test::put(home_ / "share/applications/tarnilo.app.wexa.desktop",
                   entry("Fake", (home_ / "bin/mygame").string()));

    // Launch forms of the chess program.
    fs::create_hard_link(bin_ / "chess", home_ / "bin/hardlink");
    fs::create_directory_symlink(bin_, home_ / "linked-bin");
    copy_exe(bin_ / "chess", home_ / "bin/renamed");
    copy_exe("/usr/bin/false", home_ / "bin/same-size");  // as large as true, other bytes
    ASSERT_EQ(fs::file_size(home_ / "bin/same-size"), fs::file_size(bin_ / "chess"));
    copy_exe(bin_ / "chess", home_ / "bin/one-byte");
    {
      // A byte of the program's code: a program modified in what the system loads of it.
      std::fstream f(home_ / "bin/one-byte", std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(fs::file_size(home_ / "bin/one-byte") / 4));
      char was = 0;
      f.get(was);
      f.seekp(static_cast<std::streamoff>(fs::file_size(home_ / "bin/one-byte") / 4));
      f.put(static_cast<char>(was ^ 0x5a));
    }
    // Bytes appended after the program, as a copy made to pass for another file has them.
    copy_exe(bin_ / "chess", home_ / "bin/appended");
    std::ofstream(home_ / "bin/appended", std::ios::binary | std::ios::app) << std::string("\0", 1);

    env_.set("PATH", "/usr/bin:/bin");
    env_.set("HOME", home_.string());
    env_.set("XDG_DATA_HOME", (home_ / "data").string());
    env_.set("XDG_DATA_DIRS", (home_ / "share").string() + ":" + (root_ / "usr/share").string() + ":" +
                                  (home_ / "data").string() + ":" + (root_ / "opt/share").string());
  }

  Process process(const fs::path& exe, std::vector<std::string> args = {}) {
    return Process{exe.string(), exe.string(), std::move(args)};
  }

  wexa_test::TempDir tmp_;
  fs::path root_, bin_, home_;
  Env env_;
};

TEST_F(Lookup, TheSystemFoldersAreThoseOutsideTheHome) {
  auto f = Folders::from_environment();
  EXPECT_EQ(f.user, (home_ / "data/applications").string());
  EXPECT_EQ(f.system, (std::vector<std::string>{(root_ / "usr/share/applications").string(),
                                                (root_ / "opt/share/applications").string()}));
}

TEST_F(Lookup, AnAppIsWhatItsExecutableIs) {
  Index index;
  const std::string python = fs::canonical("/usr/bin/python3").string();
  const std::string own_file = (home_ / "data/applications/tarnilo.app.wexa.desktop").string();
  struct Case {
    std::string what;
    Process p;
    Claims claims;
    std::optional<std::string> id;
    bool self = false;
  };
  const Case cases[] = {
      // Launch forms of an installed program.
      {"plain", process(bin_ / "chess"), {}, "chess"},
      {"hard link", process(home_ / "bin/hardlink"), {}, "chess"},
      {"through a linked folder", process(home_ / "linked-bin/chess"), {}, "chess"},
      {"renamed copy", process(home_ / "bin/renamed"), {}, "chess"},
      {"the same size, other bytes", process(home_ / "bin/same-size"), {}, std::nullopt},
      {"a copy with one byte of its code changed", process(home_ / "bin/one-byte"), {}, std::nullopt},
      {"a copy with a byte appended", process(home_ / "bin/appended"), {}, "chess"},
      {"a game outside this PATH", process("/usr/games/xboard"), {}, "chessgame"},
      {"a helper in a sub-folder", process(bin_ / "nested"), {}, "kde-nested"},
      {"an entry of a later system folder", process(bin_ / "later"), {}, "later"},
      {"a removed entry", process(bin_ / "gone"), {}, std::nullopt},
      // Claims never outweigh the executable.
      {"renamed copy with a launch record of this program's id",
       process(home_ / "bin/renamed"),
       {.launched_file = own_file},
       "chess"},
      {"renamed copy whose window claims another app",
       process(home_ / "bin/renamed"),
       {.gtk_id = "calc", .wm_instance = "calc", .wm_class = "Calc"},
       "chess"},
      {"renamed copy whose window claims this program",
       process(home_ / "bin/renamed"),
       {.wm_instance = "xboard", .wm_class = "Xboard"},
       "chess"},
      // ... but choose among the entries of the same program.
      {"one program, two entries: the window says which",
       process(bin_ / "chess"),
       {.wm_class = "Blitz"},
       "chess-blitz"},
      // A program of no installed app: the claims that give this program's or an essential
      // id, or another executable's id, count for nothing.
      {"unknown program", process(home_ / "bin/game"), {}, std::nullopt},
      {"launch record of a file outside the data folders",
       process(home_ / "bin/game"),
       {.launched_file = (home_ / "x/chess.desktop").string()},
       std::nullopt},
      {"launch record of the user's entry with this program's id",
       process(home_ / "bin/game"),
       {.launched_file = own_file},
       std::nullopt},
      {"launch record of the user's entry with a system app's id",
       process(home_ / "bin/game"),
       {.launched_file = (home_ / "data/applications/calc.desktop").string()},
       std::nullopt},
      {"launch record of the user's entry of another program",
       process(home_ / "bin/game"),
       {.launched_file = (home_ / "data/applications/mine.desktop").string()},
       std::nullopt},
      {"a user's entry with this program's id claims the window class",
       process(home_ / "bin/game"),
       {.wm_instance = "xboard", .wm_class = "Xboard"},
       std::nullopt},
      {"the window claims an installed program's class",
       process(home_ / "bin/game"),
       {.wm_instance = "calc", .wm_class = "Calc"},
       std::nullopt},
      {"the window claims an installed program's id", process(home_ / "bin/game"), {.gtk_id = "calc"}, std::nullopt},
      {"the window claims this program's id",
       process(home_ / "bin/game"),
       {.gtk_id = "tarnilo.app.wexa"},
       std::nullopt},
      // A launcher script's app runs some other executable: its window's word stands.
      {"the window of a launcher script's app", process(home_ / "bin/game"), {.wm_class = "WrapperApp"}, "wrapper"},
      {"the window of a launcher script's app by id", process(home_ / "bin/game"), {.gtk_id = "wrapper"}, "wrapper"},
      // The user's own apps keep ids of their own.
      {"the user's entry of its program", process(home_ / "bin/mygame"), {}, "mine"},
      {"its launch record",
       process(home_ / "bin/mygame"),
       {.launched_file = (home_ / "data/applications/mine.desktop").string()},
       "mine"},
      {"its window class", process(home_ / "bin/game"), {.wm_class = "Mine"}, "mine"},
      // An unreadable process: the window's word, but never an essential id.
      {"unknown executable, installed app's class", Process{}, {.wm_class = "Calc"}, "calc"},
      {"unknown executable, this program's class", Process{}, {.wm_class = "Xboard"}, std::nullopt},
      // Script apps: the interpreter with the entry's script.
      {"the entry's script", process(python, {(root_ / "game.py").string(), "a-file"}), {}, "pygame"},
      {"another script", process(python, {(root_ / "other.py").string()}), {}, std::nullopt},
      {"the interpreter alone", process(python), {}, std::nullopt},
      // This program itself may go by its own id.
      {"this program's own window", process(home_ / "bin/game"), {.wm_class = "Xboard"}, "tarnilo.app.wexa", true},
  };
  for (const auto& c : cases) {
    auto e = index.identify(c.p, c.claims, c.self);
    EXPECT_EQ(e ? std::optional<std::string>(e->id) : std::nullopt, c.id) << c.what;
  }
  auto chess = index.identify(process(home_ / "bin/renamed"), {});
  ASSERT_TRUE(chess);
  EXPECT_EQ(chess->name, "Chess");
  EXPECT_TRUE(chess->system);
}

TEST_F(Lookup, NamesThatBelongToAnotherApp) {
  Index index;
  struct Case {
    std::string id;
    bool taken;
  };
  const Case cases[] = {
      {"chess", true},             // an installed program
      {"calc", true},              // the user's entry of the same id changes nothing
      {"tarnilo.app.wexa", true},  // this program
      {"TARNILO.APP.WEXA", true},
      {"wrapper", false},  // a launcher script's: its processes run something else
      {"pygame", false},
      {"mine", false},  // the user's own
      {"gone", false},
      {"game", false},
  };
  for (const auto& c : cases) EXPECT_EQ(index.taken(c.id), c.taken) << c.id;
}

// The installed app a window names, for a program no entry knows: only a system entry, and
// never this program.
TEST_F(Lookup, AWindowNamesOnlyInstalledApps) {
  Index index;
  struct Case {
    std::string what;
    Claims claims;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"a class", {.wm_instance = "calc", .wm_class = "Calc"}, "calc"},
      {"an id", {.gtk_id = "chess"}, "chess"},
      {"a class equal to an id", {.wm_instance = "later", .wm_class = "LATER"}, "later"},
      {"a launch record", {.launched_file = (root_ / "usr/share/applications/chess.desktop").string()}, "chess"},
      {"a launcher script's app", {.wm_class = "WrapperApp"}, "wrapper"},
      {"the user's own entry", {.wm_class = "Mine"}, std::nullopt},
      {"the user's entry with this program's id", {.wm_class = "Xboard"}, std::nullopt},
      {"this program", {.gtk_id = "tarnilo.app.wexa", .wm_class = "tarnilo.app.wexa"}, std::nullopt},
      {"a launch record of a file outside", {.launched_file = (home_ / "x/chess.desktop").string()}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = index.claimed(c.claims);
    EXPECT_EQ(e ? std::optional<std::string>(e->id) : std::nullopt, c.id) << c.what;
  }
}

// The content hash is read once per file version: the 2 s tick reads nothing again.
TEST_F(Lookup, ContentHashesAreReadOncePerFileVersion) {
  Index index;
  auto copy = process(home_ / "bin/renamed");
  ASSERT_EQ(index.identify(copy, {})->id, "chess");
  const auto first = index.files_hashed();
  EXPECT_EQ(first, 2u);  // the copy and the program it equals
  for (int i = 0; i < 5; ++i) EXPECT_EQ(index.identify(copy, {})->id, "chess");
  EXPECT_EQ(index.identify(process(home_ / "bin/same-size"), {}), std::nullopt);
  EXPECT_EQ(index.files_hashed(), first + 1);  // the other file only
  EXPECT_EQ(index.identify(process(home_ / "bin/same-size"), {}), std::nullopt);
  EXPECT_EQ(index.files_hashed(), first + 1);
  // A file of another size is never read.
  EXPECT_EQ(index.identify(process(home_ / "bin/game"), {}), std::nullopt);
  EXPECT_EQ(index.files_hashed(), first + 1);

  // Written over in place with the program's bytes: a new version, read again.
  const auto before = key_of((home_ / "bin/same-size").string());
  const auto bytes = wexa_test::get(bin_ / "chess");
  ASSERT_TRUE(testing::wait_until([&] {
    // Again until the change time moves on (it has the clock's coarse steps).
    std::ofstream(home_ / "bin/same-size", std::ios::binary | std::ios::trunc) << bytes;
    return key_of((home_ / "bin/same-size").string()) != before;
  }));
  EXPECT_EQ(index.identify(process(home_ / "bin/same-size"), {})->id, "chess");
  EXPECT_EQ(index.files_hashed(), first + 2);
}

// The installed program's status changes under the index after it read the entries, which
// stay as they were: another process makes a hard link to it (or sets its mode again). Its
// copies are still that program.
TEST_F(Lookup, CopiesAreStillTheProgramAfterItsStatusChanged) {
  // The folders were written an hour ago: nothing is settling, the entries are read once.
  const auto past = fs::file_time_type::clock::now() - 1h;
  for (const auto& e : fs::recursive_directory_iterator(root_))
    if (e.is_directory() && !e.is_symlink()) fs::last_write_time(e.path(), past);
  Index index;
  ASSERT_EQ(index.identify(process(bin_ / "chess"), {})->id, "chess");
  const auto read = index.generation();
  const auto before = key_of((bin_ / "chess").string());
  int links = 0;
  ASSERT_TRUE(testing::wait_until([&] {
    // Again until the change time moves on (it has the clock's coarse steps).
    fs::create_hard_link(bin_ / "chess", root_ / ("neighbour-" + std::to_string(++links)));
    return key_of((bin_ / "chess").string()) != before;
  }));
  auto id = [&](const fs::path& exe) {
    auto e = index.identify(process(exe), {});
    return e ? e->id : std::string("(none)");
  };
  EXPECT_EQ(id(home_ / "bin/renamed"), "chess");
  EXPECT_EQ(id(home_ / "bin/appended"), "chess");
  EXPECT_EQ(id(home_ / "bin/one-byte"), "(none)");
  EXPECT_EQ(id(home_ / "bin/hardlink"), "chess");
  // ... and the entries are read again, the program with its new status.
  EXPECT_TRUE(testing::wait_until([&] { return index.generation() > read; }, 5s));
  EXPECT_EQ(id(home_ / "bin/renamed"), "chess");
}

// Builds a small C program with the system's compiler; false when it cannot.
bool compile(const fs::path& out, const std::string& source, const std::string& flags = "") {
  wexa_test::put(out.string() + ".c", source);
  std::string command = "cc -O1 -o '" + out.string() + "' '" + out.string() + ".c' " + flags;
  return std::system(command.c_str()) == 0 && fs::exists(out);
}

std::string build_id_of(const fs::path& file) {
  auto facts = [&]() -> std::optional<elf::Facts> {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto f = elf::read(fd);
    ::close(fd);
    return f;
  }();
  return facts ? facts->build_id : std::string();
}

// An ELF program is what the system loads of it: its copies with bytes appended or with
// their symbol tables stripped are that program, whatever they are called; another program
// is not, though it has the same segments' sizes or copies the program's build id.
TEST_F(Lookup, AnElfProgramIsTheSegmentsTheSystemLoads) {
  const fs::path dir = root_ / "elf";
  fs::create_directories(dir);
  // Two programs of the same shape (the same code but one constant), built with symbols.
  const std::string game = "int main(void) { return 3; }\n";
  const std::string other = "int main(void) { return 4; }\n";
  if (!compile(dir / "game", game, "-g")) GTEST_SKIP() << "no C compiler here";
  const std::string id = build_id_of(dir / "game");
  ASSERT_FALSE(id.empty()) << "the compiler gave no build id";
  ASSERT_TRUE(compile(dir / "other", other, "-g"));
  ASSERT_TRUE(compile(dir / "forged", other, "-g -Wl,--build-id=0x" + id));
  ASSERT_EQ(build_id_of(dir / "forged"), id);
  ASSERT_NE(fs::file_size(dir / "game"), 0u);
  copy_exe(dir / "game", bin_ / "game-installed");
  wexa_test::put(root_ / "usr/share/applications/game.desktop", entry("Game", (bin_ / "game-installed").string()));

  copy_exe(dir / "game", home_ / "bin/xgame");
  std::ofstream(home_ / "bin/xgame", std::ios::binary | std::ios::app) << std::string("\0", 1);
  copy_exe(dir / "game", home_ / "bin/chessy");
  std::ofstream(home_ / "bin/chessy", std::ios::binary | std::ios::app) << std::string(4096, 'x');
  ASSERT_EQ(
      std::system(("strip -o '" + (home_ / "bin/stripped").string() + "' '" + (dir / "game").string() + "'").c_str()),
      0);
  ASSERT_LT(fs::file_size(home_ / "bin/stripped"), fs::file_size(dir / "game"));
  copy_exe(dir / "other", home_ / "bin/other");
  copy_exe(dir / "forged", home_ / "bin/forged");
  copy_exe(dir / "other", home_ / "bin/other-appended");
  std::ofstream(home_ / "bin/other-appended", std::ios::binary | std::ios::app) << std::string("\0", 1);

  Index index;
  struct Case {
    std::string what;
    fs::path exe;
    Claims claims;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"a byte appended", home_ / "bin/xgame", {}, "game"},
      {"a page appended, under another name", home_ / "bin/chessy", {}, "game"},
      {"stripped", home_ / "bin/stripped", {}, "game"},
      {"another program of the same shape", home_ / "bin/other", {}, std::nullopt},
      {"another program with the game's build id", home_ / "bin/forged", {}, std::nullopt},
      {"another program with a byte appended", home_ / "bin/other-appended", {}, std::nullopt},
      // Its window's word gives no stranger's program this program's id nor an essential one.
      {"another program whose window names the game", home_ / "bin/other", {.wm_class = "game"}, std::nullopt},
      {"another program whose window names this program",
       home_ / "bin/forged",
       {.gtk_id = "tarnilo.app.wexa", .wm_class = "Xboard"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto e = index.identify(process(c.exe), c.claims);
    EXPECT_EQ(e ? std::optional<std::string>(e->id) : std::nullopt, c.id) << c.what;
  }
  // Each file's segments were read once: the installed program's and the five copies'.
  const auto read = index.files_hashed();
  for (const auto& c : cases) (void)index.identify(process(c.exe), c.claims);
  EXPECT_EQ(index.files_hashed(), read);
}

// A new entry, or one removed, is seen without a new index; the folders are looked at, not
// the entries read again, while nothing changes.
TEST_F(Lookup, EntriesAreReadAgainWhenTheirFoldersChange) {
  Index index;
  copy_exe("/usr/bin/head", home_ / "bin/newgame");
  auto p = process(home_ / "bin/newgame");
  EXPECT_EQ(index.identify(p, {}), std::nullopt);
  copy_exe("/usr/bin/head", bin_ / "newgame");
  wexa_test::put(root_ / "usr/share/applications/games/newgame.desktop", entry("New", (bin_ / "newgame").string()));
  EXPECT_TRUE(testing::wait_until([&] {
    auto e = index.identify(p, {});
    return e && e->id == "games-newgame";
  }));
  fs::remove(root_ / "usr/share/applications/games/newgame.desktop");
  EXPECT_TRUE(testing::wait_until([&] { return !index.identify(p, {}); }));
}

}  // namespace
}  // namespace wexa_platform::desktop
