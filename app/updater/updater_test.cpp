// The updater's parts without a network: versions, the manifest, minisign signatures made by
// Debian's minisign, archive extraction, the bundle rule, and a pass's decisions and timing
// on a fake clock with a scripted component.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "app/logs/logs.hpp"
#include "app/updater/archive.hpp"
#include "app/updater/install.hpp"
#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/testing/kit.hpp"
#include "app/updater/updater.hpp"

namespace {

using namespace wexa_app::updater;
using namespace wexa_update_test;
namespace json = wexa_core::json;
using wexa_app::diag::AppError;

// ---- versions

TEST(UpdaterVersion, PrecedenceFollowsSemanticVersioning) {
  // The precedence list of semver.org, lowest first.
  const std::vector<std::string> order = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                          "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                          "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                          "1.1.0",       "2.0.0",         "2.1.0",
                                          "2.1.1",       "10.0.0"};
  // Each pair is compared in both orders and each entry with itself, 14 × 14 = 196 comparisons, so
  // a compare that is right in one direction only still fails.
  for (std::size_t i = 0; i < order.size(); ++i)
    for (std::size_t j = 0; j < order.size(); ++j) {
      auto a = parse_version(order[i]), b = parse_version(order[j]);
      ASSERT_TRUE(a && b) << order[i] << " " << order[j];
      // The position in the list is the expected answer. The test asks for exactly -1, 0 or 1, so
      // returning another number with the right sign would fail.
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(compare(*a, *b), want) << order[i] << " vs " << order[j];
    }
  // Build metadata after the plus sign has no part in precedence, so a build 14 of 1.0.0 is no
  // update for a plain 1.0.0.
  EXPECT_EQ(compare(*parse_version("1.0.0+14"), *parse_version("1.0.0")), 0);
  // Parsing is strict: exactly three numbers, no leading zero in them or in a numeric pre-release
  // part, no empty pre-release or build part, and no "v" in front.
  for (const char* bad : {"1.0", "1.0.0.0", "01.0.0", "1.0.0-", "v1.0.0", "1.0.0-01", "1..0", "1.0.0+", "", "1.0.x"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// ---- manifest

TEST(UpdaterManifest, Table) {
  // The manifest carries the signature file's whole text as base64. This text only has the shape
  // of a signature; reading a manifest does not verify it, so no key is needed here.
  const std::string sig64 = minisign::base64("untrusted comment: x\nRWQ=\ntrusted comment: t\nAA==\n");
  auto manifest = [&](std::string version, std::string url) {
    return json::Value{{"version", version},
                       {"notes", "Fixes"},
                       {"date", "2026-12-01T10:00:00Z"},
                       {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sig64}}}}}}
        .dump();
  };
  // An error and "no update" are different results: the first means the manifest cannot be used,
  // the second that it was read and offers nothing newer than 1.0.0. Rows with error set never
  // reach the update column.
  struct Case {
    std::string name, body;
    bool error, update;
  } cases[] = {
      {"newer", manifest("1.1.0", "https://u.test/a.tar.gz"), false, true},
      {"equal", manifest("1.0.0", "https://u.test/a.tar.gz"), false, false},
      {"equal with build metadata", manifest("1.0.0+15", "https://u.test/a.tar.gz"), false, false},
      {"older", manifest("0.9.9", "https://u.test/a.tar.gz"), false, false},
      {"pre-release of the running version", manifest("1.0.0-rc.1", "https://u.test/a.tar.gz"), false, false},
      {"plain http download", manifest("1.1.0", "http://u.test/a.tar.gz"), true, false},
      {"not a version", manifest("latest", "https://u.test/a.tar.gz"), true, false},
      {"not JSON", "<html>", true, false},
      {"no platforms", R"({"version":"1.1.0"})", true, false},
      {"another platform only",
       R"({"version":"1.1.0","platforms":{"darwin-aarch64":{"url":"https://u.test/a","signature":"AA=="}}})", true,
       false},
      {"notes not a text", R"({"version":"1.1.0","notes":5,"platforms":{}})", true, false},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.body, "1.0.0", "linux-x86_64");
    ASSERT_EQ(!r.has_value(), c.error) << c.name << (r ? "" : ": " + r.error());
    // After an expected error there is no optional to look into.
    if (!r) continue;
    EXPECT_EQ(r->has_value(), c.update) << c.name;
    if (*r) {
      EXPECT_EQ((*r)->version, "1.1.0");
      EXPECT_EQ((*r)->url, "https://u.test/a.tar.gz");
      EXPECT_EQ((*r)->notes, "Fixes");
      // The signature comes back with its base64 already undone, ready for the minisign parser.
      EXPECT_TRUE((*r)->signature.starts_with("untrusted comment: x\n"));
    }
  }
}

// ---- signatures

class Signatures : public ::testing::Test {
 protected:
  // The folder must stay declared before the keys and the file: members are initialized in this
  // order, and make_keys writes into the folder.
  wexa_test::TempDir dir;
  Keys ours = make_keys(dir.path(), "ours");
  Keys theirs = make_keys(dir.path(), "theirs");
  fs::path file = dir.path() / "archive.tar.gz";
  // 100,000 bytes and the word "archive" make 100,007, enough for the tests to change byte 500 or
  // drop the last one.
  void SetUp() override { wexa_test::put(file, std::string(100000, 'x') + "archive"); }

  // Parses the key, then the signature, then verifies, and returns the first error. A test that
  // compares the text from verify therefore also shows that both parsers accepted their input.
  std::expected<void, std::string> check(const Keys& key, const std::string& sig, std::string_view data) {
    auto k = minisign::parse_public_key_base64(key.pub_base64);
    if (!k) return std::unexpected(k.error());
    auto s = minisign::parse_signature(sig);
    if (!s) return std::unexpected(s.error());
    return minisign::verify(*k, *s, {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
  }
};

TEST_F(Signatures, MinisignSignaturesCheckOnlyWithTheirKeyAndFile) {
  const std::string data = wexa_test::get(file);
  // Minisign has two forms: the legacy one signs the file itself, the other a hash of it. Both
  // must be accepted, and both must fail in the same ways.
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
    std::string sig = sign(ours, file, "timestamp:1\tversion:1.1.0", legacy);
    EXPECT_TRUE(check(ours, sig, data).has_value());
    // A signature by another key gets its own message, so the log tells a wrong key from a damaged
    // download.
    EXPECT_EQ(check(theirs, sig, data).error(), "the signature was made with another key");
    std::string changed = data;
    // Flipping the lowest bit turns one 'x' into 'y'; the length stays the same, so only the
    // content can give the change away.
    changed[500] ^= 1;
    EXPECT_EQ(check(ours, sig, changed).error(), "the signature does not match the file");
    EXPECT_EQ(check(ours, sig, data.substr(0, data.size() - 1)).error(), "the signature does not match the file");
    // Another trusted comment under the same signatures.
    auto at = sig.find("version:1.1.0");
    // The replacement has the same 13 characters' length, and the file and its own signature are
    // untouched. Only the second signature, which covers the trusted comment, can catch this;
    // without that check the version named in the comment would prove nothing.
    std::string forged = sig;
    forged.replace(at, 13, "version:9.9.9");
    EXPECT_EQ(check(ours, forged, data).error(), "the trusted comment was not signed with the file");
  }
}

TEST_F(Signatures, TheSignedVersionMustBeNamedExactly) {
  // The version must be one whole field of the trusted comment. A plain text search for
  // "version:1.1.0" would wrongly accept "myversion:1.1.0" and "version:1.1.0-rc.1", and would not
  // notice a version named twice.
  struct Case {
    std::string comment;
    bool ok;
  } cases[] = {
      {"timestamp:1700000000\tversion:1.1.0\tfile:wexa.tar.gz", true},
      {"version:1.1.0", true},
      {"timestamp:1700000000\tfile:wexa.tar.gz", false},  // no version
      {"version:1.1.1", false},
      {"version:1.1.0-rc.1", false},
      {"version:1.1.0 version:1.1.0", false},  // named twice
      {"myversion:1.1.0", false},
      {"version:", false},
  };
  // One descriptor serves all 16 calls, two for each of the eight comments, so verify_archive must
  // not depend on the offset an earlier call left behind.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  for (const auto& c : cases) {
    std::string sig = sign(ours, file, c.comment);
    auto r = verify_archive(fd, ours.pub_text, sig, "1.1.0", true);
    EXPECT_EQ(r.has_value(), c.ok) << c.comment << (r ? "" : ": " + r.error());
    // With the last argument false the version is not demanded: the same signatures pass on the
    // strength of the key and the file alone, whatever the comment says.
    EXPECT_TRUE(verify_archive(fd, ours.pub_text, sig, "1.1.0", false).has_value()) << c.comment;
  }
  ::close(fd);
}

TEST_F(Signatures, MalformedKeysAndSignaturesAreErrors) {
  EXPECT_FALSE(minisign::parse_public_key_base64("not base64!"));
  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\n"));
  // The second line is present but far too short to hold a key.
  EXPECT_FALSE(minisign::parse_public_key("untrusted comment: x\nRWQ=\n"));
  std::string sig = sign(ours, file, "version:1.1.0");
  EXPECT_TRUE(minisign::parse_signature(sig));
  // The search runs from the end because "untrusted comment" in the first line also contains these
  // words. The cut takes away the trusted comment and the signature after it, leaving only the
  // first two lines.
  EXPECT_FALSE(minisign::parse_signature(sig.substr(0, sig.rfind("trusted comment"))));
  // The first character after the first newline starts the base64 of the signature, so changing it
  // changes the first decoded byte, and the algorithm is no longer one the parser knows.
  std::string other = sig;
  other[other.find('\n') + 1] = 'A';  // the algorithm's bytes
  EXPECT_FALSE(minisign::parse_signature(other));
}

// ---- archives

class Archives : public ::testing::Test {
 protected:
  // The target is two levels down so that "../x" from it names a real file, deep/x, still inside
  // the temporary folder. An escape would then hit a file the tests can look at and not something
  // of the machine's.
  wexa_test::TempDir dir;
  fs::path into = dir.path() / "deep" / "into";
  fs::path outside = dir.path() / "deep" / "x";

  void SetUp() override {
    fs::create_directories(into);
    wexa_test::put(outside, "outside");
  }
  // Writes the entries to a new archive and extracts it into the target folder. Both are handed to
  // extract as open descriptors, not as paths.
  std::expected<void, std::string> unpack(const Value& entries) {
    fs::path a = dir.path() / "a.tar.gz";
    // The archive of an earlier case is removed first, because one test may call this many times.
    fs::remove(a);
    make_archive(a, entries);
    int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    int to = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto r = extract(fd, to);
    ::close(fd);
    ::close(to);
    return r;
  }
};

TEST_F(Archives, AGoodArchiveUnpacksAsWritten) {
  ASSERT_TRUE(unpack(bundle_entries("1.1.0", "key")).has_value());
  // The reference is the same entry list written straight to a folder, so the comparison covers
  // the trip through the archive without spelling out each file.
  wexa_test::TempDir ref;
  make_bundle(ref.path(), bundle_entries("1.1.0", "key"));
  EXPECT_EQ(snapshot(into), snapshot(ref.path()));
  // A link count of 2 shows that the hard link arrived as a second name of one file and not as a
  // copy.
  EXPECT_EQ(fs::hard_link_count(into / "Contents/Resources/notes.txt"), 2u);
}

TEST_F(Archives, ModesAreNarrowed) {
  ASSERT_TRUE(unpack(Value::array(
      {{{"name", "./run"}, {"data", "x"}, {"mode", 04777}}, {{"name", "./plain"}, {"data", "y"}, {"mode", 0666}}})));
  struct stat st {};
  ASSERT_EQ(::stat((into / "run").c_str(), &st), 0);
  // The mask keeps the permission bits and the set-user-ID bit. 04777 must become 0755: the
  // set-user-ID bit goes, and so does writing by group and others.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((into / "plain").c_str(), &st), 0);
  // A file that is not executable stays so: 0666 loses only the write bits of group and others and
  // becomes 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Archives, EntriesThatLeaveTheFolderRefuseTheArchive) {
  auto file = [](std::string name) { return Value{{"name", name}, {"data", "bad"}}; };
  auto link = [](std::string name, std::string target) {
    return Value{{"name", name}, {"type", "symlink"}, {"target", target}};
  };
  // Link targets must be judged by following links, not by their text. With d/s pointing to
  // "../e", the target "d/s/../.." reads as the target folder itself, but followed it goes to e,
  // up to the folder, and up again to deep, outside. In the next row the link comes before d and
  // d/s exist, so a look at the disk at that moment cannot see the escape.
  struct Case {
    std::string name;
    // Some rows stay inside the folder and are refused all the same: a file written through a
    // link, even one to a folder of the archive, a hard link to a link, and a second entry under a
    // name already used. Devices and pipes are refused whatever their name.
    Value entries;
  } cases[] = {
      {"dot-dot", Value::array({file("ok"), file("../x")})},
      {"dot-dot inside", Value::array({file("a/../../x")})},
      {"absolute path", Value::array({file(outside.string())})},
      {"absolute link", Value::array({link("l", outside.string())})},
      {"link up and out", Value::array({link("l", "../x")})},
      {"link out through another link", Value::array({{{"name", "d"}, {"type", "dir"}},
                                                      link("d/s", "../e"),
                                                      {{"name", "e"}, {"type", "dir"}},
                                                      link("l", "d/s/../..")})},
      {"link made before the link it goes through", Value::array({link("l", "d/s/../../x"),
                                                                  {{"name", "d"}, {"type", "dir"}},
                                                                  link("d/s", "../e"),
                                                                  {{"name", "e"}, {"type", "dir"}}})},
      {"file written through a link", Value::array({link("l", "."), file("l/x")})},
      {"file written through a link to outside-by-name",
       Value::array({link("up", "sub"), {{"name", "sub"}, {"type", "dir"}}, file("up/x")})},
      {"hard link to outside", Value::array({{{"name", "h"}, {"type", "hardlink"}, {"target", "../x"}}})},
      {"hard link to a link",
       Value::array({link("l", "a"), file("a"), {{"name", "h"}, {"type", "hardlink"}, {"target", "l"}}})},
      {"device", Value::array({{{"name", "null"}, {"type", "chr"}}})},
      {"pipe", Value::array({{{"name", "p"}, {"type", "fifo"}}})},
      {"a file given twice", Value::array({file("a"), file("a")})},
  };
  for (const auto& c : cases) {
    // A refused archive may have put entries down before the bad one, such as "ok" before "../x".
    // A fresh folder keeps them from colliding with the next case.
    fs::remove_all(into);
    fs::create_directories(into);
    auto r = unpack(c.entries);
    EXPECT_FALSE(r.has_value()) << c.name;
    // A refusal alone is not enough: the file next to the target must keep its text and still be
    // there, so nothing was written, replaced or removed on the way to the error.
    EXPECT_EQ(wexa_test::get(outside), "outside") << c.name;
    EXPECT_EQ(snapshot(dir.path() / "deep").count("x"), 1u) << c.name;
  }
}

TEST_F(Archives, LinksThatStayInsideAreKept) {
  // From a/b the target "../.." climbs exactly to the top of the target folder, which still counts
  // as inside; one more step up would not. A link to something that does not exist is allowed too,
  // as long as the place it names is inside.
  ASSERT_TRUE(unpack(Value::array({{{"name", "a/b"}, {"type", "dir"}},
                                   {{"name", "a/b/up"}, {"type", "symlink"}, {"target", "../.."}},
                                   {{"name", "a/dangling"}, {"type", "symlink"}, {"target", "nothing/here"}},
                                   {{"name", "a/f"}, {"data", "f"}}}))
                  .has_value());
  // The target is kept as written, not resolved or made absolute, so the bundle can be moved
  // without breaking the link.
  EXPECT_EQ(fs::read_symlink(into / "a/b/up"), "../..");
}

TEST_F(Archives, ADamagedArchiveIsRefused) {
  fs::path a = dir.path() / "a.tar.gz";
  make_archive(a, bundle_entries("1.1.0", "key", 20));
  std::string bytes = wexa_test::get(a);
  // Half the bytes leave a valid beginning and a compressed stream that stops early, as a broken
  // download would. Reaching the end of the input must not be taken for the end of the archive.
  wexa_test::put(a, bytes.substr(0, bytes.size() / 2));
  int fd = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  int to = ::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_FALSE(extract(fd, to).has_value());
  ::close(fd);
  ::close(to);
}

// ---- the bundle rule

TEST(UpdaterBundle, TheThirdParentMustEndInApp) {
  wexa_test::TempDir dir;
  // For Wexa.app/Contents/Linux/wexa the parents are Linux, Contents and Wexa.app, and the third
  // is the bundle. Its ending is compared with case, it must be the last one (so "Wexa.app.old"
  // fails and "a.b.app" passes), and a folder called just ".app" is no bundle.
  struct Case {
    std::string exe;
    bool replaceable;
  } cases[] = {
      {"Wexa.app/Contents/Linux/wexa", true},
      {"x/Wexa.app/Contents/Linux/wexa", true},
      {"Wexa.APP/Contents/Linux/wexa", false},
      {"Wexa.app.old/Contents/Linux/wexa", false},
      {".app/Contents/Linux/wexa", false},
      {"Wexa/Contents/Linux/wexa", false},
      {"Wexa.app/Linux/wexa", false},  // only two folders: the bundle would be the test's folder
      {"build/bin/wexa", false},       // a development build
      {"a.b.app/Contents/Linux/wexa", true},
  };
  for (const auto& c : cases) {
    fs::path exe = dir.path() / c.exe;
    // Only the folders are made, never the program file. They are the test's own and writable, so
    // the names alone decide each row.
    fs::create_directories(exe.parent_path());
    EXPECT_EQ(replaceable(exe), c.replaceable) << c.exe;
  }
  // Going up three times from these two paths ends at the root folder, which has no name that
  // could end in .app.
  EXPECT_FALSE(bundle_of("/Linux/wexa"));
  EXPECT_FALSE(bundle_of("/Contents/Linux/wexa"));
  EXPECT_EQ(bundle_of("/opt/Wexa.app/Contents/Linux/wexa"), fs::path("/opt/Wexa.app"));
  // The name is right, but a folder that is not there cannot be written to, so the rule needs both
  // the name and the probe.
  EXPECT_FALSE(replaceable(dir.path() / "Gone.app/Contents/Linux/wexa"));  // no such folder
}

TEST(UpdaterBundle, TheProbeLeavesNothingAndFollowsNoLink) {
  wexa_test::TempDir dir;
  EXPECT_TRUE(probe_writable(dir.path()));
  // The probe learns the answer by creating a file, so it must remove that file again or each
  // check would leave litter in the bundle.
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(probe_writable(dir.path() / "missing"));
  // Someone else's link in the folder: the file it names is not truncated.
  wexa_test::put(dir.path() / "precious", "keep");
  // The link bears the probe's own file name, so an ordinary open for writing would go through it
  // and empty the file it points to.
  fs::create_symlink(dir.path() / "precious", dir.path() / ".wexa-update-probe");
  // A name already taken counts as not writable; the update then waits for an administrator, and
  // the link is left alone.
  EXPECT_FALSE(probe_writable(dir.path()));
  EXPECT_EQ(wexa_test::get(dir.path() / "precious"), "keep");
}

// ---- passes

// A fake clock and a scripted component: each answer is taken by one check.
struct Script : Plugin {
  // Results are taken from the front, one for each call. When the list is empty, check finds no
  // update and install succeeds, so a test scripts only what differs from that.
  std::vector<std::expected<std::optional<Update>, AppError>> answers;
  std::vector<std::expected<void, AppError>> installs;
  std::vector<double> checked_at;
  std::vector<std::string> installed;
  // Points to the fixture's clock and is read without a test for null, so it must be set before
  // the first check.
  double* now = nullptr;
  double check_takes = 0;
  std::latch* entered = nullptr;
  std::latch* release = nullptr;

  std::expected<std::optional<Update>, AppError> check() override {
    // The time is noted before the check's own duration is added, so checked_at holds the starts
    // of checks and not their ends.
    checked_at.push_back(*now);
    if (entered) entered->count_down();
    if (release) release->wait();
    *now += check_takes;
    if (answers.empty()) return std::nullopt;
    auto a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  std::expected<void, AppError> install(const Update& u) override {
    // Noted before the result is chosen, so the list holds attempts, including those scripted to
    // fail.
    installed.push_back(u.version);
    if (installs.empty()) return {};
    auto r = installs.front();
    installs.erase(installs.begin());
    return r;
  }
};

// The functions below capture this fixture's address, so it must not be copied or moved once
// built. They read writable and launchd at the time of the call, which lets a test change the
// answers between passes.
struct Fixture {
  double now = 0;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  App app;
  int emits = 0, restarts = 0;
  std::vector<int> exits;
  bool writable = false, launchd = false;

  Fixture() {
    // Both flags belong to the whole process, so an earlier test could leave them set. A leftover
    // BUSY would make the first pass return without doing anything.
    BUSY = false;
    WAITING = false;
    script->now = &now;
    app.plugin = script;
    app.emit = [this] { ++emits; };
    app.restart = [this] { ++restarts; };
    app.replaceable = [this] { return writable; };
    app.under_launchd = [this] { return launchd; };
    // Unlike the real one this exit returns, so a test also sees what the code does after asking
    // the process to end.
    app.exit = [this](int s) { exits.push_back(s); };
    // Sleeping only moves the fake clock, so hours of waiting take no time.
    app.sleep = [this](std::chrono::seconds s) { now += static_cast<double>(s.count()); };
  }
};

Update update(std::string v) {
  Update u;
  u.version = std::move(v);
  return u;
}

TEST(UpdaterPass, PassesComeTwoMinutesAfterStartThenSixHoursAfterEachPassEnds) {
  Fixture f;
  f.script->check_takes = 7;
  struct Stop {};
  int sleeps = 0;
  auto sleep = f.app.sleep;
  f.app.sleep = [&](std::chrono::seconds s) {
    // The update thread's loop has no end of its own, so the fifth sleep throws to get out. The
    // four before it are the first wait and three periods, which gives four passes.
    if (++sleeps > 4) throw Stop{};
    sleep(s);
  };
  EXPECT_THROW(update_thread(f.app), Stop);
  // The period counts from the end of a pass, so the 7 seconds of each check add up: 120, 21,727,
  // 43,334 and 64,941. Counting from the starts would give 21,720 for the second.
  EXPECT_EQ(f.script->checked_at,
            (std::vector<double>{120, 120 + 7 + 21600, 120 + 2 * (7 + 21600), 120 + 3 * (7 + 21600)}));
}

TEST(UpdaterPass, DecisionsFlagsAndLogLines) {
  // Takes and drops the lines logged so far, so the first step sees only its own.
  UpdaterLog::get().fresh();
  Fixture f;
  auto& s = *f.script;
  // The steps run in order on one fixture, and WAITING carries over from each to the next. The
  // numbers of emits and restarts and the installed list are therefore running totals; a step
  // inserted in the middle changes the expectations of those after it.
  struct Step {
    std::string name;
    std::expected<std::optional<Update>, AppError> found;
    bool writable, anyway;
    std::expected<void, AppError> install;
    // expected afterwards
    bool waiting;
    int emits, restarts;
    std::vector<std::string> installed;
    std::string message, field;
  } steps[] = {
      {"update, cannot replace: waits",
       update("1.1.0"),
       false,
       false,
       {},
       true,
       1,
       0,
       {},
       "update waits for an administrator",
       "1.1.0"},
      {"the same again: logged, no second emit",
       update("1.1.0"),
       false,
       false,
       {},
       true,
       1,
       0,
       {},
       "update waits for an administrator",
       "1.1.0"},
      {"check fails: waiting kept",
       std::unexpected(AppError("the update server answered 500").context("asking for an update")),
       false,
       false,
       {},
       true,
       1,
       0,
       {},
       "update failed",
       "asking for an update: the update server answered 500"},
      {"install fails: no restart, waiting kept",
       update("1.1.0"),
       false,
       true,
       std::unexpected(AppError("the signature does not match the file").context("checking the update's signature")),
       true,
       1,
       0,
       {"1.1.0"},
       "update failed",
       "checking the update's signature: the signature does not match the file"},
      {"no update: the offer goes", std::optional<Update>{}, false, false, {}, false, 2, 0, {"1.1.0"}, "", ""},
      {"no update again: no emit", std::optional<Update>{}, false, false, {}, false, 2, 0, {"1.1.0"}, "", ""},
      {"update, replaceable: installs and restarts",
       update("1.2.0"),
       true,
       false,
       {},
       false,
       2,
       1,
       {"1.1.0", "1.2.0"},
       "installing update",
       "1.2.0"},
      {"install anyway",
       update("1.3.0"),
       false,
       true,
       {},
       false,
       2,
       2,
       {"1.1.0", "1.2.0", "1.3.0"},
       "installing update",
       "1.3.0"},
  };
  for (auto& st : steps) {
    // Both lists are replaced and not added to, since a step that only waits leaves its install
    // result unused and the next install would take it.
    s.answers = {st.found};
    s.installs = {st.install};
    f.writable = st.writable;
    run(f.app, st.anyway);
    EXPECT_EQ(WAITING.load(), st.waiting) << st.name;
    EXPECT_FALSE(BUSY.load()) << st.name;
    // The tray is told only when WAITING changes: the total goes to 1 when the offer appears,
    // stays there through a repeat and two failures, and goes to 2 when the offer is withdrawn.
    EXPECT_EQ(f.emits, st.emits) << st.name;
    EXPECT_EQ(f.restarts, st.restarts) << st.name;
    EXPECT_EQ(s.installed, st.installed) << st.name;
    auto lines = UpdaterLog::get().fresh();
    // A pass that finds nothing must log nothing, or the log would gain a line every six hours.
    if (st.message.empty()) {
      EXPECT_TRUE(lines.empty()) << st.name;
      continue;
    }
    // An install logs "installing update" before it fails.
    ASSERT_FALSE(lines.empty()) << st.name;
    const auto& l = lines.back();
    EXPECT_EQ(l["message"], st.message) << st.name;
    if (st.message == "update failed") {
      EXPECT_EQ(l["level"], "warn") << st.name;
      // The context comes before the cause, joined by a colon, so the line says both what was
      // being done and why it failed.
      EXPECT_EQ(l["error"], st.field) << st.name;
    } else {
      EXPECT_EQ(l["level"], "info") << st.name;
      EXPECT_EQ(l["version"], st.field) << st.name;
    }
  }
}

TEST(UpdaterPass, UnderTheLoginAgentAnInstallEndsWithStatusOne) {
  Fixture f;
  f.launchd = true;
  f.writable = true;
  f.script->answers = {update("1.1.0")};
  run(f.app, false);
  EXPECT_EQ(f.exits, std::vector<int>{1});
  // The fake exit returns, so this also shows that the shell's restart is not called as a second
  // step after it.
  EXPECT_EQ(f.restarts, 0);
}

TEST(UpdaterPass, APassDuringAnotherReturnsAtOnce) {
  Fixture f;
  std::latch entered(1), release(1);
  f.script->entered = &entered;
  f.script->release = &release;
  f.script->answers = {update("1.1.0")};
  std::thread periodic([&] { run(f.app, false); });
  entered.wait();
  f.script->entered = nullptr;
  f.script->release = nullptr;
  // These two would install if they ran, but a pass that finds BUSY set gives up and is not
  // queued, so the number of checks stays at one.
  run(f.app, true);  // the tray's pass while the periodic one runs
  run(f.app, true);
  EXPECT_EQ(f.script->checked_at.size(), 1u);
  EXPECT_TRUE(BUSY.load());
  release.count_down();
  periodic.join();
  EXPECT_FALSE(BUSY.load());
  // The first pass was not allowed to install anyway and the bundle is not replaceable, so its
  // update ends as an offer in the tray.
  EXPECT_TRUE(WAITING.load());
  // The scripted answer is used up, so this pass finds no update; the second check is the proof
  // that BUSY was released.
  run(f.app, true);  // afterwards a pass runs again
  EXPECT_EQ(f.script->checked_at.size(), 2u);
}

TEST(UpdaterPass, TheTraysInstallRunsAPassThatInstallsAnyway) {
  // This has to come before any start in the process, because there is no way to take a start
  // back.
  install_now();  // before start: nothing to run, nothing happens
  auto f = std::make_shared<Fixture>();
  f->script->answers = {update("1.1.0")};
  std::latch restarted(1);
  f->app.restart = [&] { restarted.count_down(); };
  // Blocking here keeps the update thread before its first check, so it cannot take the one
  // scripted answer meant for the tray's pass.
  f->app.sleep = [](std::chrono::seconds) {
    for (;;) ::pause();  // the update thread waits for good; only the tray's pass runs
  };
  // The pointer names the App but owns the whole fixture. The detached update thread outlives this
  // test, and the App's functions use the fixture, so it must live as long as the App does.
  start(std::shared_ptr<App>(f, &f->app));
  install_now();
  restarted.wait();  // not replaceable, yet installed: the tray's pass forces the install
  EXPECT_EQ(f->script->installed, std::vector<std::string>{"1.1.0"});
  while (BUSY.load()) std::this_thread::yield();  // the pass ends on its own thread
}

TEST(UpdaterPass, ASignalDoesNotShortenTheSleep) {
  struct sigaction sa {
  }, old{};
  // The handler does nothing but must exist: the default action of SIGUSR1 ends the process.
  sa.sa_handler = [](int) {};
  ::sigaction(SIGUSR1, &sa, &old);  // no SA_RESTART: the sleep is interrupted
  // Taken here, outside the new thread, so that the signal goes to the thread that sleeps and not
  // to the one that sends it.
  pthread_t sleeper = pthread_self();
  std::thread poke([sleeper] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(sleeper, SIGUSR1);
  });
  auto t0 = std::chrono::steady_clock::now();
  sleep_whole(std::chrono::milliseconds(600));
  auto took = std::chrono::steady_clock::now() - t0;
  // Joined before the old handler is put back, so that a late signal still finds the empty one.
  poke.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  // A sleep cut short by the signal would end after about 100 ms. Only the lower limit is checked,
  // since a busy machine may make any sleep longer.
  EXPECT_GE(took, std::chrono::milliseconds(600));
}

}  // namespace
