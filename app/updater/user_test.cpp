// The updater as a user who is not root (the tests run as root; the pass runs under setpriv
// as uid 65534): a bundle this user can replace installs, one that needs an administrator
// waits, and "Install update" then goes through the elevation program to the helper.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/updater/install.hpp"
#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"
#include "app/updater/testing/kit.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/paths.hpp"

namespace {

using namespace wexa_app::updater;
using namespace wexa_update_test;
namespace json = wexa_core::json;

// Used as both user and group, and repeated as text in the setpriv arguments of pass(); the two
// must stay the same.
constexpr uid_t kNobody = 65534;
constexpr const char* kManifestPath = "/updates/desktop/latest.json";
constexpr const char* kArchivePath = "/dl/wexa-1.1.0.tar.gz";

// Changes a link itself and never the file it names, and the folder walk does not go into linked
// folders, so nothing outside the tree gets a new owner.
void give(const fs::path& p, uid_t uid) {
  ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0) << p;
  if (fs::is_directory(fs::symlink_status(p))) {
    for (const auto& e : fs::recursive_directory_iterator(p)) ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0);
  }
}

// Returns the updater's own lines, oldest first, so back() is the latest. Lines that are not JSON
// are skipped, and a log not yet written gives an empty list.
std::vector<json::Value> log_lines(const fs::path& dir) {
  std::ifstream in(dir / "wexa.log");
  std::vector<json::Value> out;
  std::string line;
  while (std::getline(in, line))
    if (auto v = json::parse(line); v && (*v)["target"] == "wexa_app::updater") out.push_back(*v);
  return out;
}

class AsUser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the pass as another user";
    fake = new wexa_tests::FakeService();
  }
  // When the suite was skipped the pointer is still null, and deleting null does nothing.
  static void TearDownTestSuite() { delete fake; }
  static inline wexa_tests::FakeService* fake = nullptr;

  wexa_test::TempDir dir;
  fs::path install = dir.path() / "install";
  fs::path bundle = install / "Wexa.app";
  fs::path exe = bundle / "Contents/Linux/wexa";
  fs::path logs = dir.path() / "logs";
  fs::path ca = dir.path() / "ca.pem";
  Keys keys;
  fs::path archive_file = dir.path() / "new.tar.gz";
  std::string sig;
  std::string manifest;

  void SetUp() override {
    // Asked again for each test, because everything below uses the fake service, which exists only
    // when running as root.
    if (::geteuid() != 0) GTEST_SKIP();
    fake->clear();
    // The pass runs as another user and must be able to get through this folder to the program,
    // the certificate and the log.
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directories(dir.path() / "keys");
    keys = make_keys(dir.path() / "keys", "k");
    // The bundle's program is the pass itself; the helper sits beside it.
    make_bundle(bundle, bundle_entries("1.0.0", keys.pub_text));
    // The updater judges the bundle of the running program, so the driver has to run from inside
    // the bundle, in place of the program that make_bundle wrote.
    fs::copy_file(wexa_test::binary_dir() + "/bin/update_pass_driver", exe, fs::copy_options::overwrite_existing);
    fs::copy_file(wexa_test::binary_dir() + "/bin/wexa-update-helper", exe.parent_path() / std::string(kHelper));
    fs::permissions(exe, fs::perms(0755));
    fs::permissions(exe.parent_path() / std::string(kHelper), fs::perms(0755));
    fs::copy_file(fake->ca_file(), ca);
    fs::permissions(ca, fs::perms(0644));
    fs::create_directories(logs);
    give(logs, kNobody);

    make_archive(archive_file, bundle_entries("1.1.0", keys.pub_text));
    // The signed comment names the same version as the manifest, as a signature check that demands
    // the version requires.
    sig = sign(keys, archive_file, "version:1.1.0");
    manifest =
        json::Value{
            {"version", "1.1.0"},
            {"platforms",
             {{platform_key(), {{"url", fake->https_url() + kArchivePath}, {"signature", minisign::base64(sig)}}}}}}
            .dump();
    fake->script(kManifestPath, json::Value::array({{{"body", manifest}}}));
    fake->script(kArchivePath, json::Value::array({{{"file", archive_file.string()}}}));
  }

  // Runs one pass with user, group and extra groups all dropped; a group kept from root could
  // still grant access and spoil the cases about ownership. The driver's extra options go last.
  Ran pass(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"/usr/bin/setpriv",
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "--",
                                     exe.string(),
                                     "--endpoint",
                                     fake->https_url() + kManifestPath,
                                     "--ca",
                                     ca.string(),
                                     "--key",
                                     keys.pub_base64,
                                     "--log",
                                     logs.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  std::string message() {
    auto lines = log_lines(logs);
    return lines.empty() ? "" : lines.back()["message"].get<std::string>();
  }
};

TEST_F(AsUser, ABundleTheUserOwnsIsReplaced) {
  // Covers the enclosing folder as well as the bundle, since owning one of them is not enough, as
  // the next test shows.
  give(install, kNobody);
  auto r = pass();
  EXPECT_NE(r.out.find("restarted"), std::string::npos) << r.out;
  EXPECT_EQ(message(), "installing update");
  // Until now this path held the driver. The archive's program prints its version, so the output
  // shows that the file was really exchanged.
  EXPECT_EQ(run({exe.string()}).out, "1.1.0\n");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  // The new file belongs to the user, so the install was done with the user's own rights and not
  // through root.
  EXPECT_EQ(st.st_uid, kNobody);
}

TEST_F(AsUser, ABundleOnlyAnAdministratorMayChangeWaits) {
  // Each row lacks at least one of the two rights needed, to change the bundle and to change the
  // folder that holds it. With either missing, the pass must wait.
  struct Case {
    std::string name;
    bool bundle_mine, folder_mine;
  } cases[] = {{"bundle and folder root's", false, false},
               {"the folder root's", true, false},
               {"the bundle root's", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes everything back to root first, undoing the ownership of the case before.
    give(install, 0);
    if (c.folder_mine) {
      ASSERT_EQ(::chown(install.c_str(), kNobody, kNobody), 0);
    }
    // Only the bundle's top folder changes hands; its contents stay root's.
    if (c.bundle_mine) {
      ASSERT_EQ(::chown(bundle.c_str(), kNobody, kNobody), 0);
    }
    const Snapshot before = snapshot(install);
    // Also forgets earlier requests, so the check at the end of the loop counts this case's
    // downloads only.
    fake->clear();
    fake->script(kManifestPath, json::Value::array({{{"body", manifest}}}));
    auto r = pass();
    EXPECT_EQ(message(), "update waits for an administrator");
    EXPECT_EQ(log_lines(logs).back()["version"], "1.1.0");
    EXPECT_NE(r.out.find("emit\nwaiting=1"), std::string::npos) << r.out;
    EXPECT_EQ(snapshot(install), before);
    // The decision falls before the download: an update that has to wait fetches no archive.
    EXPECT_TRUE(fake->requests(kArchivePath).empty());
  }
}

TEST_F(AsUser, InstallUpdateGoesToTheHelperThroughTheElevationProgram) {
  // A stand-in for pkexec that keeps what it was given. The step it stands for (becoming
  // root with an administrator's approval) is then taken by this test, which is root.
  fs::path kept = dir.path() / "kept";
  fs::create_directories(kept);
  give(kept, kNobody);
  fs::path elevate = dir.path() / "elevate";
  // The script writes its arguments one to a line and then saves its standard input, which is how
  // the archive is handed over. It changes nothing and ends with status 0, so the pass takes the
  // install as done and restarts.
  wexa_test::put(elevate, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + (kept / "args").string() +
                              "\ncat > " + (kept / "archive").string() + "\n");
  fs::permissions(elevate, fs::perms(0755));
  const Snapshot before = snapshot(install);

  auto r = pass({"--anyway", "--elevate", elevate.string()});
  EXPECT_EQ(message(), "installing update");
  EXPECT_NE(r.out.find("restarted"), std::string::npos) << r.out;
  EXPECT_EQ(snapshot(install), before);  // the user could not change it

  std::vector<std::string> args;
  std::istringstream in(wexa_test::get(kept / "args"));
  for (std::string l; std::getline(in, l);) args.push_back(l);
  // A change in how many arguments the helper gets must show here, though only the first three are
  // compared by value.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[0], (exe.parent_path() / std::string(kHelper)).string());  // the bundle's own helper
  EXPECT_EQ(args[1], "--version");
  EXPECT_EQ(args[2], "1.1.0");
  // The bytes passed on are exactly those of the signed archive.
  EXPECT_EQ(wexa_test::get(kept / "archive"), wexa_test::get(archive_file));

  // Runs the kept command line unchanged, with the kept archive as its input, so the helper is
  // tested with what the pass really sent and not with arguments made up here.
  int archive = ::open((kept / "archive").c_str(), O_RDONLY | O_CLOEXEC);
  auto helped = run(args, archive);
  ::close(archive);
  EXPECT_EQ(helped.status, 0) << helped.out;
  EXPECT_EQ(run({exe.string()}).out, "1.1.0\n");
}

}  // namespace
