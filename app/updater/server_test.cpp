// The updater against a real HTTPS server (the fake service on 127.0.0.1 with a CA made at
// start), with archives signed by Debian's minisign; the privileged helper run as it would
// run under pkexec; and installs stopped by SIGKILL at random moments.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "app/logs/logs.hpp"
#include "app/updater/component.hpp"
#include "app/updater/install.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/testing/kit.hpp"
#include "app/updater/updater.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/paths.hpp"

namespace {

using namespace wexa_app::updater;
using namespace wexa_update_test;
namespace json = wexa_core::json;

constexpr const char* kManifestPath = "/updates/desktop/latest.json";
constexpr const char* kArchivePath = "/dl/wexa-1.1.0-linux.tar.gz";
const fs::path kHelperBuilt = wexa_test::binary_dir() + "/bin/wexa-update-helper";

// Names in a folder.
std::set<std::string> names(const fs::path& dir) {
  // Dot names count too, as the iterator skips only "." and "..", so a leftover such as
  // ".Wexa.app.swap-left0" shows up.
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Plays a whole update against the fake service. The service and two key pairs are made once for
// the suite; each test gets its own folder with a 1.0.0 bundle in it. A test scripts what the
// manifest and archive addresses answer, calls pass, then looks at the disk, the log and the
// counters.
class UpdateServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fake = new wexa_tests::FakeService();
    // Must live as long as the keys: Keys holds only paths to the secret keys, and sign reads the
    // file each time.
    keys_dir = new wexa_test::TempDir();
    ours = new Keys(make_keys(keys_dir->path(), "ours"));
    theirs = new Keys(make_keys(keys_dir->path(), "theirs"));
  }
  static void TearDownTestSuite() {
    delete ours;
    delete theirs;
    delete keys_dir;
    delete fake;
  }
  static inline wexa_tests::FakeService* fake = nullptr;
  static inline wexa_test::TempDir* keys_dir = nullptr;
  static inline Keys* ours = nullptr;
  static inline Keys* theirs = nullptr;

  // The order of these four matters: each path is built from the member above it. Every test gets
  // a new folder, so installs can't meet.
  wexa_test::TempDir dir;
  fs::path install = dir.path() / "install";
  fs::path bundle = install / "Wexa.app";
  fs::path exe = bundle / "Contents/Linux/wexa";

  void SetUp() override {
    fake->clear();
    // The flags are global to the process. A BUSY left true would make run return at once, and a
    // test would see a pass that did nothing.
    BUSY = false;
    WAITING = false;
    // The bundle carries the public key as a file of its own, which is the key the helper reads;
    // settings hands the same key to the updater in base64.
    make_bundle(bundle, bundle_entries("1.0.0", ours->pub_text));
  }

  // An archive of the entries, and its signature file's text.
  std::pair<fs::path, std::string> archive(const Value& entries, const std::string& comment, const Keys& signer,
                                           const std::string& name = "a") {
    // The listing and the signature file get names derived from this one, so two archives in one
    // test need different names or the second overwrites the first.
    fs::path a = dir.path() / (name + ".tar.gz");
    make_archive(a, entries);
    return {a, sign(signer, a, comment)};
  }

  // The version here and the one inside the signature's comment are independent, so a test can
  // make them disagree. The signature travels as base64 of the whole signature file, and only the
  // platform the test runs on is listed.
  std::string manifest(const std::string& version, const std::string& sig_file, const std::string& url = "") {
    return json::Value{{"version", version},
                       {"notes", "Better"},
                       {"date", "2026-12-01T10:00:00Z"},
                       {"platforms",
                        {{platform_key(),
                          {{"url", url.empty() ? fake->https_url() + kArchivePath : url},
                           {"signature", minisign::base64(sig_file)}}}}}}
        .dump();
  }

  Settings settings() {
    Settings s;
    s.endpoints = {fake->https_url() + kManifestPath};
    s.pubkey = ours->pub_base64;
    // The fake service's certificate comes from a CA made at start, so without this file the TLS
    // connection would be refused.
    s.ca_file = fake->ca_file().string();
    // Points the updater at the bundle in the temporary folder instead of the test binary's own
    // place.
    s.executable = exe;
    return s;
  }

  struct Outcome {
    int restarts = 0, emits = 0;
  };
  // Runs one pass on the calling thread with the real plugin; the App's other hooks are replaced
  // by counters and fixed answers. The lambdas may hold o by reference because run returns only
  // when the pass is over.
  Outcome pass(Settings s, bool install_anyway = false) {
    Outcome o;
    App app;
    app.plugin = self_update(std::move(s));
    app.emit = [&] { ++o.emits; };
    app.restart = [&] { ++o.restarts; };
    // The form without an argument would judge the running test binary, not the bundle under test.
    app.replaceable = [this] { return replaceable(exe); };
    // False sends restart to app.restart, where it is counted; true would lead to app.exit, which
    // fails the test.
    app.under_launchd = [] { return false; };
    app.exit = [](int) { ADD_FAILURE() << "no exit outside the login agent"; };
    app.sleep = [](std::chrono::seconds) {};
    run(app, install_anyway);
    return o;
  }
};

TEST_F(UpdateServer, AGoodUpdateInstallsAndRestarts) {
  // The first use of the log also starts it, so this has to come before the pass. On later uses it
  // skips the lines other tests wrote.
  UpdaterLog::get().fresh();
  // The comment's fields are split by tabs, and the version is found even when it isn't the first
  // field.
  auto [a, sig] = archive(bundle_entries("1.1.0", ours->pub_text), "timestamp:1\tversion:1.1.0", *ours);
  fake->script(kManifestPath, json::Value::array({{{"body", manifest("1.1.0", sig)}}}));
  fake->script(kArchivePath, json::Value::array({{{"file", a.string()}}}));
  auto o = pass(settings());
  EXPECT_EQ(o.restarts, 1);
  auto lines = UpdaterLog::get().fresh();
  // Exactly one line also proves that no "update failed" was logged.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["message"], "installing update");
  EXPECT_EQ(lines[0]["version"], "1.1.0");

  // The expected tree is written straight from the entries, without an archive, so unpacking is
  // checked against a second way of making the same files, modes and links.
  wexa_test::TempDir want;
  make_bundle(want.path(), bundle_entries("1.1.0", ours->pub_text));
  EXPECT_EQ(snapshot(bundle), snapshot(want.path()));
  EXPECT_EQ(names(install), std::set<std::string>{"Wexa.app"});  // nothing left beside it
  // The bundle's program is a shell script that prints its version, so this shows that both its
  // content and its execute bit arrived.
  EXPECT_EQ(run({exe.string()}).out, "1.1.0\n");
  auto reqs = fake->requests();
  // One request for the manifest and one for the archive.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0].tls && reqs[1].tls);
}

// Runs a table of passes that must not install. Each case differs from a good update in one
// respect, so the expected error shows which check stopped it.
TEST_F(UpdateServer, RefusalsLeaveTheProgramUnchanged) {
  UpdaterLog::get().fresh();
  const auto good_entries = bundle_entries("1.1.0", ours->pub_text);
  auto [good, good_sig] = archive(good_entries, "timestamp:1\tversion:1.1.0", *ours, "good");
  // The content is 1.1.1 but the comment says 1.1.0. Served with the good archive, this signature
  // has the right key and version, and only the file's bytes fail to match.
  auto [other, other_sig] = archive(bundle_entries("1.1.1", ours->pub_text), "version:1.1.0", *ours, "other");
  // Other signatures of the same file.
  const std::string by_them = sign(*theirs, good, "version:1.1.0");
  const std::string no_version = sign(*ours, good, "timestamp:1\tfile:wexa.tar.gz");
  const std::string version_120 = sign(*ours, good, "version:1.2.0");
  // Adds one bad entry to an otherwise good bundle. These archives are signed properly, so they
  // pass the signature check and must be refused while installing.
  auto evil = [&](Value extra) {
    Value e = good_entries;
    e.push_back(std::move(extra));
    return e;
  };
  auto [dotdot, dotdot_sig] = archive(evil({{"name", "../x"}, {"data", "x"}}), "version:1.1.0", *ours, "dotdot");
  auto [absolute, absolute_sig] =
      archive(evil({{"name", (install / "abs").string()}, {"data", "x"}}), "version:1.1.0", *ours, "abs");
  // The link lies in Contents, so the first ".." of its target reaches the bundle's root and the
  // second leaves it.
  auto [escape, escape_sig] = archive(evil({{"name", "Contents/out"}, {"type", "symlink"}, {"target", "../../x"}}),
                                      "version:1.1.0", *ours, "esc");
  // Correctly signed, yet with nothing at Contents/Linux/wexa, so replacing the bundle would leave
  // no program to start.
  Value no_program = Value::array({{{"name", "Contents/Resources/notes.txt"}, {"data", "x"}}});
  auto [empty, empty_sig] = archive(no_program, "version:1.1.0", *ours, "noprog");
  std::string good_bytes = wexa_test::get(good);

  // The error is compared as a prefix. Cases ending in ": " fix only the step that failed, since
  // the rest of the text comes from lower layers. A null archive_answer also makes the loop check
  // that the archive was never requested.
  struct Case {
    std::string name;
    Value manifest_answer;  // what the manifest address answers
    Value archive_answer;   // what the archive address answers (null: never asked)
    std::string error;      // in the "update failed" line; empty: no such line
    std::function<void(Settings&)> change = nullptr;
  } cases[] = {
      {"the file is not the one signed",
       {{"body", manifest("1.1.0", other_sig)}},
       {{"file", good.string()}},
       "checking the update's signature: the signature does not match the file"},
      {"signed by another key",
       {{"body", manifest("1.1.0", by_them)}},
       {{"file", good.string()}},
       "checking the update's signature: the signature was made with another key"},
      {"the signature names no version",
       {{"body", manifest("1.1.0", no_version)}},
       {{"file", good.string()}},
       "checking the update's signature: the signature does not name a version"},
      {"the signature names another version",
       {{"body", manifest("1.1.0", version_120)}},
       {{"file", good.string()}},
       "checking the update's signature: the signature is for version 1.2.0, not 1.1.0"},
      {"server error",
       {{"status", 500}, {"body", "oops"}},
       nullptr,
       "asking for an update: the update server answered 500"},
      {"a manifest that does not parse",
       {{"body", "{\"version\": "}},
       nullptr,
       "reading the update manifest: the manifest is not a JSON object"},
      {"a download over plain http",
       {{"body", manifest("1.1.0", good_sig, fake->http_url() + kArchivePath)}},
       nullptr,
       "reading the update manifest: the download address is not an https address"},
      {"a truncated download",
       {{"body", manifest("1.1.0", good_sig)}},
       {{"file", good.string()}, {"cut", good_bytes.size() / 2}},
       "downloading the update: "},
      {"a download that fails",
       {{"body", manifest("1.1.0", good_sig)}},
       {{"status", 404}, {"body", "gone"}},
       "downloading the update: the server answered 404"},
      {"an archive with ../x",
       {{"body", manifest("1.1.0", dotdot_sig)}},
       {{"file", dotdot.string()}},
       "installing the update: path with \"..\": \"../x\""},
      {"an archive with an absolute path",
       {{"body", manifest("1.1.0", absolute_sig)}},
       {{"file", absolute.string()}},
       "installing the update: absolute path"},
      {"an archive with a link out",
       {{"body", manifest("1.1.0", escape_sig)}},
       {{"file", escape.string()}},
       "installing the update: link \"Contents/out\" leads out of the program's folder"},
      {"an archive without the program",
       {{"body", manifest("1.1.0", empty_sig)}},
       {{"file", empty.string()}},
       "installing the update: the archive holds no program at Contents/Linux/wexa"},
      {"a server certificate from another CA",
       {{"body", manifest("1.1.0", good_sig)}},
       nullptr,
       "asking for an update: ",
       [](Settings& s) { s.ca_file = fake->other_ca_file().string(); }},
      {"a manifest over plain http", nullptr, nullptr, "asking for an update: not an https address",
       [](Settings& s) { s.endpoints = {fake->http_url() + kManifestPath}; }},
      // No update at all: nothing is downloaded and nothing is logged.
      {"HTTP 204", {{"status", 204}, {"body", ""}}, nullptr, ""},
      {"an empty answer", {{"body", ""}}, nullptr, ""},
      {"the same version", {{"body", manifest("1.0.0", good_sig)}}, nullptr, ""},
      {"an older version", {{"body", manifest("0.9.0", good_sig)}}, nullptr, ""},
  };
  // Taken once for all cases: no case may change the bundle, so each one starts from the same
  // tree.
  const Snapshot before = snapshot(bundle);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Forgets the last case's answers and requests, so the request checks below speak of this case
    // only.
    fake->clear();
    if (!c.manifest_answer.is_null()) fake->script(kManifestPath, json::Value::array({c.manifest_answer}));
    if (!c.archive_answer.is_null()) fake->script(kArchivePath, json::Value::array({c.archive_answer}));
    Settings s = settings();
    // Runs last, so that it can override what settings filled in, such as the CA file or the
    // endpoint.
    if (c.change) c.change(s);
    WAITING = true;  // an earlier pass left an offer
    auto o = pass(s);
    EXPECT_EQ(o.restarts, 0);
    EXPECT_EQ(snapshot(bundle), before);
    EXPECT_EQ(names(install), std::set<std::string>{"Wexa.app"});
    // A stray file right beside the bundle would already fail the check of names; this looks one
    // folder higher.
    EXPECT_FALSE(fs::exists(dir.path() / "x"));
    auto lines = UpdaterLog::get().fresh();
    std::vector<json::Value> failed;
    for (auto& l : lines)
      if (l["message"] == "update failed") failed.push_back(l);
    if (c.error.empty()) {
      EXPECT_TRUE(failed.empty());
      EXPECT_FALSE(WAITING.load());  // no update: the offer goes
      // The offer's disappearance is a change, so it is announced once. With WAITING false at the
      // start there would be no emit here.
      EXPECT_EQ(o.emits, 1);
      EXPECT_TRUE(fake->requests(kArchivePath).empty());
      continue;
    }
    // Exactly one, so a failure is neither lost nor reported twice.
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["level"], "warn");
    EXPECT_TRUE(failed[0]["error"].get<std::string>().starts_with(c.error)) << failed[0]["error"];
    EXPECT_TRUE(WAITING.load());  // a failed pass leaves the flag
    EXPECT_EQ(o.emits, 0);
    if (c.archive_answer.is_null()) {
      // The refusal has to come before the download, as with a plain http address in the manifest.
      EXPECT_TRUE(fake->requests(kArchivePath).empty());
    }
  }
}

// ---- the privileged helper, run as pkexec would run it (the tests run as root)

class Helper : public UpdateServer {
 protected:
  // The helper is given no path to install to. It works on the bundle it lies in, so the tests
  // must run this copy and not the one in the build folder.
  fs::path helper = bundle / "Contents/Linux" / std::string(kHelper);

  void SetUp() override {
    // Goes first, because it makes the folder that the helper is copied into.
    UpdateServer::SetUp();
    fs::copy_file(kHelperBuilt, helper);
    fs::permissions(helper, fs::perms(0755));
  }
  // The archive goes in as standard input, the version and signature as arguments. Ran::out holds
  // standard error too, so refusals can be looked up there.
  Ran help(const fs::path& archive_file, const std::string& version, const std::string& sig) {
    // Opened anew for each call, so the helper reads from the first byte however often the same
    // archive is used.
    int in = ::open(archive_file.c_str(), O_RDONLY | O_CLOEXEC);
    auto r = run({helper.string(), "--version", version, "--signature", minisign::base64(sig)}, in);
    ::close(in);
    return r;
  }
};

TEST_F(Helper, InstallsOnlyWhatTheBundlesKeySignedForANewerVersion) {
  auto [good, good_sig] = archive(bundle_entries("1.1.0", ours->pub_text), "version:1.1.0", *ours, "good");
  auto [them_file, by_them] = archive(bundle_entries("1.1.0", ours->pub_text), "version:1.1.0", *theirs, "them");
  // This archive and the next are signed by the right key for the very version asked for, so only
  // the comparison with the installed 1.0.0 can refuse them.
  auto [same, same_sig] = archive(bundle_entries("1.0.0", ours->pub_text), "version:1.0.0", *ours, "same");
  auto [old, old_sig] = archive(bundle_entries("0.9.0", ours->pub_text), "version:0.9.0", *ours, "old");
  const Snapshot before = snapshot(bundle);
  struct Case {
    std::string name;
    fs::path file;
    std::string version, sig, error;
  } refused[] = {
      {"another key", good, "1.1.0", by_them, "the signature was made with another key"},
      {"another version than signed", good, "1.2.0", good_sig, "the signature is for version 1.1.0, not 1.2.0"},
      {"the running version", same, "1.0.0", same_sig, "version 1.0.0 is not newer than 1.0.0"},
      {"an older version", old, "0.9.0", old_sig, "version 0.9.0 is not newer than 1.0.0"},
      {"not a version", good, "1.1", good_sig, "the version is not a version"},
  };
  for (const auto& c : refused) {
    auto r = help(c.file, c.version, c.sig);
    // Status 1 is a refusal by the helper itself; a crash would show as 128 plus the signal.
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find(c.error), std::string::npos) << c.name << ": " << r.out;
    EXPECT_EQ(snapshot(bundle), before) << c.name;
  }
  // The helper trusts its bundle's key only while nobody but root can change it.
  const fs::path key = bundle / std::string(kBundleKey);
  // make loosens one thing and undo puts it back. A snapshot records neither owners nor the mode
  // of the bundle folder itself, so undo must restore those exactly; the comparison below would
  // not notice.
  struct Loose {
    std::string name;
    std::function<void()> make, undo;
  } loose[] = {
      {"group-writable bundle", [&] { fs::permissions(bundle, fs::perms(0775)); },
       [&] { fs::permissions(bundle, fs::perms(0755)); }},
      {"world-writable key folder", [&] { fs::permissions(key.parent_path(), fs::perms(0777)); },
       [&] { fs::permissions(key.parent_path(), fs::perms(0755)); }},
      {"key owned by another user", [&] { ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0); },
       [&] { ASSERT_EQ(::chown(key.c_str(), 0, 0), 0); }},
      {"key as a link",
       [&] {
         // The key's content stays readable through the link, so the refusal is about the link and
         // not about a missing key.
         fs::rename(key, key.string() + ".real");
         fs::create_symlink(key.string() + ".real", key);
       },
       [&] {
         // Removes the link only, which frees the name for the real file to move back.
         fs::remove(key);
         fs::rename(key.string() + ".real", key);
       }},
  };
  for (const auto& l : loose) {
    l.make();
    auto r = help(good, "1.1.0", good_sig);
    EXPECT_NE(r.out.find("can be changed by others"), std::string::npos) << l.name << ": " << r.out;
    l.undo();
    EXPECT_EQ(snapshot(bundle), before) << l.name;
  }

  // The same call succeeds once everything is restored, so the refusals above came from the
  // changed permissions, owner or link and not from the archive.
  auto r = help(good, "1.1.0", good_sig);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(run({exe.string()}).out, "1.1.0\n");
}

TEST_F(Helper, ReadsTheArchiveOnceBeforeItChecksIt) {
  // A pipe can be read once only: a helper that read the archive twice (once to check, once
  // to install) would find it empty the second time.
  auto [good, good_sig] = archive(bundle_entries("1.1.0", ours->pub_text), "version:1.1.0", *ours);
  int p[2];
  // Close-on-exec keeps the write end out of the helper. If it held a copy, it would never see the
  // end of its input.
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // Writes from a second thread because a pipe holds a limited amount: filling it here before the
  // helper starts could block forever.
  std::thread writer([&, bytes = wexa_test::get(good)] {
    std::size_t off = 0;
    while (off < bytes.size()) {
      // A write may take only part of the bytes, so off moves on by what was accepted.
      ssize_t n = ::write(p[1], bytes.data() + off, bytes.size() - off);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    ::close(p[1]);
  });
  auto r = run({helper.string(), "--version", "1.1.0", "--signature", minisign::base64(good_sig)}, p[0]);
  ::close(p[0]);
  writer.join();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(run({exe.string()}).out, "1.1.0\n");
}

TEST_F(Helper, AnotherInstallInTheSameFolderIsRefused) {
  auto [good, good_sig] = archive(bundle_entries("1.1.0", ours->pub_text), "version:1.1.0", *ours);
  const Snapshot before = snapshot(bundle);
  // The lock is on the folder that holds the bundle, not on the bundle, which an install replaces.
  // A flock belongs to one opening of the folder, so the helper's own opening conflicts with it.
  int lock = ::open(install.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  auto r = help(good, "1.1.0", good_sig);
  EXPECT_NE(r.out.find("another install is running"), std::string::npos) << r.out;
  EXPECT_EQ(snapshot(bundle), before);
  ::close(lock);
  // Closing the only descriptor dropped the lock, so the same install now goes through.
  EXPECT_EQ(help(good, "1.1.0", good_sig).status, 0);
}

// Times one whole install, then kills 20 others at random points within that time. After each kill
// the bundle must equal the complete old tree or the complete new one.
TEST_F(Helper, KilledAtRandomMomentsLeavesTheOldOrTheNewProgram) {
  // A larger bundle, so that the install takes long enough to be cut anywhere.
  const Value old_entries = bundle_entries("1.0.0", ours->pub_text, 60);
  const Value new_entries = bundle_entries("1.1.0", ours->pub_text, 60);
  auto [a, sig] = archive(new_entries, "version:1.1.0", *ours);
  // Starts over from an empty folder, which also clears what a killed install left. The helper is
  // copied again because an installed 1.1.0 bundle doesn't contain it.
  auto fresh = [&] {
    fs::remove_all(install);
    make_bundle(bundle, old_entries);
    fs::copy_file(kHelperBuilt, helper);
    fs::permissions(helper, fs::perms(0755));
  };
  fresh();
  const Snapshot old_tree = snapshot(bundle);
  // Unlike run, this returns while the helper is still working, so that it can be killed. Nobody
  // reads its output, hence /dev/null.
  auto start = [&] {
    int in = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t pid = wexa_test::spawn({helper.string(), "--version", "1.1.0", "--signature", minisign::base64(sig)},
                                 wexa_test::environment_without({}), {{in, 0}, {null, 1}, {null, 2}});
    ::close(in);
    ::close(null);
    return pid;
  };
  // One whole install, timed, gives the new tree and the range of moments to cut at.
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = start();
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  const Snapshot new_tree = snapshot(bundle);
  // If the trees were equal, the loop below could not tell an old program from a new one.
  ASSERT_NE(new_tree, old_tree);

  std::random_device rd;
  // Shown in the trace of a failing round, so the same delays can be drawn again, though the
  // helper's own timing will still vary.
  const unsigned seed = rd();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> when(0, whole.count());
  int old_seen = 0, new_seen = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(i));
    fresh();
    pid = start();
    // A delay near the upper end may outlast the install. The kill then does no harm: the child
    // hasn't been waited for, so its pid can't belong to another process yet.
    std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    // Taken only after waitpid, when the helper can no longer change anything. A missing bundle
    // gives an empty snapshot, which matches neither tree and fails.
    Snapshot now = snapshot(bundle);
    // The helper is part of the old bundle only.
    if (now == old_tree) {
      ++old_seen;
      EXPECT_EQ(run({exe.string()}).out, "1.0.0\n");
    } else {
      ASSERT_EQ(now, new_tree);
      ++new_seen;
      EXPECT_EQ(run({exe.string()}).out, "1.1.0\n");
    }
  }
  // The shares are only printed. They depend on timing, so no minimum of either is required.
  std::printf("old %d, new %d of 20 (whole install %ld us)\n", old_seen, new_seen, static_cast<long>(whole.count()));
  // Whatever was left beside the bundle goes with the next install.
  fresh();
  for (int i = 0; i < 3; ++i)
    fs::create_directories(install / (".Wexa.app.swap-left" + std::to_string(i)) / "Contents");
  pid = start();
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(snapshot(bundle), new_tree);
  EXPECT_EQ(names(install), std::set<std::string>{"Wexa.app"});
}

}  // namespace

namespace {

// Installs the build into a temporary prefix with CMake and checks that the result has the layout,
// key and policy the updater relies on.
TEST(InstallLayout, TheInstalledProgramIsAReplaceableBundleAndTheBuildIsNot) {
  wexa_test::TempDir dir;
  fs::path prefix = dir.path() / "prefix";
  auto r = run({WEXA_CMAKE, "--install", wexa_test::binary_dir(), "--prefix", prefix.string()});
  ASSERT_EQ(r.status, 0) << r.out;
  fs::path exe = prefix / "lib/wexa/Wexa.app/Contents/Linux/wexa";
  // bin/wexa must lead to the program inside the bundle. canonical resolves every link, so the
  // prefix itself has to be free of them for the paths to be equal.
  EXPECT_EQ(fs::canonical(prefix / "bin/wexa"), exe);
  EXPECT_EQ(bundle_of(exe), prefix / "lib/wexa/Wexa.app");
  EXPECT_TRUE(replaceable(exe));
  EXPECT_TRUE(fs::exists(exe.parent_path() / "libwexa_app.so"));
  EXPECT_TRUE(fs::exists(exe.parent_path() / std::string(kHelper)));
  // The helper's key is the key of the build's settings.
  std::string key = wexa_test::get(prefix / "lib/wexa/Wexa.app" / std::string(kBundleKey));
  EXPECT_TRUE(minisign::parse_public_key(key));
  auto config = config_object();
  // The settings hold the key file's whole text in base64, and decoding must give the installed
  // file byte for byte.
  EXPECT_EQ(minisign::unbase64(config["pubkey"].get<std::string>()).value_or(""), key);
  // 152 characters are 38 groups of four, so the key file has 112 to 114 bytes.
  EXPECT_EQ(config["pubkey"].get<std::string>().size(), 152u);
  EXPECT_EQ(config["requireSignedVersion"], true);
  EXPECT_EQ(config["windows"]["installMode"], "quiet");
  EXPECT_TRUE(config["endpoints"][0].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(config["endpoints"][0].get<std::string>().ends_with("/updates/desktop/latest.json"));
  std::string policy = wexa_test::get(prefix / "share/polkit-1/actions/tarnilo.app.wexa.update.policy");
  // The surrounding ">" and "<" make the whole element text match. The prefix is a temporary
  // folder, so the path must have been filled in during the install.
  EXPECT_NE(policy.find(">" + (exe.parent_path() / std::string(kHelper)).string() + "<"), std::string::npos);
  // A development build is never replaceable.
  EXPECT_FALSE(replaceable(fs::path(wexa_test::binary_dir()) / "bin/wexa"));
}

}  // namespace
