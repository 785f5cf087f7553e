// wexa-update-helper: installs an update into a bundle that only an administrator may
// change. Started through pkexec by the updater:
//
//   wexa-update-helper --version <version> --signature <base64 of the signature file>
//
// with the archive on standard input. The bundle it replaces is always its own (the bundle
// around this executable), the key is the one that came with that bundle, and the archive
// is read once into memory that the calling user cannot change before its signature is
// checked; nothing the caller passes can change where it installs or which key it trusts.
// Exit status 0 after the exchange; otherwise 1 and one line on standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/updater/install.hpp"
#include "app/updater/manifest.hpp"
#include "app/updater/minisign.hpp"
#include "core/build/build.hpp"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "wexa-update-helper: %s\n", why.c_str());
  return 1;
}

// Only root may change the file or folder (when this runs as root): else whoever can change
// it could have put another key or helper there. Links do not count as either.
bool administrators_only(const std::filesystem::path& path, bool folder) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (::geteuid() != 0) return true;
  return st.st_uid == 0 && (st.st_mode & 022) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace wexa_app::updater;
  std::string version, signature;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view opt = argv[i];
    if (opt == "--version")
      version = argv[i + 1];
    else if (opt == "--signature")
      signature = argv[i + 1];
    else
      return fail("unknown argument " + std::string(opt));
  }
  if (argc % 2 != 1 || version.empty() || signature.empty())
    return fail("usage: wexa-update-helper --version <version> --signature <base64>");

  auto offered = parse_version(version);
  auto running = parse_version(WEXA_VERSION);
  if (!offered || !running) return fail("the version is not a version");
  if (compare(*offered, *running) <= 0) return fail("version " + version + " is not newer than " + WEXA_VERSION);

  auto exe = running_executable();
  auto bundle = exe ? bundle_of(*exe) : std::nullopt;
  if (!bundle) return fail("the program is not installed as a bundle");
  const std::filesystem::path key_file = *bundle / kBundleKey;
  for (const auto& folder :
       {bundle->parent_path(), *bundle, key_file.parent_path().parent_path(), key_file.parent_path()})
    if (!administrators_only(folder, true))
      return fail("the bundle or its folder can be changed by others than an administrator");
  if (!administrators_only(key_file, false))
    return fail("the bundle's update key can be changed by others than an administrator");

  std::ifstream key_in(key_file, std::ios::binary);
  std::string key((std::istreambuf_iterator<char>(key_in)), std::istreambuf_iterator<char>());
  if (key.empty()) return fail("the bundle holds no update key");
  auto sig_file = minisign::unbase64(signature);
  if (!sig_file) return fail("the signature is not base64");

  auto copy = private_copy(STDIN_FILENO);
  if (!copy) return fail(copy.error());
  if (auto ok = verify_archive(*copy, key, *sig_file, version, true); !ok) return fail(ok.error());
  if (auto ok = replace_bundle(*copy, *bundle); !ok) return fail(ok.error());
  return 0;
}
