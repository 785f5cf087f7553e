// Test helpers of the updater: minisign keys and signatures made by Debian's minisign,
// archives written by Python's tarfile, bundles on disk and their byte-for-byte snapshots.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/logs/logs.hpp"
#include "core/json/value.hpp"
#include "tests/support/files.hpp"
#include "tests/support/paths.hpp"

namespace wexa_update_test {

namespace fs = std::filesystem;
using wexa_core::json::Value;

struct Ran {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;  // standard output and errors
};

// Runs a program to its end with standard input from input_fd (or /dev/null).
inline Ran run(std::vector<std::string> args, int input_fd = -1) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid = wexa_test::spawn(std::move(args), wexa_test::environment_without({}),
                               {{input_fd >= 0 ? input_fd : null, 0}, {out[1], 1}, {out[1], 2}});
  ::close(out[1]);
  ::close(null);
  Ran r;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

struct Keys {
  fs::path pub, sec;
  std::string pub_text;    // the public-key file
  std::string pub_base64;  // the form of the updater's settings
};

inline Keys make_keys(const fs::path& dir, const std::string& name) {
  Keys k{dir / (name + ".pub"), dir / (name + ".key"), {}, {}};
  auto r = run({"/usr/bin/minisign", "-G", "-W", "-p", k.pub.string(), "-s", k.sec.string()});
  EXPECT_EQ(r.status, 0) << r.out;
  k.pub_text = wexa_test::get(k.pub);
  auto b = run({"/usr/bin/base64", "-w0", k.pub.string()});
  k.pub_base64 = b.out;
  return k;
}

// The signature file's text for `file`, with this trusted comment.
inline std::string sign(const Keys& k, const fs::path& file, const std::string& comment, bool legacy = false) {
  fs::path sig = file.string() + ".minisig";
  std::vector<std::string> args = {"/usr/bin/minisign", "-S", "-s",         k.sec.string(), "-m",
                                   file.string(),       "-x", sig.string(), "-t",           comment};
  if (legacy) args.push_back("-l");
  auto r = run(args);
  EXPECT_EQ(r.status, 0) << r.out;
  return wexa_test::get(sig);
}

inline void make_archive(const fs::path& out, const Value& entries) {
  fs::path listing = out.string() + ".json";
  wexa_test::put(listing, entries.dump());
  int in = ::open(listing.c_str(), O_RDONLY | O_CLOEXEC);
  auto r = run({"/usr/bin/python3", wexa_test::source_dir() + "/app/updater/make_archive.py", out.string()}, in);
  ::close(in);
  EXPECT_EQ(r.status, 0) << r.out;
}

// The entries of a bundle of this version; `extra` files make it larger.
inline Value bundle_entries(const std::string& version, const std::string& key_text, int extra = 0) {
  Value e = Value::array();
  e.push_back({{"name", "Contents"}, {"type", "dir"}});
  e.push_back({{"name", "Contents/Linux/wexa"}, {"data", "#!/bin/sh\necho " + version + "\n"}, {"mode", 0755}});
  e.push_back({{"name", "Contents/Resources/update-key.pub"}, {"data", key_text}});
  e.push_back({{"name", "Contents/Resources/notes.txt"}, {"data", "Wexa " + version + "\n"}});
  e.push_back(
      {{"name", "Contents/Resources/copy.txt"}, {"type", "hardlink"}, {"target", "Contents/Resources/notes.txt"}});
  e.push_back({{"name", "Contents/lib"}, {"type", "symlink"}, {"target", "Linux"}});
  for (int i = 0; i < extra; ++i)
    e.push_back({{"name", "Contents/Resources/data/" + std::to_string(i) + ".bin"},
                 {"data", std::string(4096, static_cast<char>('a' + i % 26)) + version}});
  return e;
}

// Writes a bundle from entries (files, folders, links) straight to disk.
inline void make_bundle(const fs::path& bundle, const Value& entries) {
  fs::create_directories(bundle);
  for (const auto& e : entries) {
    fs::path p = bundle / e["name"].get<std::string>();
    std::string type = e.value("type", "file");
    fs::create_directories(p.parent_path());
    if (type == "dir")
      fs::create_directories(p);
    else if (type == "symlink")
      fs::create_symlink(e["target"].get<std::string>(), p);
    else if (type == "hardlink")
      fs::create_hard_link(bundle / e["target"].get<std::string>(), p);
    else {
      wexa_test::put(p, e.value("data", ""));
      fs::permissions(p, static_cast<fs::perms>(e.value("mode", 0644)));
    }
  }
}

// Everything under a folder: path -> kind, mode and content (or a link's target).
using Snapshot = std::map<std::string, std::string>;
inline Snapshot snapshot(const fs::path& root) {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    auto st = it->symlink_status();
    std::string rel = fs::relative(it->path(), root).string();
    auto mode = std::to_string(static_cast<int>(st.permissions()));
    if (fs::is_symlink(st))
      s[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(st))
      s[rel] = "dir " + mode;
    else
      s[rel] = "file " + mode + " " + wexa_test::get(it->path());
  }
  return s;
}

// The process's log file (in a temporary folder): the lines of target wexa_app::updater
// written since the last call.
class UpdaterLog {
 public:
  static UpdaterLog& get() {
    static UpdaterLog log;
    return log;
  }
  std::vector<Value> fresh() {
    std::ifstream in(dir_.path() / "wexa.log");
    std::vector<Value> out;
    std::string line;
    std::size_t n = 0;
    while (std::getline(in, line))
      if (n++ >= seen_)
        if (auto v = wexa_core::json::parse(line); v && (*v)["target"] == "wexa_app::updater") out.push_back(*v);
    seen_ = n;
    return out;
  }

 private:
  UpdaterLog() { wexa_app::logs::init(dir_.path()); }
  wexa_test::TempDir dir_;
  std::size_t seen_ = 0;
};

}  // namespace wexa_update_test
